/*
 * Turns typing, key presses and button clicks into calls on the find model, and paints the model's
 * state back into the widgets. Input runs from a widget through model_ to a PageFinder; the answer
 * comes back through the model's observables, whose change signals run sync(). Because sync()
 * writes to widgets that emit change signals themselves, syncing_ marks that stretch and the query
 * and case handlers do nothing during it. Requests from the store pass through the same model once
 * their pane matches slot_.
 */
#include "window/FindBar.hpp"

#include "platform/L10n.hpp"
#include "platform/gtk/AccessibleNames.hpp"
#include "platform/gtk/Appearance.hpp"
#include "platform/gtk/Icons.hpp"
#include "store/AppStore.hpp"
#include "store/WebViewPoolInterface.hpp"
#include "widgets/Accelerators.hpp"

#include <glibmm/main.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/image.h>
#include <gtkmm/separator.h>


#include <sigc++/adaptors/track_obj.h>

namespace qv {

namespace {

// Awaits one search and hands its answer to the callback exactly once, on one of two paths. A
// search that was still running when this began has already given the caller its control back, so
// done runs directly. One that was finished beforehand would call done inside the caller's own
// find() call, so that answer goes through an idle callback instead.
Task<void> answerFind(Task<FindOutcome> search, std::function<void(bool)> done) {
    // Read before the await, because the task is moved into it and can't be asked afterwards.
    const bool answeredAtOnce = search.done();
    const FindOutcome outcome = co_await std::move(search);
    if (!answeredAtOnce) {
        done(outcome.found);
        co_return;
    }
    // A pool without pages answers at once; the bar takes every answer later, as from a page.
    Glib::signal_idle().connect_once([done = std::move(done), found = outcome.found] { done(found); });
}

}  // namespace

void PoolPageFinder::find(Uuid tabId, const std::string& query, bool backwards, bool caseSensitive,
                            std::function<void(bool)> done) {
    // Detaching lets the coroutine outlive this call; the result reaches the caller through done
    // alone.
    answerFind(store_.pool().find(tabId, query, backwards, caseSensitive), std::move(done)).detach();
}

void PoolPageFinder::clearSelection(Uuid tabId) {
    store_.pool().clearSelection(tabId);
}

// Without a finder the bar makes its own over the store's pool; passing one replaces the search
// without touching the widgets. The tab lambda reads store_ and slot_ at the time of each call, so
// the model follows the pane when it shows another environment.
FindBar::FindBar(AppStore& store, PaneSlot slot, std::shared_ptr<PageFinder> finder)
    : store_(store),
      slot_(slot),
      model_(finder ? finder : std::make_shared<PoolPageFinder>(store), [this] { return activeTabId(); }) {
    set_transition_type(Gtk::RevealerTransitionType::SLIDE_DOWN);
    set_transition_duration(140);
    set_halign(Gtk::Align::END);
    set_valign(Gtk::Align::START);
    set_margin_top(10);
    set_margin_end(14);
    set_reveal_child(false);

    panel_.add_css_class("qv-find-bar");
    auto* glass = Gtk::make_managed<Gtk::Image>();
    glass->set_from_icon_name(symbolIconName("magnifyingglass"));
    glass->add_css_class("dim-label");
    hideFromScreenReaders(*glass);
    panel_.append(*glass);

    field_.set_has_frame(false);
    field_.set_size_request(170, -1);
    field_.set_width_chars(1);
    field_.set_hexpand(false);
    field_.add_css_class("qv-find-field");
    field_.signal_changed().connect([this] {
        // Text written by sync() came from the model already, so it must not start another search.
        if (!syncing_) model_.setQuery(field_.get_text());
    });
    field_.signal_activate().connect([this] { model_.performFind(false); });
    auto keys = Gtk::EventControllerKey::create();
    keys->signal_key_pressed().connect(
        [this](guint key, guint, Gdk::ModifierType) {
            // Returning false hands other keys on to the entry. The false passed to connect() puts
            // this handler ahead of the default one, so Escape is taken before the entry can act
            // on it.
            if (key != GDK_KEY_Escape) return false;
            model_.close();
            return true;
        },
        false);
    field_.add_controller(keys);
    panel_.append(field_);

    result_.add_css_class("caption");
    result_.add_css_class("qv-find-result");
    panel_.append(result_);

    auto* divider = Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::VERTICAL);
    divider->set_size_request(-1, 14);
    divider->set_valign(Gtk::Align::CENTER);
    panel_.append(*divider);

    matchCase_.set_has_frame(false);
    matchCase_.add_css_class("qv-match-case");
    matchCase_.set_child(matchCaseLabel_);
    matchCase_.signal_toggled().connect([this] {
        // toggleCaseSensitive() flips the model rather than reading the button, so a toggle caused
        // by sync() would turn the setting straight back.
        if (!syncing_) model_.toggleCaseSensitive();
    });
    panel_.append(matchCase_);

    auto iconButton = [this](Gtk::Button& button, const char* symbol, std::function<void()> act) {
        button.set_has_frame(false);
        button.set_icon_name(symbolIconName(symbol));
        button.set_size_request(20, 20);
        button.add_css_class("qv-find-button");
        button.signal_clicked().connect(std::move(act));
        panel_.append(button);
    };
    iconButton(previous_, "chevron.up", [this] { model_.performFind(true); });
    iconButton(next_, "chevron.down", [this] { model_.performFind(false); });
    iconButton(close_, "xmark", [this] { model_.close(); });
    set_child(panel_);

    auto update = [this] { sync(); };
    // These handlers capture this, and the store's signals don't belong to the bar, so the
    // connections are kept for the destructor to cut.
    connections_ = {
        model_.showFindBar.signalChanged().connect(update),
        model_.findQuery.signalChanged().connect(update),
        model_.findCaseSensitive.signalChanged().connect(update),
        model_.findMatchFound.signalChanged().connect(update),
        store_.findBarRequest.signalChanged().connect([this] {
            if (store_.findBarRequest.get().pane != slot_) return;
            model_.open();
            // The field can take the focus only once the revealer has mapped it.
            field_.grab_focus();
            // The second try covers the case where the first came before mapping; track_obj drops
            // the idle callback if the bar is destroyed in the meantime.
            Glib::signal_idle().connect_once(sigc::track_obj([this] { field_.grab_focus(); }, *this));
        }),
        store_.findStepRequest.signalChanged().connect([this] {
            const auto& request = store_.findStepRequest.get();
            // A step needs an open bar and a query to repeat; otherwise the request is ignored and
            // doesn't open the bar.
            if (request.pane != slot_ || !model_.showFindBar.get() || model_.findQuery.get().empty()) return;
            model_.performFind(request.backwards);
        }),
        store_.environments.signalChanged().connect([this] {
            // A change in the environments can alter the colour of the button's label as well as
            // the active tab, so both are brought up to date.
            applyCaseColor();
            model_.pageChanged();
        }),
        store_.paneField(slot_).signalChanged().connect([this] {
            applyCaseColor();
            model_.pageChanged();
        }),
    };
    relabel();
    sync();
}

FindBar::~FindBar() {
    for (auto& c : connections_) c.disconnect();
}

// Goes from the slot to the environment it shows and on to that environment's active tab. Either
// can be absent, and then the result is empty and the model starts no search.
std::optional<Uuid> FindBar::activeTabId() const {
    const auto env = store_.environmentById(store_.environmentIdInPane(slot_));
    if (!env) return std::nullopt;
    const TabItem* tab = env->activeTab();
    return tab ? std::optional<Uuid>(tab->id) : std::nullopt;
}

void FindBar::relabel() {
    field_.set_placeholder_text(tr("Find in page…"));
    setAccessibleLabel(field_, tr("Find in Page"));
    nameIconButton(matchCase_, tr("Match Case"));
    previous_.set_tooltip_text(trf("Find Previous (%@)", shortcutLabel(command::findPrevious)));
    setAccessibleLabel(previous_, tr("Find Previous"));
    next_.set_tooltip_text(trf("Find Next (%@)", shortcutLabel(command::findNext)));
    setAccessibleLabel(next_, tr("Find Next"));
    close_.set_tooltip_text(tr("Close Find Bar (Esc)"));
    setAccessibleLabel(close_, tr("Close Find Bar"));
}

// Case matching off gives plain text, on gives bold, and on with an environment in the pane gives
// bold in that environment's colour.
void FindBar::applyCaseColor() {
    const auto env = store_.environmentById(store_.environmentIdInPane(slot_));
    const bool on = model_.findCaseSensitive.get();
    if (!on || !env) {
        matchCaseLabel_.set_markup(on ? "<b>Aa</b>" : "Aa");
        return;
    }
    const auto c = colorOf(env->color, isDarkAppearance());
    // Room for the hash sign, six hex digits and the closing null. Channels from 0 to 1 are scaled
    // and cut to whole numbers: 0.5 becomes 127.5, then 127, written as 7f.
    char colour[8];
    std::snprintf(colour, sizeof colour, "#%02x%02x%02x", static_cast<int>(c.r * 255), static_cast<int>(c.g * 255),
                  static_cast<int>(c.b * 255));
    matchCaseLabel_.set_markup(std::string("<b><span foreground=\"") + colour + "\">Aa</span></b>");
}

// Rewrites the widgets from the model as a whole, so it can serve any of the model's signals and
// the first display alike.
void FindBar::sync() {
    syncing_ = true;
    set_reveal_child(model_.showFindBar.get());
    // Setting equal text would still disturb the cursor while someone types, so the entry is
    // written only when it differs.
    if (std::string(field_.get_text()) != model_.findQuery.get()) field_.set_text(model_.findQuery.get());
    matchCase_.set_active(model_.findCaseSensitive.get());
    applyCaseColor();
    const bool empty = model_.findQuery.get().empty();
    previous_.set_sensitive(!empty);
    next_.set_sensitive(!empty);
    result_.set_visible(model_.showsResult());
    if (model_.showsResult()) {
        // showsResult() has just confirmed that an answer is present, which makes the dereference
        // valid.
        const bool found = *model_.findMatchFound.get();
        result_.set_text(found ? tr("Match") : tr("No match"));
        // The class of the opposite answer goes first, so the label never carries both after
        // switching from a match to none.
        result_.remove_css_class(found ? "error" : "dim-label");
        result_.add_css_class(found ? "dim-label" : "error");
    }
    syncing_ = false;
}

}  // namespace qv
