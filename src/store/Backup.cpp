// The store's side of backups: the bytes of a backup made from the live state (with every
// environment's cookies and encrypted when a password is given), and putting a decoded backup
// in place of the live state. Choosing files, asking for the password and decrypting belong to
// the data settings.

#include "store/AppStore.hpp"

#include "backup/BackupCrypto.hpp"
#include "backup/BackupFile.hpp"
#include "platform/L10nPlural.hpp"
#include "store/BackupTexts.hpp"
#include "store/PasswordVaultInterface.hpp"
#include "store/WebViewPoolInterface.hpp"

namespace qv {

namespace {

// On a worker thread: the key derivation takes a noticeable moment by design.
std::expected<std::string, BackupCrypto::Failure> sealBackup(std::string plaintext, std::string password) {
    return BackupCrypto::encrypt(plaintext, password);
}

// On a worker thread too: the text of a large state takes longer than a frame to write.
std::expected<std::string, EncodeError> encodeBackup(QuorvelBackupFile backup) { return BackupFile::encode(backup); }

}  // namespace

Task<std::expected<std::string, AppStore::BackupExportFailure>> AppStore::exportBackup(
    std::optional<std::string> password) {
    return exportBackupTask(weak_from_this(), std::move(password));
}

Task<std::expected<std::string, AppStore::BackupExportFailure>> AppStore::exportBackupTask(
    std::weak_ptr<AppStore> weak, std::optional<std::string> password) {
    if (password && password->empty()) password.reset();

    // Everything but the cookies is read now, before the first wait.
    std::shared_ptr<AppStore> self = weak.lock();
    if (!self) co_return std::unexpected(BackupExportFailure::encoding);
    self->captureLayout();
    QuorvelBackupFile backup{.version = QuorvelBackupFile::kCurrentVersion,
                             .exportedAt = self->clock_->now(),
                             .state = self->makePersistedState(),
                             .cookiesByEnvironment = {}};
    // Tombstones stay with this computer's sync; a backup carries none.
    backup.state.removedEnvironments.reset();
    std::vector<Uuid> environmentIds;
    for (const auto& environment : self->environments.get()) environmentIds.push_back(environment.id);
    std::shared_ptr<WebViewPoolInterface> pool = self->pool_;
    self.reset();

    // Cookies are secrets: they leave only in an encrypted backup.
    if (password) backup.cookiesByEnvironment = co_await pool->exportCookies(std::move(environmentIds));

    auto bytes = co_await runInBackground(&encodeBackup, std::move(backup));
    if (!bytes) co_return std::unexpected(BackupExportFailure::encoding);
    if (!password) co_return std::move(*bytes);

    auto sealed = co_await runInBackground(&sealBackup, std::move(*bytes), std::move(*password));
    if (!sealed) co_return std::unexpected(BackupExportFailure::encryption);
    co_return std::move(*sealed);
}

Task<std::pair<std::int64_t, std::int64_t>> AppStore::restoreBackup(QuorvelBackupFile backup,
                                                                    CookieImportProgress cookieProgress) {
    return restoreBackupTask(weak_from_this(), std::move(backup), std::move(cookieProgress));
}

Task<std::pair<std::int64_t, std::int64_t>> AppStore::restoreBackupTask(std::weak_ptr<AppStore> weak,
                                                                        QuorvelBackupFile backup,
                                                                        CookieImportProgress cookieProgress) {
    std::shared_ptr<AppStore> self = weak.lock();
    if (!self) co_return std::pair<std::int64_t, std::int64_t>{0, 0};

    // The live state is replaced in one go, and saved, before the cookies arrive.
    self->pool_->unloadWebViewsExcept({});
    PersistedAppState state = std::move(backup.state);
    // This computer's record of environments deleted through sync wins over the backup's.
    state.removedEnvironments = self->removedEnvironments.get();
    std::vector<BrowserEnvironment> dropped = self->environmentsMissingFrom(state);
    // A password goes only where it went before: someone else's file must not send it to a
    // proxy of their choosing. What is refused is no longer stored either.
    std::vector<BrowserEnvironment> refused;
    for (auto& environment : state.environments) {
        const auto local = self->environmentById(environment.id);
        const RefusedPasswords result = carryOverLocalPasswords(environment, local ? &*local : nullptr);
        if (!result.proxy && !result.login) continue;
        BrowserEnvironment discarded{.id = environment.id};
        if (result.proxy) discarded.proxyConfig = EnvProxyConfig{};
        if (result.login) discarded.credential = EnvCredential{};
        refused.push_back(std::move(discarded));
    }
    self->collectKeptAsideIds();
    self->applyPersistedState(state, false);
    self->normalizePanes();
    self->applySettings();
    // Once the file no longer names them, the stored passwords refused above and the website
    // data of the dropped environments go; while the write has failed, a file naming them may
    // still be read at the next start. The file of a large state takes a while to write: the
    // main loop goes on meanwhile rather than waiting for the writer's thread.
    bool saved = self->saveInOrder(false);
    while (saved && self->stateFileWriter_ && !self->stateFileWriter_->isIdle()) {
        self.reset();
        co_await sleepFor(0.01);
        self = weak.lock();
        if (!self) co_return std::pair<std::int64_t, std::int64_t>{0, 0};
    }
    if (saved && self->flushSaves()) {
        self->passwordVault_->discardSecrets(refused);
        self->removeDataStoresInBackground(std::move(dropped));
    }

    // Cookies go only into environments that exist now, under the identifier's canonical text:
    // a key from the file never names a data store of its own.
    CookiesByEnvironment cookies;
    for (auto& [key, list] : backup.cookiesByEnvironment) {
        auto id = Uuid::parse(key);
        if (!id || !self->environmentById(*id)) continue;
        auto& target = cookies[id->toString()];
        target.insert(target.end(), std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
    }
    std::int64_t environmentCount = static_cast<std::int64_t>(self->environments.get().size());
    std::shared_ptr<WebViewPoolInterface> pool = self->pool_;
    self.reset();

    const std::int64_t cookieCount = co_await pool->importCookies(std::move(cookies), std::move(cookieProgress));

    self = weak.lock();
    if (!self) co_return std::pair<std::int64_t, std::int64_t>{environmentCount, cookieCount};
    if (self->changes_) self->changes_->backupImported();
    environmentCount = static_cast<std::int64_t>(self->environments.get().size());
    self->showToast(restoredBackupText(environmentCount, cookieCount));
    co_return std::pair<std::int64_t, std::int64_t>{environmentCount, cookieCount};
}

std::string restoredBackupText(std::int64_t environments, std::int64_t cookies) {
    const auto e = static_cast<long long>(environments), c = static_cast<long long>(cookies);
    return trf("Restored %@ and %@", trnf("%lld environment", "%lld environments", e, e),
               trnf("%lld cookie", "%lld cookies", c, c));
}

}  // namespace qv
