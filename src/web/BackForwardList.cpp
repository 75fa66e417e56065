/*
 * Collects the history entries around a web view's current one as values that each hold their own
 * reference to WebKit's item. Copying an entry takes another reference and moving hands it over,
 * so an entry can outlast changes to the view's history.
 */
#include "web/BackForwardList.hpp"

#include <utility>

namespace qv {

BackForwardItem::BackForwardItem(WebKitBackForwardListItem* item) : item_(refGObject(item)) {}

BackForwardItem::BackForwardItem(const BackForwardItem& other) : item_(refGObject(other.item_.get())) {}

BackForwardItem& BackForwardItem::operator=(const BackForwardItem& other) {
    if (this != &other) item_ = refGObject(other.item_.get());
    return *this;
}

std::string BackForwardItem::title() const {
    const char* title = webkit_back_forward_list_item_get_title(item_.get());
    // WebKit may have no title for an entry, and building a std::string from null is undefined.
    return title != nullptr ? title : "";
}

std::string BackForwardItem::uri() const {
    const char* uri = webkit_back_forward_list_item_get_uri(item_.get());
    return uri != nullptr ? uri : "";
}

std::vector<BackForwardItem> backForwardItems(WebKitWebView* view, bool forward, int limit) {
    std::vector<BackForwardItem> items;
    if (view == nullptr || limit <= 0) return items;
    WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(view);
    if (list == nullptr) return items;
    // Both directions count from the current entry, so the nearest always comes first.
    for (int step = 1; step <= limit; ++step) {
        // Index 0 is the current entry, negative ones lie behind it: going back with a limit of 3
        // asks for -1, -2 and -3, and the first null marks the end of the history.
        WebKitBackForwardListItem* item = webkit_back_forward_list_get_nth_item(list, forward ? step : -step);
        if (item == nullptr) break;
        items.emplace_back(item);
    }
    return items;
}

}  // namespace qv
