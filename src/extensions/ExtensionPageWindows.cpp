/*
 * Opens extension pages in top-level windows and owns each window together with its page. A
 * window's close button, the page's own request to close, an unloaded context and `closeAll` all
 * end in `closeWhere`, which takes entries out of `windows_` and destroys them. Closes that start
 * in a window's signal get there through an idle callback, so that a window isn't destroyed while
 * it is still handling its own close.
 */
#include "extensions/ExtensionPageWindows.hpp"

#include "platform/L10n.hpp"

#include <glibmm/main.h>

#include <algorithm>

namespace qv {

ExtensionPageWindows::ExtensionPageWindows(std::shared_ptr<ExtensionPageHost> host,
                                           std::shared_ptr<ExtensionManager> manager)
    : host_(std::move(host)), manager_(manager), alive_(std::make_shared<ExtensionPageWindows*>(this)) {
    // Both ids must match, as the same extension may still be loaded in another environment, where
    // its windows stay.
    connections_.push_back(manager->signalContextUnloaded().connect([this](Uuid extensionId, Uuid environmentId) {
        closeWhere([&](const PageWindow& entry) {
            return entry.page->extensionId() == extensionId && entry.page->environmentId() == environmentId;
        });
    }));
}

ExtensionPageWindows::~ExtensionPageWindows() {
    *alive_ = nullptr;
    for (auto& c : connections_) c.disconnect();
    closeAll();
}

void ExtensionPageWindows::closeAll() {
    closeWhere([](const PageWindow&) { return true; });
}

void ExtensionPageWindows::open(Uuid environmentId, Uuid extensionId, const std::string& address) {
    auto manager = manager_.lock();
    const qx::ContextSpec* context = manager ? manager->context(extensionId, environmentId) : nullptr;
    // The manager is held weakly, so it may be gone by now; that counts as having no context.
    if (!context || !host_ || !host_->webContext()) return;
    auto entry = std::make_unique<PageWindow>();
    entry->window = std::make_unique<Gtk::Window>();
    Gtk::Window* window = entry->window.get();
    ExtensionPageEvents events;
    // `window.close()` in the page takes the same path as the close button, through the close
    // request below.
    events.closeRequested = [window] { window->close(); };
    entry->page = std::make_unique<ExtensionPageView>(host_, environmentId, *context, std::move(events));
    const std::string& name = context->bundle->displayName();
    entry->window->set_title(name.empty() ? tr("Extension") : name);
    entry->window->set_default_size(kWidth, kHeight);
    // Hidden by a close, then dropped here once the close has finished.
    entry->window->set_hide_on_close(true);
    entry->window->set_child(entry->page->widget());
    PageWindow* raw = entry.get();
    std::weak_ptr<ExtensionPageWindows*> weak = alive_;
    auto closeLater = [weak, raw] {
        Glib::signal_idle().connect_once([weak, raw] {
            // `raw` may be gone by the time this runs, for instance after `closeAll`. It is only
            // compared with the entries' addresses, not followed.
            if (auto alive = weak.lock(); alive && *alive) (*alive)->close(raw);
        });
    };
    entry->window->signal_close_request().connect(
        [closeLater] {
            closeLater();
            // False lets the default handler run, which hides the window.
            return false;
        },
        false);
    windows_.push_back(std::move(entry));
    raw->window->present();
    raw->page->load(address);
}

void ExtensionPageWindows::close(PageWindow* window) {
    closeWhere([window](const PageWindow& entry) { return &entry == window; });
}

void ExtensionPageWindows::closeWhere(const std::function<bool(const PageWindow&)>& matches) {
    // Matching entries leave `windows_` before any is destroyed, so code that runs during the
    // destruction finds a list without them.
    std::vector<std::unique_ptr<PageWindow>> closing;
    for (auto it = windows_.begin(); it != windows_.end();) {
        if (matches(**it)) {
            closing.push_back(std::move(*it));
            it = windows_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& entry : closing) {
        // The view leaves its window before the window goes; `page` holds its own reference to it
        // until the last reset.
        entry->window->unset_child();
        entry->window->hide();
        entry->window.reset();
        entry->page.reset();
    }
}

}  // namespace qv
