/*
 * Turns what is entered in the environment editor into the values that Save hands over and the
 * proxy test runs on. A setter emits the change signal only when it changed something, so a
 * listener that redraws on each signal is not woken for nothing. Summaries, notices and button
 * states are worked out from the fields at each call. A proxy test runs as a detached coroutine on
 * a copy of the fields and comes back through finishProxyTest(), which keeps the answer only if
 * the fields are still the same.
 */
#include "settings/EnvironmentEditorModel.hpp"

#include "platform/L10n.hpp"
#include "platform/Text.hpp"

#include <glib.h>

#include <algorithm>
#include <charconv>

namespace qv {

namespace {

// The range is LF, VT, FF and CR; the others are next line, line separator and paragraph
// separator. CR LF counts as two breaks with an empty line between.
bool isLineBreak(gunichar c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Walks `text` character by character; a byte that starts no valid UTF-8 character counts as a
// one-byte character that is neither white space nor a line break.
template <typename Visit>
void forEachCharacter(std::string_view text, Visit visit) {
    for (std::size_t at = 0; at < text.size();) {
        const char* here = text.data() + at;
        const gunichar c = g_utf8_get_char_validated(here, static_cast<gssize>(text.size() - at));
        const bool valid = c != static_cast<gunichar>(-1) && c != static_cast<gunichar>(-2);
        // A valid character moves on by its full length, two bytes for "é"; anything else moves on
        // by one, so the loop always ends.
        const std::size_t width = valid ? static_cast<std::size_t>(g_utf8_next_char(here) - here) : 1;
        visit(valid ? c : gunichar('?'), at, width);
        at += width;
    }
}

// What belongs in the Host field: a host name or an IP address, nothing else. A pasted
// "socks5://user@host:1080/", a "host:port" or a name with a space in it would be saved and
// then fail at every connection, so the form keeps it out of what it saves.
bool isPlainHost(std::string_view host) {
    // The visitor cannot stop the walk, so it clears a flag. A byte that is not valid UTF-8
    // arrives as '?', which is on the refused list, so such a host is turned down too.
    bool plain = true;
    forEachCharacter(host, [&](gunichar c, std::size_t, std::size_t) {
        if (isWhiteSpace(c, WhiteSpace::unicode) || g_unichar_iscntrl(c) || c == '@' || c == '/' || c == '\\' ||
            c == '?' || c == '#')
            plain = false;
    });
    if (!plain) return false;
    // An empty host also passes here; proxyIsSavable() asks isUsable() as well.
    if (host.find(':') == std::string_view::npos) return true;
    // A colon only inside an IPv6 address, bracketed or not.
    std::string bare(host);
    if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
    // "[::1]" loses its brackets and passes as the address "::1"; "example.org:1080" is no address
    // and is refused because of its port.
    return g_hostname_is_ip_address(bare.c_str()) && bare.find(':') != std::string::npos;
}

}  // namespace

// Gives " +1080 " as 1080 and "80a" as 0. The range is not checked: "70000" comes back as 70000
// and "-5" as -5.
std::int64_t parsePortText(std::string_view text) {
    std::string_view digits = trimmed(text, WhiteSpace::unicode);
    // from_chars takes a "-" but not a "+"; a "+" must still be followed by digits alone.
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
        // With the "+" gone, from_chars would read "+-5" as -5, so that second sign is refused
        // here.
        if (!digits.empty() && digits.front() == '-') return 0;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The error covers an empty text, one that starts with no number and one too large for 64
    // bits; the end check refuses digits followed by something else.
    if (error != std::errc() || end != digits.data() + digits.size()) return 0;
    return value;
}

std::optional<std::string> firstNoteLine(std::string_view note) {
    std::size_t start = 0;
    std::optional<std::string> found;
    auto take = [&](std::size_t end) {
        if (!found && end > start) found = std::string(note.substr(start, end - start));
    };
    // For "\n\nShop\nmail" the first two breaks close empty lines and move start to 2, and the
    // third, at 6, takes "Shop".
    forEachCharacter(note, [&](gunichar c, std::size_t at, std::size_t width) {
        if (!isLineBreak(c)) return;
        take(at);
        start = at + width;
    });
    take(note.size());
    return found;
}

std::string proxyTestResultText(const ProxyTestResult& result) {
    if (result.isSuccess) {
        const std::string location = result.location ? " (" + *result.location + ")" : std::string();
        return trf("Connected · %lld ms · %@%@", static_cast<long long>(result.latencyMs),
                   result.exitIP.value_or(std::string()), location);
    }
    // An empty message would leave a blank red line: it gets the general text as well.
    if (result.errorMessage && !result.errorMessage->empty()) return *result.errorMessage;
    return tr("Proxy connection failed");
}

// ---- Seeding ---------------------------------------------------------------------------------

std::shared_ptr<EnvironmentEditorModel> EnvironmentEditorModel::make(const EnvironmentEditorOptions& options) {
    // The constructor is private, so std::make_shared could not call it. runProxyTest() relies on
    // weak_from_this(), which needs a model held by a shared pointer.
    return std::shared_ptr<EnvironmentEditorModel>(new EnvironmentEditorModel(options));
}

EnvironmentEditorModel::EnvironmentEditorModel(const EnvironmentEditorOptions& options)
    : editing_(options.editing),
      workspaces_(options.workspaces),
      onTestProxy_(options.onTestProxy),
      suggestColor_(options.suggestColor),
      hasDeleteAction_(static_cast<bool>(options.onDelete)) {
    const std::optional<Uuid> firstWorkspace =
        workspaces_.empty() ? std::nullopt : std::optional<Uuid>(workspaces_.front().id);
    if (!editing_) {
        // The workspace has to be settled before the colour, which is suggested for it. With
        // neither a default nor a listed workspace, suggestColor_ is asked with none.
        selectedWorkspaceId_ = options.defaultWorkspaceId ? options.defaultWorkspaceId : firstWorkspace;
        if (suggestColor_) color_ = suggestColor_(selectedWorkspaceId_);
        return;
    }
    const BrowserEnvironment& env = *editing_;
    name_ = env.name;
    color_ = env.color;
    note_ = env.note;
    deviceMode_ = env.deviceMode;
    mobilePreset_ = env.mobilePreset;
    selectedWorkspaceId_ = env.workspaceId ? env.workspaceId : firstWorkspace;
    // A stored proxy that is not usable is not put in the form: the fields keep their defaults
    // with type none, and the section stays folded.
    const bool usableProxy = env.proxyConfig && env.proxyConfig->isUsable();
    if (usableProxy) {
        const EnvProxyConfig& proxy = *env.proxyConfig;
        proxyType_ = proxy.type;
        proxyHost_ = proxy.host;
        proxyPortText_ = std::to_string(proxy.port);
        proxyUsername_ = proxy.username;
        proxyPassword_ = proxy.password;
    }
    showDevice_ = env.deviceMode == DeviceMode::mobile;
    showProxy_ = usableProxy;
    showNotes_ = !env.note.empty() || options.expandsNotes;
}

// ---- Form changes ----------------------------------------------------------------------------

namespace {

// Stores `value` in `field`; whether that changed it.
template <typename T>
bool assign(T& field, T value) {
    // An equal value is no change. This keeps a widget's write, the signal it causes and the
    // redraw after it from going round in a circle.
    if (field == value) return false;
    field = std::move(value);
    return true;
}

}  // namespace

void EnvironmentEditorModel::setName(std::string name) {
    if (assign(name_, std::move(name))) notify();
}

void EnvironmentEditorModel::pickColor(EnvColor color) {
    // A single | runs both assignments: with || a changed colour would leave didPickColor_ unset.
    // Clicking the colour already chosen still counts as a pick.
    const bool changed = assign(color_, color) | assign(didPickColor_, true);
    if (changed) notify();
}

void EnvironmentEditorModel::setNote(std::string note) {
    if (assign(note_, std::move(note))) notify();
}

void EnvironmentEditorModel::setDeviceMode(DeviceMode mode) {
    if (assign(deviceMode_, mode)) notify();
}

void EnvironmentEditorModel::setMobilePreset(MobilePreset preset) {
    if (assign(mobilePreset_, preset)) notify();
}

void EnvironmentEditorModel::setSelectedWorkspaceId(std::optional<Uuid> id) {
    if (!assign(selectedWorkspaceId_, std::move(id))) return;
    if (!isEditMode() && !didPickColor_ && suggestColor_) color_ = suggestColor_(selectedWorkspaceId_);
    notify();
}

void EnvironmentEditorModel::proxyFieldChanged() {
    // A shown result belongs to the fields it was tested with, so a change to them drops it. A
    // running test goes on; finishProxyTest() compares the fields at its end.
    proxyTestResult_.reset();
    notify();
}

void EnvironmentEditorModel::setProxyType(ProxyType type) {
    if (assign(proxyType_, type)) proxyFieldChanged();
}

void EnvironmentEditorModel::setProxyHost(std::string host) {
    if (assign(proxyHost_, std::move(host))) proxyFieldChanged();
}

void EnvironmentEditorModel::setProxyPortText(std::string text) {
    if (assign(proxyPortText_, std::move(text))) proxyFieldChanged();
}

void EnvironmentEditorModel::setProxyUsername(std::string username) {
    if (assign(proxyUsername_, std::move(username))) proxyFieldChanged();
}

void EnvironmentEditorModel::setProxyPassword(std::string password) {
    if (assign(proxyPassword_, std::move(password))) proxyFieldChanged();
}

void EnvironmentEditorModel::setShowDevice(bool shown) {
    if (assign(showDevice_, shown)) notify();
}

void EnvironmentEditorModel::setShowProxy(bool shown) {
    if (assign(showProxy_, shown)) notify();
}

void EnvironmentEditorModel::setShowNotes(bool shown) {
    if (assign(showNotes_, shown)) notify();
}

// ---- Derived texts and sizes -----------------------------------------------------------------

std::string EnvironmentEditorModel::titleText() const {
    return isEditMode() ? tr("Edit Environment") : tr("New Isolated Environment");
}

std::string EnvironmentEditorModel::confirmButtonTitle() const { return isEditMode() ? tr("Save") : tr("Create"); }

std::string EnvironmentEditorModel::deviceSummary() const {
    return deviceMode_ == DeviceMode::mobile ? displayName(mobilePreset_) : displayName(DeviceMode::desktop);
}

std::string EnvironmentEditorModel::notesSummary() const {
    if (auto line = firstNoteLine(note_)) return *line;
    return tr("None");
}

std::string EnvironmentEditorModel::proxySummary() const {
    if (proxyType_ == ProxyType::none) return tr("Off");
    std::string summary = displayName(proxyType_);
    const std::string host(trimmed(proxyHost_, WhiteSpace::unicode));
    if (!host.empty()) summary += " · " + host;
    return summary;
}

// The stored colour decides on the extra swatch, not the picked one, so that swatch stays after
// another is clicked.
std::vector<EnvColor> EnvironmentEditorModel::swatchColors() const {
    std::vector<EnvColor> colors = {EnvColor::red,  EnvColor::orange, EnvColor::yellow, EnvColor::green,
                                    EnvColor::teal, EnvColor::blue,   EnvColor::purple, EnvColor::pink};
    // An environment in a colour no longer offered keeps it visible and selectable.
    if (editing_ && std::find(colors.begin(), colors.end(), editing_->color) == colors.end())
        colors.push_back(editing_->color);
    return colors;
}

bool EnvironmentEditorModel::needsProxyPasswordReentry() const {
    // The stored record as it was opened decides; of the edited fields only the password counts.
    if (!editing_ || !editing_->proxyConfig) return false;
    const EnvProxyConfig& stored = *editing_->proxyConfig;
    // Holds for a stored proxy with a user name but no password, until something is typed in the
    // password field. Changing the user name in the form does not end it.
    return stored.isUsable() && !isBlank(stored.username, WhiteSpace::unicode) && stored.password.empty() &&
           proxyPassword_.empty();
}

std::string EnvironmentEditorModel::proxyPasswordPlaceholder() const {
    return needsProxyPasswordReentry() ? tr("Re-enter on this computer") : tr("Password (optional)");
}

bool EnvironmentEditorModel::proxyIsSavable() const {
    const EnvProxyConfig proxy = assembledProxy();
    // Saving, testing and the notice share this one condition, so the editor cannot test a proxy
    // that Save would drop.
    return proxy.isUsable() && isPlainHost(proxy.host);
}

std::optional<std::string> EnvironmentEditorModel::incompleteProxyNotice() const {
    if (proxyType_ == ProxyType::none || proxyIsSavable()) return std::nullopt;
    // Usable but not savable leaves only the host as the reason, since proxyIsSavable() asks for
    // nothing else. A host such as "user@host" ends up here.
    if (assembledProxy().isUsable())
        return tr("This proxy will not be saved. Enter only the host name or IP address in Host, without a "
                  "scheme, port, path, user name or spaces.");
    return tr("This proxy is incomplete and will not be saved. Enter a host and a port from 1 to 65535.");
}

std::string EnvironmentEditorModel::deleteConfirmationTitle() const {
    // The name as stored, not as it may have been edited since.
    return trf("Delete environment \"%@\"?", editing_ ? editing_->name : std::string());
}

// ---- Save ------------------------------------------------------------------------------------

EnvProxyConfig EnvironmentEditorModel::assembledProxy() const {
    EnvProxyConfig proxy;
    proxy.type = proxyType_;
    proxy.host = trimmed(proxyHost_, WhiteSpace::unicode);
    proxy.port = parsePortText(proxyPortText_);
    proxy.username = trimmed(proxyUsername_, WhiteSpace::unicode);
    // Not trimmed like the host and the user name: white space may be part of a password.
    proxy.password = proxyPassword_;
    return proxy;
}

EnvironmentEditorResult EnvironmentEditorModel::saveValues() const {
    EnvironmentEditorResult result;
    result.name = name_;
    result.color = color_;
    result.note = note_;
    result.deviceMode = deviceMode_;
    result.mobilePreset = mobilePreset_;
    result.workspaceId = selectedWorkspaceId_;
    // Otherwise result.proxy stays empty, even while a proxy type is chosen;
    // incompleteProxyNotice() says so in the form beforehand.
    if (proxyIsSavable()) result.proxy = assembledProxy();
    return result;
}

// ---- The proxy test --------------------------------------------------------------------------

bool EnvironmentEditorModel::canTestProxy() const {
    return onTestProxy_ && !isTestingProxy_ && proxyIsSavable();
}

std::string EnvironmentEditorModel::testButtonTitle() const {
    return isTestingProxy_ ? tr("Testing…") : tr("Test Proxy & Exit IP");
}

void EnvironmentEditorModel::runProxyTest() {
    if (!canTestProxy()) return;
    isTestingProxy_ = true;
    proxyTestResult_.reset();
    notify();
    // Hands over copies of the callback and the proxy but only a weak pointer to the model, so the
    // detached task does not keep a closed editor's model alive.
    awaitProxyTest(weak_from_this(), onTestProxy_, assembledProxy()).detach();
}

// Static and with parameters by value: the coroutine's frame then owns what it needs across
// co_await, where a reference or this could be gone.
Task<void> EnvironmentEditorModel::awaitProxyTest(std::weak_ptr<EnvironmentEditorModel> weak,
                                                  std::function<Task<ProxyTestResult>(EnvProxyConfig)> test,
                                                  EnvProxyConfig tested) {
    ProxyTestResult result;
    try {
        Task<ProxyTestResult> running = test(tested);
        result = co_await std::move(running);
    } catch (...) {
        // A test that broke down is a failed test; the result line gives the general text.
        result = ProxyTestResult{};
    }
    // The editor may have closed while the test ran: then nothing is left to update.
    auto self = weak.lock();
    if (!self) co_return;
    self->finishProxyTest(tested, std::move(result));
}

void EnvironmentEditorModel::finishProxyTest(const EnvProxyConfig& tested, ProxyTestResult result) {
    // Cleared, and notified below, whether or not the result is kept, since otherwise the test
    // button would stay in its testing state.
    isTestingProxy_ = false;
    // Fields changed while the test ran no longer describe the proxy that answered.
    if (assembledProxy() == tested) proxyTestResult_ = std::move(result);
    notify();
}

}  // namespace qv
