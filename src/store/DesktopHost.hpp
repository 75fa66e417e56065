#pragma once

// What the store asks of the application and the desktop around it. The host is handed in with
// the store's dependencies, so every hook exists from the first moment: a store made without an
// application (tests, tools) gets NullDesktopHost, whose answers are written below.

#include "model/Enums.hpp"
#include "platform/Task.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// A question "where should this file go?", answered through `done` exactly once: with the
// chosen path, or with none when the person cancels.
struct SaveLocationRequest {
    std::string title;          // the dialog's title
    std::string suggestedName;  // the file name it proposes
    std::function<void(std::optional<std::filesystem::path>)> done;
};

// What erasing all data needs beyond the store, each step optional.
struct EraseSteps {
    // Stops the sync engine for good before anything is removed: no run, no sync meta file
    // and no safety backup may be written while the data goes.
    std::function<void()> stopSync;
    // Ends the account session (or a sign-in under way) and removes its local traces.
    std::function<Task<void>()> endAccountSession;
    // Forgets every cached site icon, in memory and on disk.
    std::function<void()> clearFaviconCache;
    // Starts the program again once this one has quit.
    std::function<void()> relaunch;
};

class DesktopHost {
public:
    virtual ~DesktopHost() = default;

    // Applies the appearance setting to the application's windows.
    virtual void applyAppearance(AppAppearance appearance) = 0;
    // Whether the desktop prefers dark colours, for the "system" appearance.
    virtual bool systemAppearanceIsDark() const = 0;
    // The address of a page of the service's web site, from a path ("support"), in the
    // interface language the user chose.
    virtual std::string websitePageURL(std::string_view path) const = 0;
    // Asks where to save a screenshot, as a PNG file.
    virtual void chooseScreenshotDestination(SaveLocationRequest request) = 0;
    // The application's steps of erasing all data (sync, icon cache, relaunch). The account
    // session is the data pane's step, which holds the account manager.
    virtual EraseSteps eraseSteps() = 0;
};

// No application around the store: nothing is applied, the desktop is light, pages are on the
// built-in service address, no screenshot is saved and erasing has no steps of its own.
class NullDesktopHost : public DesktopHost {
public:
    void applyAppearance(AppAppearance) override {}
    bool systemAppearanceIsDark() const override { return false; }
    // The built-in address of the service's web site with `path` as one more path component.
    std::string websitePageURL(std::string_view path) const override;
    void chooseScreenshotDestination(SaveLocationRequest request) override;
    EraseSteps eraseSteps() override { return {}; }
};

}  // namespace qv
