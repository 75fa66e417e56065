/*
 * Keeps a tree of menu items in one flat vector, where a child names its parent by key and the
 * order of creation gives both the order shown and the runs of radio items. Property objects go
 * through parse and apply into an Item of their own, so a rejected call leaves the stored items as
 * they were. Each change to stored items through create, update, remove or fromJson ends in
 * settleRadioGroups; a click needs only choose. For display, shown filters the tree with matches
 * level by level, and the key it hands out is what click takes back. toJson and fromJson carry the
 * list between runs through the same parse that create uses.
 */
#include "extensions/core/ExtensionContextMenus.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace qv::qx {

using nlohmann::json;

namespace {

// The contexts extensions name. Those of the toolbar button show in its menu alone; the
// launcher's is accepted and shown nowhere.
constexpr std::array<std::string_view, 13> kContexts = {"all",   "page",  "frame",        "selection",   "link",
                                                        "editable", "image", "video",      "audio",       "launcher",
                                                        "browser_action", "page_action", "action"};

// How much of the selection a title shows in place of "%s".
constexpr size_t kSelectionInTitle = 50;

// The names are case-sensitive, and toJson writes them back through typeName, so the two mappings
// have to stay in step for kept items to be read again.
std::optional<ContextMenuSet::Type> typeNamed(const std::string& name) {
    if (name == "normal") return ContextMenuSet::Type::normal;
    if (name == "checkbox") return ContextMenuSet::Type::checkbox;
    if (name == "radio") return ContextMenuSet::Type::radio;
    if (name == "separator") return ContextMenuSet::Type::separator;
    return std::nullopt;
}

const char* typeName(ContextMenuSet::Type type) {
    switch (type) {
    case ContextMenuSet::Type::checkbox: return "checkbox";
    case ContextMenuSet::Type::radio: return "radio";
    case ContextMenuSet::Type::separator: return "separator";
    case ContextMenuSet::Type::normal: break;
    }
    return "normal";
}

bool checkable(ContextMenuSet::Type type) {
    return type == ContextMenuSet::Type::checkbox || type == ContextMenuSet::Type::radio;
}

// For error texts only: a text id appears without the quotes that its key from keyOf carries.
std::string idText(const json& id) { return id.is_string() ? id.get<std::string>() : id.dump(); }

// The selection cut to what a title shows, on a character boundary of UTF-8.
std::string shortened(const std::string& text) {
    // Counts characters by their first bytes; continuation bytes (10xxxxxx) are skipped. At the
    // start of the 51st character the text is cut before it and "…" added, while a text of exactly
    // 50 characters comes back whole.
    size_t characters = 0;
    for (size_t at = 0; at < text.size(); ++at) {
        if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
        if (characters++ == kSelectionInTitle) return text.substr(0, at) + "…";
    }
    return text;
}

// The selection goes straight to the output and is not scanned again, so a "%s" inside the
// selected text stays as it is. Near the end of the title compare sees fewer than two characters
// and simply finds no match.
std::string withSelection(const std::string& title, const std::string& selection) {
    std::string out;
    for (size_t at = 0; at < title.size(); ++at) {
        if (title.compare(at, 2, "%s") == 0) {
            out += shortened(selection);
            ++at;
        } else {
            out += title[at];
        }
    }
    return out;
}

// A lone text counts as a list of one, so "link" and ["link"] give the same result. An empty array
// passes here; a caller that needs at least one entry has to check for itself.
std::expected<std::vector<std::string>, std::string> texts(json value, const char* key) {
    std::vector<std::string> list;
    if (value.is_string()) value = json::array({value});
    if (!value.is_array()) return std::unexpected(std::string("Invalid value for '") + key + "'.");
    for (const json& entry : value) {
        if (!entry.is_string()) return std::unexpected(std::string("Invalid value for '") + key + "'.");
        list.push_back(entry.get<std::string>());
    }
    return list;
}

// One pattern that cannot be parsed fails the whole list, so no item ends up with only part of the
// patterns it asked for.
std::expected<std::vector<MatchPattern>, std::string> patterns(const json& value, const char* key) {
    auto list = texts(value, key);
    if (!list) return std::unexpected(list.error());
    std::vector<MatchPattern> parsed;
    for (const std::string& text : *list) {
        auto pattern = MatchPattern::parse(text);
        if (!pattern) return std::unexpected("Invalid url pattern '" + text + "'");
        parsed.push_back(*pattern);
    }
    return parsed;
}

// An empty list means no restriction and matches every address, even an empty one.
bool anyMatches(const std::vector<MatchPattern>& list, const std::string& url) {
    return list.empty() || std::ranges::any_of(list, [&](const MatchPattern& pattern) { return pattern.matches(url); });
}

// Separators never lead, end or follow one another in what shows.
void tidySeparators(std::vector<ContextMenuSet::Shown>& list) {
    // With A and B as ordinary items, [separator, A, separator, separator, B, separator] becomes
    // [A, separator, B]. Comparing with the last kept entry rather than the last one read is what
    // collapses longer runs.
    std::vector<ContextMenuSet::Shown> kept;
    for (auto& entry : list) {
        const bool separator = entry.type == ContextMenuSet::Type::separator;
        if (separator && (kept.empty() || kept.back().type == ContextMenuSet::Type::separator)) continue;
        kept.push_back(std::move(entry));
    }
    // One separator at most can be left at the end, since the loop never keeps two in a row.
    if (!kept.empty() && kept.back().type == ContextMenuSet::Type::separator) kept.pop_back();
    list = std::move(kept);
}

}  // namespace

// Doubling makes the menu show a plain underscore: "a_b" becomes "a__b".
std::string ContextMenuSet::menuLabel(const std::string& title) {
    std::string out;
    for (char c : title) {
        out += c;
        if (c == '_') out += '_';
    }
    return out;
}

// The pointer leads into items_, so adding or erasing items may leave it dangling; callers use it
// only while the vector keeps its size.
ContextMenuSet::Item* ContextMenuSet::find(const std::string& key) {
    auto it = std::ranges::find_if(items_, [&](const Item& item) { return keyOf(item.id) == key; });
    return it == items_.end() ? nullptr : &*it;
}

const ContextMenuSet::Item* ContextMenuSet::find(const std::string& key) const {
    // The cast lets both overloads share one search; the search itself changes nothing.
    return const_cast<ContextMenuSet*>(this)->find(key);
}

// Fields are written one by one, so a failure midway leaves the item half changed. Callers
// therefore pass a fresh item or a copy, and discard it on error. A property that is missing or
// null leaves its field alone.
std::expected<void, std::string> ContextMenuSet::apply(Item& item, const json& properties, bool creating) {
    // The type is read first because the checks on "checked" and on the title below depend on the
    // new type.
    if (auto type = properties.find("type"); type != properties.end() && !type->is_null()) {
        auto named = type->is_string() ? typeNamed(type->get<std::string>()) : std::nullopt;
        if (!named) return std::unexpected("Invalid value for 'type'.");
        item.type = *named;
    }
    if (auto title = properties.find("title"); title != properties.end() && !title->is_null()) {
        if (!title->is_string()) return std::unexpected("Invalid value for 'title'.");
        item.title = title->get<std::string>();
    }
    for (auto [key, flag] : {std::pair{"checked", &item.checked}, std::pair{"enabled", &item.enabled},
                             std::pair{"visible", &item.visible}}) {
        auto value = properties.find(key);
        if (value == properties.end() || value->is_null()) continue;
        if (!value->is_boolean()) return std::unexpected(std::string("Invalid value for '") + key + "'.");
        *flag = value->get<bool>();
    }
    if (auto contexts = properties.find("contexts"); contexts != properties.end() && !contexts->is_null()) {
        auto list = texts(*contexts, "contexts");
        if (!list) return std::unexpected(list.error());
        for (const std::string& context : *list)
            if (std::ranges::find(kContexts, context) == kContexts.end())
                return std::unexpected("Invalid value for 'contexts': '" + context + "'.");
        // An item without contexts could match no click at all, so an empty list is an error here,
        // unlike an empty list of patterns.
        if (list->empty()) return std::unexpected("Invalid value for 'contexts'.");
        item.contexts = std::move(*list);
    }
    for (auto [key, list] : {std::pair{"documentUrlPatterns", &item.documentUrlPatterns},
                             std::pair{"targetUrlPatterns", &item.targetUrlPatterns}}) {
        auto value = properties.find(key);
        if (value == properties.end() || value->is_null()) continue;
        auto parsed = patterns(*value, key);
        if (!parsed) return std::unexpected(parsed.error());
        *list = std::move(*parsed);
    }
    // Judged by the type after the change: an update with both type "checkbox" and checked true is
    // accepted on an item that was "normal". The contains test must come first, as reading a
    // missing key of a const object is undefined.
    if (properties.contains("checked") && properties["checked"] == true && !checkable(item.type))
        return std::unexpected("Only items with type \"radio\" or \"checkbox\" can be checked");
    // A checked item that turns into a normal one or a separator loses its mark here, without the
    // caller having to clear it.
    if (!checkable(item.type)) item.checked = false;
    if (creating && item.type != Type::separator && item.title.empty())
        return std::unexpected("Title is required for all menu items but separators.");
    return {};
}

std::expected<ContextMenuSet::Item, std::string> ContextMenuSet::parse(const json& properties) {
    if (!properties.is_object()) return std::unexpected("contextMenus.create takes an object.");
    Item item;
    item.id = properties.value("id", json());
    // A missing id reads as null and fails here too. Fractions are refused, as are booleans,
    // arrays and objects.
    if (!item.id.is_string() && !item.id.is_number_integer()) return std::unexpected("Invalid value for 'id'.");
    // Set before apply, so that contexts given by the caller replace the default instead of adding
    // to it.
    item.contexts = {"page"};
    if (auto parent = properties.find("parentId"); parent != properties.end() && !parent->is_null())
        item.parent = keyOf(*parent);
    if (auto applied = apply(item, properties, true); !applied) return std::unexpected(applied.error());
    return item;
}

// False for a key that is not found as well as for an item of another type, so a true answer also
// promises that find succeeds.
bool ContextMenuSet::mayHoldChildren(const std::string& key) const {
    const Item* found = find(key);
    return found != nullptr && found->type == Type::normal;
}

std::expected<void, std::string> ContextMenuSet::create(const json& properties) {
    auto parsed = parse(properties);
    if (!parsed) return std::unexpected(parsed.error());
    Item item = std::move(*parsed);
    const json id = item.id;
    // The parent has to exist already, so a tree is created from the top down.
    if (item.parent) {
        const json parent = properties["parentId"];
        if (find(*item.parent) == nullptr) return std::unexpected("Cannot find menu item with id " + idText(parent));
        if (!mayHoldChildren(*item.parent)) return std::unexpected("Parent items must have type \"normal\"");
    }
    // Only an item still marked restored may be replaced. The new item has that mark unset, so
    // creating the same id a second time in this run is an error.
    Item* existing = find(keyOf(id));
    if (existing != nullptr && !existing->restored)
        return std::unexpected("Cannot create item with duplicate id " + idText(id));
    // Noted now because the item is moved from before choose is called.
    const bool chosen = item.type == Type::radio && item.checked;
    // An item kept from an earlier run is made again where it was, its children staying below it.
    if (existing != nullptr) *existing = std::move(item);
    else items_.push_back(std::move(item));
    // The newest choice has to win: if A is chosen and B is then created checked beside it,
    // settling alone would keep A as the first. The index comes from the address within items_,
    // taken after any push_back.
    if (chosen) choose(static_cast<size_t>((existing != nullptr ? existing : &items_.back()) - items_.data()));
    // Also covers a radio item created unchecked with no chosen neighbour: it becomes the chosen
    // one.
    settleRadioGroups();
    return {};
}

std::expected<void, std::string> ContextMenuSet::update(const json& id, const json& properties) {
    Item* item = find(keyOf(id));
    if (item == nullptr) return std::unexpected("Cannot find menu item with id " + idText(id));
    if (!properties.is_object()) return std::unexpected("contextMenus.update takes an object.");
    // All checks run on this copy, and the stored item is replaced only once the last of them has
    // passed.
    Item changed = *item;
    // A null parentId counts as not given, so it does not move the item to the top level.
    if (auto parent = properties.find("parentId"); parent != properties.end() && !parent->is_null()) {
        const Item* found = find(keyOf(*parent));
        if (found == nullptr) return std::unexpected("Cannot find menu item with id " + idText(*parent));
        if (!mayHoldChildren(keyOf(*parent))) return std::unexpected("Parent items must have type \"normal\"");
        // No item may end up below itself.
        for (const Item* up = found; up != nullptr; up = up->parent ? find(*up->parent) : nullptr)
            if (keyOf(up->id) == keyOf(id)) return std::unexpected("Tried to create a cycle in menu");
        // Only the parent changes; the item keeps its place in items_, so it stands among its new
        // siblings by its age and not at their end.
        changed.parent = keyOf(*parent);
    }
    if (auto applied = apply(changed, properties, false); !applied) return applied;
    // Turning an item with children into a checkbox, radio item or separator would leave them
    // below something that cannot hold them.
    if (changed.type != Type::normal &&
        std::ranges::any_of(items_, [&](const Item& other) { return other.parent == keyOf(id); }))
        return std::unexpected("Parent items must have type \"normal\"");
    // Compared with the stored state before it is overwritten: only an item that goes from
    // unchecked to checked takes the choice from its group.
    const bool chosen = changed.type == Type::radio && changed.checked && !item->checked;
    *item = std::move(changed);
    // An update claims the item for this run, so a later create with the same id fails as a
    // duplicate.
    item->restored = false;
    if (chosen) choose(static_cast<size_t>(item - items_.data()));
    // A new type or parent can join two radio groups or split one, which leaves a group with two
    // chosen items or none.
    settleRadioGroups();
    return {};
}

std::expected<void, std::string> ContextMenuSet::remove(const json& id) {
    if (find(keyOf(id)) == nullptr) return std::unexpected("Cannot find menu item with id " + idText(id));
    // Holds keys rather than pointers or indexes, as the items are erased only after the whole
    // subtree has been collected.
    std::vector<std::string> gone = {keyOf(id)};
    // Children, then theirs, until no item has a parent that goes.
    for (bool more = true; more;) {
        more = false;
        // One pass is not enough, because update can put an item below one made later. With C
        // below B below A stored as C, B, A, removing A finds B in the first pass and C in the
        // second.
        for (const Item& item : items_) {
            if (item.parent && std::ranges::find(gone, *item.parent) != gone.end() &&
                std::ranges::find(gone, keyOf(item.id)) == gone.end()) {
                gone.push_back(keyOf(item.id));
                more = true;
            }
        }
    }
    std::erase_if(items_, [&](const Item& item) { return std::ranges::find(gone, keyOf(item.id)) != gone.end(); });
    // Removing a separator can join two radio groups, each with a chosen item, and removing a
    // chosen item leaves its group with none.
    settleRadioGroups();
    return {};
}

std::vector<size_t> ContextMenuSet::radioGroup(size_t index) const {
    // Siblings are gathered first so that items of other parents lying between them in items_ do
    // not break a run.
    std::vector<size_t> siblings;
    for (size_t at = 0; at < items_.size(); ++at)
        if (items_[at].parent == items_[index].parent) siblings.push_back(at);
    // Always found, since the item shares its own parent. For siblings normal, radio, radio,
    // separator, radio, starting at the second gives the second and third.
    auto here = std::ranges::find(siblings, index);
    auto first = here, last = here;
    while (first != siblings.begin() && items_[*(first - 1)].type == Type::radio) --first;
    while (last + 1 != siblings.end() && items_[*(last + 1)].type == Type::radio) ++last;
    return {first, last + 1};
}

void ContextMenuSet::choose(size_t index) {
    // Meant for a radio item: the group contains the index itself, so one item ends up checked and
    // the rest are cleared.
    for (size_t other : radioGroup(index)) items_[other].checked = other == index;
}

void ContextMenuSet::settleRadioGroups() {
    // Marks members of groups already handled, so a run is settled once, from its first item.
    std::vector<bool> seen(items_.size(), false);
    for (size_t index = 0; index < items_.size(); ++index) {
        if (items_[index].type != Type::radio || seen[index]) continue;
        const std::vector<size_t> group = radioGroup(index);
        bool chosen = false;
        for (size_t member : group) {
            seen[member] = true;
            // The first chosen one stays chosen.
            if (items_[member].checked && chosen) items_[member].checked = false;
            chosen = chosen || items_[member].checked;
        }
        // A group with nothing chosen falls back to its first item; with several chosen, as in
        // off, on, on, the loop above has left off, on, off.
        if (!chosen) items_[group.front()].checked = true;
    }
}

bool ContextMenuSet::matches(const Item& item, const MenuTarget& target) const {
    if (!item.visible) return false;
    // In a subframe the frame's address decides, not that of the page around it. This test comes
    // before the contexts, so "all" does not get past it.
    if (!anyMatches(item.documentUrlPatterns, target.frameUrl.empty() ? target.pageUrl : target.frameUrl))
        return false;
    auto names = [&](std::string_view context) { return std::ranges::find(item.contexts, context) != item.contexts.end(); };
    // Returns before targetUrlPatterns are looked at, so those do not limit an item for all
    // contexts. It also lets such an item into the button's menu.
    if (names("all")) return true;
    // The button's menu: version 3 names it "action", version 2 by the kind of its action.
    if (target.action) return names("action") || names("browser_action") || names("page_action");
    const bool selection = !target.selectionText.empty();
    const bool frame = !target.frameUrl.empty();
    // "page" and "frame" are where a click lands that selects nothing; a link, an image or an
    // editable field is still on the page.
    if (names("page") && !selection && !frame) return true;
    if (names("frame") && !selection && frame) return true;
    if (names("selection") && selection) return true;
    if (names("editable") && target.editable) return true;
    // A link that its patterns refuse does not end the search: an image inside the link can still
    // match below.
    if (names("link") && !target.linkUrl.empty() && anyMatches(item.targetUrlPatterns, target.linkUrl)) return true;
    for (const char* media : {"image", "video", "audio"})
        if (names(media) && target.mediaType == media && !target.srcUrl.empty() &&
            anyMatches(item.targetUrlPatterns, target.srcUrl))
            return true;
    return false;
}

std::vector<ContextMenuSet::Shown> ContextMenuSet::shownBelow(const std::optional<std::string>& parent,
                                                              const MenuTarget& target) const {
    std::vector<Shown> list;
    for (const Item& item : items_) {
        // An item that does not match takes its whole subtree with it, even children that would
        // match by themselves.
        if (item.parent != parent || !matches(item, target)) continue;
        Shown entry{keyOf(item.id), item.type, withSelection(item.title, target.selectionText), item.checked,
                    item.enabled, {}};
        // A disabled item is listed without children, so nothing below it can be reached.
        if (item.type == Type::normal && item.enabled) entry.children = shownBelow(entry.key, target);
        list.push_back(std::move(entry));
    }
    // Each level is tidied by itself, after filtering, because hidden items can leave separators
    // side by side.
    tidySeparators(list);
    return list;
}

std::vector<ContextMenuSet::Shown> ContextMenuSet::shown(const MenuTarget& target) const {
    std::vector<Shown> list = shownBelow(std::nullopt, target);
    // What the extension made beyond the limit it is told of stays out of the button's menu.
    if (target.action) {
        size_t counted = 0;
        auto beyond = std::ranges::find_if(list, [&](const Shown& entry) {
            // Separators do not count: the search stops at the seventh other item, and everything
            // from there on is cut. The count relies on find_if visiting the entries once, in
            // order.
            return entry.type != Type::separator && ++counted > kActionTopLevelLimit;
        });
        list.erase(beyond, list.end());
        // The cut can leave a separator at the end.
        tidySeparators(list);
    }
    return list;
}

std::optional<json> ContextMenuSet::click(const std::string& key, const MenuTarget& target) {
    Item* item = find(key);
    // The menu may have been open while the extension changed its items, so the item is looked up
    // afresh and checked again.
    if (item == nullptr || !item->enabled || item->type == Type::separator) return std::nullopt;
    // Carries the id as the extension gave it, so a number stays a number, not the text of its
    // key.
    json info = {{"menuItemId", item->id}, {"editable", target.editable}};
    // The button's menu with no tab in front has no page.
    if (!target.action || !target.pageUrl.empty()) info["pageUrl"] = target.pageUrl;
    if (item->parent)
        if (const Item* parent = find(*item->parent)) info["parentMenuItemId"] = parent->id;
    // The button's menu was opened on no frame of the tab.
    if (!target.frameUrl.empty()) info["frameUrl"] = target.frameUrl;
    else if (!target.action) info["frameId"] = 0;
    if (!target.linkUrl.empty()) info["linkUrl"] = target.linkUrl;
    if (!target.srcUrl.empty()) info["srcUrl"] = target.srcUrl;
    if (!target.mediaType.empty()) info["mediaType"] = target.mediaType;
    if (!target.selectionText.empty()) info["selectionText"] = target.selectionText;
    if (checkable(item->type)) {
        // Must be read before the state changes below. Clicking a radio item that is already
        // chosen reports true for both wasChecked and checked.
        info["wasChecked"] = item->checked;
        if (item->type == Type::checkbox) {
            item->checked = !item->checked;
        } else {
            choose(static_cast<size_t>(item - items_.data()));
        }
        info["checked"] = item->checked;
    }
    return info;
}

json ContextMenuSet::toJson() const {
    json list = json::array();
    for (const Item& item : items_) {
        json entry = {{"id", item.id},           {"type", typeName(item.type)}, {"title", item.title},
                      {"checked", item.checked}, {"enabled", item.enabled},     {"visible", item.visible},
                      {"contexts", item.contexts}};
        // The stored parent is a key, that is JSON text; parsing it gives back the id, so that
        // parse arrives at the same key when it is read again.
        if (item.parent) entry["parentId"] = json::parse(*item.parent, nullptr, false);
        for (auto [key, patterns] : {std::pair{"documentUrlPatterns", &item.documentUrlPatterns},
                                     std::pair{"targetUrlPatterns", &item.targetUrlPatterns}}) {
            // Left out because a missing list is read back as an empty one, which restricts
            // nothing.
            if (patterns->empty()) continue;
            json texts = json::array();
            for (const MatchPattern& pattern : *patterns) texts.push_back(pattern.string());
            entry[key] = std::move(texts);
        }
        list.push_back(std::move(entry));
    }
    return list;
}

ContextMenuSet ContextMenuSet::fromJson(const json& kept) {
    ContextMenuSet set;
    if (!kept.is_array()) return set;
    for (const json& entry : kept) {
        auto item = parse(entry);
        // Of two entries with the same id the first is kept. An unreadable entry is skipped
        // without giving up the rest.
        if (!item || set.find(keyOf(item->id)) != nullptr) continue;
        item->restored = true;
        set.items_.push_back(std::move(*item));
    }
    // An item whose parent was not read, cannot hold it, or lies below the item itself goes,
    // and with it what is below it.
    auto rooted = [&](const Item& item) {
        // Bounds the walk: a chain without a loop has fewer steps than there are items. For two
        // items that name each other, the third step exceeds two and both are dropped. The
        // mayHoldChildren test also ensures that the next find is not null.
        size_t steps = 0;
        for (const Item* at = &item; at->parent; at = set.find(*at->parent)) {
            if (!set.mayHoldChildren(*at->parent) || ++steps > set.items_.size()) return false;
        }
        return true;
    };
    // Collected apart, so that every item is judged against the full set, whatever the order of
    // parents and children.
    std::vector<Item> readable;
    for (const Item& item : set.items_)
        if (rooted(item)) readable.push_back(item);
    set.items_ = std::move(readable);
    // Runs last, as dropped items can have changed which radio items are neighbours.
    set.settleRadioGroups();
    return set;
}

}  // namespace qv::qx
