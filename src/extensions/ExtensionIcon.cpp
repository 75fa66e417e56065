#include "extensions/ExtensionIcon.hpp"

#include "extensions/core/ExtensionResources.hpp"

#include <glibmm/bytes.h>
#include <glibmm/error.h>

#include <unistd.h>

namespace qv {
namespace {

constexpr std::size_t kLargestIcon = 4 * 1024 * 1024;

}  // namespace

Glib::RefPtr<Gdk::Texture> loadExtensionIcon(const std::filesystem::path& root, const std::string& path) {
    if (path.empty()) return {};
    auto fd = qx::openResource(root, path);
    if (!fd) return {};
    std::string bytes;
    char buffer[16384];
    for (ssize_t n; (n = ::read(*fd, buffer, sizeof buffer)) > 0 && bytes.size() < kLargestIcon;)
        bytes.append(buffer, static_cast<std::size_t>(n));
    ::close(*fd);
    if (bytes.empty() || bytes.size() >= kLargestIcon) return {};
    try {
        return Gdk::Texture::create_from_bytes(Glib::Bytes::create(bytes.data(), bytes.size()));
    } catch (const Glib::Error&) {
        return {};
    }
}

}  // namespace qv
