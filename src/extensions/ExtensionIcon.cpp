/*
 * Turns an icon file from an extension's folder into a texture; an empty path, a failed open or
 * read and undecodable bytes end in null.
 */
#include "extensions/ExtensionIcon.hpp"

#include "extensions/core/ExtensionResources.hpp"
#include "platform/FileDescriptor.hpp"

#include <glibmm/bytes.h>
#include <glibmm/error.h>

namespace qv {
namespace {

constexpr std::size_t kLargestIcon = 4 * 1024 * 1024;

}  // namespace

Glib::RefPtr<Gdk::Texture> loadExtensionIcon(const std::filesystem::path& root, const std::string& path) {
    if (path.empty()) return {};
    auto opened = qx::openResource(root, path);
    if (!opened) return {};
    const FileDescriptor fd(*opened);
    std::string bytes;
    // The largest icon accepted is 4,194,303 bytes, and an empty file gives null too.
    if (!readAll(fd.get(), bytes, kLargestIcon - 1) || bytes.empty() || bytes.size() >= kLargestIcon) return {};
    try {
        return Gdk::Texture::create_from_bytes(Glib::Bytes::create(bytes.data(), bytes.size()));
    } catch (const Glib::Error&) {
        return {};
    }
}

}  // namespace qv
