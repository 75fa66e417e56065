/*
 * Fills empty passwords in environment records from the keyring, writes changed ones back and
 * deletes items that are no longer wanted. Two members carry state between calls: `known_` holds
 * the password and label last read or written per account, and `ours_` holds the accounts this
 * profile owns. Loading rebuilds both, and later saves compare the records with `known_` to decide
 * what to write. Loading should therefore come before saving: with an empty cache, a save writes
 * every non-empty password again. The overloads with callbacks run the same work directly and call
 * back before returning.
 */
#include "store/EnvironmentPasswordVault.hpp"

#include "platform/BuildConfig.hpp"
#include "platform/L10n.hpp"
#include "platform/Log.hpp"

#include <fmt/format.h>

#include <algorithm>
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
    // Skips parsing in the common case where nothing is protected. Below, an account without a
    // slash, or whose part before it is no identifier, counts as unprotected.
    if (protectedIds.empty()) return false;
    const auto slash = account.find('/');
    if (slash == std::string::npos) return false;
    const auto id = Uuid::parse(std::string_view(account).substr(0, slash));
    return id && protectedIds.contains(*id);
}

}  // namespace

// These words are part of the stored account name. Changing one would make lookups miss the
// existing items, and the next prune would delete them as belonging to no environment.
std::string rawValue(EnvironmentPasswordVault::Kind kind) {
    switch (kind) {
    case EnvironmentPasswordVault::Kind::proxy: return "proxy";
    case EnvironmentPasswordVault::Kind::login: return "login";
    }
    return "proxy";
}

// The text depends on the interface language and ends up in the item's label, so a language change
// during a run makes the next save write the items again.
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

// The identifier must stay in front of the first slash, because isProtected parses exactly that
// part.
std::string EnvironmentPasswordVault::account(const Uuid& environmentId, Kind kind) {
    return environmentId.toString() + "/" + rawValue(kind);
}

// Since the label contains the environment's name, renaming an environment changes its items even
// when the passwords stay the same.
std::string EnvironmentPasswordVault::label(std::string_view environmentName, Kind kind) {
    return fmt::format("Quorvel \u00B7 {} \u00B7 {}", environmentName, displayName(kind));
}

EnvironmentPasswordVault::EnvironmentPasswordVault(std::shared_ptr<SecretStore> store, std::string profile)
    : store_(std::move(store)), profile_(std::move(profile)) {}

// Failure and absence both come back as nullopt, so callers simply leave the password empty.
// Whether the value is also cached depends on `ours_`, which must be filled before the first read.
std::optional<std::string> EnvironmentPasswordVault::readSecret(const std::string& account,
                                                               const std::string& label) {
    auto result = store_->read(service(), account, profile_);
    if (!result) {
        // A value that is not UTF-8 text counts as no password, as a missing item does.
        if (result.error() != SecretError::invalidData) {
            logError(kLogCategory, fmt::format("Couldn't read keyring item {}: {}", account, status(result.error())));
        }
        return std::nullopt;
    }
    // The outer result tells whether the read worked, the inner optional whether an item was
    // found.
    if (!*result) return std::nullopt;
    // Only this profile's own item is known; a password found elsewhere is written under this
    // profile at the next save.
    if (ours_.contains(account)) known_[account] = Entry{**result, label};
    return *result;
}

// Cache and ownership are updated together and only after the store has accepted the item. From
// then on an unchanged save skips it, and removeUnwantedAccounts, which walks the cache, can find
// it.
bool EnvironmentPasswordVault::writeSecret(const std::string& account, const std::string& password,
                                           const std::string& label) {
    auto result = store_->write(service(), account, password, label, profile_);
    if (!result) {
        logError(kLogCategory, fmt::format("Couldn't write keyring item {}: {}", account, status(result.error())));
        return false;
    }
    known_[account] = Entry{password, label};
    ours_.insert(account);
    return true;
}

// A failed listing looks like an empty one. Pruning from it deletes nothing, and a load that gets
// it treats no account as this profile's own yet.
std::vector<std::string> EnvironmentPasswordVault::listSecretAccounts(const ProfileMatch& match) {
    auto result = store_->accounts(service(), match);
    if (!result) {
        logError(kLogCategory, fmt::format("Couldn't list keyring items: {}", status(result.error())));
        return {};
    }
    return std::move(*result);
}

// On failure the account stays in the cache, so a later removeUnwantedAccounts tries the deletion
// again.
void EnvironmentPasswordVault::deleteSecret(const std::string& account) {
    auto result = store_->remove(service(), account, ProfileMatch::of(profile_));
    if (!result) {
        logError(kLogCategory, fmt::format("Couldn't delete keyring item {}: {}", account, status(result.error())));
        return;
    }
    known_.erase(account);
    ours_.erase(account);
}

// `read` collects what was found, for adoption; it is null when a single environment is filled. A
// record without a proxy configuration or credential causes no read for that kind.
void EnvironmentPasswordVault::fillEmptyPasswords(BrowserEnvironment& environment, std::map<std::string, Entry>* read) {
    auto fill = [&](std::string& password, Kind kind) {
        if (!password.empty()) return;
        const std::string key = account(environment.id, kind);
        const std::string itemLabel = label(environment.name, kind);
        if (auto found = readSecret(key, itemLabel)) {
            // This copy has to be made before the next line moves the text out of `found`.
            if (read) (*read)[key] = Entry{*found, itemLabel};
            password = std::move(*found);
        }
    };
    if (environment.proxyConfig) fill(environment.proxyConfig->password, Kind::proxy);
    if (environment.credential) fill(environment.credential->password, Kind::login);
}

void EnvironmentPasswordVault::adopt(const std::map<std::string, Entry>& read,
                                     const std::vector<std::string>& untagged) {
    // An item written before items carried a profile, found for one of this folder's
    // environments: it becomes this profile's item, and only then does the old copy go.
    for (const auto& account : untagged) {
        const auto found = read.find(account);
        // Skips untagged items that match none of the passwords just read, and accounts for which
        // this profile already has its own item.
        if (found == read.end() || ours_.contains(account)) continue;
        // If the write fails, the untagged item stays, as it may be the only copy of the password.
        if (!writeSecret(account, found->second.password, found->second.label)) continue;
        if (auto removed = store_->remove(service(), account, ProfileMatch::untaggedItems()); !removed) {
            logError(kLogCategory,
                     fmt::format("Couldn't delete keyring item {}: {}", account, status(removed.error())));
        }
    }
}

// The order matters: `ours_` is set before the fill because readSecret consults it, and adoption
// needs what the fill collected.
void EnvironmentPasswordVault::hydrateSecrets(std::vector<BrowserEnvironment>& environments,
                                              const std::set<Uuid>& protectedIds) {
    known_.clear();
    const auto listed = listSecretAccounts(ProfileMatch::of(profile_));
    ours_ = std::set<std::string>(listed.begin(), listed.end());
    std::map<std::string, Entry> read;
    for (auto& environment : environments) fillEmptyPasswords(environment, &read);
    // The second listing is made only if a password was found for an account outside `ours_`. When
    // all of them are this profile's own, loading lists the keyring once.
    if (std::any_of(read.begin(), read.end(), [&](const auto& item) { return !ours_.contains(item.first); }))
        adopt(read, listSecretAccounts(ProfileMatch::untaggedItems()));
    // `listed` dates from before adoption, so items adopted just now are not even considered for
    // deletion.
    prune(listed, environments, protectedIds);
}

void EnvironmentPasswordVault::pruneSecrets(const std::vector<BrowserEnvironment>& environments,
                                            const std::set<Uuid>& protectedIds) {
    prune(listSecretAccounts(ProfileMatch::of(profile_)), environments, protectedIds);
}

void EnvironmentPasswordVault::prune(const std::vector<std::string>& listed,
                                     const std::vector<BrowserEnvironment>& environments,
                                     const std::set<Uuid>& protectedIds) {
    // An item is kept while its environment has the proxy configuration or credential, even
    // with an empty password: a read that failed at load must not cost the stored password.
    std::set<std::string> keep;
    // An environment with a proxy configuration but no credential keeps its "/proxy" item, while a
    // listed "/login" item of it is deleted unless the environment is protected.
    for (const auto& environment : environments) {
        if (environment.proxyConfig) keep.insert(account(environment.id, Kind::proxy));
        if (environment.credential) keep.insert(account(environment.id, Kind::login));
    }
    for (const auto& account : listed) {
        if (keep.contains(account) || isProtected(account, protectedIds)) continue;
        deleteSecret(account);
    }
}

// Labels are built from the current name and language, so comparing these entries with the cache
// also reveals outdated labels. If two records share an identifier, emplace keeps the first one's
// entry.
std::map<std::string, EnvironmentPasswordVault::Entry> EnvironmentPasswordVault::wantedItems(
    const std::vector<BrowserEnvironment>& environments) {
    std::map<std::string, Entry> wanted;
    for (const auto& environment : environments) {
        if (environment.proxyConfig && !environment.proxyConfig->password.empty()) {
            wanted.emplace(account(environment.id, Kind::proxy),
                           Entry{environment.proxyConfig->password, label(environment.name, Kind::proxy)});
        }
        if (environment.credential && !environment.credential->password.empty()) {
            wanted.emplace(account(environment.id, Kind::login),
                           Entry{environment.credential->password, label(environment.name, Kind::login)});
        }
    }
    return wanted;
}

void EnvironmentPasswordVault::persistSecrets(const std::vector<BrowserEnvironment>& environments,
                                              const std::set<Uuid>&) {
    // One failed write does not stop the others. The flag is stored after the loop on every run,
    // so a run without failures clears an earlier one.
    bool writeFailed = false;
    for (const auto& [account, item] : wantedItems(environments)) {
        const auto cached = known_.find(account);
        // Password and label must both match. After a rename from "Work" to "Home" the label
        // differs, and the item is written again with the same password.
        if (cached != known_.end() && cached->second == item) continue;
        // A failed write leaves the cache as it was, so the next save tries again.
        if (!writeSecret(account, item.password, item.label)) writeFailed = true;
    }
    lastSyncFailed_ = writeFailed;
}

void EnvironmentPasswordVault::removeUnwantedSecrets(const std::vector<BrowserEnvironment>& environments,
                                                     const std::set<Uuid>& protectedIds) {
    removeUnwantedAccounts(wantedAccounts(environments), protectedIds);
}

// Looks only at cached accounts, without listing the keyring; items this run has neither read as
// its own nor written are left to pruning.
void EnvironmentPasswordVault::removeUnwantedAccounts(std::set<std::string> wanted, std::set<Uuid> protectedIds) {
    // Collected first because deleteSecret erases from `known_`, which would invalidate the
    // iterator of a loop over it.
    std::vector<std::string> unwanted;
    for (const auto& [account, entry] : known_) {
        if (!wanted.contains(account) && !isProtected(account, protectedIds)) unwanted.push_back(account);
    }
    for (const auto& account : unwanted) deleteSecret(account);
}

// The conditions must match those of wantedItems; otherwise an item written by a save could be
// deleted by the removal that follows. Clearing a password makes its account unwanted here,
// although prune would keep it.
std::set<std::string> EnvironmentPasswordVault::wantedAccounts(const std::vector<BrowserEnvironment>& environments) {
    std::set<std::string> wanted;
    for (const auto& environment : environments) {
        if (environment.proxyConfig && !environment.proxyConfig->password.empty())
            wanted.insert(account(environment.id, Kind::proxy));
        if (environment.credential && !environment.credential->password.empty())
            wanted.insert(account(environment.id, Kind::login));
    }
    return wanted;
}

// The two-argument call picks the overload that fills the vector in place, and only then is the
// vector moved into the callback. All environments are filled in one pass, so the third argument
// has no effect.
void EnvironmentPasswordVault::hydrateSecrets(std::vector<BrowserEnvironment> environments,
                                              std::set<Uuid> protectedIds, std::set<Uuid>, Filled done) {
    hydrateSecrets(environments, protectedIds);
    done(std::move(environments), true);
}

std::shared_future<void> EnvironmentPasswordVault::persistSecrets(
    std::shared_ptr<const std::vector<BrowserEnvironment>> environments, std::set<Uuid> protectedIds,
    std::function<void(bool)> done) {
    persistSecrets(*environments, protectedIds);
    done(lastSyncFailed_);
    // The returned future has no shared state, so a caller has to check valid() before waiting on
    // it. The writes and the callback are finished by now.
    return {};
}

void EnvironmentPasswordVault::hydrateEnvironmentSecrets(BrowserEnvironment environment,
                                                         std::function<void(BrowserEnvironment)> done) {
    hydrateEnvironmentSecrets(environment);
    done(std::move(environment));
}

// Nothing is collected for adoption here, but readSecret still caches a password whose account is
// in `ours_`.
void EnvironmentPasswordVault::hydrateEnvironmentSecrets(BrowserEnvironment& environment) {
    fillEmptyPasswords(environment);
}

// The reverse of wantedAccounts: it acts where the configuration or credential exists but its
// password is empty. It consults neither the cache nor any protected identifiers, and skips
// records lacking that part altogether.
void EnvironmentPasswordVault::discardSecrets(const std::vector<BrowserEnvironment>& environments) {
    for (const auto& environment : environments) {
        if (environment.proxyConfig && environment.proxyConfig->password.empty())
            deleteSecret(account(environment.id, Kind::proxy));
        if (environment.credential && environment.credential->password.empty())
            deleteSecret(account(environment.id, Kind::login));
    }
}

}  // namespace qv
