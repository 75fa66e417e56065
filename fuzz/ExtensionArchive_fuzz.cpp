// Feeds arbitrary bytes to the download check for extension packages, read from a file named
// *.zip as downloads are, and to the raw DEFLATE decoder with a size taken from the first bytes.
// The check must answer the same when the archive is read from memory.

#include "extensions/core/ExtensionPackage.hpp"
#include "extensions/core/ZipArchive.hpp"

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

namespace {

using namespace qv::ExtensionPackage;

constexpr std::int64_t kFuzzInflateLimit = 1 << 20;

// Keeps declared sizes from asking for a gigabyte on every run; the decoder's own limit is
// tested by the unit tests.
std::optional<Bytes> boundedInflate(std::span<const std::uint8_t> data, std::int64_t size) {
    if (size > kFuzzInflateLimit) return std::nullopt;
    return inflate(data, size);
}

struct ArchiveFile {
    ArchiveFile() {
        path = std::string(g_get_tmp_dir()) + "/qv-fuzz-archive-XXXXXX.zip";
        fd = mkstemps(path.data(), 4);
        if (fd < 0) std::abort();
    }
    ~ArchiveFile() {
        ::close(fd);
        ::unlink(path.c_str());
    }
    void write(const std::uint8_t* data, std::size_t size) const {
        if (ftruncate(fd, 0) != 0) std::abort();
        std::size_t done = 0;
        while (done < size) {
            ssize_t wrote = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
            if (wrote <= 0) std::abort();
            done += static_cast<std::size_t>(wrote);
        }
    }
    std::string path;
    int fd = -1;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ArchiveFile file;
    file.write(data, size);
    const bool fromFile = isExtensionArchive(file.path, boundedInflate);

    std::span<const std::uint8_t> bytes(data, size);
    MemoryByteSource memory(bytes);
    bool fromMemory = false;
    if (size > 22) {
        auto directory = readZipDirectory(memory);
        if (directory && hasSoundLayout(*directory))
            fromMemory = findManifestEntry(directory->entries, memory, boundedInflate);
    }
    if (fromFile != fromMemory) std::abort();

    if (auto payload = crxPayload(bytes)) (void)readZipEntries(*payload);

    if (size >= 4) {
        std::int32_t declared = 0;
        std::memcpy(&declared, data, sizeof declared);
        std::int64_t expected = declared;
        if (expected > kFuzzInflateLimit && expected <= kMaxInflatedSize) expected %= kFuzzInflateLimit + 1;
        auto decoded = inflate(bytes.subspan(4), expected);
        if (decoded && static_cast<std::int64_t>(decoded->size()) != expected) std::abort();
    }
    return 0;
}
