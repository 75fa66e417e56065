#include "settings/EnvironmentEditorSheet.hpp"

#include <glibmm/main.h>

namespace qv {

struct EnvironmentEditorSheet::Impl {
    EnvironmentEditorOptions options;
    bool closed = false;
};

EnvironmentEditorSheet* EnvironmentEditorSheet::present(Gtk::Window& parent, EnvironmentEditorOptions options,
                                                        std::function<void()> onClosed) {
    auto* sheet = new EnvironmentEditorSheet(parent, std::move(options), std::move(onClosed));
    sheet->Gtk::Window::present();
    return sheet;
}

EnvironmentEditorSheet::EnvironmentEditorSheet(Gtk::Window& parent, EnvironmentEditorOptions options,
                                               std::function<void()> onClosed)
    : impl_(std::make_unique<Impl>()), onClosed_(std::move(onClosed)) {
    impl_->options = std::move(options);
    set_transient_for(parent);
    set_modal(true);
    set_default_size(480, -1);
    signal_close_request().connect(
        [this] {
            dismiss();
            return true;
        },
        false);
}

void EnvironmentEditorSheet::dismiss() {
    if (impl_->closed) return;
    impl_->closed = true;
    hide();
    auto onClosed = std::move(onClosed_);
    if (onClosed) onClosed();
    Glib::signal_idle().connect_once([this] { delete this; });
}

EnvironmentEditorSheet::~EnvironmentEditorSheet() = default;

}  // namespace qv
