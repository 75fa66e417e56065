// Feeds arbitrary bytes to the state-file decoder. Whatever decodes must encode, and what that
// writes must decode to the same state and encode to the same text again.

#include "model/JsonCoding.hpp"
#include "model/PersistedAppState.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

// Passwords are read from older files but never written, so they are the one difference a
// round trip may make.
qv::PersistedAppState withoutPasswords(qv::PersistedAppState state) {
    for (auto& environment : state.environments) {
        if (environment.proxyConfig) environment.proxyConfig->password.clear();
        if (environment.credential) environment.credential->password.clear();
    }
    return state;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto state = qv::decodeStateDocument(text);
    if (!state) return 0;

    // Decoded numbers are finite, so encoding cannot fail.
    auto encoded = qv::encodeStateDocument(*state);
    if (!encoded) std::abort();
    auto again = qv::decodeStateDocument(*encoded);
    if (!again || !(*again == withoutPasswords(*state))) std::abort();
    auto encodedAgain = qv::encodeStateDocument(*again);
    if (!encodedAgain || *encodedAgain != *encoded) std::abort();

    // The backup form of the same state reads back too.
    qv::QuorvelBackupFile backup;
    backup.state = *state;
    auto backupText = qv::encodeBackupFile(backup);
    if (!backupText) std::abort();
    auto backupAgain = qv::decodeBackupFile(*backupText);
    if (!backupAgain) std::abort();
    return 0;
}
