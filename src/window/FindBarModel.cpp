/*
 * Holds the find state and sends searches to the finder, noting in searched_ the tab last searched
 * so that its highlights can be cleared once another tab is active. A search result arrives later
 * through a callback that writes findMatchFound, which observers watch.
 */
#include "window/FindBarModel.hpp"

#include <utility>

namespace qv {

FindBarModel::FindBarModel(std::shared_ptr<PageFinder> finder, std::function<std::optional<Uuid>()> activeTab)
    : finder_(std::move(finder)), activeTab_(std::move(activeTab)) {}

FindBarModel::~FindBarModel() { *alive_ = false; }

void FindBarModel::setQuery(std::string query) {
    if (!findQuery.set(std::move(query))) return;
    if (!findQuery.get().empty()) return performFind(false);
    findMatchFound.set(std::nullopt);
    if (const auto tab = activeTab_()) finder_->clearSelection(*tab);
}

void FindBarModel::performFind(bool backwards) {
    const auto tab = activeTab_();
    if (!tab) return;
    // Moving to another tab would otherwise leave the old page highlighted, since searched_
    // remembers just one tab.
    if (searched_ && searched_ != tab) finder_->clearSelection(*searched_);
    searched_ = tab;
    std::weak_ptr<bool> alive = alive_;
    // Neither cancelled nor queued: each search writes its own answer when it completes.
    finder_->find(*tab, findQuery.get(), backwards, findCaseSensitive.get(), [this, alive](bool found) {
        if (auto a = alive.lock(); a && *a) findMatchFound.set(found);
    });
}

void FindBarModel::toggleCaseSensitive() {
    findCaseSensitive.set(!findCaseSensitive.get());
    if (!findQuery.get().empty()) performFind(false);
}

void FindBarModel::close() {
    showFindBar.set(false);
    findMatchFound.set(std::nullopt);
    if (const auto tab = activeTab_()) finder_->clearSelection(*tab);
    // The active tab may have changed since the last search; then two pages need clearing, and the
    // first call reached only the active one.
    if (searched_ && searched_ != activeTab_()) finder_->clearSelection(*searched_);
    searched_.reset();
}

void FindBarModel::pageChanged() {
    if (!searched_ || searched_ == activeTab_()) return;
    // Emptying searched_ in the same step makes a repeated signal return at the check above
    // instead of clearing again.
    finder_->clearSelection(*std::exchange(searched_, std::nullopt));
    findMatchFound.set(std::nullopt);
}

}  // namespace qv
