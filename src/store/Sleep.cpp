// Releasing the memory of pages nobody looks at: the auto-sleep pass of idle off-screen
// environments, putting one environment to sleep, and freeing every page but the ones in front.
// Only live web views go; tabs, addresses, history and website data stay as they are.

#include "store/AppStore.hpp"

#include "platform/L10nPlural.hpp"

#include "store/WebViewPoolInterface.hpp"

#include <algorithm>

namespace qv {

namespace {

std::optional<double> idleThresholdSeconds(AutoSleepInterval interval) {
    switch (interval) {
        case AutoSleepInterval::off: return std::nullopt;
        case AutoSleepInterval::min15: return 900.0;
        case AutoSleepInterval::min30: return 1800.0;
        case AutoSleepInterval::min60: return 3600.0;
    }
    return std::nullopt;
}

}  // namespace

std::set<Uuid> AppStore::onScreenEnvironmentIds() const {
    std::set<Uuid> ids;
    for (PaneSlot slot : visibleSlots(layoutMode.get())) {
        if (auto id = environmentIdInPane(slot)) ids.insert(*id);
    }
    return ids;
}

bool AppStore::hasLiveWebViews(const BrowserEnvironment& environment) const {
    return std::any_of(environment.tabs.begin(), environment.tabs.end(),
                       [&](const TabItem& tab) { return pool_->hasLiveWebView(tab.id); });
}

void AppStore::checkAutoSleep() {
    const auto threshold = idleThresholdSeconds(settings.get().autoSleepInterval);
    if (!threshold) return;
    const Date now = clock_->now();
    const std::set<Uuid> onScreen = onScreenEnvironmentIds();

    std::map<Uuid, Date> stamps = environmentLastActiveAt.get();
    std::set<Uuid> sleeping = sleepingEnvironmentIds.get();
    for (const auto& environment : environments.get()) {
        if (onScreen.contains(environment.id)) {
            stamps[environment.id] = now;
            sleeping.erase(environment.id);
            continue;
        }
        if (!hasLiveWebViews(environment)) continue;
        auto stamp = stamps.find(environment.id);
        if (stamp == stamps.end()) {
            // Pages opened in the background of an environment never shown since launch: count
            // its idle time from now, or it would never sleep.
            stamps[environment.id] = now;
            continue;
        }
        if (now.secondsSince(stamp->second) >= *threshold) {
            pool_->unloadEnvironment(environment);
            sleeping.insert(environment.id);
        }
    }
    environmentLastActiveAt.set(std::move(stamps));
    sleepingEnvironmentIds.set(std::move(sleeping));
}

void AppStore::sleepEnvironment(Uuid environmentId) {
    const auto environment = environmentById(environmentId);
    if (!environment) return;
    if (visiblePane(environmentId)) {
        showToast(tr("Cannot sleep an active on-screen environment"));
        return;
    }
    const int freed = pool_->unloadEnvironment(*environment);
    editField(sleepingEnvironmentIds, [&](std::set<Uuid>& sleeping) { sleeping.insert(environmentId); });
    if (freed < 1)
        showToast(trf("\"%@\" is now sleeping", environment->name));
    else
        showToast(trnf("Put \"%@\" to sleep (freed %lld page)", "Put \"%@\" to sleep (freed %lld pages)",
                       static_cast<long long>(freed), environment->name, freed));
}

std::int64_t AppStore::freeBackgroundMemory() {
    const std::set<Uuid> onScreen = onScreenEnvironmentIds();
    std::set<Uuid> keep;
    for (PaneSlot slot : visibleSlots(layoutMode.get())) {
        auto environment = environmentById(environmentIdInPane(slot));
        if (!environment) continue;
        if (const TabItem* tab = environment->activeTab()) keep.insert(tab->id);
    }
    // Off-screen environments go whole, as a sleep would, so that their web processes end too;
    // the panes on screen keep only their active tabs.
    int freed = 0;
    for (const auto& environment : environments.get())
        if (!onScreen.contains(environment.id) && hasLiveWebViews(environment)) freed += pool_->unloadEnvironment(environment);
    freed += pool_->unloadWebViewsExcept(keep);
    editField(sleepingEnvironmentIds, [&](std::set<Uuid>& sleeping) {
        for (const auto& environment : environments.get()) {
            if (!onScreen.contains(environment.id) && !hasLiveWebViews(environment)) sleeping.insert(environment.id);
        }
    });
    if (freed < 1)
        showToast(tr("No background pages to free"));
    else
        showToast(trnf("Freed %lld background web page", "Freed %lld background web pages",
                       static_cast<long long>(freed), freed));
    return freed;
}

}  // namespace qv
