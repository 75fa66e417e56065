#pragma once

// The JSON form of a backup: the backup record with sorted keys, pretty-printed, every date as
// ISO 8601 text in UTC with whole seconds ("2024-05-01T12:34:56Z").

#include "model/JsonCoding.hpp"
#include "model/PersistedAppState.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace qv::BackupFile {

enum class ReadError { notABackup };

// "This file isn't a Quorvel backup.", in the interface language.
std::string errorDescription(ReadError error);

std::expected<std::string, EncodeError> encode(const QuorvelBackupFile& backup);

// The record in plain (decrypted or never encrypted) backup text, or in the text of a sync
// safety backup (the state file's form: a backup without cookies or export date); anything else
// is no backup.
std::expected<QuorvelBackupFile, ReadError> decode(std::string_view text);

}  // namespace qv::BackupFile
