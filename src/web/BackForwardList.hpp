#pragma once

// The entries of a web view's history that the back and forward buttons' menus offer.

#include "platform/GObjectPtr.hpp"

#include <webkit/webkit.h>

#include <string>
#include <vector>

namespace qv {

// One entry, holding the engine's item so that going to it reaches exactly that entry.
class BackForwardItem {
public:
    explicit BackForwardItem(WebKitBackForwardListItem* item);
    BackForwardItem(const BackForwardItem& other);
    BackForwardItem& operator=(const BackForwardItem& other);
    BackForwardItem(BackForwardItem&&) noexcept = default;
    BackForwardItem& operator=(BackForwardItem&&) noexcept = default;

    WebKitBackForwardListItem* item() const { return item_.get(); }
    std::string title() const;
    std::string uri() const;

private:
    GObjectPtr<WebKitBackForwardListItem> item_;
};

// The entries behind (`forward` false) or ahead of the current one, nearest first, at most
// `limit` of them; none for a null view.
std::vector<BackForwardItem> backForwardItems(WebKitWebView* view, bool forward, int limit);

}  // namespace qv
