#pragma once

// Fetching the signed feed and downloading a release, over a session of the updater's own
// (default certificate checks, no cookies, no environment's proxy). Every address, redirects
// included, must pass the address policy; bodies are capped; the feed is believed only once its
// signature checks out, and a download only once its size and hash match the signed feed.

#include "platform/Task.hpp"
#include "update/UpdateFeed.hpp"
#include "update/UpdateSignature.hpp"

#include <gio/gio.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace qv {

enum class UpdateFailure {
    notSecure,     // an address the policy refuses (plain http, for one)
    network,       // no answer, or an error status
    tooLarge,      // more bytes than the limit or than the feed announced
    badSignature,  // the feed is not signed with the program's key
    malformedFeed, // signed, yet not a feed this program can read
    badVersion,    // the feed's version or build does not parse
    truncated,     // the download ended early
    hashMismatch,  // the download is not the file the feed names
    writeFailed,   // the file could not be written
    cancelled,
};

struct UpdateSource {
    std::string feedUrl;  // the signature is at the same address with ".sig" added
    UpdatePublicKey publicKey{};
    UpdateAddressPolicy policy = UpdateAddressPolicy::httpsOnly;
};

// Fetches, checks and reads the feed.
Task<std::expected<UpdateItem, UpdateFailure>> fetchUpdateFeed(UpdateSource source, GCancellable* cancellable);

// Downloads the release into a new private file in `folder` and checks its size and hash;
// gives the file, or removes what was written. `progress` is told the bytes received so far.
Task<std::expected<std::filesystem::path, UpdateFailure>> downloadUpdate(
    UpdateItem item, std::filesystem::path folder, UpdateAddressPolicy policy, GCancellable* cancellable,
    std::function<void(std::uint64_t received)> progress);

}  // namespace qv
