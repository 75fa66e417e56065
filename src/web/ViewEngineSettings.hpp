#pragma once

// The engine settings of every kind of view the program makes (tabs, and an extension's
// background, pop-ups and options pages), decided in one place and applied by one function, at
// creation and whenever what they follow changes (the device mode, the environment's proxy).

#include "platform/Uuid.hpp"

#include <webkit/webkit.h>

#include <optional>
#include <string>

namespace qv {

enum class ViewKind { tab, extensionPage, extensionBackground };

struct ViewEngineSettings {
    std::optional<std::string> userAgent;  // none: the engine's own
    bool developerExtras = false;
    bool fullscreen = true;  // pages may ask for the whole screen
    bool scriptsOpenWindows = false;
    bool hardwareAcceleration = true;  // false: never composited with GL
    // The engine resolves <link rel=dns-prefetch> names with this machine's own resolver, past
    // any proxy: off for the views of an environment behind a proxy of its own.
    bool namePrefetch = true;

    bool operator==(const ViewEngineSettings&) const = default;
};

// What a view of `kind` gets: `proxied` when its environment has a proxy of its own.
ViewEngineSettings engineSettingsFor(ViewKind kind, bool proxied, bool developerExtras,
                                     std::optional<std::string> userAgent = std::nullopt);

// Sets what differs from `wanted` (an unchanged user agent is left alone: setting it again
// would count as a change to the page).
void applyEngineSettings(WebKitSettings* settings, const ViewEngineSettings& wanted);
// New settings for a view about to be made; the caller owns the reference.
WebKitSettings* makeEngineSettings(const ViewEngineSettings& wanted);
// Whether the view prefetches names; none when this WebKit has no switch for it.
std::optional<bool> namePrefetchEnabled(WebKitSettings* settings);

// The one owner of the engine settings of an environment's views: extension views ask it what
// they get and hand themselves to it, so that a later change (a proxy set or removed) reaches
// them as it reaches the tabs.
class ViewSettingsOwner {
public:
    virtual ~ViewSettingsOwner() = default;
    virtual ViewEngineSettings engineSettings(Uuid environmentId, ViewKind kind) const = 0;
    // Applies `settings` to `view` now and keeps it in step until the view is finalized.
    virtual void follow(WebKitWebView* view, Uuid environmentId, ViewEngineSettings settings) = 0;
};

}  // namespace qv
