#pragma once

// What the extension runtime adds to the pages of an environment: content scripts, styles and
// the bridge scripts reach each web view through its content manager. The pool hands every view
// built with extensions to it and takes the view back when it tears the view down.

#include "platform/Uuid.hpp"

#include <webkit/webkit.h>

namespace qv {

class PageExtensions {
public:
    virtual ~PageExtensions() = default;
    virtual void attachView(Uuid environmentId, WebKitUserContentManager* contentManager) = 0;
    virtual void detachView(WebKitUserContentManager* contentManager) = 0;
};

}  // namespace qv
