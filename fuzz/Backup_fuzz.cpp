// Feeds arbitrary bytes to what reading a backup file goes through: the encrypted envelope and
// its Base64 fields, the decryption, and the backup record with its state and cookies. What
// decodes must encode and read back the same; every cookie a restore would import must carry
// what the file said; any text sealed under a password opens under it and under no other.
// Fuzzing builds derive keys with a few rounds only (backup/BackupCrypto.hpp).

#include "backup/BackupCrypto.hpp"
#include "backup/BackupFile.hpp"
#include "backup/Base64.hpp"
#include "model/PersistedAppState.hpp"
#include "platform/Uuid.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace qv;

// The password the committed encrypted seeds were made with.
constexpr std::string_view kPassword = "fuzz-password";
// A file may ask for up to ten million rounds, which takes seconds by design; fuzzing keeps to
// cheap files.
constexpr std::int64_t kMaxFuzzedIterations = 1000;

void require(bool condition) {
    if (!condition) std::abort();
}

// Passwords are read from older files but never written, so they are the one difference a
// round trip may make.
PersistedAppState withoutPasswords(PersistedAppState state) {
    for (auto& environment : state.environments) {
        if (environment.proxyConfig) environment.proxyConfig->password.clear();
        if (environment.credential) environment.credential->password.clear();
    }
    return state;
}

bool sameCookie(const SerializedCookie& a, const SerializedCookie& b) {
    return a.name == b.name && a.value == b.value && a.domain == b.domain && a.path == b.path &&
           a.expiresDate == b.expiresDate && a.isSecure == b.isSecure && a.isHTTPOnly == b.isHTTPOnly &&
           a.version == b.version;
}

// What a restore does with the cookies: keys that read as identifiers, under their canonical
// text, and only cookies a cookie store takes, with the file's properties.
void checkCookies(const QuorvelBackupFile& backup) {
    for (const auto& [key, cookies] : backup.cookiesByEnvironment) {
        if (auto id = Uuid::parse(key)) {
            const std::string canonical = id->toString();
            require(canonical.size() == 36 && Uuid::parse(canonical) == id);
        }
        for (const auto& cookie : cookies) {
            auto made = cookie.httpCookie();
            if (!made) continue;
            const SerializedCookie back = SerializedCookie::fromCookie(made.get());
            require(back.name == cookie.name && back.value == cookie.value && back.domain == cookie.domain &&
                    back.path == cookie.path && back.isSecure == cookie.isSecure &&
                    back.isHTTPOnly == cookie.isHTTPOnly);
            require(back.expiresDate.has_value() == cookie.expiresDate.has_value());
            if (back.expiresDate)
                require(std::abs(back.expiresDate->secondsSinceReferenceDate -
                                 cookie.expiresDate->secondsSinceReferenceDate) < 1);
        }
    }
}

void checkBackupText(std::string_view text) {
    auto backup = BackupFile::decode(text);
    if (!backup) return;
    checkCookies(*backup);

    auto encoded = BackupFile::encode(*backup);
    require(encoded.has_value());  // decoded numbers are finite
    auto again = BackupFile::decode(*encoded);
    require(again.has_value());
    require(again->version == backup->version && again->exportedAt == backup->exportedAt);
    require(again->state == withoutPasswords(backup->state));
    require(again->cookiesByEnvironment.size() == backup->cookiesByEnvironment.size());
    for (const auto& [key, cookies] : backup->cookiesByEnvironment) {
        const auto found = again->cookiesByEnvironment.find(key);
        require(found != again->cookiesByEnvironment.end() && found->second.size() == cookies.size());
        for (std::size_t i = 0; i < cookies.size(); ++i) require(sameCookie(found->second[i], cookies[i]));
    }
    auto encodedAgain = BackupFile::encode(*again);
    require(encodedAgain.has_value() && *encodedAgain == *encoded);
}

void checkEnvelope(std::string_view text) {
    if (!BackupCrypto::isEncrypted(text)) return;
    auto envelope = BackupCrypto::decodeEnvelope(text);
    require(envelope.has_value());
    require(BackupCrypto::decodeEnvelope(BackupCrypto::encodeEnvelope(*envelope)) == envelope);
    if (envelope->iterations > kMaxFuzzedIterations) return;
    if (auto plaintext = BackupCrypto::decrypt(text, kPassword)) checkBackupText(*plaintext);
}

void checkBase64(std::string_view text) {
    if (auto bytes = base64::decode(text)) {
        const std::string encoded = base64::encode(*bytes);
        require(encoded.size() == text.size());
        require(base64::decode(encoded) == bytes);
    }
    const auto* raw = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::string encoded = base64::encode({raw, text.size()});
    const auto decoded = base64::decode(encoded);
    require(decoded && std::string_view(reinterpret_cast<const char*>(decoded->data()), decoded->size()) == text);
}

void checkSealing(std::string_view text) {
    auto sealed = BackupCrypto::encrypt(text, kPassword);
    require(sealed.has_value() && BackupCrypto::isEncrypted(*sealed));
    auto opened = BackupCrypto::decrypt(*sealed, kPassword);
    require(opened.has_value() && *opened == text);
    auto wrong = BackupCrypto::decrypt(*sealed, "another password");
    require(!wrong && wrong.error() == BackupCrypto::Failure::wrongPasswordOrDamaged);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    checkEnvelope(text);
    checkBackupText(text);
    checkBase64(text);
    checkSealing(text);
    return 0;
}
