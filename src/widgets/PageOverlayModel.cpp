/*
 * Holds three pieces of display logic that touch no widget. The progress model turns load events
 * into tweens and remembers the values they end at, not where an animation stands. The link
 * functions decode an address, then escape again the characters that must not be shown raw. The
 * last function decides whether the bubble appears.
 */
#include "widgets/PageOverlayModel.hpp"

#include <glib.h>

#include <algorithm>
#include <cstdio>

namespace qv {

ProgressBarChange LoadProgressModel::appear(bool isLoading, double progress) {
    isLoading_ = isLoading;
    if (!isLoading) return {};
    isVisible_ = true;
    shownProgress_ = std::max(progress, kFloor);
    // Tweens of zero seconds put the bar in place at once, without growing or fading in.
    return {Tween{shownProgress_, shownProgress_, 0, 0}, Tween{1, 1, 0, 0}};
}

ProgressBarChange LoadProgressModel::loadingChanged(bool isLoading, double progress) {
    if (isLoading == isLoading_) return {};
    isLoading_ = isLoading;
    ProgressBarChange change;
    if (isLoading) {
        // A new load starts from the left at once, also in the middle of a fade.
        isVisible_ = true;
        // A load that begins at 0.02 still grows from 0 to 0.08.
        const double target = std::max(progress, kFloor);
        change.fill = Tween{0, target, kGrowSeconds, 0};
        change.opacity = Tween{1, 1, 0, 0};
        shownProgress_ = target;
    } else {
        // A load that ends at 0.6 fills from 0.6 to 1 in 0.2 seconds. The fade starts at 0.25,
        // after the fill is done, and ends at 0.55.
        change.fill = Tween{shownProgress_, 1, kFillSeconds, 0};
        shownProgress_ = 1;
        if (isVisible_) change.opacity = Tween{1, 0, kFadeSeconds, kFadeDelaySeconds};
        // Turns false as the fade is handed out, not when it has finished.
        isVisible_ = false;
    }
    return change;
}

ProgressBarChange LoadProgressModel::progressChanged(double progress) {
    if (!isLoading_) return {};
    // With 0.5 shown, a report of 0.3 leaves the target at 0.5 and yields no change.
    const double target = std::max({shownProgress_, progress, kFloor});
    if (target == shownProgress_) return {};
    ProgressBarChange change;
    change.fill = Tween{shownProgress_, target, kGrowSeconds, 0};
    shownProgress_ = target;
    return change;
}

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool keepsEscaped(gunichar c) {
    // In order: the C0 controls, DEL with the C1 controls, the bidirectional embeddings and
    // overrides, and the isolates.
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string decodedLinkText(std::string_view urlString) {
    std::string bytes;
    bytes.reserve(urlString.size());
    for (std::size_t i = 0; i < urlString.size(); ++i) {
        if (urlString[i] != '%') {
            bytes.push_back(urlString[i]);
            continue;
        }
        // Both digits must lie inside the text: "%4" at the end gives 2 >= 2 and counts as
        // malformed, while "%41" passes and becomes "A".
        if (i + 2 >= urlString.size()) return std::string(urlString);
        const int high = hexValue(urlString[i + 1]), low = hexValue(urlString[i + 2]);
        if (high < 0 || low < 0) return std::string(urlString);
        bytes.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    // Checked only once all is decoded, since one character can span several escapes, as "%C3%A9"
    // does.
    if (!g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) return std::string(urlString);
    return escapedHiddenCharacters(bytes);
}

std::string escapedHiddenCharacters(std::string_view text) {
    // Most text holds none of them: no byte below 0x20 nor DEL, and none of the lead bytes of
    // the C1 controls (0xC2) and of the bidirectional controls (0xE2).
    if (std::none_of(text.begin(), text.end(), [](char c) {
            // The lead bytes also begin harmless characters, such as the euro sign with 0xE2;
            // those merely take the slower path and are copied unchanged.
            const auto b = static_cast<unsigned char>(c);
            return b < 0x20 || b == 0x7F || b == 0xC2 || b == 0xE2 || b >= 0xF5 || b == 0xC0 || b == 0xC1;
        }) && g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        return std::string(text);
    }
    std::string valid;
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        gchar* repaired = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
        valid = repaired;
        g_free(repaired);
        // `text` now views `valid`, which is declared outside this block so that it outlives the
        // loop below.
        text = valid;
    }
    std::string shown;
    shown.reserve(text.size());
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        const char* next = g_utf8_next_char(p);
        if (keepsEscaped(g_utf8_get_char(p))) {
            // Each byte of the character is escaped by itself: U+202E becomes "%E2%80%AE".
            for (const char* b = p; b < next; ++b) {
                // Room for the percent sign, two digits and the terminating null.
                char escape[4];
                std::snprintf(escape, sizeof escape, "%%%02X", static_cast<unsigned char>(*b));
                shown += escape;
            }
        } else {
            shown.append(p, next);
        }
        p = next;
    }
    return shown;
}

bool showsLinkBubble(std::string_view hoveredLinkURL, bool hasLoadError) {
    return !hoveredLinkURL.empty() && !hasLoadError;
}

}  // namespace qv
