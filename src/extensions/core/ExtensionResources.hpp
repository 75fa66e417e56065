#pragma once

// Serving an extension's own files to its pages: the path of a request resolved inside the
// extension's folder and nowhere else, the type of each file, and the content security policy
// of extension pages. Toolkit-free so that the rules are tested without a web engine.

#include "extensions/core/Bundle.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace qv::qx {

enum class ResourceRefusal { outsideRoot, notFound };

// An open read-only descriptor of the regular file at `path` (the decoded path of a request,
// "/" first or not) below `root`, which the caller closes. Refused when a component is "..",
// when the path holds a NUL, or when any folder or the file itself is a link; each component is
// opened below the one before, so nothing outside the root is ever reached.
std::expected<int, ResourceRefusal> openResource(const std::filesystem::path& root, std::string_view path);

// The MIME type a file is served with, by its extension; "application/octet-stream" for others.
std::string mimeTypeForPath(std::string_view path);

// An extension's own page or style sheet with the addresses it writes for itself made this
// browser's: "chrome-extension://<its id>/" becomes its base address followed by "/", and in a
// style sheet (`styleSheet`) "__MSG_@@extension_id__" its id first, as Chrome-format extensions
// expect of their CSS.
std::string resolveOwnAddresses(std::string_view text, std::string_view uniqueIdentifier, std::string_view baseURL,
                                bool styleSheet);

// The policy of the extension's pages: the manifest's own ("content_security_policy", for
// version 3 its "extension_pages"), else the default of its manifest version.
std::string contentSecurityPolicy(const Bundle& bundle);

}  // namespace qv::qx
