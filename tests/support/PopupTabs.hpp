#pragma once

// The pop-up tab opener of a pool made without a store.

#include "store/WebViewPoolInterface.hpp"

#include <functional>
#include <optional>
#include <string>

namespace qv::test {

// Opens a page's window through `open` while a test sets it; without it no window opens, as
// when the store refuses one.
class PopupTabs final : public PopupTabOpener {
public:
    std::function<WebViewHandle*(EnvironmentTab opener, PopupRequest& request, std::optional<std::string> address)> open;

    WebViewHandle* openPopupTab(EnvironmentTab opener, PopupRequest& request,
                                std::optional<std::string> requestedAddress) override {
        return open ? open(opener, request, std::move(requestedAddress)) : nullptr;
    }
};

}  // namespace qv::test
