#pragma once

// The extension runtime on WebKitGTK: extension pages and files served from the
// "webkit-extension" scheme of the program's web context, one site per extension and
// environment, and the extension data of each environment kept apart.

#include "extensions/core/ExtensionEngine.hpp"

#include <webkit/webkit.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace qv {

class WebKitExtensionEngine final : public qx::ExtensionEngine {
public:
    static constexpr const char* kScheme = "webkit-extension";

    // Registers the scheme on `context` (once per context). Extension data goes below
    // `storageRoot`, one folder per environment.
    WebKitExtensionEngine(WebKitWebContext* context, std::filesystem::path storageRoot);
    ~WebKitExtensionEngine() override;

    Task<std::expected<std::shared_ptr<const qx::Bundle>, std::string>> loadBundle(std::filesystem::path root) override;
    std::shared_ptr<qx::EngineController> makeController(Uuid environmentId) override;

    // A loaded extension as its pages reach it.
    struct Site {
        std::filesystem::path root;
        std::shared_ptr<const qx::Bundle> bundle;
    };
    // The sites of loaded contexts by host ("<16 hex>-<16 hex>"); shared with the controllers.
    using Sites = std::map<std::string, Site>;

private:
    static void handleRequest(WebKitURISchemeRequest* request, gpointer sites);

    std::shared_ptr<Sites> sites_;
    std::filesystem::path storageRoot_;
};

}  // namespace qv
