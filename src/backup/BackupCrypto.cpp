/*
 * Turns text into a password-protected JSON envelope and back. encrypt() draws a random salt,
 * derives an AES-256-GCM key from the password with PBKDF2, seals the text and writes the result
 * as Base64 fields; decrypt() checks those fields, derives the same key again and opens the
 * payload. The salt, the iteration count and the nonce travel readable in the file, because
 * decryption needs them and only the password is secret. Keys wipe their bytes when they are moved
 * from or destroyed.
 */
#include "backup/BackupCrypto.hpp"

#include "backup/Base64.hpp"
#include "model/JsonCoding.hpp"
#include "platform/L10n.hpp"

#include <glib.h>
#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace qv::BackupCrypto {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Lets the early returns below free the context without a cleanup path of their own.
struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

// EVP counts lengths in int: longer texts go through in pieces.
constexpr std::size_t kPieceLength = std::size_t{1} << 30;

// Runs EVP_EncryptUpdate or EVP_DecryptUpdate over all of `input` into `output`, which must
// be as long (GCM neither pads nor holds data back).
template <class Update>
bool updateInPieces(Update update, EVP_CIPHER_CTX* context, const std::uint8_t* input, std::size_t length,
                    std::uint8_t* output) {
    std::size_t done = 0;
    while (done < length) {
        // A piece is at most 1 GiB and so fits in an int: 2.5 GiB goes through as 1, 1 and 0.5
        // GiB. Empty input skips the loop and succeeds.
        const int piece = static_cast<int>(std::min(length - done, kPieceLength));
        int written = 0;
        // The next piece is written at output + done, so a piece that came out shorter would leave
        // a gap; it counts as a failure.
        if (update(context, output + done, &written, input + done, piece) != 1 || written != piece) return false;
        done += static_cast<std::size_t>(piece);
    }
    return true;
}

// Gives back a context ready for data, or null when a step fails. `nonce` must point to
// kNonceLength bytes.
CipherContext gcmContext(bool encrypting, const Key& key, const std::uint8_t* nonce) {
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context) return nullptr;
    const int mode = encrypting ? 1 : 0;
    // The order matters: the nonce length can be set only once the cipher is chosen, and must be
    // set before the nonce is handed over. Hence the two init calls, the first with the cipher
    // alone and the second with key and nonce.
    if (EVP_CipherInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, mode) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceLength), nullptr) != 1 ||
        EVP_CipherInit_ex(context.get(), nullptr, nullptr, key.bytes().data(), nonce, mode) != 1)
        return nullptr;
    return context;
}

// nonce ‖ ciphertext ‖ tag, or nothing when a step of the sealing fails.
std::optional<Bytes> seal(std::string_view plaintext, const Key& key) {
    // One buffer holds all three parts. For 100 bytes of text the ciphertext starts at
    // kNonceLength and the tag at kNonceLength + 100.
    Bytes sealed(kNonceLength + plaintext.size() + kTagLength);
    // GCM loses its protection when a nonce is used twice under one key, so each sealing draws a
    // new one.
    if (RAND_bytes(sealed.data(), static_cast<int>(kNonceLength)) != 1) return std::nullopt;
    CipherContext context = gcmContext(true, key, sealed.data());
    if (!context) return std::nullopt;
    std::uint8_t* ciphertext = sealed.data() + kNonceLength;
    int finalLength = 0;
    // The tag exists only after the final step, so it is fetched last. The final step itself
    // writes nothing in GCM, which leaves the place after the ciphertext free for the tag.
    if (!updateInPieces(EVP_EncryptUpdate, context.get(), reinterpret_cast<const std::uint8_t*>(plaintext.data()),
                        plaintext.size(), ciphertext) ||
        EVP_EncryptFinal_ex(context.get(), ciphertext + plaintext.size(), &finalLength) != 1 || finalLength != 0 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagLength),
                            ciphertext + plaintext.size()) != 1)
        return std::nullopt;
    return sealed;
}

// The plaintext when the tag proves the payload was sealed under this key.
std::optional<std::string> open(std::span<const std::uint8_t> sealed, const Key& key) {
    // The caller must have checked that `sealed` holds at least a nonce and a tag, or the
    // subtraction below would wrap round to a huge length. Exactly that size means an empty text.
    const std::uint8_t* nonce = sealed.data();
    const std::size_t length = sealed.size() - kNonceLength - kTagLength;
    const std::uint8_t* ciphertext = nonce + kNonceLength;
    // Copied because the call that sets the tag takes a pointer to non-const data.
    Bytes tag(ciphertext + length, ciphertext + length + kTagLength);

    CipherContext context = gcmContext(false, key, nonce);
    if (!context) return std::nullopt;
    std::string plaintext(length, '\0');
    auto* output = reinterpret_cast<std::uint8_t*>(plaintext.data());
    int finalLength = 0;
    // The tag has to be set before the final step, which is the one that compares it. Until that
    // step succeeds the output is unproven.
    const bool opened =
        updateInPieces(EVP_DecryptUpdate, context.get(), ciphertext, length, output) &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagLength), tag.data()) == 1 &&
        EVP_DecryptFinal_ex(context.get(), output + length, &finalLength) == 1;
    if (!opened) {
        // What was decrypted before the tag failed is not to be trusted, nor left in memory.
        OPENSSL_cleanse(plaintext.data(), plaintext.size());
        return std::nullopt;
    }
    return plaintext;
}

}  // namespace

// A damaged file shares the last return with any value outside the named failures.
std::string errorDescription(Failure failure) {
    switch (failure) {
        case Failure::wrongPasswordOrDamaged:
            return tr("Incorrect password, or the backup file is damaged.");
        case Failure::unsupported:
            return tr("This backup was made by a newer version of Quorvel. Please update Quorvel first.");
        case Failure::corrupted:
            break;
    }
    return tr("The backup file is damaged.");
}

// The bytes are copied, not handed over, so the source is wiped to leave only one copy of the key.
Key::Key(Key&& other) noexcept : bytes_(other.bytes_) { OPENSSL_cleanse(other.bytes_.data(), other.bytes_.size()); }

Key& Key::operator=(Key&& other) noexcept {
    // Without this test, assigning a key to itself would wipe it.
    if (this != &other) {
        bytes_ = other.bytes_;
        OPENSSL_cleanse(other.bytes_.data(), other.bytes_.size());
    }
    return *this;
}

// OPENSSL_cleanse is used because a plain memset just before the memory goes away may be optimised
// out.
Key::~Key() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

// The same password, salt and iteration count give the same key, which is what lets decrypt()
// rebuild it from the envelope.
std::expected<Key, Failure> deriveKey(std::string_view password, std::span<const std::uint8_t> salt,
                                      std::uint32_t iterations) {
    if (iterations == 0 || iterations > static_cast<std::uint32_t>(INT_MAX) || salt.size() > INT_MAX)
        return std::unexpected(Failure::corrupted);
    // Normalizing makes the key independent of how a password was typed: "é" as one character and
    // as "e" with a combining accent become the same bytes. An empty password bypasses this, since
    // its view may have no data pointer, and is duplicated so that g_free suits both cases.
    gchar* normalized = password.empty()
                            ? g_strdup("")
                            : g_utf8_normalize(password.data(), static_cast<gssize>(password.size()), G_NORMALIZE_NFC);
    if (!normalized) return std::unexpected(Failure::corrupted);  // not UTF-8
    const std::size_t length = std::strlen(normalized);

    Key key;
    // A password too long for an int gives status 0 rather than returning here, so it still passes
    // through the wiping and freeing below.
    const int status = length > INT_MAX ? 0
                                        : PKCS5_PBKDF2_HMAC(normalized, static_cast<int>(length), salt.data(),
                                                            static_cast<int>(salt.size()), static_cast<int>(iterations),
                                                            EVP_sha256(), static_cast<int>(kKeyLength), key.bytes().data());
    OPENSSL_cleanse(normalized, length);
    g_free(normalized);
    if (status != 1) return std::unexpected(Failure::corrupted);
    return key;
}

std::expected<std::string, Failure> encrypt(std::string_view plaintext, std::string_view password) {
    // A new salt for each backup gives the same password a different key each time.
    std::array<std::uint8_t, kSaltLength> salt{};
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) return std::unexpected(Failure::corrupted);
    auto key = deriveKey(password, salt, kIterations);
    if (!key) return std::unexpected(key.error());

    std::optional<Bytes> sealed;
    try {
        sealed = seal(plaintext, *key);
    } catch (const std::bad_alloc&) {
        return std::unexpected(Failure::corrupted);
    }
    if (!sealed) return std::unexpected(Failure::corrupted);

    // The iteration count is stored with the data, so a file stays readable after kIterations
    // changes, as long as its count lies within the limits decrypt() accepts.
    Envelope envelope{std::string(kFormat), kVersion,          std::string(kKdf), kIterations,
                      base64::encode(salt), std::string(kCipher), base64::encode(*sealed)};
    // A large backup's sealed bytes, their text and the file's text would otherwise all be
    // held at once, with a copy of the text in the JSON value too.
    sealed.reset();
    return encodeEnvelope(std::move(envelope));
}

// Checks only that the text is a JSON object whose fields can be read as these types. Whether
// their values make sense is left to decrypt().
std::optional<Envelope> decodeEnvelope(std::string_view data) {
    auto json = parseJsonText(data);
    if (!json || !json->is_object()) return std::nullopt;
    try {
        Envelope envelope;
        envelope.format = coding::required<std::string>(*json, "format");
        envelope.version = coding::required<std::int64_t>(*json, "version");
        envelope.kdf = coding::required<std::string>(*json, "kdf");
        envelope.iterations = coding::required<std::int64_t>(*json, "iterations");
        envelope.salt = coding::required<std::string>(*json, "salt");
        envelope.cipher = coding::required<std::string>(*json, "cipher");
        envelope.payload = coding::required<std::string>(*json, "payload");
        return envelope;
    } catch (const coding::CodingError&) {
        return std::nullopt;
    }
}

std::string encodeEnvelope(Envelope envelope) {
    // nlohmann::json keeps its keys sorted, which is the order the file format asks for.
    nlohmann::json json = {
        {"format", std::move(envelope.format)}, {"version", envelope.version}, {"kdf", std::move(envelope.kdf)},
        {"iterations", envelope.iterations}, {"salt", std::move(envelope.salt)}, {"cipher", std::move(envelope.cipher)},
    };
    // The payload is the longest field and is moved straight into its place. Adding it last
    // doesn't change the output, as the keys are sorted.
    json["payload"] = std::move(envelope.payload);
    return dumpJsonText(json);
}

// Looks at the format name alone, so a backup with another version still counts as encrypted and
// decrypt() can report it as unsupported.
bool isEncrypted(std::string_view data) {
    auto envelope = decodeEnvelope(data);
    return envelope && envelope->format == kFormat;
}

std::expected<std::string, Failure> decrypt(std::string_view data, std::string_view password) {
    auto envelope = decodeEnvelope(data);
    if (!envelope || envelope->format != kFormat) return std::unexpected(Failure::corrupted);
    // Comes before the checks on the values, so that a file of another version is reported as
    // unsupported and not as damaged.
    if (envelope->version != kVersion || envelope->kdf != kKdf || envelope->cipher != kCipher)
        return std::unexpected(Failure::unsupported);
    // The count comes from the file and sets how long the key derivation runs, so it is bounded
    // before any work starts and before it is narrowed to 32 bits.
    if (envelope->iterations < kMinIterations || envelope->iterations > kMaxIterations)
        return std::unexpected(Failure::corrupted);
    auto salt = base64::decode(envelope->salt);
    if (!salt || salt->size() != kSaltLength) return std::unexpected(Failure::corrupted);
    auto sealed = base64::decode(envelope->payload);
    if (!sealed) return std::unexpected(Failure::corrupted);

    auto key = deriveKey(password, *salt, static_cast<std::uint32_t>(envelope->iterations));
    if (!key) return std::unexpected(key.error());
    // Provides the minimum length open() relies on.
    if (sealed->size() < kNonceLength + kTagLength) return std::unexpected(Failure::wrongPasswordOrDamaged);
    std::optional<std::string> plaintext;
    try {
        plaintext = open(*sealed, *key);
    } catch (const std::bad_alloc&) {
        return std::unexpected(Failure::corrupted);
    }
    // A wrong password and an altered payload both show up as a tag that doesn't match, so they
    // share one answer.
    if (!plaintext) return std::unexpected(Failure::wrongPasswordOrDamaged);
    return std::move(*plaintext);
}

}  // namespace qv::BackupCrypto
