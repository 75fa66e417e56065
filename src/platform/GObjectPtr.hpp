#pragma once

// Owning handles for GLib's reference-counted objects and for the errors its calls report, so
// that every path out of a scope gives them back: no hand-written unref before each return.

#include <glib-object.h>

#include <memory>
#include <string>
#include <utility>

namespace qv {

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object != nullptr) g_object_unref(object);
    }
};

// One reference to a GObject, dropped with the handle.
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes over a reference the caller already owns (what a *_new or *_finish call returns).
template <typename T>
GObjectPtr<T> adoptGObject(T* object) {
    return GObjectPtr<T>(object);
}

// Takes a reference of its own to an object only borrowed (what a getter returns).
template <typename T>
GObjectPtr<T> refGObject(T* object) {
    return GObjectPtr<T>(object != nullptr ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

// The error a GLib call reports through its GError** argument, freed with the handle:
//     GErrorPtr error;
//     if (!g_file_load_contents(file, nullptr, &data, &size, nullptr, error.out())) log(error.message());
class GErrorPtr {
public:
    GErrorPtr() = default;
    // Takes over an error the caller owns.
    explicit GErrorPtr(GError* error) : error_(error) {}
    GErrorPtr(GErrorPtr&& other) noexcept : error_(std::exchange(other.error_, nullptr)) {}
    GErrorPtr& operator=(GErrorPtr&& other) noexcept {
        if (this != &other) reset(std::exchange(other.error_, nullptr));
        return *this;
    }
    GErrorPtr(const GErrorPtr&) = delete;
    GErrorPtr& operator=(const GErrorPtr&) = delete;
    ~GErrorPtr() { reset(); }

    // For the call to fill in; an error held before is freed first.
    GError** out() {
        reset();
        return &error_;
    }
    explicit operator bool() const { return error_ != nullptr; }
    GError* get() const { return error_; }
    const GError* operator->() const { return error_; }
    bool matches(GQuark domain, int code) const { return g_error_matches(error_, domain, code); }
    // The error's message; empty without an error.
    std::string message() const { return error_ != nullptr && error_->message != nullptr ? error_->message : ""; }

    void reset(GError* error = nullptr) {
        if (error_ != nullptr) g_error_free(error_);
        error_ = error;
    }

private:
    GError* error_ = nullptr;
};

}  // namespace qv
