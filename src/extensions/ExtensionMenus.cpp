/*
 * Keeps an extension's context menu items for one environment and shows the fitting ones in a
 * tab's right click menu. The kept list is loaded first, and calls from the extension wait for it;
 * after that each successful change is applied to the set and handed on for keeping. On a right
 * click, a script in the page reports what was clicked, and the engine's menu signal follows. The
 * two are merged into one target, the extensions' entries for it are fetched, and menu items are
 * built from them. Choosing an item carries its key back to the set, which makes the details for
 * the extension's click listener.
 */
#include "extensions/ExtensionMenus.hpp"

#include "extensions/core/ExtensionStorage.hpp"
#include "platform/Task.hpp"

#include <gio/gio.h>

#include <utility>

namespace qv {

namespace fs = std::filesystem;
using nlohmann::json;

// ---- ExtensionMenus -------------------------------------------------------------------------

namespace {

// The parameters are taken by value because they must outlast the caller while the read is
// awaited.
Task<void> readMenus(std::weak_ptr<ExtensionMenus> weak, fs::path root, Uuid environmentId, std::string id,
                     std::function<void(ExtensionMenus&, json)> done) {
    json kept = co_await KeptList::read(std::move(root), environmentId, std::move(id), &qx::ExtensionStorage::menus);
    // When the menus went during the read, the result is dropped and the callback does not run.
    if (auto menus = weak.lock()) done(*menus, std::move(kept));
}

}  // namespace

ExtensionMenus::ExtensionMenus(fs::path storageRoot, Uuid environmentId, std::string uniqueIdentifier,
                               std::string displayName)
    : storageRoot_(std::move(storageRoot)), environmentId_(environmentId), uniqueIdentifier_(std::move(uniqueIdentifier)),
      displayName_(std::move(displayName)),
      kept_(storageRoot_, environmentId_, uniqueIdentifier_, displayName_, "its menu items", &qx::ExtensionStorage::setMenus) {}

// Must be called once the object is held by a shared pointer; until the read ends, each call is
// queued.
void ExtensionMenus::read(const std::shared_ptr<ExtensionMenus>& menus) {
    readMenus(menus, menus->storageRoot_, menus->environmentId_, menus->uniqueIdentifier_,
              [](ExtensionMenus& self, json kept) {
                  self.set_ = qx::ContextMenuSet::fromJson(kept);
                  self.read_ = true;
                  // The waiting calls run in the order they came, on top of the kept items. The
                  // flag is set before this, or each of them would queue itself again.
                  for (auto& call : std::exchange(self.waiting_, {})) call();
              })
        .detach();
}

// Hands over the whole set each time, not just what changed.
void ExtensionMenus::keep() { kept_.keep(set_.toJson()); }

void ExtensionMenus::call(const std::string& api, const json& args, Answer answer) {
    if (!read_) {
        // The arguments are copied and the object is held weakly, so a queued call neither dangles
        // nor keeps the menus alive.
        waiting_.push_back([weak = weak_from_this(), api, args, answer] {
            if (auto self = weak.lock()) self->call(api, args, answer);
        });
        return;
    }
    // A missing argument reads as JSON null, so an update given only an id passes null as its
    // properties and the set decides what that means.
    auto arg = [&](size_t index) { return index < args.size() ? args[index] : json(); };
    // Starts out as success, which is why removeAll, which cannot fail here, leaves it alone.
    std::expected<void, std::string> done;
    if (api == "contextMenus.create") done = set_.create(arg(0));
    else if (api == "contextMenus.update") done = set_.update(arg(0), arg(1));
    else if (api == "contextMenus.remove") done = set_.remove(arg(0));
    else if (api == "contextMenus.removeAll") set_.removeAll();
    else done = std::unexpected("chrome." + api + " is not available in this browser.");
    // A refused or unknown call returns the error before anything is handed on for keeping.
    if (!done) {
        answer(std::unexpected(done.error()));
        return;
    }
    keep();
    answer(json());
}

// Gives nothing when no item fits the target, so an extension without fitting items adds no empty
// submenu.
std::optional<ExtensionMenus::Entry> ExtensionMenus::entry(const qx::MenuTarget& target, Clicked clicked) {
    auto shown = set_.shown(target);
    if (shown.empty()) return std::nullopt;
    // The item is chosen after this call has returned, so the callback carries its own copy of the
    // target and only a weak hold on the menus.
    auto choose = [weak = weak_from_this(), target, clicked = std::move(clicked)](const std::string& key) {
        auto self = weak.lock();
        if (!self) return;
        auto info = self->set_.click(key, target);
        // The set may give no details for the key; then nothing is kept and the listener hears
        // nothing.
        if (!info) return;
        // A checkbox turned over or a radio item chosen is kept as the extension would set it.
        if (info->contains("checked")) self->keep();
        clicked(std::move(*info));
    };
    return Entry{displayName_, std::move(shown), std::move(choose)};
}

// ---- TabContextMenu -------------------------------------------------------------------------

namespace {

// The click script looks its handler up by this same name, so the two must change together.
constexpr const char* kHandler = "quorvelMenus";

// At a right click, before the engine asks for the menu, each frame that was clicked says what
// only the page knows: the selected text (in a field too, never of a password), the frame's
// address, the kind of media and whether the spot can be edited. It runs in a world of its own,
// which the page cannot reach.
constexpr const char* kClickScript = R"JS((() => {
  const handlers = globalThis.webkit && globalThis.webkit.messageHandlers;
  const handler = handlers && handlers.quorvelMenus;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  addEventListener('contextmenu', event => {
    const path = event.composedPath();
    const node = path.length > 0 ? path[0] : event.target;
    const element = node instanceof Element ? node : node && node.parentElement;
    let selection = '';
    let editable = false;
    const field = element && element.closest('input, textarea');
    if (field) {
      editable = !field.readOnly && !field.disabled;
      if (field.type !== 'password') {
        try {
          selection = field.value.substring(field.selectionStart, field.selectionEnd);
        } catch (error) {
          selection = '';
        }
      }
    } else {
      editable = Boolean(element && element.isContentEditable);
    }
    if (!selection && !(field && field.type === 'password')) selection = String(getSelection() || '');
    const media = element && element.closest('img, video, audio');
    const kinds = {IMG: 'image', VIDEO: 'video', AUDIO: 'audio'};
    const link = element && element.closest('a[href]');
    post(JSON.stringify({
      top: window === top, frameUrl: String(location.href), selection, editable,
      mediaType: media ? kinds[media.tagName] || '' : '', srcUrl: media ? String(media.currentSrc || media.src || '') : '',
      linkUrl: link ? String(link.href) : '',
    }));
  }, true);
})();)JS";

// The engine's address getters can return null, from which a std::string must not be built.
std::string text(const char* value) { return value != nullptr ? value : ""; }

std::string label(const std::string& title) { return qx::ContextMenuSet::menuLabel(title); }

using Choose = std::shared_ptr<std::function<void(const std::string&)>>;

// Declared ahead because submenus make this and appendItems call each other.
WebKitContextMenuItem* makeItem(const qx::ContextMenuSet::Shown& shown, const Choose& choose);

void appendItems(WebKitContextMenu* menu, const std::vector<qx::ContextMenuSet::Shown>& items, const Choose& choose) {
    for (const auto& item : items) webkit_context_menu_append(menu, makeItem(item, choose));
}

// The item comes back with a floating reference, which the menu it is appended to takes over.
WebKitContextMenuItem* makeItem(const qx::ContextMenuSet::Shown& shown, const Choose& choose) {
    using Type = qx::ContextMenuSet::Type;
    if (shown.type == Type::separator) return webkit_context_menu_item_new_separator();
    // An item with children becomes a submenu at any depth and gets no action, so its own key is
    // never chosen.
    if (!shown.children.empty()) {
        WebKitContextMenu* submenu = webkit_context_menu_new();
        appendItems(submenu, shown.children, choose);
        return webkit_context_menu_item_new_with_submenu(label(shown.title).c_str(), submenu);
    }
    // Counts on across all menus, so two items do not share an action name.
    static unsigned serial = 0;
    const std::string name = "quorvel-extension-item-" + std::to_string(++serial);
    GSimpleAction* action = nullptr;
    GVariant* target = nullptr;
    // A stateful action shows as a check item; one with a target as a radio item.
    if (shown.type == Type::checkbox) {
        action = g_simple_action_new_stateful(name.c_str(), nullptr, g_variant_new_boolean(shown.checked));
    } else if (shown.type == Type::radio) {
        // The item shows as chosen when the state equals its target "chosen"; an empty state
        // leaves it off. Each radio item has its own action, so GTK does not link it to its
        // siblings: which one is on comes from the set whenever a menu is built.
        action = g_simple_action_new_stateful(name.c_str(), G_VARIANT_TYPE_STRING,
                                              g_variant_new_string(shown.checked ? "chosen" : ""));
        target = g_variant_new_string("chosen");
    } else {
        action = g_simple_action_new(name.c_str(), nullptr);
    }
    g_simple_action_set_enabled(action, shown.enabled);
    // A signal handler carries only a plain pointer, so the callback lives on the heap, and the
    // closure's destroy function deletes it when the handler goes. It shares ownership of the
    // choose function, which therefore lives as long as an item that needs it.
    auto* chosen = new std::function<void()>([choose, key = shown.key] { (*choose)(key); });
    g_signal_connect_data(
        action, "activate",
        G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) { (*static_cast<std::function<void()>*>(data))(); }),
        chosen, [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
        GConnectFlags(0));
    WebKitContextMenuItem* item =
        webkit_context_menu_item_new_from_gaction(G_ACTION(action), label(shown.title).c_str(), target);
    // The menu item holds its own reference to the action; this gives up the one from creation.
    g_object_unref(action);
    return item;
}

}  // namespace

TabContextMenu::TabContextMenu(WebKitWebView* view, Entries entries)
    : view_(WEBKIT_WEB_VIEW(g_object_ref(view))),
      // What the page said belongs to the right click whose menu comes next.
      script_(view, kWorld, kHandler, kClickScript, [this](const json& said) { clicked_ = said; }),
      entries_(std::move(entries)) {
    // The handler gets a bare pointer to this object, so the destructor has to disconnect it.
    menuSignal_ = g_signal_connect(view_, "context-menu", G_CALLBACK(onContextMenu), this);
}

TabContextMenu::~TabContextMenu() {
    // The view may live on with other owners, and a later right click would then call into a
    // destroyed object. The disconnect comes before the reference is given up, while the view
    // surely exists.
    g_signal_handler_disconnect(view_, menuSignal_);
    g_object_unref(view_);
}

gboolean TabContextMenu::onContextMenu(WebKitWebView* view, WebKitContextMenu* menu, WebKitHitTestResult* hit,
                                       gpointer data) {
    auto* self = static_cast<TabContextMenu*>(data);
    // What the page said belongs to this click alone.
    const json said = std::exchange(self->clicked_, std::nullopt).value_or(json::object());
    // A missing field or one that is not a string reads as empty, so a click the script said
    // nothing about still gets a target from the engine's facts alone.
    auto read = [&](const char* key) { return said.contains(key) && said[key].is_string() ? said[key].get<std::string>() : ""; };
    qx::MenuTarget target;
    target.pageUrl = text(webkit_web_view_get_uri(view));
    // Set only for a click in a subframe; with no word from the page, the click counts as one in
    // the top frame.
    if (said.value("top", true) == false) target.frameUrl = read("frameUrl");
    // The engine's own addresses of what was clicked, resolved as it resolves them; the page's
    // word where the engine has none.
    target.linkUrl = webkit_hit_test_result_context_is_link(hit) ? text(webkit_hit_test_result_get_link_uri(hit))
                                                                 : read("linkUrl");
    target.mediaType = read("mediaType");
    // The engine's finding outranks the page's, and the page's media address is used only when the
    // engine sees neither image nor media.
    if (webkit_hit_test_result_context_is_image(hit)) {
        target.mediaType = "image";
        target.srcUrl = text(webkit_hit_test_result_get_image_uri(hit));
    } else if (webkit_hit_test_result_context_is_media(hit)) {
        // The engine's media flag covers both sound and video, so the page's "audio" is kept and
        // anything else, even an empty type, becomes "video".
        if (target.mediaType != "audio") target.mediaType = "video";
        target.srcUrl = text(webkit_hit_test_result_get_media_uri(hit));
    } else if (!target.mediaType.empty()) {
        target.srcUrl = read("srcUrl");
    }
    // Media without an address does not count as media for the items' matching.
    if (target.srcUrl.empty()) target.mediaType.clear();
    target.selectionText = read("selection");
    target.editable = webkit_hit_test_result_context_is_editable(hit) || said.value("editable", false) == true;

    const std::vector<ExtensionMenus::Entry> entries = self->entries_(target);
    bool first = true;
    for (const auto& entry : entries) {
        // A single separator divides the engine's items from those of all extensions, and an empty
        // menu gets none. Five engine items and two extensions with one item each make eight
        // entries.
        if (first && webkit_context_menu_get_n_items(menu) > 0)
            webkit_context_menu_append(menu, webkit_context_menu_item_new_separator());
        first = false;
        // The entries are gone once this handler returns, while the items are chosen later, so the
        // items share a copy of the callback.
        auto choose = std::make_shared<std::function<void(const std::string&)>>(entry.choose);
        // One item of an extension stands alone; more go into a submenu named after it.
        if (entry.items.size() == 1) {
            webkit_context_menu_append(menu, makeItem(entry.items.front(), choose));
            continue;
        }
        WebKitContextMenu* submenu = webkit_context_menu_new();
        appendItems(submenu, entry.items, choose);
        webkit_context_menu_append(menu, webkit_context_menu_item_new_with_submenu(label(entry.name).c_str(), submenu));
    }
    // False lets the engine go on and show the menu with the added items.
    return FALSE;
}

}  // namespace qv
