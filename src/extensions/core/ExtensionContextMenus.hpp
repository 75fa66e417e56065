#pragma once

// The items one extension added to the page's context menu in one environment
// (chrome.contextMenus, also named chrome.menus): their tree, which of them a right click shows
// where it happened, what a click on one tells the extension, and the text they are kept as
// between runs, so that they show before the extension's background has run again.

#include "extensions/core/MatchPattern.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace qv::qx {

// Where a right click happened, as the page and the engine tell it: in a page, or on the
// extension's own toolbar button (`action`, with the address of the tab in front as `pageUrl`).
struct MenuTarget {
    std::string pageUrl;
    std::string frameUrl;  // empty in the top frame
    std::string linkUrl;
    std::string srcUrl;
    std::string mediaType;  // "image", "video", "audio" or empty
    std::string selectionText;
    bool editable = false;
    bool action = false;
};

class ContextMenuSet {
public:
    enum class Type { normal, checkbox, radio, separator };

    struct Item {
        nlohmann::json id;  // a text or a whole number, handed back as it came
        std::optional<std::string> parent;  // the key of the parent
        Type type = Type::normal;
        std::string title;
        bool checked = false;
        bool enabled = true;
        bool visible = true;
        std::vector<std::string> contexts;  // as written; ["page"] when none were given
        std::vector<MatchPattern> documentUrlPatterns;
        std::vector<MatchPattern> targetUrlPatterns;
        // Read from what an earlier run kept and not made again in this one: the extension
        // making it again (as it does when it starts) replaces it rather than failing.
        bool restored = false;
    };

    // One item as a right click shows it: its title with "%s" replaced, and the items below it
    // that show too (none for an item without children or whose children all stay hidden).
    struct Shown {
        std::string key;
        Type type = Type::normal;
        std::string title;
        bool checked = false;
        bool enabled = true;
        std::vector<Shown> children;
    };

    // A title as a menu's label: menus take "_" as the mark of a mnemonic; an extension's
    // title means its own text.
    static std::string menuLabel(const std::string& title);

    // The key an id is known by: 1 and "1" are two ids.
    static std::string keyOf(const nlohmann::json& id) { return id.dump(); }

    // contextMenus.create with its properties (holding the id); the error is what the caller is told.
    std::expected<void, std::string> create(const nlohmann::json& properties);
    std::expected<void, std::string> update(const nlohmann::json& id, const nlohmann::json& properties);
    // Removes the item with the items below it.
    std::expected<void, std::string> remove(const nlohmann::json& id);
    void removeAll() { items_.clear(); }

    const std::vector<Item>& items() const { return items_; }
    bool empty() const { return items_.empty(); }

    // How many of its top-level items the menu of the extension's toolbar button shows at most.
    static constexpr size_t kActionTopLevelLimit = 6;

    // The top-level items a right click at `target` shows, in the order they were made.
    std::vector<Shown> shown(const MenuTarget& target) const;

    // A click on the item of `key` at `target`: a checkbox turns over, a radio item is chosen
    // in its group; gives contextMenus.onClicked's info, or none when the item is gone or off.
    std::optional<nlohmann::json> click(const std::string& key, const MenuTarget& target);

    nlohmann::json toJson() const;
    // What toJson wrote, every item marked as restored; entries it cannot read are left out.
    static ContextMenuSet fromJson(const nlohmann::json& kept);

private:
    // An item as `properties` describe it, its parent not looked for.
    static std::expected<Item, std::string> parse(const nlohmann::json& properties);
    bool mayHoldChildren(const std::string& key) const;
    Item* find(const std::string& key);
    const Item* find(const std::string& key) const;
    bool matches(const Item& item, const MenuTarget& target) const;
    std::vector<Shown> shownBelow(const std::optional<std::string>& parent, const MenuTarget& target) const;
    // Each run of radio items among the same parent's children has exactly one chosen.
    void settleRadioGroups();
    // Chooses the radio item at `index`, letting go of the one chosen before in its group.
    void choose(size_t index);
    // The radio group of the item at `index`: the neighbouring radio items of the same parent.
    std::vector<size_t> radioGroup(size_t index) const;
    static std::expected<void, std::string> apply(Item& item, const nlohmann::json& properties, bool creating);

    std::vector<Item> items_;  // in the order they were made
};

}  // namespace qv::qx
