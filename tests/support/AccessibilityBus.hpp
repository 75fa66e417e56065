#pragma once

// Reaching a running program through the accessibility bus (AT-SPI), the way a screen reader
// or a test robot does. Only for tests that link atspi-2 and start the program in a process of
// its own: a process cannot answer its own blocking calls on the bus.

#include <atspi/atspi.h>
#include <glib-object.h>

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qv::test {

namespace accessibility_bus {

using namespace std::chrono_literals;

inline bool waitFor(const std::function<bool()>& done, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return done();
}

// An owned reference to an accessible object.
class Accessible {
public:
    Accessible() = default;
    explicit Accessible(AtspiAccessible* adopted) : object_(adopted) {}
    Accessible(const Accessible& other)
        : object_(other.object_ ? static_cast<AtspiAccessible*>(g_object_ref(other.object_)) : nullptr) {}
    Accessible& operator=(Accessible other) {
        std::swap(object_, other.object_);
        return *this;
    }
    ~Accessible() {
        if (object_) g_object_unref(object_);
    }
    AtspiAccessible* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    AtspiAccessible* object_ = nullptr;
};

inline std::string nameOf(AtspiAccessible* node) {
    GError* error = nullptr;
    gchar* name = atspi_accessible_get_name(node, &error);
    g_clear_error(&error);
    std::string result = name ? name : "";
    g_free(name);
    return result;
}

inline std::string roleNameOf(AtspiAccessible* node) {
    gchar* role = atspi_accessible_get_role_name(node, nullptr);
    std::string result = role ? role : "";
    g_free(role);
    return result;
}

inline bool hasState(AtspiAccessible* node, AtspiStateType state) {
    AtspiStateSet* states = atspi_accessible_get_state_set(node);
    const bool has = states && atspi_state_set_contains(states, state);
    if (states) g_object_unref(states);
    return has;
}

inline std::vector<Accessible> childrenOf(AtspiAccessible* node) {
    std::vector<Accessible> children;
    const int count = atspi_accessible_get_child_count(node, nullptr);
    for (int i = 0; i < count; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
        if (child) children.emplace_back(child);
    }
    return children;
}

// The program's application object on the bus, found by its process.
inline Accessible programOf(pid_t pid) {
    Accessible desktop(atspi_get_desktop(0));
    for (auto& app : childrenOf(desktop.get())) {
        if (static_cast<pid_t>(atspi_accessible_get_process_id(app.get(), nullptr)) == pid) return app;
    }
    return {};
}

// The first accessible under `root` (depth first) that `match` accepts. GTK lists what is shown
// and what would show when its stack page or tab is chosen, but nothing hidden.
inline Accessible findAccessible(AtspiAccessible* root, const std::function<bool(AtspiAccessible*)>& match,
                                 int depth = 0) {
    if (!root || depth > 60) return {};
    if (match(root)) return Accessible(static_cast<AtspiAccessible*>(g_object_ref(root)));
    for (auto& child : childrenOf(root)) {
        if (Accessible found = findAccessible(child.get(), match, depth + 1)) return found;
    }
    return {};
}

// The first accessible with this role whose name starts with `name` ("Import " for a button
// whose count changes).
inline Accessible findAccessible(AtspiAccessible* root, AtspiRole role, const std::string& name) {
    return findAccessible(root, [&](AtspiAccessible* node) {
        return atspi_accessible_get_role(node, nullptr) == role && nameOf(node).starts_with(name);
    });
}

// The index of the object's "click" action, or -1. GTK also lists the actions a widget's menu
// offers (a menu button's "envmenu.item3"), which choose an item instead of opening the menu.
inline int clickActionOf(AtspiAccessible* node) {
    AtspiAction* action = atspi_accessible_get_action_iface(node);
    if (!action) return -1;
    int found = -1;
    const int count = atspi_action_get_n_actions(action, nullptr);
    for (int i = 0; i < count && found < 0; ++i) {
        gchar* name = atspi_action_get_action_name(action, i, nullptr);
        if (name && std::string_view(name) == "click") found = i;
        g_free(name);
    }
    g_object_unref(action);
    return found;
}

// Clicks the control the way a screen reader's "activate" does.
inline bool click(AtspiAccessible* node) {
    const int index = node ? clickActionOf(node) : -1;
    if (index < 0) return false;
    AtspiAction* action = atspi_accessible_get_action_iface(node);
    const bool clicked = atspi_action_do_action(action, index, nullptr);
    g_object_unref(action);
    return clicked;
}

// The index of the action that toggles a check box or switch, or -1: a switch offers "toggle",
// a toggle button "click"; a check box of GTK offers nothing unless it is given one.
inline int toggleActionOf(AtspiAccessible* node) {
    AtspiAction* action = node ? atspi_accessible_get_action_iface(node) : nullptr;
    if (!action) return -1;
    int found = -1;
    const int count = atspi_action_get_n_actions(action, nullptr);
    for (int i = 0; i < count && found < 0; ++i) {
        gchar* name = atspi_action_get_action_name(action, i, nullptr);
        const std::string_view said = name ? name : "";
        if (said == "toggle" || said == "click" || said.ends_with(".toggle")) found = i;
        g_free(name);
    }
    g_object_unref(action);
    return found;
}

// Toggles a check box or switch the way a screen reader does.
inline bool toggle(AtspiAccessible* node) {
    const int index = toggleActionOf(node);
    if (index < 0) return false;
    AtspiAction* action = atspi_accessible_get_action_iface(node);
    const bool toggled = atspi_action_do_action(action, index, nullptr);
    g_object_unref(action);
    return toggled;
}

// The text an object holds (a field's contents, a label's text).
inline std::string textOf(AtspiAccessible* node) {
    AtspiText* text = atspi_accessible_get_text_iface(node);
    if (!text) return {};
    const int count = atspi_text_get_character_count(text, nullptr);
    gchar* contents = atspi_text_get_text(text, 0, count, nullptr);
    std::string result = contents ? contents : "";
    g_free(contents);
    g_object_unref(text);
    return result;
}

// Clicks the program's control with this role whose name starts with `name`, once it shows one.
inline bool press(pid_t pid, AtspiRole role, const std::string& name, std::chrono::seconds timeout = 20s) {
    return waitFor([&] {
        Accessible app = programOf(pid);
        if (!app) return false;
        Accessible control = findAccessible(app.get(), [&](AtspiAccessible* node) {
            return atspi_accessible_get_role(node, nullptr) == role && nameOf(node).starts_with(name) &&
                   clickActionOf(node) >= 0;
        });
        return control && click(control.get());
    }, timeout);
}

inline std::string descriptionOf(AtspiAccessible* node) {
    gchar* text = atspi_accessible_get_description(node, nullptr);
    std::string result = text ? text : "";
    g_free(text);
    return result;
}

// The texts of the labels inside `node`, to tell one nameless control from another.
inline std::string textsUnder(AtspiAccessible* node, int depth = 0) {
    std::string texts;
    if (depth > 6) return texts;
    for (auto& child : childrenOf(node)) {
        if (atspi_accessible_get_role(child.get(), nullptr) == ATSPI_ROLE_LABEL) {
            const std::string text = nameOf(child.get());
            if (!text.empty() && !text.starts_with("gtkmm__")) texts += "\"" + text + "\" ";
        }
        texts += textsUnder(child.get(), depth + 1);
    }
    return texts;
}

// A name GTK made up from the widget's type because the widget has none ("gtkmm__GtkButton",
// "GtkImage").
inline bool isTypeName(std::string_view name) {
    static const std::regex typeName(R"((gtkmm__\w+|(Gtk|Gdk|WebKit)[A-Z]\w*))");
    return std::regex_match(name.begin(), name.end(), typeName);
}

// Roles a person operates; each must say what it is for.
inline bool isControlRole(AtspiRole role) {
    switch (role) {
        case ATSPI_ROLE_PUSH_BUTTON:
        case ATSPI_ROLE_TOGGLE_BUTTON:
        case ATSPI_ROLE_CHECK_BOX:
        case ATSPI_ROLE_RADIO_BUTTON:
        case ATSPI_ROLE_ENTRY:
        case ATSPI_ROLE_PASSWORD_TEXT:
        case ATSPI_ROLE_SPIN_BUTTON:
        case ATSPI_ROLE_COMBO_BOX:
        case ATSPI_ROLE_SLIDER:
            return true;
        default:
            return false;
    }
}

// Whether a button says its text twice ("Delete Delete"): GTK names a button by its label and
// again by the mnemonic label that points at it.
inline bool saysItsTextTwice(std::string_view name) {
    const std::size_t half = name.size() / 2;
    return name.size() % 2 == 1 && name[half] == ' ' && name.substr(0, half) == name.substr(half + 1);
}

// What a screen reader would say wrong about one object, or nothing.
inline std::string faultOf(AtspiAccessible* node, AtspiRole role, const std::string& name) {
    const bool blank = name.find_first_not_of(" \t\n") == std::string::npos;
    const bool typeName = isTypeName(name);
    const bool editable = role == ATSPI_ROLE_TEXT && hasState(node, ATSPI_STATE_EDITABLE);
    if ((isControlRole(role) || editable) && (blank || typeName)) return "a control without a name";
    if (typeName && hasState(node, ATSPI_STATE_FOCUSABLE)) return "takes the focus and is called by its type";
    // A picture says what it shows, or is left out when the text beside it says it.
    if ((role == ATSPI_ROLE_IMAGE || role == ATSPI_ROLE_ICON) && (blank || typeName))
        return "an image without a name: name it or leave it out";
    if (role == ATSPI_ROLE_LABEL && typeName) return "a label read as its type";
    // GTK's own inner parts (a scroll bar's range, a stack's page) are GTK's; what we build is ours.
    if (name.starts_with("gtkmm__")) return "a widget of ours read as its type";
    if (role == ATSPI_ROLE_DIALOG && (blank || typeName)) return "a dialog without a name";
    if ((role == ATSPI_ROLE_PUSH_BUTTON || role == ATSPI_ROLE_TOGGLE_BUTTON) && saysItsTextTwice(name))
        return "says its text twice";
    if ((role == ATSPI_ROLE_CHECK_BOX || role == ATSPI_ROLE_RADIO_BUTTON) && toggleActionOf(node) < 0)
        return "cannot be toggled by a screen reader";
    return {};
}

// Every object under `root` that a screen reader would announce wrongly: a control whose name
// is blank or a type name, a text field that can be typed in without one, anything else that
// takes the focus and is called by its type, an image neither named nor left out, a label or
// other widget of ours read as its type, a dialog without a name, a button that says its text
// twice, a check box that cannot be toggled. Each is listed with its role, its name, the fault
// and the named objects above it. Web content is the page's own and is not walked.
inline void collectNameless(AtspiAccessible* node, const std::string& path, std::vector<std::string>& found,
                            bool parentIsPicker = false, int depth = 0) {
    if (!node || depth > 80) return;
    const AtspiRole role = atspi_accessible_get_role(node, nullptr);
    if (role == ATSPI_ROLE_DOCUMENT_WEB || role == ATSPI_ROLE_DOCUMENT_FRAME || role == ATSPI_ROLE_EMBEDDED) return;
    const std::string name = nameOf(node);
    const bool blank = name.find_first_not_of(" \t\n") == std::string::npos;
    const bool typeName = isTypeName(name);
    // A sheet or alert over a window is a dialog: a screen reader says so as it opens.
    std::string fault = faultOf(node, role, name);
    if (fault.empty() && depth == 1 && hasState(node, ATSPI_STATE_MODAL) && role != ATSPI_ROLE_DIALOG)
        fault = "a sheet that is not a dialog";
    if (!fault.empty()) {
        std::string entry = roleNameOf(node) + " \"" + name + "\"";
        if (const std::string tip = descriptionOf(node); !tip.empty()) entry += " (described as \"" + tip + "\")";
        if (const std::string texts = textsUnder(node); !texts.empty()) entry += " showing " + texts;
        found.push_back(entry + ": " + fault + " in " + path);
    }
    // The parts GTK builds a picker from are its own; only the button that takes the focus is
    // named by us.
    if (parentIsPicker) return;
    const std::string below =
        blank || typeName ? path : path + (path.empty() ? "" : " > ") + roleNameOf(node) + " \"" + name + "\"";
    for (auto& child : childrenOf(node))
        collectNameless(child.get(), below, found, role == ATSPI_ROLE_COMBO_BOX, depth + 1);
}

inline std::vector<std::string> namelessControls(AtspiAccessible* root) {
    std::vector<std::string> found;
    collectNameless(root, "", found);
    return found;
}

}  // namespace accessibility_bus

using accessibility_bus::Accessible;
using accessibility_bus::childrenOf;
using accessibility_bus::click;
using accessibility_bus::clickActionOf;
using accessibility_bus::findAccessible;
using accessibility_bus::hasState;
using accessibility_bus::nameOf;
using accessibility_bus::namelessControls;
using accessibility_bus::press;
using accessibility_bus::programOf;
using accessibility_bus::textOf;
using accessibility_bus::toggle;
using accessibility_bus::waitFor;

}  // namespace qv::test
