/*
 * Finds an extension's pages by content manager and undoes their bridge when they are taken out.
 * Own pages are in a list and pages in tabs in a map, and `remove`, `removeFramed` and `clear`
 * call `release` before dropping an entry, because `release` still needs its pointers.
 */
#include "extensions/ExtensionPages.hpp"

#include <algorithm>

namespace qv {

ExtensionPage* ExtensionPages::find(WebKitUserContentManager* manager) const {
    auto it = std::ranges::find(own_, manager, [](const auto& page) { return page->manager; });
    return it != own_.end() ? it->get() : nullptr;
}

bool ExtensionPages::remove(WebKitUserContentManager* manager) {
    auto it = std::ranges::find(own_, manager, [](const auto& page) { return page->manager; });
    if (it == own_.end()) return false;
    release(**it);
    own_.erase(it);
    return true;
}

ExtensionPage* ExtensionPages::background() const {
    auto it = std::ranges::find_if(own_, [](const auto& page) { return page->isBackground; });
    return it != own_.end() ? it->get() : nullptr;
}

// The list is a copy, but its pointers are borrowed: each holds until that page is removed.
std::vector<ExtensionPage*> ExtensionPages::own() const {
    std::vector<ExtensionPage*> pages;
    for (const auto& page : own_) pages.push_back(page.get());
    return pages;
}

bool ExtensionPages::anyOpenButBackground() const {
    return std::ranges::any_of(own_, [](const auto& page) { return !page->isBackground; });
}

bool ExtensionPages::isOwn(const ExtensionPage* page) const {
    return std::ranges::any_of(own_, [&](const auto& known) { return known.get() == page; });
}

ExtensionPage* ExtensionPages::framedIn(WebKitUserContentManager* tab) const {
    auto it = framed_.find(tab);
    return it != framed_.end() ? it->second.get() : nullptr;
}

bool ExtensionPages::removeFramed(WebKitUserContentManager* tab) {
    auto it = framed_.find(tab);
    if (it == framed_.end()) return false;
    release(*it->second);
    framed_.erase(it);
    return true;
}

// Compares addresses without following `page`, so a caller can ask about a pointer whose page may
// have been removed since.
bool ExtensionPages::holds(const ExtensionPage* page) const {
    return isOwn(page) || std::ranges::any_of(framed_, [&](const auto& entry) { return entry.second.get() == page; });
}

void ExtensionPages::clear() {
    for (auto& [_, page] : framed_) release(*page);
    framed_.clear();
    for (auto& page : own_) release(*page);
    own_.clear();
}

// The signal, handler and script come off the content manager before its reference is dropped, as
// that may be the last one. Only the background's loading is stopped; a tab's view goes on showing
// its own content after the extension's page is let go.
void ExtensionPages::release(ExtensionPage& page) {
    g_signal_handler_disconnect(page.manager, page.messages);
    webkit_user_content_manager_unregister_script_message_handler(page.manager, page.handler.c_str(), nullptr);
    webkit_user_content_manager_remove_script(page.manager, page.script);
    webkit_user_script_unref(page.script);
    if (page.isBackground) webkit_web_view_stop_loading(page.view);
    g_object_unref(page.manager);
    g_object_unref(page.view);
}

}  // namespace qv
