#pragma once

// The environment editor: a modal sheet over the main window in which the user creates an
// environment or changes one. It keeps its own form state and never writes the model or the
// keyring itself: the presenter's closures do (passwords leave inside the proxy configuration
// handed to onSave, and the store sends them to the keyring).

#include "settings/EnvironmentEditorModel.hpp"  // EnvironmentEditorResult, EnvironmentEditorOptions

#include <gtkmm/window.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv {

class EnvironmentEditorSheet : public Gtk::Window {
public:
    // Shows the editor modal over `parent`. The sheet owns itself and is destroyed after it
    // closes. `onClosed` runs exactly once, however it closes (Save, Cancel, Escape, the window's
    // close button, a confirmed delete or dismiss()), after onSave/onDelete when those closed it.
    static EnvironmentEditorSheet* present(Gtk::Window& parent, EnvironmentEditorOptions options,
                                           std::function<void()> onClosed);

    // Closes the sheet as Cancel does: nothing is saved.
    void dismiss();

    // The widgets a person works with carry names ("name", "proxy-host", "save", "swatch-red"...)
    // so that tests can find them in the window's tree.

    ~EnvironmentEditorSheet() override;

private:
    EnvironmentEditorSheet(Gtk::Window& parent, EnvironmentEditorOptions options,
                           std::function<void()> onClosed);
    void refresh();
    void updateHeight();
    void save();
    void confirmDelete();

    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::function<void()> onClosed_;
};

}  // namespace qv
