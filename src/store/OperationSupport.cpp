#include "store/OperationSupport.hpp"

#include <glib.h>

#include <memory>

namespace qv::store {

namespace {

// Spaces, tabs and every kind of line break, as the users' own text may hold them.
bool isBlank(gunichar c) {
    if (c == '\t' || (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029) return true;
    return g_unichar_type(c) == G_UNICODE_SPACE_SEPARATOR;
}

}  // namespace

std::string trimmedText(std::string_view text) {
    std::size_t first = std::string_view::npos;  // start of the first content character
    std::size_t pastLast = 0;                     // end of the last content character
    for (std::size_t at = 0; at < text.size();) {
        const char* here = text.data() + at;
        const gunichar c = g_utf8_get_char_validated(here, static_cast<gssize>(text.size() - at));
        const bool valid = c != static_cast<gunichar>(-1) && c != static_cast<gunichar>(-2);
        const std::size_t width = valid ? static_cast<std::size_t>(g_utf8_next_char(here) - here) : 1;
        if (!valid || !isBlank(c)) {
            if (first == std::string_view::npos) first = at;
            pastLast = at + width;
        }
        at += width;
    }
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, pastLast - first));
}

std::string foldedText(std::string_view text) {
    std::unique_ptr<gchar, decltype(&g_free)> valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())),
                                                   &g_free);
    std::unique_ptr<gchar, decltype(&g_free)> folded(g_utf8_casefold(valid.get(), -1), &g_free);
    return folded.get();
}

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
    for (std::optional<Uuid>* pane : {&workspace.primaryEnvironmentId, &workspace.secondaryEnvironmentId,
                                      &workspace.tertiaryEnvironmentId, &workspace.quaternaryEnvironmentId}) {
        if (*pane == environmentId) pane->reset();
    }
}

}  // namespace qv::store
