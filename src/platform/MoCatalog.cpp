#include "platform/MoCatalog.hpp"

#include <cstdint>

namespace qv {

namespace {

constexpr std::uint32_t kMagic = 0x950412de;
constexpr std::uint32_t kMagicSwapped = 0xde120495;
constexpr std::size_t kHeaderSize = 28;

// Reads the file's 32-bit words in the byte order its magic number announced. All arithmetic
// on offsets is done in 64 bits so that no sum of two words can wrap around.
class Reader {
public:
    Reader(std::string_view data, bool bigEndian) : data_(data), bigEndian_(bigEndian) {}

    std::uint32_t word(std::size_t at) const {
        const auto* p = reinterpret_cast<const unsigned char*>(data_.data() + at);
        const std::uint32_t b0 = p[0], b1 = p[1], b2 = p[2], b3 = p[3];
        if (bigEndian_) return b0 << 24 | b1 << 16 | b2 << 8 | b3;
        return b3 << 24 | b2 << 16 | b1 << 8 | b0;
    }

    bool holds(std::uint64_t offset, std::uint64_t length) const {
        return offset <= data_.size() && length <= data_.size() - offset;
    }

    // The string described by the table entry at `entry`: its bytes and the NUL that ends them
    // must both lie inside the data.
    std::optional<std::string_view> string(std::size_t entry) const {
        const std::uint64_t length = word(entry);
        const std::uint64_t offset = word(entry + 4);
        if (!holds(offset, length + 1) || data_[offset + length] != '\0') return std::nullopt;
        return data_.substr(offset, length);
    }

private:
    std::string_view data_;
    bool bigEndian_;
};

}  // namespace

std::string_view toString(MoCatalogError error) {
    switch (error) {
        case MoCatalogError::tooShort: return "too short";
        case MoCatalogError::badMagic: return "not a message catalogue";
        case MoCatalogError::unsupportedRevision: return "unsupported revision";
        case MoCatalogError::tableOutOfRange: return "string table out of range";
        case MoCatalogError::stringOutOfRange: return "string out of range";
    }
    return "unknown";
}

std::expected<MoCatalog, MoCatalogError> MoCatalog::parse(std::span<const std::byte> bytes) {
    return parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::expected<MoCatalog, MoCatalogError> MoCatalog::parse(std::string_view bytes) {
    if (bytes.size() < kHeaderSize) return std::unexpected(MoCatalogError::tooShort);

    const std::uint32_t magic = Reader(bytes, false).word(0);
    if (magic != kMagic && magic != kMagicSwapped) return std::unexpected(MoCatalogError::badMagic);
    const Reader in(bytes, magic == kMagicSwapped);

    // Minor revision 1 only adds system-dependent strings, which live outside the two tables.
    if ((in.word(4) >> 16) != 0) return std::unexpected(MoCatalogError::unsupportedRevision);

    const std::uint64_t count = in.word(8);
    const std::uint64_t originals = in.word(12);
    const std::uint64_t translations = in.word(16);
    const std::uint64_t hashSize = in.word(20);
    const std::uint64_t hashOffset = in.word(24);
    if (!in.holds(originals, count * 8) || !in.holds(translations, count * 8)) {
        return std::unexpected(MoCatalogError::tableOutOfRange);
    }
    if (hashSize != 0 && !in.holds(hashOffset, hashSize * 4)) {
        return std::unexpected(MoCatalogError::tableOutOfRange);
    }

    MoCatalog catalog;
    catalog.entries_.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        const auto original = in.string(originals + i * 8);
        const auto translation = in.string(translations + i * 8);
        if (!original || !translation) return std::unexpected(MoCatalogError::stringOutOfRange);

        // A message with a context keeps its "context EOT message" key, so it is found only
        // under its context.
        // A plural message holds "singular\0plural" and its forms one after another.
        const std::string_view singular = original->substr(0, original->find('\0'));
        const std::string_view firstForm = translation->substr(0, translation->find('\0'));
        if (singular.empty() || firstForm.empty()) continue;
        catalog.entries_.emplace(std::string(singular), std::string(firstForm));
    }
    return catalog;
}

std::optional<std::string_view> MoCatalog::lookup(std::string_view original) const {
    const auto it = entries_.find(original);
    if (it == entries_.end()) return std::nullopt;
    return std::string_view(it->second);
}

}  // namespace qv
