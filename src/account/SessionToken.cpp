#include "account/SessionToken.hpp"

#include "platform/BuildConfig.hpp"
#include "platform/Log.hpp"

#include <fmt/format.h>

namespace qv {

namespace {

constexpr std::string_view kCategory = "account";

// The status and its meaning, never the item's value.
void logFailure(std::string_view what, SecretError error) {
    logError(kCategory, fmt::format("{}：{} ({})", what, static_cast<int>(error), describe(error)));
}

}  // namespace

std::string sessionTokenService() { return std::string(build::kAppId) + ".account"; }

// The token is one item per user of this machine rather than per data folder: a profile tag
// would let a second folder read the item while never being allowed to remove it.
std::optional<std::string> loadSessionToken(SecretStore& secrets) {
    auto token = secrets.read(sessionTokenService(), kSessionTokenAccount);
    if (!token) {
        logFailure("读取账号 token 失败", token.error());
        return std::nullopt;
    }
    return *token;
}

bool saveSessionToken(SecretStore& secrets, std::string_view token) {
    auto written = secrets.write(sessionTokenService(), kSessionTokenAccount, token, kSessionTokenLabel);
    if (!written) {
        logFailure("写入账号 token 失败", written.error());
        return false;
    }
    return true;
}

void deleteSessionToken(SecretStore& secrets) {
    auto removed = secrets.remove(sessionTokenService(), kSessionTokenAccount, ProfileMatch::anyItem());
    if (!removed) logFailure("删除账号 token 失败", removed.error());
}

}  // namespace qv
