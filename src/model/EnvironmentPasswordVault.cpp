/*
 * Moves environment passwords between in-memory environment records and a SecretStore, one item
 * per environment and kind. hydrateSecrets fills empty password fields from the store and then
 * prunes items that no environment accounts for. persistSecrets later writes the differences back.
 * Both share known_, the map of what the store is believed to hold: reads and successful writes
 * add to it, successful deletions remove from it, and persistSecrets compares against it to skip
 * unchanged items. Hydrating comes first, since it resets that map and a later save relies on it
 * to find items to delete.
 */
#include "model/EnvironmentPasswordVault.hpp"

#include "platform/BuildConfig.hpp"
#include "platform/L10n.hpp"
#include "platform/Log.hpp"

#include <fmt/format.h>

#include <utility>

namespace qv {

namespace {

constexpr std::string_view kLogCategory = "keychain";

// The status part of a log line: the store's stable error number, then what it means. Neither
// carries item data.
std::string status(SecretError error) {
    return fmt::format("{} ({})", static_cast<int>(error), describe(error));
}

// Items of deleted environments that sync still remembers are never deleted. An account names
// its environment by the identifier before the first "/".
bool isProtected(const std::string& account, const std::set<Uuid>& protectedIds) {
    // For "<id>/proxy" only the part before the slash is parsed. An account with no slash, or
    // whose prefix is not a valid identifier, counts as unprotected, so pruneSecrets may delete
    // it.
    if (protectedIds.empty()) return false;
    const auto slash = account.find('/');
    if (slash == std::string::npos) return false;
    const auto id = Uuid::parse(std::string_view(account).substr(0, slash));
    return id && protectedIds.contains(*id);
}

// The state one item should have after a save. The label is compared along with the password, so
// renaming an environment rewrites its items even when the password is unchanged.
struct Wanted {
    std::string password;
    std::string label;
};

}  // namespace

// This text becomes part of the stored account key. If it changes, existing items are no longer
// found, and the next pruneSecrets deletes those that aren't protected.
std::string rawValue(EnvironmentPasswordVault::Kind kind) {
    switch (kind) {
    case EnvironmentPasswordVault::Kind::proxy: return "proxy";
    case EnvironmentPasswordVault::Kind::login: return "login";
    }
    return "proxy";
}

std::string displayName(EnvironmentPasswordVault::Kind kind) {
    switch (kind) {
    case EnvironmentPasswordVault::Kind::proxy: return tr("Proxy password");
    case EnvironmentPasswordVault::Kind::login: return tr("Login password");
    }
    return tr("Proxy password");
}

std::string EnvironmentPasswordVault::service() {
    return std::string(build::kAppId) + ".environment-password";
}

std::string EnvironmentPasswordVault::account(const Uuid& environmentId, Kind kind) {
    return environmentId.toString() + "/" + rawValue(kind);
}

// The label follows the environment's name and the localized kind name, so a change in either
// makes the cached label differ and triggers a rewrite at the next persistSecrets.
std::string EnvironmentPasswordVault::label(std::string_view environmentName, Kind kind) {
    return fmt::format("Quorvel \u00B7 {} \u00B7 {}", environmentName, displayName(kind));
}

EnvironmentPasswordVault::EnvironmentPasswordVault(std::shared_ptr<SecretStore> store)
    : store_(std::move(store)) {}

std::optional<std::string> EnvironmentPasswordVault::readSecret(const std::string& account,
                                                               const std::string& label) {
    auto result = store_->read(service(), account);
    if (!result) {
        // A value that is not UTF-8 text counts as no password, as a missing item does.
        if (result.error() != SecretError::invalidData) {
            logError(kLogCategory, fmt::format("Couldn't read keyring item {}: {}", account, status(result.error())));
        }
        return std::nullopt;
    }
    // A successful read can still hold no value: the outer result reports failure, the inner
    // optional a missing item. Neither case enters known_, so persistSecrets won't treat the
    // account as one it may delete.
    if (!*result) return std::nullopt;
    // The cached label is the one computed from the current name, not one read from the store.
    known_[account] = Entry{**result, label};
    return *result;
}

bool EnvironmentPasswordVault::writeSecret(const std::string& account, const std::string& password,
                                           const std::string& label) {
    auto result = store_->write(service(), account, password, label);
    if (!result) {
        logError(kLogCategory, fmt::format("Couldn't write keyring item {}: {}", account, status(result.error())));
        return false;
    }
    return true;
}

// A failed listing yields an empty list, which makes pruneSecrets delete nothing.
std::vector<std::string> EnvironmentPasswordVault::listSecretAccounts() {
    auto result = store_->accounts(service());
    if (!result) {
        logError(kLogCategory, fmt::format("Couldn't list keyring items: {}", status(result.error())));
        return {};
    }
    return std::move(*result);
}

void EnvironmentPasswordVault::deleteSecret(const std::string& account) {
    auto result = store_->remove(service(), account);
    if (!result) {
        logError(kLogCategory, fmt::format("Couldn't delete keyring item {}: {}", account, status(result.error())));
        return;
    }
    // The entry goes only after a successful deletion. After a failure it stays in known_, so the
    // next persistSecrets tries the deletion again.
    known_.erase(account);
}

// A password already present in the record wins and is not looked up. It therefore stays out of
// known_, and the next persistSecrets writes it to the store.
void EnvironmentPasswordVault::fillEmptyPasswords(BrowserEnvironment& environment) {
    if (environment.proxyConfig && environment.proxyConfig->password.empty()) {
        if (auto password = readSecret(account(environment.id, Kind::proxy), label(environment.name, Kind::proxy))) {
            environment.proxyConfig->password = std::move(*password);
        }
    }
    if (environment.credential && environment.credential->password.empty()) {
        if (auto password = readSecret(account(environment.id, Kind::login), label(environment.name, Kind::login))) {
            environment.credential->password = std::move(*password);
        }
    }
}

void EnvironmentPasswordVault::hydrateSecrets(std::vector<BrowserEnvironment>& environments,
                                              const std::set<Uuid>& protectedIds) {
    // Entries from an earlier load would otherwise be compared with, or deleted on behalf of,
    // environments that are no longer the current ones.
    known_.clear();
    for (auto& environment : environments) fillEmptyPasswords(environment);
    pruneSecrets(environments, protectedIds);
}

// Works from the store's own account list rather than known_, so it also reaches items that were
// never read in this session.
void EnvironmentPasswordVault::pruneSecrets(const std::vector<BrowserEnvironment>& environments,
                                            const std::set<Uuid>& protectedIds) {
    // An item is kept while its environment has the proxy configuration or credential, even
    // with an empty password: a read that failed at load must not cost the stored password.
    std::set<std::string> keep;
    for (const auto& environment : environments) {
        if (environment.proxyConfig) keep.insert(account(environment.id, Kind::proxy));
        if (environment.credential) keep.insert(account(environment.id, Kind::login));
    }
    for (const auto& account : listSecretAccounts()) {
        if (keep.contains(account) || isProtected(account, protectedIds)) continue;
        deleteSecret(account);
    }
}

void EnvironmentPasswordVault::persistSecrets(const std::vector<BrowserEnvironment>& environments,
                                              const std::set<Uuid>& protectedIds) {
    std::map<std::string, Wanted> wanted;
    for (const auto& environment : environments) {
        if (environment.proxyConfig && !environment.proxyConfig->password.empty()) {
            // emplace keeps the first entry, so if two environments shared an identifier, the
            // earlier one with a password would decide the item.
            wanted.emplace(account(environment.id, Kind::proxy),
                           Wanted{environment.proxyConfig->password, label(environment.name, Kind::proxy)});
        }
        if (environment.credential && !environment.credential->password.empty()) {
            wanted.emplace(account(environment.id, Kind::login),
                           Wanted{environment.credential->password, label(environment.name, Kind::login)});
        }
    }

    bool writeFailed = false;
    for (const auto& [account, item] : wanted) {
        const auto cached = known_.find(account);
        if (cached != known_.end() && cached->second.password == item.password &&
            cached->second.label == item.label) {
            continue;
        }
        // A failed write leaves the cache as it was, so the next save tries again.
        if (writeSecret(account, item.password, item.label)) {
            known_[account] = Entry{item.password, item.label};
        } else {
            writeFailed = true;
        }
    }

    // Accounts are collected first because deleteSecret erases from known_, which would invalidate
    // the iterator of a loop running over it. An emptied password lands here too: its account is
    // in known_ but not in wanted.
    std::vector<std::string> unwanted;
    for (const auto& [account, entry] : known_) {
        if (!wanted.contains(account) && !isProtected(account, protectedIds)) unwanted.push_back(account);
    }
    for (const auto& account : unwanted) deleteSecret(account);

    // Reflects writes only; a failed deletion is logged but doesn't set it. Each call overwrites
    // the previous outcome.
    lastSyncFailed_ = writeFailed;
}

void EnvironmentPasswordVault::persistEnvironmentSecrets(BrowserEnvironment& environment) {
    fillEmptyPasswords(environment);
}

}  // namespace qv
