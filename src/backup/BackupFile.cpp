#include "backup/BackupFile.hpp"

#include "platform/L10n.hpp"

namespace qv::BackupFile {

std::string errorDescription(ReadError error) {
    switch (error) {
        case ReadError::notABackup:
            break;
    }
    return tr("This file isn't a Quorvel backup.");
}

std::expected<std::string, EncodeError> encode(const QuorvelBackupFile& backup) { return encodeBackupFile(backup); }

std::expected<QuorvelBackupFile, ReadError> decode(std::string_view text) {
    if (auto backup = decodeBackupFile(text)) return std::move(*backup);
    // A safety backup, which sync writes before a risky page, holds the state file's text: it is
    // restored as a backup without sign-in sessions.
    if (auto state = decodeStateDocument(text))
        return QuorvelBackupFile{.version = QuorvelBackupFile::kCurrentVersion, .state = std::move(*state)};
    return std::unexpected(ReadError::notABackup);
}

}  // namespace qv::BackupFile
