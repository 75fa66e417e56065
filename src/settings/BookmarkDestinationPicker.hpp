#pragma once

// The choice of where a bookmark lives, shared by the bookmark editor and the bookmark import:
// "Global (All Workspaces)" first, then one entry per workspace with its icon. GtkDropDown has
// no separators, so the global entry stands first without the divider after it.

#include "model/Records.hpp"

#include <gtkmm/dropdown.h>
#include <gtkmm/stringlist.h>

#include <optional>
#include <vector>

namespace qv {

class BookmarkDestinationPicker : public Gtk::DropDown {
public:
    BookmarkDestinationPicker(std::vector<EnvWorkspace> workspaces, std::optional<Uuid> selected);

    // None for the global entry. A workspace that is not offered selects the global entry.
    std::optional<Uuid> destination() const;
    void select(std::optional<Uuid> workspaceId);
    // Labels the entries again in the interface language.
    void relabel();

private:
    std::vector<EnvWorkspace> workspaces_;
    Glib::RefPtr<Gtk::StringList> labels_;
};

}  // namespace qv
