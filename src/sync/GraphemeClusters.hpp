#pragma once

// User-perceived characters (extended grapheme clusters) of UTF-8 text.

#include <cstddef>
#include <string>
#include <string_view>

namespace qv {

// The first `count` user-perceived characters of `text`: a letter with its combining marks, a
// flag, an emoji sequence joined by zero-width joiners, a Hangul syllable of jamo and a CR LF
// pair each count as one. Text that is not UTF-8 is cut after `count` bytes at the most.
std::string firstGraphemeClusters(std::string_view text, std::size_t count);

}  // namespace qv
