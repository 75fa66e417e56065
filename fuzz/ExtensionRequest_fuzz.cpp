// Feeds arbitrary bytes as what follows the host of a "webkit-extension://" request, read the way
// the scheme handler reads it (GLib's URI parser, its decoded path), to the web-accessibility
// check and to the opening of the file, in a fixture extension with links that point out of it.
// The file opened is exactly the plain file the path names below the extension's folder, never
// one reached through a link and never one outside; a page of another site gets only the files
// the manifest makes web-accessible.

#include "FuzzSupport.hpp"
#include "extensions/core/Bundle.hpp"
#include "extensions/core/ExtensionResources.hpp"

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

using qv::fuzz::require;

constexpr std::string_view kHost = "abcdefghijklmnop-0e1d2c3b";
constexpr std::string_view kManifest = R"({"manifest_version": 3, "name": "Fixture", "version": "1",
  "web_accessible_resources": [{"resources": ["images/*", "/pub.js"], "matches": ["https://*.example/*"]}]})";

struct Fixture {
    Fixture() {
        root = base / "extension";
        fs::create_directories(root / "images" / "sub");
        for (const char* name : {"manifest.json", "secret.js", "pub.js", "images/a.png", "images/sub/b.png"})
            plain(name, true);
        plain("../outside.js", false);
        fs::create_symlink("../secret.js", root / "images" / "link.png");
        fs::create_symlink("..", root / "images" / "up");
        fs::create_symlink("../outside.js", root / "out.js");
        fs::create_symlink(base, root / "base");
        auto bundle = qv::qx::Bundle::parse(kManifest, qv::qx::MemoryLocaleSource(), "en");
        require(bundle.has_value());
        manifest = std::make_unique<qv::qx::Bundle>(std::move(*bundle));
    }
    void plain(const std::string& name, bool inside) {
        const fs::path path = (root / name).lexically_normal();
        std::ofstream(path) << name;
        struct stat info {};
        require(::stat(path.c_str(), &info) == 0);
        if (inside) files[name] = info.st_ino;
    }
    qv::fuzz::TemporaryFolder scratch{"qv-fuzz-resources-XXXXXX"};
    fs::path base = scratch.path();
    fs::path root;
    std::map<std::string, ino_t> files;  // the plain files below the root, by their path
    std::unique_ptr<qv::qx::Bundle> manifest;
};

const std::set<std::string> kWebAccessible = {"pub.js", "images/a.png", "images/sub/b.png"};

// The path's components without empty ones and ".", or none when one climbs with "..".
std::optional<std::string> plainPath(std::string_view path) {
    std::string joined;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto slash = path.find('/', start);
        const auto part = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") joined += (joined.empty() ? "" : "/") + std::string(part);
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return joined;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Fixture fixture;
    const std::string address =
        "webkit-extension://" + std::string(kHost) + std::string(reinterpret_cast<const char*>(data), size);
    GUri* uri = g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (uri == nullptr) return 0;
    const bool sameHost = g_uri_get_host(uri) != nullptr && g_uri_get_host(uri) == kHost;
    const std::string path = g_uri_get_path(uri) != nullptr ? g_uri_get_path(uri) : "";
    g_uri_unref(uri);
    if (!sameHost) return 0;

    require(!qv::qx::mimeTypeForPath(path).empty());
    const bool forSites = fixture.manifest->isWebAccessible(path, "https://www.example/page");
    const auto opened = qv::qx::openResource(fixture.root, path);
    const auto named = plainPath(path);
    const auto file = named ? fixture.files.find(*named) : fixture.files.end();
    if (!opened) {
        // A plain file the path names is served; only a NUL byte keeps it from being named.
        require(file == fixture.files.end() || path.find('\0') != std::string::npos);
        return 0;
    }
    struct stat info {};
    require(::fstat(*opened, &info) == 0);
    ::close(*opened);
    require(S_ISREG(info.st_mode) && file != fixture.files.end() && file->second == info.st_ino);
    if (forSites) require(kWebAccessible.contains(file->first));
    return 0;
}
