#pragma once

// What the store tells the part that keeps its data in step elsewhere (the sync engine). It is
// handed in with the store's dependencies; nobody else can replace it afterwards.

#include <memory>
#include <utility>

namespace qv {

class StoreChangeObserver {
public:
    virtual ~StoreChangeObserver() = default;
    // After every save but those the store makes while it applies sync's own changes.
    virtual void localStateSaved() = 0;
    // After a backup replaced the live state and its cookies were imported.
    virtual void backupImported() = 0;
};

// The observer of a store that is made before its listener (the sync engine needs the store to
// be made): passes each event on to the listener attached later, held weakly; before that, and
// once the listener is gone, the events go nowhere.
class StoreChangeRelay final : public StoreChangeObserver {
public:
    void attach(std::weak_ptr<StoreChangeObserver> listener) { listener_ = std::move(listener); }
    void localStateSaved() override {
        if (auto listener = listener_.lock()) listener->localStateSaved();
    }
    void backupImported() override {
        if (auto listener = listener_.lock()) listener->backupImported();
    }

private:
    std::weak_ptr<StoreChangeObserver> listener_;
};

}  // namespace qv
