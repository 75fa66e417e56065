#pragma once

// The session token of the account: the only credential it has. It lives only in the keyring,
// as one item, and is read from there whenever it is needed; nothing caches it in memory, writes
// it to a file or logs it. Keyring failures are logged with their status and never raised: load
// gives none, save gives false, delete leaves the item behind.

#include "platform/SecretStore.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace qv {

// The keyring item: the application id followed by ".account", account "session-token".
std::string sessionTokenService();
inline constexpr std::string_view kSessionTokenAccount = "session-token";
inline constexpr std::string_view kSessionTokenLabel = "Quorvel";

std::optional<std::string> loadSessionToken(SecretStore& secrets);
// Whether the keyring holds the token afterwards. A second save replaces the one item.
bool saveSessionToken(SecretStore& secrets, std::string_view token);
void deleteSessionToken(SecretStore& secrets);

}  // namespace qv
