#pragma once

// The rules behind the load progress bar and the link status bubble, kept apart from the
// widgets so they can be checked without a display.

#include <optional>
#include <string>
#include <string_view>

namespace qv {

// One eased change of a value: from `from` to `to` over `seconds` after `delaySeconds`.
// Zero seconds means a jump.
struct Tween {
    double from = 0, to = 0;
    double seconds = 0, delaySeconds = 0;
    friend bool operator==(const Tween&, const Tween&) = default;
};

// What the bar should do after an event: move its fill, change its opacity, or both.
struct ProgressBarChange {
    std::optional<Tween> fill;
    std::optional<Tween> opacity;
};

// The progress bar's state machine: hidden, loading (visible and growing, never backwards),
// finishing (full width, fading out), hidden again. The fill never shows less than the floor.
class LoadProgressModel {
public:
    static constexpr double kFloor = 0.08;
    static constexpr double kGrowSeconds = 0.25;
    static constexpr double kFillSeconds = 0.2;
    static constexpr double kFadeDelaySeconds = 0.25;
    static constexpr double kFadeSeconds = 0.3;

    // The bar is first shown in the pane with the page's current state.
    ProgressBarChange appear(bool isLoading, double progress);
    ProgressBarChange loadingChanged(bool isLoading, double progress);
    ProgressBarChange progressChanged(double progress);

    // The values the bar is heading for.
    double shownProgress() const { return shownProgress_; }
    bool isVisible() const { return isVisible_; }
    bool isLoading() const { return isLoading_; }

private:
    double shownProgress_ = 0;
    bool isVisible_ = false;
    bool isLoading_ = false;
};

// The hovered link as people read it: percent-escapes decoded, except those of control
// characters and of the bidirectional overrides and isolates, which would let a page make the
// status text read differently from the address. Text with a malformed escape, or whose escapes
// do not decode to UTF-8, is returned unchanged.
std::string decodedLinkText(std::string_view urlString);

// Text from outside (a page title, a name, an address) as it is shown: control characters and
// the bidirectional overrides and isolates percent-escaped, as in the link bubble. Bytes that
// are not UTF-8 are shown as the replacement character.
std::string escapedHiddenCharacters(std::string_view text);

// The bubble shows only for a hovered link while the page shows no error.
bool showsLinkBubble(std::string_view hoveredLinkURL, bool hasLoadError);

}  // namespace qv
