#pragma once

// A desktop host for tests: records the appearances applied and answers the other questions as
// the test sets them; what a test leaves alone is answered as with no application.

#include "store/DesktopHost.hpp"

#include <functional>
#include <optional>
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
};

}  // namespace qv::test
