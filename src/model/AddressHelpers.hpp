#pragma once

#include "model/Enums.hpp"
#include "model/Url.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// What a user typed into the address bar (or a bookmark, home-address or new-tab field) as the
// address to load: an address as typed, a local or IPv4 address with "http://", anything else
// that looks like a host name with "https://", or a search with `engine`. None for empty text.
std::optional<Url> urlFromAddressInput(std::string_view text, SearchEngine engine);

// Whether the text names a page of an extension, in the scheme its pages have here or in the one
// extensions written for Chrome use. Such an address is never read by the typed-address rules:
// they would take the scheme for a host name.
bool isExtensionPageAddress(std::string_view text);

// The short form of an address shown to people: its host, with ":" and the port when it names
// one. Text that does not parse, or an address without a host, is returned unchanged.
std::string displayHost(std::string_view text);

// The address with the password taken out of its user information, the user name kept
// ("https://ann:secret@host/" → "https://ann@host/"): the form in which an address is kept in
// tabs, history, recent addresses and bookmarks, and shown. Text without one is returned as it is.
std::string addressWithoutPassword(std::string_view address);

// The same for an address as typed, which may lack its scheme: "ann:secret@host/" becomes
// "ann@host/", as it would once "https://" is put before it. Text with "://" is treated as by
// addressWithoutPassword.
std::string typedAddressWithoutPassword(std::string_view text);

// Whether the text starts with four dot-separated numbers from 0 to 255; a port and a path
// after them are ignored ("192.168.1.20:8080/admin" is one).
bool isIPv4Address(std::string_view text);

// Whether a host is this machine or the local network: "localhost", a name ending in
// ".local", or an IP literal (IPv6 with or without brackets) that is loopback, private
// (10/8, 172.16/12, 192.168/16, IPv6 unique-local) or link-local. Only literals are tested
// against the ranges, so "10.example.com" is not local.
bool isLocalHost(std::string_view host);

// The unread count a page title carries, as in "(3) Inbox" or "Inbox [12]"; 0 for none.
std::int64_t unreadCountFromTitle(std::string_view title);

// The language the interface is shown in: "en" or "zh-Hans".
std::string currentLanguageCode();

// A site offered on the start page.
struct SuggestedSite {
    std::string name;
    std::string urlString;

    // The start page's sites for the interface language, in the order of their tiles.
    static const std::vector<SuggestedSite>& popularSites();

    friend bool operator==(const SuggestedSite&, const SuggestedSite&) = default;
};

}  // namespace qv
