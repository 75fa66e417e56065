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
    auto backup = decodeBackupFile(text);
    if (!backup) return std::unexpected(ReadError::notABackup);
    return std::move(*backup);
}

}  // namespace qv::BackupFile
