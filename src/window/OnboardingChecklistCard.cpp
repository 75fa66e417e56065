/*
 * Builds a card of three first-run steps, each a row with a mark and a text, and keeps it in line
 * with the store. The constructor lays out the widgets once, then relabel() fills in the words and
 * refresh() the progress; afterwards signals rerun whichever is affected. Clicks go to the store
 * only: a row is ticked when the store's onboarding flags say so, not because its button was
 * pressed.
 */
#include "window/OnboardingChecklistCard.hpp"

#include "platform/L10n.hpp"
#include "platform/gtk/AccessibleNames.hpp"
#include "platform/gtk/Icons.hpp"
#include "store/AppStore.hpp"

namespace qv {

namespace {

// The tints are taken from the theme's foreground colour, so they follow light and dark themes;
// the green of a done mark is fixed.
constexpr const char* kCardCss = R"css(
.qv-checklist-card {
  padding: 16px;
  border-radius: 12px;
  background-color: alpha(@theme_fg_color, 0.05);
}
.qv-checklist-card .qv-checklist-title { font-weight: bold; }
.qv-checklist-card .qv-checklist-done-mark { color: #34c759; }
.qv-checklist-card .qv-checklist-open-mark { color: alpha(@theme_fg_color, 0.45); }
)css";

}  // namespace

OnboardingChecklistCard::OnboardingChecklistCard(AppStore& store)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 12), store_(store) {
    installDisplayStyle(get_display(), "qv-checklist-style", kCardCss);
    add_css_class("qv-checklist-card");

    auto* header = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    title_.add_css_class("qv-checklist-title");
    title_.set_hexpand(true);
    title_.set_xalign(0);
    header->append(title_);
    hide_.add_css_class("flat");
    hide_.add_css_class("dim-label");
    // Nothing is hidden here: the card only reports the dismissal to the store.
    hide_.signal_clicked().connect([this] { store_.dismissOnboardingChecklist(); });
    header->append(hide_);
    append(*header);

    auto* rows = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 8);
    for (std::size_t i = 0; i < steps_.size(); ++i) {
        StepRow& step = steps_[i];
        step.mark.set_pixel_size(16);
        step.mark.set_valign(Gtk::Align::CENTER);
        step.row.append(step.mark);
        step.text.set_wrap(true);
        step.text.set_xalign(0);
        step.text.set_hexpand(true);
        step.text.set_valign(Gtk::Align::CENTER);
        step.text.set_margin_end(12);
        step.row.append(step.text);
        rows->append(step.row);
    }
    newEnvironment_.add_css_class("qv-checklist-step-button");
    newEnvironment_.set_valign(Gtk::Align::CENTER);
    newEnvironment_.signal_clicked().connect([this] { store_.presentNewEnvironmentSheet(); });
    steps_[1].row.append(newEnvironment_);
    splitView_.set_valign(Gtk::Align::CENTER);
    splitView_.signal_clicked().connect([this] { store_.setLayoutMode(SplitLayoutMode::splitHorizontal); });
    steps_[2].row.append(splitView_);
    append(*rows);

    relabel();
    refresh();
    // The signals report later changes only, hence the direct calls above for the first fill.
    connections_.push_back(store_.onboarding.signalChanged().connect([this] { refresh(); }));
    connections_.push_back(store_.environments.signalChanged().connect([this] { refresh(); }));
    connections_.push_back(languageChangedSignal().connect([this] { relabel(); }));
}

// The handlers capture this card, so they must be cut before it goes; the store can still emit
// afterwards.
OnboardingChecklistCard::~OnboardingChecklistCard() {
    for (auto& connection : connections_) connection.disconnect();
}

void OnboardingChecklistCard::relabel() {
    title_.set_text(tr("Get Started with Quorvel"));
    hide_.set_label(tr("Hide"));
    steps_[0].text.set_text(tr("Open a website in the address bar above and sign in."));
    steps_[1].text.set_text(tr("Create a second environment and sign in to the same site with another account."));
    steps_[2].text.set_text(tr("Turn on split view to see both accounts side by side."));
    newEnvironment_.set_label(tr("New Environment"));
    splitView_.set_label(tr("Split View"));
}

void OnboardingChecklistCard::refresh() {
    const OnboardingState& flags = store_.onboarding.get();
    // Same order as the rows in steps_. The loop below is bounded by steps_, so a further row
    // needs its flag here and its text in relabel().
    const bool done[] = {flags.visitedPage, flags.createdSecondEnvironment, flags.usedSplit};
    for (std::size_t i = 0; i < steps_.size(); ++i) {
        StepRow& step = steps_[i];
        // An unchanged row is skipped, except while its mark has no icon yet: a step that starts
        // out not done and stays so would otherwise never get its circle.
        if (step.done == done[i] && step.mark.get_icon_name() != "") continue;
        step.done = done[i];
        step.mark.set_from_icon_name(symbolIconName(done[i] ? "checkmark.circle.fill" : "circle"));
        step.mark.remove_css_class(done[i] ? "qv-checklist-open-mark" : "qv-checklist-done-mark");
        step.mark.add_css_class(done[i] ? "qv-checklist-done-mark" : "qv-checklist-open-mark");
        // A done step's mark says so; an open step's is only its bullet.
        setAccessibleLabel(step.mark, tr("Done"));
        hideFromScreenReaders(step.mark, !done[i]);
        if (done[i]) {
            step.text.add_css_class("dim-label");
        } else {
            step.text.remove_css_class("dim-label");
        }
    }
    // Outside the loop because the number of environments can change while no flag does: dropping
    // from two to one greys the split button though each row is skipped.
    newEnvironment_.set_visible(!flags.createdSecondEnvironment);
    splitView_.set_visible(!flags.usedSplit);
    // Split view needs a second environment to show, in any workspace.
    splitView_.set_sensitive(store_.environments.get().size() >= 2);
}

}  // namespace qv
