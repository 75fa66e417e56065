/*
 * Decides which addresses may be fetched and turns the feed's JSON into an UpdateItem.
 * parseUpdateFeed stops at the first field that fails and returns its error, so a half-filled item
 * never leaves it. The release address inside the feed goes through the same
 * isAllowedUpdateAddress check that the client applies to the feed's own address, under the policy
 * the caller passes in.
 */
#include "update/UpdateFeed.hpp"

#include "platform/GObjectPtr.hpp"
#include "update/UpdateVersion.hpp"

#include <gio/gio.h>
#include <glib.h>
#include <nlohmann/json.hpp>


namespace qv {

namespace {

bool isLoopbackHost(const std::string& host) {
    if (g_ascii_strcasecmp(host.c_str(), "localhost") == 0) return true;
    std::string literal = host;
    // g_inet_address_new_from_string takes a bare address, so "[::1]" becomes "::1" first.
    if (literal.size() > 2 && literal.front() == '[' && literal.back() == ']') literal = literal.substr(1, literal.size() - 2);
    // No name is looked up here: text that is not an IP literal gives null and counts as not
    // loopback.
    const auto address = adoptGObject(g_inet_address_new_from_string(literal.c_str()));
    return address && g_inet_address_get_is_loopback(address.get());
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

const std::string* stringField(const nlohmann::json& document, const char* key) {
    auto found = document.find(key);
    if (found == document.end() || !found->is_string()) return nullptr;
    return found->get_ptr<const std::string*>();
}

}  // namespace

bool isAllowedUpdateAddress(std::string_view address, UpdateAddressPolicy policy) {
    // g_uri_parse also gives null for a relative reference, so an address without a scheme is
    // refused.
    GUri* uri = g_uri_parse(std::string(address).c_str(), G_URI_FLAGS_NONE, nullptr);
    if (uri == nullptr) return false;
    // The getters return pointers owned by `uri`, so the parts are copied before it is released.
    const std::string scheme = g_uri_get_scheme(uri) ? g_uri_get_scheme(uri) : "";
    const std::string host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
    const bool hasUserInfo = g_uri_get_userinfo(uri) != nullptr;
    g_uri_unref(uri);
    if (host.empty() || hasUserInfo) return false;
    if (g_ascii_strcasecmp(scheme.c_str(), "https") == 0) return true;
    return policy == UpdateAddressPolicy::allowLoopbackHttp && g_ascii_strcasecmp(scheme.c_str(), "http") == 0 &&
           isLoopbackHost(host);
}

std::expected<UpdateItem, FeedError> parseUpdateFeed(std::string_view bytes, UpdateAddressPolicy policy) {
    if (bytes.size() > kMaximumFeedBytes) return std::unexpected(FeedError::tooLarge);
    // The false turns exceptions off; a syntax error comes back as a discarded value instead.
    const nlohmann::json document = nlohmann::json::parse(bytes, nullptr, false);
    if (document.is_discarded() || !document.is_object()) return std::unexpected(FeedError::malformed);

    UpdateItem item;
    const std::string* version = stringField(document, "version");
    if (!version || !isValidDisplayVersion(*version)) return std::unexpected(FeedError::badVersion);
    item.version = *version;
    const std::string* build = stringField(document, "build");
    if (!build || !isValidBuild(*build)) return std::unexpected(FeedError::badBuild);
    item.build = *build;
    const std::string* url = stringField(document, "url");
    if (!url || !isAllowedUpdateAddress(*url, policy)) return std::unexpected(FeedError::badAddress);
    item.url = *url;

    auto size = document.find("size");
    // Accepts only a non-negative whole number, so -5, 1.5 and "10" in quotes are refused and the
    // conversion below loses nothing.
    if (size == document.end() || !size->is_number_unsigned()) return std::unexpected(FeedError::badSize);
    item.size = size->get<std::uint64_t>();
    if (item.size == 0 || item.size > kMaximumUpdateBytes) return std::unexpected(FeedError::badSize);

    const std::string* hash = stringField(document, "sha256");
    if (!hash || hash->size() != 64) return std::unexpected(FeedError::badHash);
    for (std::size_t i = 0; i < 32; ++i) {
        // Two digits make one byte: "a3" gives 10 * 16 + 3 = 163. The length check above keeps the
        // highest index at 63.
        const int high = hexValue((*hash)[2 * i]), low = hexValue((*hash)[2 * i + 1]);
        if (high < 0 || low < 0) return std::unexpected(FeedError::badHash);
        item.sha256[i] = static_cast<std::uint8_t>(high * 16 + low);
    }

    if (auto notes = document.find("notes"); notes != document.end()) {
        if (!notes->is_string()) return std::unexpected(FeedError::malformed);
        item.notes = notes->get<std::string>();
        // The limit counts bytes, not characters. Given a length, g_utf8_validate also refuses NUL
        // bytes, which JSON can carry as an escape.
        if (item.notes.size() > kMaximumReleaseNotesBytes || !g_utf8_validate(item.notes.data(), static_cast<gssize>(item.notes.size()), nullptr))
            return std::unexpected(FeedError::malformed);
    }
    return item;
}

}  // namespace qv
