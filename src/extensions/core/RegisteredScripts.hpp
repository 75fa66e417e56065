#pragma once

// The content scripts an extension registers while it runs (scripting.registerContentScripts and
// its siblings): checked as the calls arrive, all of a call or none of it, and kept between runs
// when they ask to be. Injected like the manifest's content scripts into pages loaded later.

#include "extensions/core/Bundle.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <string>
#include <vector>

namespace qv::qx {

struct RegisteredScript {
    std::string id;
    ContentScript script;
    bool persistAcrossSessions = true;
};

class RegisteredScripts {
public:
    using Outcome = std::expected<void, std::string>;

    // registerContentScripts(scripts): new ids only, each with matches and a file.
    Outcome add(const nlohmann::json& scripts);
    // updateContentScripts(scripts): the given fields of scripts that exist.
    Outcome update(const nlohmann::json& scripts);
    // unregisterContentScripts(filter): those named by filter.ids, or every one without a filter.
    Outcome remove(const nlohmann::json& filter);
    // getRegisteredContentScripts(filter), as extensions read them.
    nlohmann::json get(const nlohmann::json& filter) const;

    const std::vector<RegisteredScript>& scripts() const { return scripts_; }
    // The files `scripts` (a call's argument) name, to read before the call is applied.
    static std::vector<std::string> filesNamed(const nlohmann::json& scripts);

    // What is written to disk: the scripts that persist across sessions.
    nlohmann::json kept() const;
    // What `kept` wrote; entries that no longer read are left out.
    static RegisteredScripts fromKept(const nlohmann::json& kept);

    static nlohmann::json toJson(const RegisteredScript& script);

private:
    // `base` is the script updated; none for a new one.
    static std::expected<RegisteredScript, std::string> read(const nlohmann::json& object, const RegisteredScript* base);

    std::vector<RegisteredScript> scripts_;
};

}  // namespace qv::qx
