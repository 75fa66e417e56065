#pragma once

// The environment editor's form state and every rule that derives something from it, kept apart
// from the widgets so each rule can be checked without a display. The sheet binds its widgets
// to one of these and redraws whenever it reports a change.

#include "model/BrowserEnvironment.hpp"
#include "model/Records.hpp"
#include "platform/Task.hpp"
#include "platform/Uuid.hpp"

#include <sigc++/signal.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// What the user entered, in the order the store's create and update operations take it.
struct EnvironmentEditorResult {
    std::string name;
    EnvColor color = EnvColor::blue;
    std::string note;
    DeviceMode deviceMode = DeviceMode::desktop;
    MobilePreset mobilePreset = MobilePreset::iphone15;
    std::optional<Uuid> workspaceId;
    // None when the assembled proxy is not usable ("Direct").
    std::optional<EnvProxyConfig> proxy;

    friend bool operator==(const EnvironmentEditorResult&, const EnvironmentEditorResult&) = default;
};

struct EnvironmentEditorOptions {
    // The environment being edited (a copy); none means create mode.
    std::optional<BrowserEnvironment> editing;
    std::vector<EnvWorkspace> workspaces;
    std::optional<Uuid> defaultWorkspaceId;
    std::function<Task<ProxyTestResult>(EnvProxyConfig)> onTestProxy;
    // Empty in create mode.
    std::function<void()> onDelete;
    // Called only in create mode.
    std::function<EnvColor(std::optional<Uuid>)> suggestColor;
    bool expandsNotes = false;
    std::function<void(EnvironmentEditorResult)> onSave;
};

// The port field's text as a number: white space around it is ignored, one leading "+" or "-"
// is allowed; an empty, non-numeric or overflowing text gives 0 (which no proxy can use).
std::int64_t parsePortText(std::string_view text);

// The first non-empty line of a note (any kind of line break splits), unchanged; none when the
// note holds no such line.
std::optional<std::string> firstNoteLine(std::string_view note);

// The text of the result line under the test button.
std::string proxyTestResultText(const ProxyTestResult& result);

class EnvironmentEditorModel : public std::enable_shared_from_this<EnvironmentEditorModel> {
public:
    // A model seeded from the presenter's values. Held by shared pointer so that a proxy test
    // still running when the editor goes away finds it gone instead of touching freed memory.
    static std::shared_ptr<EnvironmentEditorModel> make(const EnvironmentEditorOptions& options);

    EnvironmentEditorModel(const EnvironmentEditorModel&) = delete;
    EnvironmentEditorModel& operator=(const EnvironmentEditorModel&) = delete;

    // Emitted after every change of the form or the test state.
    sigc::signal<void()>& signalChanged() { return changed_; }

    bool isEditMode() const { return editing_.has_value(); }
    const std::vector<EnvWorkspace>& workspaces() const { return workspaces_; }
    bool showsWorkspacePicker() const { return workspaces_.size() >= 2; }
    bool canDelete() const { return isEditMode() && hasDeleteAction_; }

    // ---- The form ----
    const std::string& name() const { return name_; }
    void setName(std::string name);
    EnvColor color() const { return color_; }
    // A click on a swatch: the colour stops following the workspace.
    void pickColor(EnvColor color);
    bool didPickColor() const { return didPickColor_; }
    const std::string& note() const { return note_; }
    void setNote(std::string note);
    DeviceMode deviceMode() const { return deviceMode_; }
    void setDeviceMode(DeviceMode mode);
    MobilePreset mobilePreset() const { return mobilePreset_; }
    void setMobilePreset(MobilePreset preset);
    const std::optional<Uuid>& selectedWorkspaceId() const { return selectedWorkspaceId_; }
    // In create mode, and until a swatch was clicked, the colour follows the new workspace.
    void setSelectedWorkspaceId(std::optional<Uuid> id);

    ProxyType proxyType() const { return proxyType_; }
    const std::string& proxyHost() const { return proxyHost_; }
    const std::string& proxyPortText() const { return proxyPortText_; }
    const std::string& proxyUsername() const { return proxyUsername_; }
    const std::string& proxyPassword() const { return proxyPassword_; }
    // Each of these, when it changes the field, also drops the shown test result.
    void setProxyType(ProxyType type);
    void setProxyHost(std::string host);
    void setProxyPortText(std::string text);
    void setProxyUsername(std::string username);
    void setProxyPassword(std::string password);

    bool showDevice() const { return showDevice_; }
    bool showProxy() const { return showProxy_; }
    bool showNotes() const { return showNotes_; }
    void setShowDevice(bool shown);
    void setShowProxy(bool shown);
    void setShowNotes(bool shown);

    // ---- What the form shows ----
    std::string titleText() const;
    std::string confirmButtonTitle() const;
    std::string deviceSummary() const;
    std::string notesSummary() const;
    std::string proxySummary() const;
    std::vector<EnvColor> swatchColors() const;
    bool needsProxyPasswordReentry() const;
    std::string proxyPasswordPlaceholder() const;
    // Shown in the proxy section while a proxy type is chosen but the fields do not make a
    // usable proxy, because Save then keeps the environment without one.
    // A usable proxy whose Host field holds a host name or an IP address only: what Save keeps
    // and the test runs on.
    bool proxyIsSavable() const;
    std::optional<std::string> incompleteProxyNotice() const;
    std::string deleteConfirmationTitle() const;

    // ---- Save ----
    EnvProxyConfig assembledProxy() const;
    EnvironmentEditorResult saveValues() const;

    // ---- The proxy test ----
    bool isTestingProxy() const { return isTestingProxy_; }
    const std::optional<ProxyTestResult>& proxyTestResult() const { return proxyTestResult_; }
    bool canTestProxy() const;
    std::string testButtonTitle() const;
    // Starts a test of the assembled proxy when it can run. The answer is shown only while the
    // fields still assemble the proxy that was tested.
    void runProxyTest();

private:
    explicit EnvironmentEditorModel(const EnvironmentEditorOptions& options);
    static Task<void> awaitProxyTest(std::weak_ptr<EnvironmentEditorModel> weak,
                                     std::function<Task<ProxyTestResult>(EnvProxyConfig)> test,
                                     EnvProxyConfig tested);
    void finishProxyTest(const EnvProxyConfig& tested, ProxyTestResult result);
    void proxyFieldChanged();
    void notify() { changed_.emit(); }

    std::optional<BrowserEnvironment> editing_;
    std::vector<EnvWorkspace> workspaces_;
    std::function<Task<ProxyTestResult>(EnvProxyConfig)> onTestProxy_;
    std::function<EnvColor(std::optional<Uuid>)> suggestColor_;
    bool hasDeleteAction_ = false;

    std::string name_;
    EnvColor color_ = EnvColor::blue;
    std::string note_;
    DeviceMode deviceMode_ = DeviceMode::desktop;
    MobilePreset mobilePreset_ = MobilePreset::iphone15;
    std::optional<Uuid> selectedWorkspaceId_;
    ProxyType proxyType_ = ProxyType::none;
    std::string proxyHost_;
    std::string proxyPortText_;
    std::string proxyUsername_;
    std::string proxyPassword_;
    bool isTestingProxy_ = false;
    std::optional<ProxyTestResult> proxyTestResult_;
    bool didPickColor_ = false;
    bool showDevice_ = false;
    bool showProxy_ = false;
    bool showNotes_ = false;

    sigc::signal<void()> changed_;
};

}  // namespace qv
