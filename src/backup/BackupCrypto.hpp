#pragma once

// Password protection of a backup: the backup text sealed with AES-256-GCM under a key derived
// from the password with PBKDF2-HMAC-SHA256, wrapped in a self-describing JSON envelope.
// Deriving a key takes noticeable time by design: call encrypt and decrypt off the main thread.
// Nothing here keeps state; key material is wiped once used.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qv::BackupCrypto {

enum class Failure {
    wrongPasswordOrDamaged,  // the payload does not open with the derived key
    unsupported,             // a version, key derivation or cipher other than ours
    corrupted,               // not an envelope, a malformed one, or the key derivation failed
};

// The text shown to the user, in the interface language.
std::string errorDescription(Failure failure);

// The envelope as written to a file; its JSON keys are the field names.
struct Envelope {
    std::string format;
    std::int64_t version = 0;
    std::string kdf;
    std::int64_t iterations = 0;
    std::string salt;     // Base64
    std::string cipher;
    std::string payload;  // Base64 of nonce, ciphertext and tag

    friend bool operator==(const Envelope&, const Envelope&) = default;
};

inline constexpr std::string_view kFormat = "quorvel-encrypted-backup";
inline constexpr std::int64_t kVersion = 1;
inline constexpr std::string_view kKdf = "PBKDF2-SHA256";
inline constexpr std::string_view kCipher = "AES-256-GCM";
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
// Fuzzing builds only (they build no program, see CMakeLists.txt): a derivation of a few rounds
// lets each input through in microseconds rather than a second.
inline constexpr std::uint32_t kIterations = 2;
inline constexpr std::int64_t kMinIterations = 1;
#else
inline constexpr std::uint32_t kIterations = 600000;
// Iteration counts accepted from a file: fewer would be a weakened file, more would keep the
// computer busy for minutes.
inline constexpr std::int64_t kMinIterations = 100000;
#endif
inline constexpr std::int64_t kMaxIterations = 10000000;
inline constexpr std::size_t kSaltLength = 16;
inline constexpr std::size_t kNonceLength = 12;
inline constexpr std::size_t kTagLength = 16;
inline constexpr std::size_t kKeyLength = 32;

// An AES-256 key; its bytes are overwritten when it goes.
class Key {
public:
    Key() = default;
    Key(Key&& other) noexcept;
    Key& operator=(Key&& other) noexcept;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key();

    std::array<std::uint8_t, kKeyLength>& bytes() { return bytes_; }
    const std::array<std::uint8_t, kKeyLength>& bytes() const { return bytes_; }

private:
    std::array<std::uint8_t, kKeyLength> bytes_{};
};

// PBKDF2-HMAC-SHA256 over the UTF-8 bytes of the password in Unicode normal form C, so that
// "é" typed precomposed or as "e" plus a combining accent is the same password. corrupted when
// the derivation fails (also for a password that is not UTF-8, or no iterations).
std::expected<Key, Failure> deriveKey(std::string_view password, std::span<const std::uint8_t> salt,
                                      std::uint32_t iterations);

// The envelope JSON (pretty-printed, keys sorted) of `plaintext` sealed under `password`, with a
// fresh salt and nonce each time. corrupted when deriving, drawing random bytes or sealing fails.
std::expected<std::string, Failure> encrypt(std::string_view plaintext, std::string_view password);

// Whether `data` is an envelope of ours: all seven keys with their JSON types, and our format.
// The other values are judged by decrypt.
bool isEncrypted(std::string_view data);

// The plaintext of an envelope, after checking it in a fixed order whose first failing check
// decides the failure.
std::expected<std::string, Failure> decrypt(std::string_view envelope, std::string_view password);

// The envelope JSON form alone.
std::optional<Envelope> decodeEnvelope(std::string_view data);
std::string encodeEnvelope(Envelope envelope);

}  // namespace qv::BackupCrypto
