/*
 * Turns an extension's record, its loaded bundle and any load error into the plain values a
 * settings row displays, and supplies the pane's hints and link targets. A row model is computed
 * afresh from its arguments, so it can be compared with an earlier one to see what changed. Links
 * go to a tab when an environment has focus and to the desktop's browser otherwise.
 */
#include "settings/ExtensionsSettingsModel.hpp"

#include "platform/BuildConfig.hpp"
#include "platform/L10n.hpp"
#include "store/AppStore.hpp"

#include <gio/gio.h>

#include <algorithm>

namespace qv {

ExtensionRowModel extensionRowModel(const InstalledExtension& record, const qx::Bundle* bundle,
                                    const std::optional<std::string>& loadError,
                                    const std::vector<Uuid>& loadedEnvironmentIds,
                                    const std::vector<BrowserEnvironment>& environments) {
    ExtensionRowModel row;
    row.name = record.name;
    row.version = record.version;
    if (bundle) row.iconPath = bundle->iconForSize(32);
    // An error wins over the description; with neither an error nor a bundle the detail stays
    // empty.
    if (loadError) {
        row.detail = *loadError;
        row.detailIsError = true;
    } else if (bundle) {
        row.detail = bundle->displayDescription();
    }
    // A record with no stored choice counts as pinned, so its tooltip offers to hide it.
    row.pinned = record.isPinned.value_or(true);
    row.pinTooltip = row.pinned ? tr("Hide from Toolbar") : tr("Show in Toolbar");
    row.enabled = record.isEnabled;
    row.hasOptionsPage = bundle && bundle->hasOptionsPage();
    if (row.hasOptionsPage) {
        // Walking the environments instead of the loaded ids keeps their order and skips ids that
        // are no longer listed.
        for (const BrowserEnvironment& environment : environments)
            if (std::ranges::find(loadedEnvironmentIds, environment.id) != loadedEnvironmentIds.end())
                row.optionEnvironments.emplace_back(environment.id, environment.name);
    }
    return row;
}

ExtensionsPaneTexts extensionsPaneTexts() {
    return {trf("Drag to reorder. Pinned extensions appear to the right of the address bar in this order (up to "
                "%lld); the rest are in the puzzle menu.",
                static_cast<long long>(kPinnedToolbarButtons)),
            tr("After adding or turning on an extension, reload open pages to use it there.")};
}

const std::string& webStoreHomeURL() {
    static const std::string url = std::string("https://") + build::kWebStoreHost + "/";
    return url;
}

std::string extensionsGuideURL(const std::string& pageURL) {
    GUri* uri = g_uri_parse(pageURL.c_str(), G_URI_FLAGS_ENCODED, nullptr);
    if (uri == nullptr) return pageURL;
    // A GUri can't be changed, so a second one is built: a path "/a?x=1#b" becomes
    // "/a?from=app#b".
    GUri* withQuery = g_uri_build(G_URI_FLAGS_ENCODED, g_uri_get_scheme(uri), g_uri_get_userinfo(uri),
                                  g_uri_get_host(uri), g_uri_get_port(uri), g_uri_get_path(uri), "from=app",
                                  g_uri_get_fragment(uri));
    gchar* text = g_uri_to_string(withQuery);
    std::string result = text ? text : pageURL;
    g_free(text);
    g_uri_unref(withQuery);
    g_uri_unref(uri);
    return result;
}

void openExtensionLink(AppStore& store, const std::string& url) {
    if (auto environment = store.focusedEnvironment()) {
        store.openInNewTab(environment->id, url, true);
        return;
    }
    g_app_info_launch_default_for_uri(url.c_str(), nullptr, nullptr);
}

}  // namespace qv
