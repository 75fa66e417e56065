#pragma once

#include "platform/Date.hpp"

#include <sigc++/signal.h>

#include <optional>
#include <string>

namespace qv {

// What the settings and the menus read and set of the software updater. The updater keeps
// its own preferences (automatic checks, automatic downloads, the last check) itself.
class UpdaterInterface {
public:
    virtual ~UpdaterInterface() = default;

    // The build carries an update-signing key, so the updater runs at all.
    virtual bool isConfigured() const = 0;
    // A check may start now (none is running and the updater runs).
    virtual bool canCheckForUpdates() const = 0;
    // Updates arrive through the system's package manager: the updater only announces them.
    virtual bool isPackageManaged() const = 0;

    virtual bool automaticallyChecksForUpdates() const = 0;
    virtual void setAutomaticallyChecksForUpdates(bool value) = 0;
    virtual bool automaticallyDownloadsUpdates() const = 0;
    virtual void setAutomaticallyDownloadsUpdates(bool value) = 0;
    virtual std::optional<Date> lastUpdateCheckDate() const = 0;
    // The display version of an update a quiet check found and the person has not looked at
    // yet: the menu and the sidebar point at it.
    virtual std::optional<std::string> availableUpdateVersion() const = 0;

    // A check the user asked for.
    virtual void checkForUpdates() = 0;

    // Emitted whenever anything above may read differently.
    sigc::signal<void()>& signalChanged() { return changed_; }

private:
    sigc::signal<void()> changed_;
};

// The updater of a build without an update-signing key: it never runs and never checks.
class NullUpdater : public UpdaterInterface {
public:
    bool isConfigured() const override { return false; }
    bool canCheckForUpdates() const override { return false; }
    bool isPackageManaged() const override { return false; }
    bool automaticallyChecksForUpdates() const override { return false; }
    void setAutomaticallyChecksForUpdates(bool) override {}
    bool automaticallyDownloadsUpdates() const override { return false; }
    void setAutomaticallyDownloadsUpdates(bool) override {}
    std::optional<Date> lastUpdateCheckDate() const override { return std::nullopt; }
    std::optional<std::string> availableUpdateVersion() const override { return std::nullopt; }
    void checkForUpdates() override {}
};

}  // namespace qv
