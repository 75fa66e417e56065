/*
 * Turns each secret-store error into fixed log text.
 */
#include "platform/SecretStore.hpp"

namespace qv {

std::string_view describe(SecretError error) {
    switch (error) {
    case SecretError::unavailable: return "the Secret Service is not available";
    case SecretError::locked: return "the keyring is locked and unlocking it was not allowed";
    case SecretError::cancelled: return "unlocking the keyring was cancelled";
    case SecretError::invalidData: return "the stored value is not UTF-8 text";
    case SecretError::failed: return "the Secret Service reported a failure";
    }
    // Reached only by a value outside the enumerators, such as a cast integer; without a default
    // case, compilers can warn about an unhandled enumerator.
    return "unknown secret store failure";
}

}  // namespace qv
