// Feeds arbitrary bytes as the file name a site suggests for a download. The name made of it
// must be one plain file name that stays in the downloads folder, and the file reserved for it
// must be created in that folder and nowhere else.

#include "FuzzSupport.hpp"
#include "web/DownloadNaming.hpp"

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace {

namespace fs = std::filesystem;

using qv::fuzz::require;

void checkName(const std::string& name) {
    require(!name.empty());
    require(name.size() <= qv::kMaxDownloadNameBytes);
    require(name.front() != '.' && name.front() != ' ');
    require(g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr));
    for (const char* at = name.data(); at < name.data() + name.size(); at = g_utf8_next_char(at)) {
        const gunichar c = g_utf8_get_char(at);
        require(c != '/' && c != '\\' && c != 0);
        require(!(c < 0x20 || (c >= 0x7F && c <= 0x9F)));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view suggested(reinterpret_cast<const char*>(data), size);
    const std::string name = qv::safeDownloadName(suggested);
    checkName(name);
    require(qv::safeDownloadName(name) == name);

    static const qv::fuzz::TemporaryFolder scratch("qv-fuzz-downloads-XXXXXX");
    const fs::path& folder = scratch.path();
    const auto first = qv::reserveUniqueDownloadPath(folder, suggested);
    require(first.has_value());
    require(first->parent_path() == folder && first->filename() == name);
    const auto second = qv::reserveUniqueDownloadPath(folder, suggested);
    require(second.has_value());
    require(second->parent_path() == folder && *second != *first);
    checkName(second->filename().string());
    require(fs::is_regular_file(*first) && fs::is_regular_file(*second));
    fs::remove(*first);
    fs::remove(*second);
    return 0;
}
