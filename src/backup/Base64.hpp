#pragma once

// Base64 in the standard alphabet with "=" padding and no line breaks (RFC 4648, section 4).
// Decoding is strict: white space, line breaks, other alphabets and missing or misplaced
// padding are refused, so a file edited by hand is not half-read.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::base64 {

std::string encode(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

}  // namespace qv::base64
