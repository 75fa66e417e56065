// Feeds arbitrary bytes as an extension's ZIP archive to the unpacking of staging, under a small
// budget. Whatever the archive says, nothing may appear outside the target folder, the target
// holds only folders and regular files (no link, nothing special), and what was written stays
// within the budget of entries and bytes, also when unpacking fails part way.

#include "FuzzSupport.hpp"
#include "extensions/core/ZipExtractor.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace qv::ExtensionPackage;

using qv::fuzz::require;

constexpr ExtractionLimits kLimits{.packageBytes = 1 << 20, .outputBytes = 4 << 20, .entries = 300};

struct Folders {
    qv::fuzz::TemporaryFolder scratch{"qv-fuzz-unzip-XXXXXX"};
    fs::path base = scratch.path();
    fs::path archive = base / "package.zip";
    fs::path parent = base / "Extensions";
    fs::path target = parent / "staged";
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Folders folders;
    std::error_code ec;
    fs::remove_all(folders.parent, ec);
    fs::create_directories(folders.target);
    {
        std::ofstream out(folders.archive, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        require(out.good());
    }

    ExtractionBudget budget(kLimits);
    (void)extractZip(folders.archive, folders.target, budget);

    // Beside the target nothing new, in the base only the archive and the parent.
    std::size_t besideTarget = 0;
    for (const auto& entry : fs::directory_iterator(folders.parent)) {
        require(entry.path() == folders.target);
        ++besideTarget;
    }
    require(besideTarget == 1 && fs::is_directory(fs::symlink_status(folders.target)));
    std::size_t inBase = 0;
    for (const auto& entry : fs::directory_iterator(folders.base)) {
        require(entry.path() == folders.archive || entry.path() == folders.parent);
        ++inBase;
    }
    require(inBase == 2);

    std::int64_t files = 0;
    std::int64_t bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folders.target)) {
        const auto status = entry.symlink_status();
        require(fs::is_directory(status) || fs::is_regular_file(status));
        if (!fs::is_regular_file(status)) continue;
        ++files;
        bytes += static_cast<std::int64_t>(entry.file_size());
    }
    require(files <= kLimits.entries && bytes <= kLimits.outputBytes);
    return 0;
}
