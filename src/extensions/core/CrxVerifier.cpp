/*
 * Turns the raw bytes of a package into an archive and an id, or into one failure for every kind
 * of defect. verifyCrx reads the version number and hands the bytes to verifyCrx3 or verifyCrx2,
 * which bound every length before slicing, then check signatures through OpenSSL. The version 3
 * path first walks the header with ProtoReader, collecting proofs and the signed block as views.
 * Those views point into the caller's buffer, so the buffer must outlive the whole check. A result
 * is built only after the last signature has held.
 */
#include "extensions/core/CrxVerifier.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace qv::ExtensionPackage {
namespace {

// Reads four bytes in little-endian order: 10 02 00 00 (hex) gives 0x210, or 528. There is no
// bounds check here, so callers must have made sure that at + 4 bytes exist.
std::uint32_t u32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8) |
           (static_cast<std::uint32_t>(bytes[at + 2]) << 16) | (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

std::unexpected<Failure> damaged() { return std::unexpected(Failure::invalidCRX()); }

// The few protobuf rules a CRX3 header needs: varints, length-delimited fields, and skipping
// the wire types a later header version might add.
class ProtoReader {
public:
    // Holds a view, not a copy. position_ stays at or below the size after each read, which is
    // what lets the length checks below subtract without wrapping.
    explicit ProtoReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    bool atEnd() const { return position_ == bytes_.size(); }

    // Each byte gives seven bits, lowest group first, and a set high bit means more follow: AC 02
    // gives 44 + (2 << 7) = 300. Input that ends midway fails, as does a tenth byte that still
    // asks for another.
    bool varint(std::uint64_t& out) {
        out = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (position_ >= bytes_.size()) return false;
            const std::uint8_t byte = bytes_[position_++];
            out |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
            if ((byte & 0x80) == 0) return true;
        }
        return false;
    }

    // The key packs the field number above three bits of wire type: 0x12 is 18, so field 2 with
    // wire type 2. Field number 0 is not legal in protobuf and counts as a failure.
    bool tag(std::uint64_t& field, int& wireType) {
        std::uint64_t key = 0;
        if (!varint(key)) return false;
        field = key >> 3;
        wireType = static_cast<int>(key & 7);
        return field != 0;
    }

    bool lengthDelimited(std::span<const std::uint8_t>& out) {
        std::uint64_t length = 0;
        // The length is compared with what is left instead of being added to position_, so a huge
        // 64-bit value cannot wrap around and pass.
        if (!varint(length) || length > bytes_.size() - position_) return false;
        out = bytes_.subspan(position_, static_cast<std::size_t>(length));
        position_ += static_cast<std::size_t>(length);
        return true;
    }

    // Moves past the value of a field the caller does not know, by its wire type: 0 is a varint, 1
    // is eight bytes, 2 carries its own length and 5 is four bytes. It must follow directly after
    // tag, while the position is at the value.
    bool skip(int wireType) {
        std::uint64_t ignored = 0;
        std::span<const std::uint8_t> skipped;
        switch (wireType) {
            case 0:
                return varint(ignored);
            case 1:
                return advance(8);
            case 2:
                return lengthDelimited(skipped);
            case 5:
                return advance(4);
            default:
                return false;  // groups are not used by any CRX header
        }
    }

private:
    bool advance(std::size_t count) {
        if (count > bytes_.size() - position_) return false;
        position_ += count;
        return true;
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

// Both spans are views into the package. A field absent from the proof leaves its span empty,
// which publicKey and verifySignature later refuse.
struct KeyProof {
    std::span<const std::uint8_t> publicKey;
    std::span<const std::uint8_t> signature;
};

enum class ProofKind { rsaSha256, ecdsaSha256 };

struct CrxHeader {
    std::vector<std::pair<ProofKind, KeyProof>> proofs;
    // Optional, so that verifyCrx3 can tell a header without the block from one whose block is
    // empty.
    std::optional<std::span<const std::uint8_t>> signedHeaderData;
};

constexpr std::uint64_t kFieldRsaProof = 2;
constexpr std::uint64_t kFieldEcdsaProof = 3;
constexpr std::uint64_t kFieldSignedHeaderData = 10000;

// Reads one proof message: field 1 is the key, field 2 the signature. If a field is repeated, the
// later value replaces the earlier one.
std::optional<KeyProof> parseProof(std::span<const std::uint8_t> bytes) {
    ProtoReader reader(bytes);
    KeyProof proof;
    while (!reader.atEnd()) {
        std::uint64_t field = 0;
        int wireType = 0;
        if (!reader.tag(field, wireType)) return std::nullopt;
        // A known field with the wrong wire type fails the whole proof through the next branch,
        // whose first tests come before skip; only unknown fields are passed over.
        if ((field == 1 || field == 2) && wireType == 2) {
            if (!reader.lengthDelimited(field == 1 ? proof.publicKey : proof.signature)) return std::nullopt;
        } else if (field == 1 || field == 2 || !reader.skip(wireType)) {
            return std::nullopt;
        }
    }
    return proof;
}

// Collects proofs in file order and checks only structure; no signature is looked at yet. A single
// malformed field rejects the header, so the proofs that reach verifyCrx3 are the complete list.
std::optional<CrxHeader> parseHeader(std::span<const std::uint8_t> bytes) {
    ProtoReader reader(bytes);
    CrxHeader header;
    while (!reader.atEnd()) {
        std::uint64_t field = 0;
        int wireType = 0;
        if (!reader.tag(field, wireType)) return std::nullopt;
        const bool known = field == kFieldRsaProof || field == kFieldEcdsaProof || field == kFieldSignedHeaderData;
        if (!known) {
            if (!reader.skip(wireType)) return std::nullopt;
            continue;
        }
        std::span<const std::uint8_t> value;
        if (wireType != 2 || !reader.lengthDelimited(value)) return std::nullopt;
        if (field == kFieldSignedHeaderData) {
            header.signedHeaderData = value;
            continue;
        }
        auto proof = parseProof(value);
        if (!proof) return std::nullopt;
        header.proofs.emplace_back(field == kFieldRsaProof ? ProofKind::rsaSha256 : ProofKind::ecdsaSha256, *proof);
    }
    return header;
}

// The 16-byte id that SignedData (field 1) carries.
std::optional<std::span<const std::uint8_t>> signedCrxId(std::span<const std::uint8_t> signedData) {
    ProtoReader reader(signedData);
    std::optional<std::span<const std::uint8_t>> id;
    while (!reader.atEnd()) {
        std::uint64_t field = 0;
        int wireType = 0;
        if (!reader.tag(field, wireType)) return std::nullopt;
        if (field == 1 && wireType == 2) {
            std::span<const std::uint8_t> value;
            if (!reader.lengthDelimited(value)) return std::nullopt;
            id = value;
        } else if (field == 1 || !reader.skip(wireType)) {
            return std::nullopt;
        }
    }
    // The exact size matters beyond the format: verifyCrx3 compares 16 bytes of this span with
    // memcmp and does not check its length again.
    if (!id || id->size() != 16) return std::nullopt;
    return id;
}

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

enum class KeyType { rsa, ecP256 };

// Decodes a DER SubjectPublicKeyInfo and returns it only if it is of the expected type, so an EC
// key listed as an RSA proof yields null. The size limit of 65536 bytes also keeps the cast to
// long in range.
std::unique_ptr<EVP_PKEY, PkeyFree> publicKey(std::span<const std::uint8_t> der, KeyType type) {
    if (der.empty() || der.size() > 1 << 16) return nullptr;
    const unsigned char* cursor = der.data();
    std::unique_ptr<EVP_PKEY, PkeyFree> key(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(der.size())));
    // Bytes after the key would be signed over but not part of it.
    if (!key || cursor != der.data() + der.size()) return nullptr;
    if (type == KeyType::rsa) return EVP_PKEY_get_base_id(key.get()) == EVP_PKEY_RSA ? std::move(key) : nullptr;
    if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_EC) return nullptr;
    std::array<char, 64> group{};
    size_t length = 0;
    if (EVP_PKEY_get_group_name(key.get(), group.data(), group.size(), &length) != 1) return nullptr;
    return std::string_view(group.data(), length) == "prime256v1" ? std::move(key) : nullptr;
}

// Feeds the message parts to the digest one after another, which gives the same result as signing
// them joined, without copying a large archive. Order therefore matters.
bool verifySignature(std::span<const std::uint8_t> keyDer, KeyType type, const EVP_MD* digest,
                     std::span<const std::uint8_t> signature,
                     std::initializer_list<std::span<const std::uint8_t>> message) {
    auto key = publicKey(keyDer, type);
    if (!key || signature.empty()) return false;
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, digest, nullptr, key.get()) != 1) return false;
    for (auto part : message) {
        if (!part.empty() && EVP_DigestVerifyUpdate(context.get(), part.data(), part.size()) != 1) return false;
    }
    // Final returns 1 for a match, and 0 or a negative value otherwise; comparing with 1 keeps
    // error codes from counting as success.
    return EVP_DigestVerifyFinal(context.get(), signature.data(), signature.size()) == 1;
}

std::array<std::uint8_t, SHA256_DIGEST_LENGTH> sha256(std::span<const std::uint8_t> bytes) {
    std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), nullptr, EVP_sha256(), nullptr);
    return digest;
}

// Tests for the signature of a local file header, so a ZIP without entries, which starts with its
// end record, does not pass.
bool startsWithZip(std::span<const std::uint8_t> archive) {
    return archive.size() >= 4 && std::memcmp(archive.data(), "PK\3\4", 4) == 0;
}

std::expected<VerifiedCrx, Failure> verifyCrx3(std::span<const std::uint8_t> bytes) {
    const std::uint32_t headerSize = u32(bytes, 8);
    // verifyCrx has ensured at least 12 bytes, so the subtraction cannot wrap. The header starts
    // at 12 and the archive follows it: a header size of 528 puts the archive at 540.
    if (headerSize > kMaxCrxHeaderSize || headerSize > bytes.size() - 12) return damaged();
    const auto headerBytes = bytes.subspan(12, headerSize);
    const auto archive = bytes.subspan(12 + static_cast<std::size_t>(headerSize));
    if (!startsWithZip(archive)) return damaged();

    auto header = parseHeader(headerBytes);
    if (!header || !header->signedHeaderData || header->proofs.empty()) return damaged();
    auto crxId = signedCrxId(*header->signedHeaderData);
    if (!crxId) return damaged();

    // The length is given explicitly because the signed text includes the closing zero byte: 15
    // characters plus one.
    static constexpr std::string_view kContext{"CRX3 SignedData\0", 16};
    std::array<std::uint8_t, 4> signedLength{};
    const auto dataLength = static_cast<std::uint32_t>(header->signedHeaderData->size());
    // The block's length is signed as four little-endian bytes, so 18 becomes 12 00 00 00 in hex.
    // This fixes where the block ends and the archive begins within the signed message.
    for (std::size_t i = 0; i < 4; ++i) signedLength[i] = static_cast<std::uint8_t>(dataLength >> (8 * i));
    const std::span<const std::uint8_t> context(reinterpret_cast<const std::uint8_t*>(kContext.data()),
                                                kContext.size());

    // Only remembered, not returned at once, because later proofs must still be verified after the
    // matching key is found.
    bool developerKeyFound = false;
    for (const auto& [kind, proof] : header->proofs) {
        const KeyType type = kind == ProofKind::rsaSha256 ? KeyType::rsa : KeyType::ecP256;
        if (!verifySignature(proof.publicKey, type, EVP_sha256(), proof.signature,
                             {context, signedLength, *header->signedHeaderData, archive}))
            return damaged();
        const auto hash = sha256(proof.publicKey);
        if (std::memcmp(hash.data(), crxId->data(), 16) == 0) developerKeyFound = true;
    }
    if (!developerKeyFound) return damaged();
    return VerifiedCrx{3, extensionIdFromKeyHash(*crxId), Bytes(archive.begin(), archive.end())};
}

std::expected<VerifiedCrx, Failure> verifyCrx2(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 16) return damaged();
    // Widened to 64 bits so that the sum of two 32-bit lengths and 16 cannot overflow in the check
    // below. With a key of 294 bytes and a signature of 256, the archive starts at 566.
    const std::uint64_t keyLength = u32(bytes, 8);
    const std::uint64_t signatureLength = u32(bytes, 12);
    if (16 + keyLength + signatureLength > bytes.size()) return damaged();
    const auto key = bytes.subspan(16, static_cast<std::size_t>(keyLength));
    const auto signature = bytes.subspan(16 + static_cast<std::size_t>(keyLength),
                                         static_cast<std::size_t>(signatureLength));
    const auto archive = bytes.subspan(static_cast<std::size_t>(16 + keyLength + signatureLength));
    if (!startsWithZip(archive)) return damaged();
    if (!verifySignature(key, KeyType::rsa, EVP_sha1(), signature, {archive})) return damaged();
    return VerifiedCrx{2, extensionIdForPublicKey(key), Bytes(archive.begin(), archive.end())};
}

}  // namespace

// The high half of each byte comes first: 0x4F becomes "ep". Sixteen bytes give 32 letters; a
// shorter span gives a shorter id, and bytes past the sixteenth are ignored.
std::string extensionIdFromKeyHash(std::span<const std::uint8_t> first16Bytes) {
    std::string id;
    id.reserve(32);
    for (std::size_t i = 0; i < 16 && i < first16Bytes.size(); ++i) {
        id.push_back(static_cast<char>('a' + (first16Bytes[i] >> 4)));
        id.push_back(static_cast<char>('a' + (first16Bytes[i] & 0x0F)));
    }
    return id;
}

// The hash covers the whole encoded key, wrapper included, as it stands in the package.
std::string extensionIdForPublicKey(std::span<const std::uint8_t> subjectPublicKeyInfo) {
    const auto hash = sha256(subjectPublicKeyInfo);
    return extensionIdFromKeyHash(std::span<const std::uint8_t>(hash.data(), 16));
}

std::expected<VerifiedCrx, Failure> verifyCrx(std::span<const std::uint8_t> bytes) {
    // Twelve bytes cover the version at offset 4 and the length field at offset 8, which both
    // formats read next.
    if (!isCRX(bytes) || bytes.size() < 12) return damaged();
    switch (u32(bytes, 4)) {
        case 3:
            return verifyCrx3(bytes);
        case 2:
            return verifyCrx2(bytes);
        default:
            return damaged();
    }
}

}  // namespace qv::ExtensionPackage
