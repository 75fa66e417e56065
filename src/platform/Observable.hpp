#pragma once

#include <sigc++/signal.h>

#include <utility>

namespace qv {

// A value that tells its listeners when it changes. Setting an equal value is silent, so a
// listener that writes back the value it was told about cannot start a loop. Not copyable: the
// listeners belong to this one value.
template <class T>
class Observable {
public:
    Observable() = default;
    explicit Observable(T value) : value_(std::move(value)) {}
    Observable(const Observable&) = delete;
    Observable& operator=(const Observable&) = delete;

    const T& get() const { return value_; }
    operator const T&() const { return value_; }

    // Stores `value` and notifies when it differs from the current one; says whether it did.
    bool set(T value) {
        if (value_ == value) return false;
        value_ = std::move(value);
        changed_.emit();
        return true;
    }

    sigc::signal<void()>& signalChanged() { return changed_; }

private:
    T value_{};
    sigc::signal<void()> changed_;
};

// Writes `field` through `edit`, which changes a copy of its value in place; observers hear of
// it once, and only when the value changed. Returns whether it did.
template <class T, class Edit>
bool editField(Observable<T>& field, Edit&& edit) {
    T value = field.get();
    std::forward<Edit>(edit)(value);
    return field.set(std::move(value));
}

}  // namespace qv
