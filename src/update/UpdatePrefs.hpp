#pragma once

// The updater's own values in the user defaults.

#include "platform/Date.hpp"

#include <optional>
#include <string>

namespace qv {

class UserDefaults;

class UpdatePrefs {
public:
    static constexpr const char* kAutomaticallyChecks = "update.automaticallyChecks";
    static constexpr const char* kAutomaticallyDownloads = "update.automaticallyDownloads";
    static constexpr const char* kLastCheckDate = "update.lastCheckDate";
    static constexpr const char* kPendingVersion = "update.pendingVersion";
    static constexpr const char* kPendingBuild = "update.pendingBuild";
    static constexpr const char* kSkippedBuild = "update.skippedBuild";

    explicit UpdatePrefs(UserDefaults& defaults) : defaults_(defaults) {}

    // On unless the person turned it off.
    bool automaticallyChecks() const;
    void setAutomaticallyChecks(bool value);
    // Off unless the person turned it on.
    bool automaticallyDownloads() const;
    void setAutomaticallyDownloads(bool value);

    std::optional<Date> lastCheckDate() const;
    void setLastCheckDate(Date date);

    // A found update remembered across launches: its display version and build, kept and
    // removed together.
    struct Pending {
        std::optional<std::string> version;
        std::optional<std::string> build;
    };
    Pending pending() const;
    void rememberPending(const std::string& version, const std::string& build);
    void forgetPending();

    // The build the person chose to skip: background checks do not announce it.
    std::optional<std::string> skippedBuild() const;
    void setSkippedBuild(const std::string& build);

private:
    UserDefaults& defaults_;
};

}  // namespace qv
