/*
 * Opens a native save dialog and returns without waiting; the response handler later turns the
 * answer into a path, or none, and passes it on.
 */
#include "window/SaveFileDialog.hpp"

#include "platform/L10n.hpp"

#include <gtkmm/filechoosernative.h>
#include <gtkmm/dialog.h>
#include <gtkmm/filefilter.h>

#include <memory>

namespace qv {

void askForSaveLocation(Gtk::Window* parent, const std::string& title, const std::string& suggestedName,
                        const std::string& filterName, const std::string& pattern,
                        std::function<void(std::optional<std::filesystem::path>)> done) {
    auto dialog = Gtk::FileChooserNative::create(title, Gtk::FileChooser::Action::SAVE, tr("Save"), tr("Cancel"));
    if (parent) {
        dialog->set_transient_for(*parent);
        dialog->set_modal(true);
    }
    dialog->set_current_name(suggestedName);
    if (!pattern.empty()) {
        auto filter = Gtk::FileFilter::create();
        filter->set_name(filterName);
        filter->add_pattern(pattern);
        dialog->add_filter(filter);
    }
    // The dialog must outlive this call until it answers; the handler holds it and lets go of
    // it when the answer comes, so `done` runs once and nothing is left behind.
    auto keep = std::make_shared<Glib::RefPtr<Gtk::FileChooserNative>>(dialog);
    // The handler can be copied with its slot; through the shared pointer each copy empties and
    // calls the same function.
    auto callback = std::make_shared<std::function<void(std::optional<std::filesystem::path>)>>(std::move(done));
    dialog->signal_response().connect([keep, callback](int response) {
        std::optional<std::filesystem::path> chosen;
        if (response == Gtk::ResponseType::ACCEPT) {
            if (auto file = (*keep)->get_file()) {
                // A file with no local path, such as one on a remote mount, gives an empty string
                // here and is reported as no choice.
                const std::string path = file->get_path();
                if (!path.empty()) chosen = std::filesystem::path(path);
            }
        }
        // The function is moved out first so that it can run last, after the dialog is hidden and
        // its reference dropped; it may then open another dialog itself.
        auto finish = std::move(*callback);
        *callback = nullptr;
        (*keep)->hide();
        keep->reset();
        if (finish) finish(std::move(chosen));
    });
    dialog->show();
}

}  // namespace qv
