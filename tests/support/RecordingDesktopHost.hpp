#pragma once

// A desktop host for tests: records the appearances applied and answers the other questions as
// the test sets them; what a test leaves alone is answered as with no application.

#include "store/DesktopHost.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::test {

class RecordingDesktopHost : public NullDesktopHost {
public:
    std::vector<AppAppearance> appliedAppearances;
    // Whether the desktop prefers dark colours; none: as with no application (light).
    std::optional<bool> systemIsDark;
    // Answers where a screenshot goes; unset: as with no application (cancelled).
    std::function<void(SaveLocationRequest)> screenshotChooser;
    // The application's erase steps; unset: none.
    std::function<EraseSteps()> steps;
    // Where the service's pages are; unset: as with no application.
    std::function<std::string(std::string_view)> websitePages;

    void applyAppearance(AppAppearance appearance) override { appliedAppearances.push_back(appearance); }
    bool systemAppearanceIsDark() const override {
        return systemIsDark ? *systemIsDark : NullDesktopHost::systemAppearanceIsDark();
    }
    void chooseScreenshotDestination(SaveLocationRequest request) override {
        if (screenshotChooser)
            screenshotChooser(std::move(request));
        else
            NullDesktopHost::chooseScreenshotDestination(std::move(request));
    }
    EraseSteps eraseSteps() override { return steps ? steps() : EraseSteps{}; }
    std::string websitePageURL(std::string_view path) const override {
        return websitePages ? websitePages(path) : NullDesktopHost::websitePageURL(path);
    }
};

}  // namespace qv::test
