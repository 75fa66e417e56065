#pragma once

// Checking what the update server sends: the feed's Ed25519 signature with the public key the
// program was built with, and the SHA-256 of a downloaded release.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace qv {

using UpdatePublicKey = std::array<std::uint8_t, 32>;
using Sha256Digest = std::array<std::uint8_t, 32>;

// The key from its build setting: base64 of the 32 raw bytes of an Ed25519 public key, white
// space around it ignored. Blank text, text that is not base64 and a key of another length give
// none, and the updater then stays off.
std::optional<UpdatePublicKey> parseUpdatePublicKey(std::string_view text);

// Whether `signatureText` (base64 of a 64-byte Ed25519 signature, white space around it
// ignored) signs exactly `message` with `key`.
bool verifyUpdateSignature(const UpdatePublicKey& key, std::string_view message, std::string_view signatureText);

// SHA-256 over bytes fed in pieces.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::span<const std::uint8_t> bytes);
    Sha256Digest finish();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

// The SHA-256 of a whole file; none when it cannot be read.
std::optional<Sha256Digest> sha256OfFile(const std::filesystem::path& file);

}  // namespace qv
