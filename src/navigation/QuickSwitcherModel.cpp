/*
 * Builds the quick switcher's rows from the store's current records and moves the highlight
 * through them. The query is normalized once and wrapped in a Needle; each section then tests its
 * records' texts against it, or skips the test for an empty query, and appends its rows. A row
 * holds finished display text and an action with its own copies of what it needs and a weak
 * pointer to the store, so it can be called after the records have changed. Commands come from a
 * fixed table of plain functions on the store. The selection knows nothing of the rows and is told
 * their number on each call.
 */
#include "navigation/QuickSwitcherModel.hpp"

#include "platform/L10n.hpp"
#include "platform/L10nPlural.hpp"
#include "platform/Text.hpp"
#include "store/AppStore.hpp"
#include "store/OperationSupport.hpp"
#include "widgets/Accelerators.hpp"
#include "widgets/PageOverlayModel.hpp"

#include <algorithm>
#include <functional>

namespace qv {

namespace {

constexpr std::size_t kBookmarksListedWithoutQuery = 6;
constexpr std::string_view kSeparator = " \u00B7 ";

// One row of the fixed command table. The hint is a shortcut from the accelerator table or a
// phrase to translate; the keywords mix English and Chinese words and stay as they are.
struct CommandRow {
    const char* id;
    const char* title;
    std::string_view shortcutOf;  // the command whose first key is the hint, or empty
    // Must be set when shortcutOf is empty, because the subtitle is then the translation of this
    // text.
    const char* phrase;           // the hint when there is no shortcut
    // Compared with the case-folded query just as written here, so a capital letter in this text
    // would never match.
    const char* keywords;
    const char* icon;
    // A plain function pointer, so the table's lambdas must not capture anything; whatever they
    // need is read from the store when they run.
    void (*run)(AppStore&);
};

// The commands on the focused environment do nothing without one.
template <void (AppStore::*operation)(Uuid)>
void onFocusedEnvironment(AppStore& store) {
    // The operation is a template argument, which makes each instance a plain function that fits
    // CommandRow::run. The focused environment is looked up when the command runs, not when the
    // list is built.
    if (auto environment = store.focusedEnvironment()) (store.*operation)(environment->id);
}

// Built on the first call and kept from then on. It holds the untranslated texts; they are
// translated on each build of the list, so a change of language needs no new table.
const std::vector<CommandRow>& commandTable() {
    static const std::vector<CommandRow> table = {
        {"act-single", "Switch to Single Pane", command::layoutSingle, nullptr, "single pane 单屏 布局", "rectangle",
         [](AppStore& s) { s.setLayoutMode(SplitLayoutMode::single); }},
        {"act-split2", "Switch to Side-by-Side Split", command::layoutSideBySide, nullptr, "split 2 双屏 布局",
         "rectangle.split.2x1", [](AppStore& s) { s.setLayoutMode(SplitLayoutMode::splitHorizontal); }},
        {"act-split4", "Switch to 2×2 Grid Split", command::layoutGrid, nullptr, "grid 4 四分屏 四屏 布局",
         "rectangle.split.2x2", [](AppStore& s) { s.setLayoutMode(SplitLayoutMode::splitGrid2x2); }},
        {"act-new-env", "New Isolated Environment…", command::newEnvironment, nullptr, "new create env 新建 环境", "plus",
         [](AppStore& s) { s.presentNewEnvironmentSheet(); }},
        {"act-new-ws", "New Workspace…", command::newWorkspace, nullptr, "new workspace group 新建 工作区",
         "folder.badge.plus", [](AppStore& s) { s.showNewWorkspaceSheet.set(true); }},
        {"act-reload-all", "Reload All Visible Panes", command::reloadVisiblePanes, nullptr,
         "reload refresh all split 刷新 全部 分屏", "arrow.clockwise.circle", [](AppStore& s) { s.reloadVisiblePanes(); }},
        {"act-copy-url", "Copy Current URL", command::copyURL, nullptr, "copy url link 复制 链接 网址", "doc.on.doc",
         [](AppStore& s) { s.copyCurrentURL(); }},
        {"act-reopen-tab", "Reopen Closed Tab", command::reopenClosedTab, nullptr,
         "reopen undo close tab 恢复 撤销 关闭 标签", "arrow.uturn.backward.circle",
         onFocusedEnvironment<&AppStore::reopenClosedTab>},
        // The capture reports through the toasts; the switcher closes without waiting for it.
        {"act-shot", "Copy Current Pane Screenshot", command::copyPaneScreenshot, nullptr,
         "screenshot capture snap 截图 截屏", "camera", [](AppStore& s) { s.takeScreenshot(false, false).detach(); }},
        {"act-shot-split", "Copy Split Comparison Screenshot", command::copyComparisonScreenshot, nullptr,
         "screenshot split comparison 分屏 对比 截图", "camera.on.rectangle",
         [](AppStore& s) { s.takeScreenshot(true, false).detach(); }},
        {"act-mute", "Mute / Unmute Current Environment", command::toggleMute, nullptr, "mute unmute audio sound 静音 声音",
         "speaker.slash", onFocusedEnvironment<&AppStore::toggleEnvironmentMute>},
        {"act-dup", "Duplicate Current Environment", {}, "Clone config with fresh cookies",
         "duplicate clone copy 克隆 复制 环境", "plus.square.on.square",
         onFocusedEnvironment<&AppStore::duplicateEnvironment>},
        {"act-cookies", "Inspect Current Environment Cookies…", {}, "View cookies & copy Cookie header",
         "cookie header inspect 查看 复制", "doc.text.magnifyingglass",
         [](AppStore& s) {
             if (auto environment = s.focusedEnvironment()) s.inspectingCookiesEnvironment.set(std::move(environment));
         }},
        {"act-device", "Toggle Mobile / Desktop Mode", command::toggleDeviceMode, nullptr, "mobile desktop responsive 手机 电脑",
         "iphone", onFocusedEnvironment<&AppStore::toggleDeviceMode>},
        {"act-mem", "Free Background Memory", {}, "Release inactive background pages", "memory free 释放 内存", "memorychip",
         [](AppStore& s) { s.freeBackgroundMemory(); }},
    };
    return table;
}

// An action that runs on the store while it lives.
std::function<void()> onStore(const std::shared_ptr<AppStore>& store, std::function<void(AppStore&)> run) {
    // A row that is still held does not keep the store alive. While the action runs, the locked
    // pointer does, so the store cannot go away halfway through.
    return [weak = std::weak_ptr<AppStore>(store), run = std::move(run)] {
        if (auto live = weak.lock()) run(*live);
    };
}

// Empty parts leave no stray separator: "Work", "" and "Note" give "Work · Note". If all parts are
// empty the result is empty too, and the row has no second line.
std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts) {
        if (part.empty()) continue;
        if (!out.empty()) out += kSeparator;
        out += part;
    }
    return out;
}

// The normalized query, looked for in the texts of the records. Each text is case-folded as the
// query was; most are plain ASCII, folded here without the general Unicode rules, which give the
// same result for them.
class Needle {
public:
    // The searcher keeps iterators into q_, so q_ has to be declared before it. For the same
    // reason a Needle must stay where it was built: the searcher of a copy would still read the
    // first object's string.
    explicit Needle(std::string q) : q_(std::move(q)), searcher_(q_.begin(), q_.end()) {}

    // Whether the fields, joined by spaces (so a query may run across two of them), and then
    // `keywords` (lower-case already) contain the query.
    bool foundIn(std::initializer_list<std::string_view> fields, std::string_view keywords = {}) {
        // The buffer is a member so that its capacity is reused from row to row.
        joined_.clear();
        bool ascii = true;
        for (std::size_t i = 0; const auto field : fields) {
            if (i++ > 0) joined_ += ' ';
            joined_ += field;
        }
        // One byte outside ASCII sends the whole text through the Unicode folding. The cast
        // matters where char is signed, as such bytes would be negative there and pass for ASCII.
        for (char c : joined_) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        if (ascii) {
            for (char& c : joined_) {
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            }
        } else {
            joined_ = store::foldedText(joined_);
        }
        // Added after the folding, since keywords are lower-case already. Without fields there is
        // nothing to set them apart from, so no space goes in front.
        if (!keywords.empty()) {
            if (fields.size() != 0) joined_ += ' ';
            joined_ += keywords;
        }
        // Callers test for an empty query themselves: an empty pattern is found at the beginning,
        // which in an empty text is also the end and would count as not found.
        return std::search(joined_.begin(), joined_.end(), searcher_) != joined_.end();
    }

private:
    std::string q_;
    std::boyer_moore_horspool_searcher<std::string::const_iterator> searcher_;
    std::string joined_;
};

// The texts looked up once per build rather than once per row.
struct Labels {
    std::string environment = tr("Environment"), tab = tr("Tab"), workspace = tr("Workspace"),
                bookmark = tr("Bookmark"), command = tr("Command"), proxy = tr("Proxy"), active = tr("Active"),
                global = tr("Global");
};

}  // namespace

// " Shop DE " becomes "shop de"; blanks inside stay. A query of nothing but blanks becomes empty
// and is treated as no query.
std::string normalizedQuickQuery(std::string_view query) { return store::foldedText(trimmed(query, WhiteSpace::unicode)); }

std::vector<QuickItem> quickSwitcherItems(const std::shared_ptr<AppStore>& store, std::string_view query) {
    const std::string q = normalizedQuickQuery(query);
    Needle needle(q);
    const Labels labels;
    // These refer to the store's own lists and serve just for the build; the rows copy what they
    // keep.
    const auto& environments = store->environments.get();
    const auto& workspaces = store->workspaces.get();
    std::vector<QuickItem> items;

    // No workspace and an unknown identifier both give an empty name. joined() then leaves it out,
    // and a bookmark's scope falls back to the global label.
    auto workspaceName = [&workspaces](const std::optional<Uuid>& id) -> std::string {
        if (!id) return {};
        for (const auto& workspace : workspaces) {
            if (workspace.id == *id) return workspace.name;
        }
        return {};
    };

    for (const auto& environment : environments) {
        const std::string space = workspaceName(environment.workspaceId);
        const auto& proxy = environment.proxyConfig;
        const std::string summary = proxy ? proxy->summary() : std::string();
        // The query is compared with the names as stored; escaping comes afterwards and is for
        // display. The proxy summary is searched whenever there is a proxy, but shown only when
        // the proxy is usable.
        if (!q.empty() && !needle.foundIn({environment.name, environment.note, space, summary})) continue;
        const bool usable = proxy && proxy->isUsable();
        items.push_back({.id = "env-" + environment.id.toString(),
                         .category = labels.environment,
                         .title = escapedHiddenCharacters(environment.name),
                         .subtitle = escapedHiddenCharacters(joined({space, environment.note, usable ? summary : ""})),
                         .icon = environment.deviceMode == DeviceMode::mobile ? "iphone" : "person.crop.circle.fill",
                         .tint = {QuickItemTint::Kind::environment, environment.color},
                         .badge = usable ? std::optional(labels.proxy) : std::nullopt,
                         .action = onStore(store, [id = environment.id](AppStore& s) { s.showEnvironment(id); })});
    }

    if (!q.empty()) {
        for (const auto& environment : environments) {
            for (const auto& tab : environment.tabs) {
                // The environment's name is among the fields, so a query for "shop" lists the
                // environment Shop and also each of its tabs that has an address.
                if (tab.urlString.empty() || !needle.foundIn({tab.title, tab.urlString, environment.name})) continue;
                items.push_back({.id = "tab-" + tab.id.toString(),
                                 .category = labels.tab,
                                 .title = escapedHiddenCharacters(tab.title),
                                 .subtitle = escapedHiddenCharacters(environment.name + std::string(kSeparator) + tab.urlString),
                                 .icon = "globe",
                                 .tint = {QuickItemTint::Kind::environment, environment.color},
                                 .badge = labels.tab,
                                 .action = onStore(store, [environmentId = environment.id, tabId = tab.id](AppStore& s) {
                                     // The environment is shown first and the tab then selected in
                                     // it. Both are captured by identifier, as the loop's
                                     // references do not outlast the build.
                                     s.showEnvironment(environmentId);
                                     s.selectTab({.environmentId = environmentId, .tabId = tabId});
                                 })});
            }
        }
    }

    // Here the search runs the other way round: the query is looked for in the words. "work" is
    // part of them and lists every workspace, while "workspaces" is not and is left to the names.
    const bool workspaceKeyword = !q.empty() && std::string_view("workspace 工作区").find(q) != std::string_view::npos;
    for (const auto& workspace : workspaces) {
        if (!q.empty() && !workspaceKeyword && !needle.foundIn({workspace.name})) continue;
        items.push_back({.id = "ws-" + workspace.id.toString(),
                         .category = labels.workspace,
                         .title = trf("Switch to Workspace: %@", escapedHiddenCharacters(workspace.name)),
                         .subtitle = [&] {
                             const auto n = static_cast<long long>(store->environmentsInWorkspace(workspace.id).size());
                             return trnf("%lld environment", "%lld environments", n, n);
                         }(),
                         .icon = systemImage(workspace.icon),
                         .tint = {QuickItemTint::Kind::secondary},
                         .badge = store->activeWorkspaceId.get() == workspace.id ? std::optional(labels.active) : std::nullopt,
                         .action = onStore(store, [id = workspace.id](AppStore& s) { s.switchWorkspace(id); })});
    }

    // The query must again be a part of the words: "all env" shows this row, "show all" does not.
    // The translated title is not searched.
    if (q.empty() || std::string_view("all environments 全部环境").find(q) != std::string_view::npos) {
        items.push_back({.id = "ws-all",
                         .category = labels.workspace,
                         .title = tr("View All Environments"),
                         .subtitle = trnf("%lld isolated environment", "%lld isolated environments",
                                          static_cast<long long>(environments.size()), environments.size()),
                         .icon = "square.grid.2x2",
                         .tint = {QuickItemTint::Kind::secondary},
                         .badge = store->isShowingAllEnvironments() ? std::optional(labels.active) : std::nullopt,
                         .action = onStore(store, [](AppStore& s) { s.switchWorkspace(std::nullopt); })});
    }

    const auto& bookmarks = store->bookmarks.get();
    // Without a query, six bookmarks are all listed and seven are not listed at all, rather than
    // cut to the first six. With a query there is no limit.
    if (!q.empty() || bookmarks.size() <= kBookmarksListedWithoutQuery) {
        for (const auto& bookmark : bookmarks) {
            // The keywords follow the title and address of every bookmark, so typing "book" lists
            // them all.
            if (!q.empty() && !needle.foundIn({bookmark.title, bookmark.urlString}, "bookmark 书签")) continue;
            const std::string scope = workspaceName(bookmark.workspaceId);
            // The action holds a copy of the whole bookmark, unlike the rows above, which capture
            // identifiers.
            items.push_back({.id = "bm-" + bookmark.id.toString(),
                             .category = labels.bookmark,
                             .title = escapedHiddenCharacters(bookmark.title),
                             .subtitle = "[" + escapedHiddenCharacters(scope.empty() ? labels.global : scope) + "] " +
                                         escapedHiddenCharacters(bookmark.urlString),
                             .icon = "star.fill",
                             .tint = {QuickItemTint::Kind::orange},
                             .badge = labels.bookmark,
                             .action = onStore(store, [bookmark](AppStore& s) { s.openBookmark(bookmark); })});
        }
    }

    for (const auto& row : commandTable()) {
        const std::string title = tr(row.title);
        // Title and keywords are searched apart, so a query cannot run from one into the other.
        // For the row that reloads all panes, with its English title, "all visible" matches the
        // title and "reload refresh" the keywords, but "panes reload" matches neither.
        if (!q.empty() && !needle.foundIn({title}) && !needle.foundIn({}, row.keywords)) continue;
        items.push_back({.id = row.id,
                         .category = labels.command,
                         .title = title,
                         .subtitle = row.shortcutOf.empty() ? tr(row.phrase) : shortcutLabel(row.shortcutOf),
                         .icon = row.icon,
                         .tint = {QuickItemTint::Kind::accent},
                         .badge = std::nullopt,
                         .action = onStore(store, row.run)});
    }
    return items;
}

bool QuickSelection::moveUp(int count) {
    if (count <= 0) return false;
    // In C++ the remainder takes the sign of the dividend, so count is added before the second
    // remainder: from row 0 of 5, -1 stays -1, becomes 4 and selects the last row. An index left
    // over from a longer list comes back into range as well: 7 with 3 rows gives 0.
    index_ = ((index_ - 1) % count + count) % count;
    return true;
}

bool QuickSelection::moveDown(int count) {
    if (count <= 0) return false;
    // From row 4 of 5 this gives 0, the first row. A leftover index of 7 with 3 rows gives 2.
    index_ = ((index_ + 1) % count + count) % count;
    return true;
}

std::optional<int> QuickSelection::runnable(int count) const {
    // For an empty list the second test holds for any index from 0 up, so there is no row to run.
    if (index_ < 0 || index_ >= count) return std::nullopt;
    return index_;
}

}  // namespace qv
