#pragma once

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// A 128-bit identifier. Written as upper-case 8-4-4-4-12 hexadecimal text; read in either case.
// Anything that names a folder, a keyring account or a file is built from a parsed Uuid printed
// canonically, never from raw text.
class Uuid {
public:
    Uuid() = default;  // the nil identifier (all zero)
    explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

    // A random version-4 identifier from the system's secure random source.
    static Uuid random();
    // Exactly 36 characters, hyphens at 8, 13, 18 and 23, hexadecimal digits of either case
    // elsewhere; no braces, no surrounding space. Anything else gives none.
    static std::optional<Uuid> parse(std::string_view text);

    std::string toString() const;       // upper case, the stored form
    std::string toLowerString() const;  // lower case, for the few peers that want it
    bool isNil() const;
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

    friend auto operator<=>(const Uuid&, const Uuid&) = default;
    friend bool operator==(const Uuid&, const Uuid&) = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

// JSON: a string in the stored form. Decoding anything that is not a UUID string throws
// nlohmann::json::type_error (the record decoders turn that into a failed document).
void to_json(nlohmann::json& j, const Uuid& id);
void from_json(const nlohmann::json& j, Uuid& id);

}  // namespace qv

template <>
struct std::hash<qv::Uuid> {
    std::size_t operator()(const qv::Uuid& id) const noexcept;
};
