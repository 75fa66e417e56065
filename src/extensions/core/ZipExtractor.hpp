#pragma once

// Unpacking an extension's ZIP archive into a folder, in process, with the guards that an
// archive from outside needs: no entry may land outside the target (absolute names, "..", and
// the same in backslash spelling refuse the whole package), links and special files are
// skipped, nothing on disk is followed through a link, and one budget of entries and output
// bytes is shared by every archive unpacked for one package, nested ones included.

#include "extensions/core/ZipArchive.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>

namespace qv::ExtensionPackage {

// Why staging a package stopped: the package was refused (a Failure with its user text), or
// the file system failed (its own error text).
struct StageError {
    std::variant<Failure, std::string> reason;

    static StageError refused(Failure::Kind kind) { return StageError{Failure{kind, {}}}; }
    static StageError fileSystem(std::string text) { return StageError{std::move(text)}; }

    const Failure* failure() const { return std::get_if<Failure>(&reason); }
    // The text shown to the user, in the interface language.
    std::string userMessage() const;

    friend bool operator==(const StageError&, const StageError&) = default;
};

using StageResult = std::expected<void, StageError>;

struct ExtractionLimits {
    std::int64_t packageBytes = std::int64_t{512} << 20;  // one archive file
    std::int64_t outputBytes = std::int64_t{1} << 30;     // everything unpacked for one package
    std::int64_t entries = 50000;                         // entries of every archive for one package
};

// What the archives of one package may still unpack. Not thread-safe: one staging run owns it.
class ExtractionBudget {
public:
    explicit ExtractionBudget(ExtractionLimits limits = {}) : limits_(limits) {}
    const ExtractionLimits& limits() const { return limits_; }
    // Takes `entries` entries and `bytes` output bytes, or nothing when either would overrun.
    bool take(std::int64_t entries, std::int64_t bytes);

private:
    ExtractionLimits limits_;
    std::int64_t entries_ = 0;
    std::int64_t bytes_ = 0;
};

// Unpacks the ZIP file `zip` into the existing folder `target`. damaged for an archive that
// cannot be read soundly, unsafeEntries for names that break a rule above or clash, tooLarge
// when it overruns the budget, encrypted for an encrypted entry. Nothing is written before every entry has passed the checks; on a failure part way
// (a disk error, a duplicate name) the caller removes the target.
StageResult extractZip(const std::filesystem::path& zip, const std::filesystem::path& target,
                       ExtractionBudget& budget);

// The unpacking step of staging: the ZIP file `zip` into the existing folder `target`.
struct UnzipJob {
    std::filesystem::path zip;
    std::filesystem::path target;
};
using Unzip = std::function<StageResult(const UnzipJob&)>;

// extractZip bound to one budget, for every archive of one package.
Unzip safeUnzip(std::shared_ptr<ExtractionBudget> budget);

}  // namespace qv::ExtensionPackage
