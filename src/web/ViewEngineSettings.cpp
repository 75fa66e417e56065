/*
 * Decides the engine settings for a view from its kind, its proxy state and the developer switch,
 * then writes them into a WebKitSettings object. The decision is a plain value that touches no
 * WebKit object, so it can be made and compared before it is applied. Name prefetching has no
 * setter of its own here: it goes through a WebKit feature looked up by identifier, which both
 * applying and reading back share.
 */
#include "web/ViewEngineSettings.hpp"

#include "platform/gtk/Graphics.hpp"

#include <glib.h>

namespace qv {

namespace {

// The search runs on the first call only, and its result is kept for the life of the process,
// including a null when the identifier isn't listed. Callers borrow the pointer and must not unref
// it.
WebKitFeature* namePrefetchFeature() {
    static WebKitFeature* const feature = [] {
        WebKitFeatureList* features = webkit_settings_get_all_features();
        WebKitFeature* found = nullptr;
        for (gsize i = 0; i < webkit_feature_list_get_length(features) && found == nullptr; ++i) {
            WebKitFeature* candidate = webkit_feature_list_get(features, i);
            if (g_strcmp0(webkit_feature_get_identifier(candidate), "LinkDNSPrefetch") == 0)
                found = webkit_feature_ref(candidate);
        }
        // The list can go because the match holds its own reference, taken in the loop.
        webkit_feature_list_unref(features);
        return found;
    }();
    return feature;
}

}  // namespace

ViewEngineSettings engineSettingsFor(ViewKind kind, bool proxied, bool developerExtras,
                                     std::optional<std::string> userAgent) {
    ViewEngineSettings settings;
    settings.developerExtras = developerExtras;
    settings.namePrefetch = !proxied;
    switch (kind) {
    // Only tabs take the caller's user agent; for the other kinds the argument is dropped and the
    // field stays empty.
    case ViewKind::tab:
        settings.userAgent = std::move(userAgent);
        settings.scriptsOpenWindows = true;
        settings.hardwareAcceleration = webAccelerationAllowed();
        break;
    case ViewKind::extensionPage:
        // Extension pages may open windows; where they go is decided by their view, never by the page.
        settings.scriptsOpenWindows = true;
        settings.hardwareAcceleration = webAccelerationAllowed();
        break;
    case ViewKind::extensionBackground:
        // Never shown: it needs no graphics of its own.
        settings.hardwareAcceleration = false;
        break;
    }
    return settings;
}

void applyEngineSettings(WebKitSettings* settings, const ViewEngineSettings& wanted) {
    if (wanted.userAgent) {
        const char* current = webkit_settings_get_user_agent(settings);
        if (current == nullptr || *wanted.userAgent != current)
            webkit_settings_set_user_agent(settings, wanted.userAgent->c_str());
    }
    webkit_settings_set_enable_developer_extras(settings, wanted.developerExtras);
    webkit_settings_set_enable_fullscreen(settings, wanted.fullscreen);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, wanted.scriptsOpenWindows);
    // A view allowed to use GL keeps the engine's own policy.
    if (!wanted.hardwareAcceleration)
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    WebKitFeature* feature = namePrefetchFeature();
    // With no switch, a proxied view (namePrefetch false) logs the warning, while an unproxied one
    // returns silently since prefetching was wanted anyway. This stays last because the return
    // skips whatever follows.
    if (feature == nullptr) {
        if (!wanted.namePrefetch)
            g_warning("this WebKit has no name prefetch switch; pages behind a proxy may prefetch names");
        return;
    }
    if (webkit_settings_get_feature_enabled(settings, feature) != static_cast<gboolean>(wanted.namePrefetch))
        webkit_settings_set_feature_enabled(settings, feature, wanted.namePrefetch);
}

WebKitSettings* makeEngineSettings(const ViewEngineSettings& wanted) {
    WebKitSettings* settings = webkit_settings_new();
    applyEngineSettings(settings, wanted);
    return settings;
}

std::optional<bool> namePrefetchEnabled(WebKitSettings* settings) {
    WebKitFeature* feature = namePrefetchFeature();
    if (feature == nullptr) return std::nullopt;
    return webkit_settings_get_feature_enabled(settings, feature) != FALSE;
}

}  // namespace qv
