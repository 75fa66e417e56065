/*
 * Cuts UTF-8 text after a number of user-perceived characters without splitting one.
 * firstGraphemeClusters walks the code points, has classify sort each into a break class and asks
 * isBoundary whether a new cluster starts there. A pair of neighbours is not enough for emoji
 * sequences and flags, so the loop also carries a pictograph flag and a count of regional
 * indicators. Both describe the text before the current code point and are updated only after the
 * boundary test.
 */
#include "sync/GraphemeClusters.hpp"

#include <glib.h>

namespace qv {

namespace {

// The grapheme-break classes that decide a boundary, from GLib's character data. Emoji are
// recognised as symbols outside ASCII, which covers the sequences people put into names.
enum class BreakClass { other, cr, lf, control, extend, zwj, regionalIndicator, spacingMark, l, v, t, lv, lvt, pictographic };

// The explicit code points come before the GLib lookups, which would class them differently: the
// zero-width joiner is a format character and would become a control, and regional indicators are
// symbols and would become pictographs.
BreakClass classify(gunichar c) {
    if (c == '\r') return BreakClass::cr;
    if (c == '\n') return BreakClass::lf;
    if (c == 0x200D) return BreakClass::zwj;
    if (c >= 0x1F1E6 && c <= 0x1F1FF) return BreakClass::regionalIndicator;
    // The zero-width non-joiner, the emoji skin tones and the tag characters used in some flags
    // all attach to what precedes them.
    if (c == 0x200C || (c >= 0x1F3FB && c <= 0x1F3FF) || (c >= 0xE0020 && c <= 0xE007F)) return BreakClass::extend;
    // Asked before the general category, which sees Hangul syllables and jamo merely as letters.
    switch (g_unichar_break_type(c)) {
    case G_UNICODE_BREAK_HANGUL_L_JAMO: return BreakClass::l;
    case G_UNICODE_BREAK_HANGUL_V_JAMO: return BreakClass::v;
    case G_UNICODE_BREAK_HANGUL_T_JAMO: return BreakClass::t;
    case G_UNICODE_BREAK_HANGUL_LV_SYLLABLE: return BreakClass::lv;
    case G_UNICODE_BREAK_HANGUL_LVT_SYLLABLE: return BreakClass::lvt;
    default: break;
    }
    switch (g_unichar_type(c)) {
    case G_UNICODE_NON_SPACING_MARK:
    case G_UNICODE_ENCLOSING_MARK: return BreakClass::extend;
    case G_UNICODE_SPACING_MARK: return BreakClass::spacingMark;
    case G_UNICODE_CONTROL:
    case G_UNICODE_FORMAT:
    case G_UNICODE_LINE_SEPARATOR:
    case G_UNICODE_PARAGRAPH_SEPARATOR:
    case G_UNICODE_SURROGATE: return BreakClass::control;
    case G_UNICODE_OTHER_SYMBOL: return c >= 0x80 ? BreakClass::pictographic : BreakClass::other;
    default: return BreakClass::other;
    }
}

bool isControl(BreakClass k) { return k == BreakClass::control || k == BreakClass::cr || k == BreakClass::lf; }

// Whether a cluster ends between `before` and `after`. `pictographicRun`: the cluster so far is
// a pictograph followed by extenders and a joiner; `regionalCount`: regional indicators in a row
// right before `after`.
bool isBoundary(BreakClass before, BreakClass after, bool pictographicRun, int regionalCount) {
    using K = BreakClass;
    // Has to precede the next rule, which would split the pair.
    if (before == K::cr && after == K::lf) return false;
    // Stands before the extender rule, so a combining mark after a line feed starts a cluster of
    // its own.
    if (isControl(before) || isControl(after)) return true;
    if (before == K::l && (after == K::l || after == K::v || after == K::lv || after == K::lvt)) return false;
    if ((before == K::lv || before == K::v) && (after == K::v || after == K::t)) return false;
    if ((before == K::lvt || before == K::t) && after == K::t) return false;
    if (after == K::extend || after == K::zwj || after == K::spacingMark) return false;
    if (before == K::zwj && after == K::pictographic && pictographicRun) return false;
    // Indicators pair up from the start of their row. With one before, the count is odd and the
    // second joins it; with two before, the third starts a new flag.
    if (before == K::regionalIndicator && after == K::regionalIndicator) return regionalCount % 2 == 0;
    return true;
}

}  // namespace

std::string firstGraphemeClusters(std::string_view text, std::size_t count) {
    if (count == 0) return {};
    // The GLib stepping functions below rely on valid UTF-8, so other text is cut by bytes.
    if (!g_utf8_validate_len(text.data(), static_cast<gsize>(text.size()), nullptr)) {
        return std::string(text.substr(0, count));
    }
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    std::size_t clusters = 0;
    BreakClass previous = BreakClass::control;
    bool pictographicRun = false;  // a pictograph, then extenders; true until something else
    int regionalCount = 0;
    for (const char* p = begin; p < end; p = g_utf8_next_char(p)) {
        const BreakClass current = classify(g_utf8_get_char(p));
        if (p == begin || isBoundary(previous, current, pictographicRun && previous == BreakClass::zwj, regionalCount)) {
            // Returns only when one cluster too many begins, so the last one keeps its marks. For
            // count 1 and "e", U+0301, "x", the accent joins the "e" and the "x" triggers the
            // return of the first three bytes.
            if (clusters == count) return std::string(begin, p);
            ++clusters;
        }
        // Extenders and joiners leave the flag as it is, so a skin tone between a pictograph and a
        // joiner does not break the sequence.
        if (current == BreakClass::pictographic) {
            pictographicRun = true;
        } else if (current != BreakClass::extend && current != BreakClass::zwj) {
            pictographicRun = false;
        }
        regionalCount = current == BreakClass::regionalIndicator ? regionalCount + 1 : 0;
        previous = current;
    }
    // The text held no more than `count` clusters.
    return std::string(text);
}

}  // namespace qv
