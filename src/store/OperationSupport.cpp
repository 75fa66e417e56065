/*
 * Holds the matching, moving and cleaning rules behind several store operations. A search goes
 * through containsFolded(), which compares ASCII text in place and sends other text through a
 * per-thread memory of foldedText() results. The needle must already be folded, because only the
 * searched text is folded here.
 */
#include "store/OperationSupport.hpp"

#include "model/AddressHelpers.hpp"
#include "platform/L10n.hpp"

#include <glib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

namespace qv::store {

TabItem firstTab(const std::string& address) {
    TabItem tab;
    // The password goes first, so the title below is derived from an address without it.
    tab.urlString = addressWithoutPassword(address);
    if (!tab.urlString.empty()) tab.title = displayHost(tab.urlString);
    return tab;
}

std::string foldedText(std::string_view text) {
    // The length is passed because a string_view need not end in a zero byte; the repaired copy
    // does, which lets the next call use -1.
    std::unique_ptr<gchar, decltype(&g_free)> valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())),
                                                   &g_free);
    std::unique_ptr<gchar, decltype(&g_free)> folded(g_utf8_casefold(valid.get(), -1), &g_free);
    return folded.get();
}

namespace {

// Together with std::equal_to<>, this lets the map look up a string_view without building a
// std::string.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// Folding allocates twice per text; the same titles are searched at every key press, so their
// folded forms are kept, up to a bound past which the memory starts over.
const std::string& memoizedFold(std::string_view text) {
    constexpr std::size_t kMaximumEntries = 50'000;
    // One map per thread, so no lock is needed. The returned reference holds until a later call on
    // that thread clears the map: use it at once.
    thread_local std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> folded;
    if (auto found = folded.find(text); found != folded.end()) return found->second;
    if (folded.size() >= kMaximumEntries) folded.clear();
    return folded.emplace(std::string(text), foldedText(text)).first->second;
}

}  // namespace

bool containsFolded(std::string_view text, std::string_view foldedNeedle) {
    unsigned char bits = 0;
    // The top bit ends up set if at least one byte is outside ASCII.
    for (char c : text) bits |= static_cast<unsigned char>(c);
    // Beyond ASCII, folding can change lengths and even give ASCII letters (the Kelvin sign folds to "k").
    if (bits >= 0x80) return memoizedFold(text).find(foldedNeedle) != std::string::npos;
    if (foldedNeedle.empty()) return true;
    // Keeps the unsigned subtraction for `last` from wrapping around.
    if (foldedNeedle.size() > text.size()) return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    const char first = foldedNeedle.front();
    const char firstUpper = first >= 'a' && first <= 'z' ? static_cast<char>(first - 'a' + 'A') : first;
    // The last possible start. For "GitHub" and "hub" it is 6 - 3 = 3; the first jump finds "H" at
    // 3, then "u" and "b" match.
    const std::size_t last = text.size() - foldedNeedle.size();
    for (std::size_t at = 0; at <= last; ++at) {
        // Jump to the next place the first letter is, in either case.
        const char* lowerAt = static_cast<const char*>(std::memchr(text.data() + at, first, last - at + 1));
        const char* upperAt =
            first == firstUpper ? nullptr : static_cast<const char*>(std::memchr(text.data() + at, firstUpper, last - at + 1));
        if (lowerAt == nullptr && upperAt == nullptr) return false;
        const char* next = lowerAt == nullptr ? upperAt : upperAt == nullptr ? lowerAt : std::min(lowerAt, upperAt);
        at = static_cast<std::size_t>(next - text.data());
        std::size_t i = 1;
        while (i < foldedNeedle.size() && lower(text[at + i]) == foldedNeedle[i]) ++i;
        if (i == foldedNeedle.size()) return true;
    }
    return false;
}

// In a list of 3, index 2 moves up to 1 or to the top at 0, but has no place further down. An
// empty list has no valid index.
std::optional<std::size_t> reorderTarget(std::size_t index, std::size_t count, AppStore::ReorderDirection direction) {
    if (index >= count) return std::nullopt;
    switch (direction) {
        case AppStore::ReorderDirection::toTop:
            if (index == 0) return std::nullopt;
            return 0;
        case AppStore::ReorderDirection::up:
            if (index == 0) return std::nullopt;
            return index - 1;
        case AppStore::ReorderDirection::down:
            if (index + 1 >= count) return std::nullopt;
            return index + 1;
    }
    return std::nullopt;
}

void clearPanesHolding(EnvWorkspace& workspace, Uuid environmentId) {
    // Pointers, so that reset() changes the workspace itself. The loop does not stop at a match:
    // several panes may hold the same id.
    for (std::optional<Uuid>* pane : {&workspace.primaryEnvironmentId, &workspace.secondaryEnvironmentId,
                                      &workspace.tertiaryEnvironmentId, &workspace.quaternaryEnvironmentId}) {
        if (*pane == environmentId) pane->reset();
    }
}

}  // namespace qv::store
