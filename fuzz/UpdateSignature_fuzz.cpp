// Feeds arbitrary bytes as what the update server sends beside its feed: the text before the
// first NUL byte is the signature file, the rest the feed. A signature holds only when it reads
// as exactly the signature of this feed by the build's key (Ed25519 signatures have one form
// only), with white space around it; the bytes given as a build's key setting read as a key or
// as none, never as a key of another length.

#include "FuzzSupport.hpp"
#include "backup/Base64.hpp"
#include "platform/Text.hpp"
#include "update/UpdateSignature.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace {

using qv::fuzz::require;

struct KeyPair {
    KeyPair() {
        EVP_PKEY* made = nullptr;
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
            EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
        require(context && EVP_PKEY_keygen_init(context.get()) == 1 && EVP_PKEY_keygen(context.get(), &made) == 1);
        key.reset(made);
        std::size_t length = publicKey.size();
        require(EVP_PKEY_get_raw_public_key(key.get(), publicKey.data(), &length) == 1 && length == publicKey.size());
    }

    std::string sign(std::string_view message) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        require(context && EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1);
        std::uint8_t signature[64];
        std::size_t length = sizeof signature;
        require(EVP_DigestSign(context.get(), signature, &length, reinterpret_cast<const unsigned char*>(message.data()),
                               message.size()) == 1 &&
                length == sizeof signature);
        return qv::base64::encode({signature, length});
    }

    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, EVP_PKEY_free};
    qv::UpdatePublicKey publicKey{};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const KeyPair pair;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = input.find('\0');
    const std::string_view signatureText = input.substr(0, nul);
    const std::string_view feed = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);

    const std::string genuine = pair.sign(feed);
    require(qv::verifyUpdateSignature(pair.publicKey, feed, genuine));
    require(qv::verifyUpdateSignature(pair.publicKey, feed, " \n" + genuine + "\r\n"));

    const auto given = qv::base64::decode(qv::trimmed(signatureText, qv::WhiteSpace::ascii));
    const auto expected = qv::base64::decode(genuine);
    const bool same = given && *given == *expected;
    require(qv::verifyUpdateSignature(pair.publicKey, feed, signatureText) == same);

    if (const auto key = qv::parseUpdatePublicKey(input)) {
        const auto bytes = qv::base64::decode(qv::trimmed(input, qv::WhiteSpace::ascii));
        require(bytes && bytes->size() == key->size() && std::equal(bytes->begin(), bytes->end(), key->begin()));
    }
    return 0;
}
