/*
 * Turns the manager's calls into lines of one shared log, so a test can compare their order across
 * environments. FakeEngine creates the log and the stored data and passes both to each
 * FakeController, which puts its environment's name before its lines. Fill `names` before the
 * manager asks for a controller: the name is fixed then and also selects the stored data.
 */
#pragma once

// An extension engine that records what the manager asks of it: bundles are read from disk as
// the real engine reads them, controllers only log their calls.

#include "extensions/core/ExtensionEngine.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace qv::test {

using Log = std::vector<std::string>;

class FakeController final : public qx::EngineController {
public:
    FakeController(std::string name, std::shared_ptr<Log> log, std::shared_ptr<std::map<std::string, std::set<std::string>>> data)
        : name_(std::move(name)), log_(std::move(log)), data_(std::move(data)) {}

    // Logged before the refusal, so a refused load leaves the same line as a successful one. A
    // test chooses the failure by giving the extension the display name "Refused".
    std::expected<void, std::string> loadContext(const qx::ContextSpec& context) override {
        add("load " + context.uniqueIdentifier + " " + context.baseURL);
        if (context.bundle->displayName() == "Refused") return std::unexpected("refused by the engine");
        return {};
    }
    void unloadContext(const std::string& id) override { add("unload " + id); }
    void didOpenWindow() override { add("openWindow"); }
    void didCloseWindow() override { add("closeWindow"); }
    void didOpenTab(int tab, Uuid) override { add("openTab " + std::to_string(tab)); }
    void didActivateTab(int tab, std::optional<int> previous) override {
        add("activateTab " + std::to_string(tab) + " after " + (previous ? std::to_string(*previous) : "none"));
    }
    void didCloseTab(int tab, bool windowIsClosing) override {
        add("closeTab " + std::to_string(tab) + (windowIsClosing ? " with window" : ""));
    }
    void didChangeTabProperties(int tab, unsigned properties) override {
        add("changeTab " + std::to_string(tab) + " " + std::to_string(properties));
    }
    // A name without stored data gets an empty set and so an empty answer. The ids come out
    // sorted, as the set keeps them.
    Task<std::vector<std::string>> fetchDataRecords() override {
        add("fetch");
        const auto& held = (*data_)[name_];
        co_return std::vector<std::string>(held.begin(), held.end());
    }
    // Writes one line per call, such as "remove a b". Ids that were not held are listed too, since
    // erasing them does nothing.
    Task<void> removeData(std::vector<std::string> ids) override {
        std::string line = "remove";
        for (const auto& id : ids) {
            line += " " + id;
            (*data_)[name_].erase(id);
        }
        add(line);
        co_return;
    }

private:
    void add(const std::string& line) { log_->push_back(name_ + ": " + line); }
    std::string name_;
    std::shared_ptr<Log> log_;
    std::shared_ptr<std::map<std::string, std::set<std::string>>> data_;
};

class FakeEngine final : public qx::ExtensionEngine {
public:
    std::shared_ptr<Log> log = std::make_shared<Log>();
    // Stored extension data by environment short name, shared by every controller of it.
    std::shared_ptr<std::map<std::string, std::set<std::string>>> data =
        std::make_shared<std::map<std::string, std::set<std::string>>>();
    std::map<Uuid, std::string> names;  // environment ids as the log names them

    // Logs just the folder's last part, which keeps temporary paths out of the log, and does so
    // before reading, so failed loads appear too.
    Task<std::expected<std::shared_ptr<const qx::Bundle>, std::string>> loadBundle(std::filesystem::path root) override {
        log->push_back("loadBundle " + root.filename().string());
        auto bundle = qx::Bundle::load(root, "en");
        if (!bundle) co_return std::unexpected(bundle.error());
        co_return std::make_shared<const qx::Bundle>(std::move(*bundle));
    }
    std::shared_ptr<qx::EngineController> makeController(Uuid environmentId) override {
        // Checks contains() first because indexing alone would insert an empty name for an unknown
        // id.
        const std::string name = names.contains(environmentId) ? names[environmentId] : environmentId.toString();
        log->push_back("makeController " + name);
        return std::make_shared<FakeController>(name, log, data);
    }
};

}  // namespace qv::test
