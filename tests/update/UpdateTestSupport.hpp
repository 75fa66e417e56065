#pragma once

// What the updater's tests share: a fresh Ed25519 key pair made by the test (so that no private
// key is ever checked in), hashes, and running a stand-in program to see which one is in place.

#include "backup/Base64.hpp"
#include "update/UpdateSignature.hpp"

#include <openssl/evp.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qv::test {

class SigningKey {
public:
    SigningKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free) {
        if (!key_) throw std::runtime_error("no Ed25519 key");
    }

    std::string publicKeyBase64() const {
        std::vector<std::uint8_t> bytes(32);
        std::size_t length = bytes.size();
        EVP_PKEY_get_raw_public_key(key_.get(), bytes.data(), &length);
        return base64::encode(bytes);
    }

    UpdatePublicKey publicKey() const { return *parseUpdatePublicKey(publicKeyBase64()); }

    // base64 of the 64-byte signature over exactly `message`.
    std::string sign(std::string_view message) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        std::vector<std::uint8_t> signature(64);
        std::size_t length = signature.size();
        if (EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
            EVP_DigestSign(context.get(), signature.data(), &length,
                           reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
            throw std::runtime_error("signing failed");
        return base64::encode(signature);
    }

private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

inline std::string hexOf(const Sha256Digest& digest) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::uint8_t byte : digest) {
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out;
}

inline Sha256Digest sha256Of(std::string_view bytes) {
    Sha256 hash;
    hash.update({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    return hash.finish();
}

// What the program at `file` prints when started.
inline std::string runProgram(const std::filesystem::path& file) {
    std::string out;
    FILE* pipe = ::popen(file.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[256];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

}  // namespace qv::test
