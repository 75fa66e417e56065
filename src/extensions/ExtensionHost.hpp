#pragma once

// The browser's extension runtime as the views that show extensions reach it. Made where the
// real manager and web view pool are known (the application, a test's store) and handed to each
// view when it is made, so that no view has to find out what the store's interfaces stand for.

#include "extensions/ExtensionPageView.hpp"
#include "extensions/core/ExtensionManager.hpp"

#include <memory>

namespace qv {

class AppStore;
class ExtensionPageWindows;
class WebViewPool;

struct ExtensionHost {
    // Null in a build or test without a data folder: the views then offer no extension controls.
    std::shared_ptr<ExtensionManager> manager;
    // What extension pages need of the browser; null whenever `manager` is.
    std::shared_ptr<ExtensionPageHost> pages;
    // The windows `pages` opens extension pages in; null whenever `manager` is.
    std::shared_ptr<ExtensionPageWindows> windows;

    explicit operator bool() const { return manager != nullptr; }
};

// Pages on `pool`'s web context and in the sessions of `store`'s environments, with new windows
// of an extension's own pages going to the host's page windows. `pool` is owned by `store`.
ExtensionHost makeExtensionHost(AppStore& store, WebViewPool& pool, std::shared_ptr<ExtensionManager> manager);

}  // namespace qv
