#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qv {

// Why a compiled message catalogue could not be read.
enum class MoCatalogError {
    tooShort,             // smaller than the fixed header
    badMagic,             // not a GNU .mo file in either byte order
    unsupportedRevision,  // a major revision other than 0
    tableOutOfRange,      // a string table reaches past the end of the data
    stringOutOfRange,     // a string (with its terminating NUL) reaches past the end of the data
};

std::string_view toString(MoCatalogError error);

// The translations of a GNU .mo file, read by our own code so that a lookup does not depend on
// the C library's locale (gettext finds nothing under the C locale). Every offset and length
// in the file is checked against the data, so a truncated or hostile file is refused whole.
// The header entry (empty original) and empty translations are left out; a message with a
// context is found only under "context\x04message"; a plural message is found by its singular
// text and gives its first form.
class MoCatalog {
public:
    MoCatalog() = default;  // an empty catalogue: every lookup finds nothing

    static std::expected<MoCatalog, MoCatalogError> parse(std::string_view bytes);
    static std::expected<MoCatalog, MoCatalogError> parse(std::span<const std::byte> bytes);

    std::optional<std::string_view> lookup(std::string_view original) const;
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, std::string, Hash, std::equal_to<>> entries_;
};

}  // namespace qv
