/*
 * Wraps OpenSSL's EVP interface for two checks: an Ed25519 signature over a message held in
 * memory, and a SHA-256 built up from pieces. The parsed key stays raw bytes, which each
 * verification turns into an OpenSSL key. A Sha256 object goes through construction, its updates
 * and one finish, and sha256OfFile runs that sequence over a file.
 */
#include "update/UpdateSignature.hpp"

#include "backup/Base64.hpp"
#include "platform/Text.hpp"

#include <openssl/evp.h>

#include <fstream>
#include <string>
#include <vector>

namespace qv {

std::optional<UpdatePublicKey> parseUpdatePublicKey(std::string_view text) {
    const auto bytes = base64::decode(trimmed(text, WhiteSpace::ascii));
    if (!bytes || bytes->size() != 32) return std::nullopt;
    UpdatePublicKey key;
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

bool verifyUpdateSignature(const UpdatePublicKey& key, std::string_view message, std::string_view signatureText) {
    const auto signature = base64::decode(trimmed(signatureText, WhiteSpace::ascii));
    if (!signature || signature->size() != 64) return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> publicKey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), EVP_PKEY_free);
    if (!publicKey) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // No digest is named because Ed25519 does its own hashing; OpenSSL refuses one here.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, publicKey.get()) != 1) return false;
    // Just 1 means a match: a wrong signature gives 0 and an error can give a negative value,
    // which a test for non-zero would accept.
    return EVP_DigestVerify(context.get(), signature->data(), signature->size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

struct Sha256::Context {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context{EVP_MD_CTX_new(), EVP_MD_CTX_free};
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
    EVP_DigestInit_ex(context_->context.get(), EVP_sha256(), nullptr);
}

Sha256::~Sha256() = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
    EVP_DigestUpdate(context_->context.get(), bytes.data(), bytes.size());
}

// Ends the computation; the context is set up in the constructor alone, so one object yields one
// digest.
Sha256Digest Sha256::finish() {
    Sha256Digest digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_->context.get(), digest.data(), &length);
    return digest;
}

std::optional<Sha256Digest> sha256OfFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    Sha256 hash;
    std::vector<char> buffer(256 * 1024);
    // The last read comes up short and ends the loop, but its bytes are still hashed: 300 KiB
    // gives pieces of 256 and 44 KiB.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto count = static_cast<std::size_t>(in.gcount());
        if (count > 0) hash.update({reinterpret_cast<const std::uint8_t*>(buffer.data()), count});
    }
    // End of file sets the fail state but not bad, so this singles out a real read error.
    if (in.bad()) return std::nullopt;
    return hash.finish();
}

}  // namespace qv
