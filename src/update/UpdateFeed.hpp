#pragma once

// The update feed: one small JSON document naming the newest release, signed as it stands
// (the signature travels beside it and is checked before the document is read at all).
//
//     {"version": "1.3.0", "build": "42", "url": "https://…/quorvel-1.3.0", "size": 31457280,
//      "sha256": "<64 hex digits>", "notes": "plain text"}
//
// "notes" may be missing; other keys are ignored.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace qv {

// Where the updater may fetch from: https only; plain http to a loopback address only for
// tests that serve a feed themselves.
enum class UpdateAddressPolicy { httpsOnly, allowLoopbackHttp };

// Whether `address` is an absolute address the updater may fetch under `policy`: https (or,
// when allowed, http to 127.0.0.0/8, ::1 or "localhost") with a host and no user name or
// password in it.
bool isAllowedUpdateAddress(std::string_view address, UpdateAddressPolicy policy);

inline constexpr std::size_t kMaximumFeedBytes = 64 * 1024;
inline constexpr std::size_t kMaximumFeedSignatureBytes = 1024;
inline constexpr std::size_t kMaximumReleaseNotesBytes = 16 * 1024;
inline constexpr std::uint64_t kMaximumUpdateBytes = 512ull * 1024 * 1024;

struct UpdateItem {
    std::string version;  // shown to the person
    std::string build;    // compared with the running build
    std::string url;
    std::uint64_t size = 0;
    std::array<std::uint8_t, 32> sha256{};
    std::string notes;  // plain text, never markup

    friend bool operator==(const UpdateItem&, const UpdateItem&) = default;
};

enum class FeedError { tooLarge, malformed, badVersion, badBuild, badAddress, badSize, badHash };

// Reads a feed whose signature has already been checked. Every field is checked: a feed that
// names an address the policy refuses, a size of nothing or above the limit, or a hash that is
// not 64 hex digits is refused whole.
std::expected<UpdateItem, FeedError> parseUpdateFeed(std::string_view bytes, UpdateAddressPolicy policy);

}  // namespace qv
