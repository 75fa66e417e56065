#pragma once

#include "store/ExtensionManagerInterface.hpp"

namespace qv {

// An extension manager with no extensions installed. The application uses it until the
// extension subsystem is wired in.
class NullExtensionManager : public ExtensionManagerInterface {
public:
    void setPool(std::weak_ptr<WebViewPoolInterface>) override {}
    Task<void> loadInstalledExtensions() override;
    bool attachController(Uuid) override { return false; }
    std::vector<Uuid> environmentsWithControllers() const override { return {}; }
    void didActivateTab(EnvironmentTab) override {}
    void didOpenTab(EnvironmentTab) override {}
    void didCloseTab(Uuid) override {}
    void didChangeTabProperties(Uuid, unsigned) override {}
    void closeEnvironment(Uuid) override {}
    void setInspectable(bool) override {}
    void removeExtensionData(std::optional<std::string>, std::vector<Uuid>) override {}
};

}  // namespace qv
