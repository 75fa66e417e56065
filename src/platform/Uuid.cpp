/*
 * Makes identifiers from random bytes and converts them to and from text, JSON and hash values.
 * Both printed forms share one formatter and differ only in the digit table passed to it. The JSON
 * decoder goes through the same strict parser as other text, so both accept exactly the same
 * forms. Nothing is kept between calls.
 */
#include "platform/Uuid.hpp"

#include <nlohmann/json.hpp>
#include <openssl/rand.h>

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace qv {

namespace {

constexpr bool isHyphenPosition(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void fillRandom(std::uint8_t* out, std::size_t size) {
    if (RAND_bytes(out, static_cast<int>(size)) == 1) return;
    // OpenSSL's generator failing is rare (no seed source); the kernel's is the same source anyway.
    std::size_t done = 0;
    // The kernel may deliver fewer bytes than asked, or be interrupted by a signal before it
    // delivers any, so the loop goes on from the offset reached.
    while (done < size) {
        ssize_t got = getrandom(out + done, size - done, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            // Without a secure random source an identifier could collide with an existing one
            // and overwrite its data; refusing to continue is the only safe answer.
            throw std::runtime_error(std::string("no secure random source: ") + std::strerror(errno));
        }
        done += static_cast<std::size_t>(got);
    }
}

std::string format(const std::array<std::uint8_t, 16>& bytes, const char* digits) {
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Two digits per byte put these hyphens at characters 8, 13, 18 and 23: before byte 6, for
        // example, stand 12 digits and one hyphen.
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0F]);
    }
    return text;
}

}  // namespace

Uuid Uuid::random() {
    std::array<std::uint8_t, 16> bytes{};
    fillRandom(bytes.data(), bytes.size());
    // Only the high half is replaced: 0xAB becomes 0x4B, so the third group starts with 4.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    // The top two bits become 10, so the fourth group starts with 8, 9, A or B; 0xFF becomes 0xBF.
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return Uuid(bytes);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    std::array<std::uint8_t, 16> bytes{};
    std::size_t byte = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (isHyphenPosition(i)) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        int high = hexValue(text[i]);
        int low = hexValue(text[i + 1]);  // i + 1 is never a hyphen position nor past the end
        if (high < 0 || low < 0) return std::nullopt;
        // "7F" gives 7 << 4 | 15 = 127. The 32 digits left beside the four hyphens fill the 16
        // bytes exactly.
        bytes[byte++] = static_cast<std::uint8_t>((high << 4) | low);
        i += 2;
    }
    return Uuid(bytes);
}

std::string Uuid::toString() const { return format(bytes_, "0123456789ABCDEF"); }

std::string Uuid::toLowerString() const { return format(bytes_, "0123456789abcdef"); }

bool Uuid::isNil() const {
    for (auto b : bytes_)
        if (b != 0) return false;
    return true;
}

void to_json(nlohmann::json& j, const Uuid& id) { j = id.toString(); }

void from_json(const nlohmann::json& j, Uuid& id) {
    if (!j.is_string())
        throw nlohmann::json::type_error::create(302, std::string("identifier must be a string, not ") +
                                                          j.type_name(), &j);
    auto parsed = Uuid::parse(j.get_ref<const std::string&>());
    if (!parsed) throw nlohmann::json::type_error::create(302, "identifier is not a UUID", &j);
    // Assigned only after parsing succeeded, so a throw leaves the caller's identifier as it was.
    id = *parsed;
}

}  // namespace qv

std::size_t std::hash<qv::Uuid>::operator()(const qv::Uuid& id) const noexcept {
    const auto& b = id.bytes();
    // The explicit length keeps zero bytes from ending the view early.
    return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}
