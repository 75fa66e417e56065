#pragma once

// What the extension runtime adds to the pages of an environment: content scripts, styles and
// the bridge scripts reach each web view through its content manager. The pool hands every view
// built with extensions to it and takes the view back when it tears the view down.

#include "platform/Uuid.hpp"

#include <webkit/webkit.h>

#include <string>

namespace qv {

class PageExtensions {
public:
    virtual ~PageExtensions() = default;
    // `view` shows the tab `tabId`; its content manager is its own.
    virtual void attachView(Uuid environmentId, Uuid tabId, WebKitWebView* view) = 0;
    virtual void detachView(WebKitUserContentManager* contentManager) = 0;
    // A page of the extension itself (its pop-up or options page) shown in `view`, which the
    // caller made in the environment's network session: the runtime gives it the extension's
    // bridge. The view must be handed back with detachView before it goes.
    virtual void attachExtensionPage(Uuid environmentId, const std::string& uniqueIdentifier, WebKitWebView* view) {
        (void)environmentId;
        (void)uniqueIdentifier;
        (void)view;
    }
    // A view of the web process that runs the environment's extensions (their backgrounds and
    // pages, apart from its sites' pages), which a new page of an extension joins rather than
    // starting a process of its own; null while none is open.
    virtual WebKitWebView* extensionProcessView(Uuid environmentId) const {
        (void)environmentId;
        return nullptr;
    }
};

}  // namespace qv
