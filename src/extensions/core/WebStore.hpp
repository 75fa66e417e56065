#pragma once

// The Chrome Web Store as a source of extensions: recognising its item pages, the address of
// an item's package, and fetching that package. Only what the store itself signed is taken: a
// CRX3 file whose every proof holds and whose signed id is the item that was asked for.

#include "platform/Task.hpp"

#include <gio/gio.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// Where the store lives. The hosts are compared exactly (after lower-casing); the download base
// is an https address without a path. Tests point all of it at loopback servers.
struct WebStoreSettings {
    std::string storeHost;
    std::string olderStoreHost;
    std::string downloadBase;
    // Certificates trusted for the download; null means the system's.
    std::shared_ptr<GTlsDatabase> tlsDatabase;
    // The largest package taken, in bytes (the extraction cap of every package).
    std::uint64_t maxPackageBytes = std::uint64_t{512} * 1024 * 1024;

    // The values the program was built with.
    static WebStoreSettings standard();
};

// 32 letters, each from "a" to "p".
bool isValidWebStoreId(std::string_view text);

// The item an address of the store shows ("…/detail/<name>/<id>", or on the older host
// "…/webstore/detail/<name>/<id>"): the first path piece after those that is a valid id.
std::optional<std::string> webStoreExtensionId(std::string_view address, const WebStoreSettings& settings);

// The address the store's download service answers with the item's package (by a redirect).
// An invalid id is left out of it.
std::string webStoreDownloadURL(std::string_view id, const WebStoreSettings& settings);

// The user text of a download that did not give a package of the store.
std::string webStoreDownloadFailureText();

// Fetches `url` into `file` (made new, private): https at every hop, status 200, a body that
// starts with "Cr24" and stays within the settings' cap. The error is a text for the user;
// `file` is gone when it fails.
Task<std::expected<void, std::string>> downloadWebStorePackage(WebStoreSettings settings, std::string url,
                                                               std::filesystem::path file);

// Whether `file` is a CRX3 package whose every proof holds and whose signed id is `id`
// (the download failure text otherwise). Reads the whole file: call it away from the main thread.
std::expected<void, std::string> checkWebStorePackage(const std::filesystem::path& file, const std::string& id,
                                                      std::uint64_t maxBytes);

}  // namespace qv
