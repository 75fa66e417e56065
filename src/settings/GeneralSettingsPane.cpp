/*
 * Draws the theme tiles and builds the pane that holds them, tying each control to the store or to
 * the updater. The constructor places the widgets and connects their signals, then ends in
 * relabel(), which fills in the texts and loads the current values. From then on control runs in a
 * loop: a widget's handler writes to the store or updater, the change signal comes back, and
 * followSettings() or followUpdater() sets the widgets from the model. Both raise updating_ while
 * they do so, which keeps the switch handlers from writing the same values back.
 */
#include "settings/GeneralSettingsPane.hpp"

#include "platform/BuildConfig.hpp"
#include "platform/L10n.hpp"
#include "platform/gtk/AccessibleNames.hpp"
#include "store/AppStore.hpp"
#include "store/UpdaterInterface.hpp"
#include "widgets/CairoShapes.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

constexpr int kSketchWidth = 96;
constexpr int kSketchHeight = 62;

// Each value is a grey level, used for red, green and blue alike. The border is white on the dark
// variant and black on the light one, since it is painted at an opacity of 0.15.
struct SketchColours {
    double background, panel, line, border;
};

// Half the height as radius makes the ends semicircles: a bar 18 by 3 gets a radius of 1.5. It
// fills with the colour the caller has set.
void capsule(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h) {
    roundedRectangle(cr, x, y, w, h, h / 2);
    cr->fill();
}

// One window: a sidebar with three dots and three lines, and a page of three lines.
void drawWindow(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height, bool dark) {
    const SketchColours c = dark ? SketchColours{0.16, 0.23, 0.34, 1.0} : SketchColours{0.98, 0.90, 0.82, 0.0};
    cr->save();
    // The clip cuts the square corners of the page and sidebar to the rounded outline.
    roundedRectangle(cr, 0, 0, width, height, 8);
    cr->clip();
    cr->set_source_rgb(c.background, c.background, c.background);
    cr->paint();
    cr->set_source_rgb(c.panel, c.panel, c.panel);
    cr->rectangle(0, 0, 32, height);
    cr->fill();
    cr->set_source_rgb(c.line, c.line, c.line);
    // The dots are centred at x = 8, 14.5 and 21 with radius 2, so they span 6 to 23 inside the
    // 32-wide sidebar. Filling after each arc empties the path; otherwise a line would join one
    // dot to the next.
    for (int i = 0; i < 3; ++i) {
        cr->arc(6 + 2 + i * 6.5, 6 + 2, 2, 0, 2 * M_PI);
        cr->fill();
    }
    for (int i = 0; i < 3; ++i) capsule(cr, 6, 17 + i * 7, 18, 3);
    // The page's lines start 7 pixels right of the sidebar; the longest ends at 39 + 46 = 85,
    // within the sketch width of 96.
    capsule(cr, 39, 15, 34, 4);
    capsule(cr, 39, 24, 46, 3);
    capsule(cr, 39, 32, 40, 3);
    cr->restore();
    // The border in the text colour of the variant, faint.
    cr->set_source_rgba(c.border, c.border, c.border, 0.15);
    // A one-pixel stroke centred half a pixel inside the edge covers exactly the outermost pixels,
    // and the radius shrinks by the same half pixel, from 8 to 7.5, to stay parallel to the fill.
    cr->set_line_width(1);
    roundedRectangle(cr, 0.5, 0.5, width - 1, height - 1, 7.5);
    cr->stroke();
}

// The order must match caseIndex() of AppLanguage, because followSettings() selects an entry by
// that index.
std::vector<std::string> languageLabels() {
    // The two languages are named in their own script whatever the interface language.
    return {tr("Follow System"), "English", "简体中文"};
}

}  // namespace

WindowSketch::WindowSketch(AppAppearance appearance) : appearance_(appearance) {
    // The choice it pictures is named on its button.
    hideFromScreenReaders(*this);
    set_content_width(kSketchWidth);
    set_content_height(kSketchHeight);
    set_draw_func([this](const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) {
        drawWindow(cr, width, height, appearance_ == AppAppearance::dark);
        if (appearance_ != AppAppearance::system) return;
        cr->save();
        // For the system appearance a dark window is drawn over the light one, clipped to the
        // right half: x from 48 to 96 at the normal width. Both use the same coordinates, so the
        // shapes meet at the seam.
        cr->rectangle(width * 0.5, 0, width * 0.5, height);
        cr->clip();
        drawWindow(cr, width, height, true);
        cr->restore();
    });
}

ThemeChoice::ThemeChoice(AppAppearance appearance)
    : appearance_(appearance), column_(Gtk::Orientation::VERTICAL, 8), ring_(Gtk::Orientation::VERTICAL), sketch_(appearance) {
    add_css_class("qv-theme-choice");
    ring_.add_css_class("qv-theme-sketch-ring");
    ring_.append(sketch_);
    ring_.set_halign(Gtk::Align::CENTER);
    column_.append(ring_);
    column_.append(caption_);
    set_child(column_);
    labelControlBy(*this, caption_);
    // The field already starts as false, but only this call adds the dimmed caption style and sets
    // the accessible state.
    setSelected(false);
    relabel();
}

void ThemeChoice::setSelected(bool selected) {
    selected_ = selected;
    if (selected) {
        add_css_class("qv-selected");
        caption_.remove_css_class("dim-label");
    } else {
        remove_css_class("qv-selected");
        caption_.add_css_class("dim-label");
    }
    // The style classes tell a screen reader nothing, so the state is set separately. The C
    // function reads pairs of state and value until the closing -1.
    gtk_accessible_update_state(GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_STATE_SELECTED, selected ? TRUE : FALSE, -1);
}

void ThemeChoice::relabel() { caption_.set_text(displayName(appearance_)); }

GeneralSettingsPane::GeneralSettingsPane(AppStore& store, UpdaterInterface& updater)
    : store_(store), updater_(updater), themeRow_(Gtk::Orientation::HORIZONTAL, 16) {
    installSettingsStyle(get_display());
    set_name("general");

    themeRow_.set_halign(Gtk::Align::CENTER);
    themeRow_.set_margin(8);
    for (AppAppearance appearance : allCases<AppAppearance>()) {
        auto* choice = Gtk::make_managed<ThemeChoice>(appearance);
        // The row owns the managed tile; the array only points to it. Its three slots are indexed
        // by caseIndex(), so a further appearance needs a larger array.
        themeChoices_[caseIndex(appearance)] = choice;
        // A click only writes the setting. The tile is marked as selected when followSettings()
        // runs on the store's signal.
        choice->signal_clicked().connect([this, appearance] {
            writeSetting(store_, [appearance](AppSettings& s) { s.appearance = appearance; });
        });
        themeRow_.append(*choice);
    }
    themeSection_.addRow(themeRow_);

    languageRow_.addControl(languagePicker_);
    languageSection_.addRow(languageRow_);
    writeChoices<AppLanguage>(languagePicker_, updating_, store_, [](AppSettings& s, AppLanguage v) { s.language = v; });

    // The handler listens to the active property, which also changes when the follow methods call
    // set_active(), hence the check of updating_. It keeps a reference to the switch, which must
    // therefore be a member of the pane.
    auto wireSwitch = [this](Gtk::Switch& control, SettingsRow& row, SettingsSection& section, auto write) {
        row.addControl(control);
        section.addRow(row);
        control.property_active().signal_changed().connect([this, &control, write] {
            if (!updating_) write(control.get_active());
        });
    };
    wireSwitch(bookmarksBarSwitch_, bookmarksBarRow_, interfaceSection_, [this](bool on) {
        writeSetting(store_, [on](AppSettings& s) { s.showBookmarksBar = on; });
    });
    wireSwitch(unreadBadgesSwitch_, unreadBadgesRow_, interfaceSection_, [this](bool on) {
        writeSetting(store_, [on](AppSettings& s) { s.showUnreadBadges = on; });
    });

    // The updater keeps these values itself; the section is told again when it announces them.
    wireSwitch(automaticChecksSwitch_, automaticChecksRow_, updateSection_, [this](bool on) {
        // The value is set before the signal goes out, because followUpdater() reads the updater
        // again and sets both switches from it.
        updater_.setAutomaticallyChecksForUpdates(on);
        updater_.signalChanged().emit();
    });
    wireSwitch(automaticDownloadsSwitch_, automaticDownloadsRow_, updateSection_, [this](bool on) {
        updater_.setAutomaticallyDownloadsUpdates(on);
        updater_.signalChanged().emit();
    });
    versionRow_.addControl(checkNowButton_);
    updateSection_.addRow(versionRow_);
    checkNowButton_.signal_clicked().connect([this] { updater_.checkForUpdates(); });

    for (SettingsSection* section : {&themeSection_, &languageSection_, &interfaceSection_, &updateSection_})
        addSection(*section);

    connections_.push_back(store_.settings.signalChanged().connect([this] { followSettings(); }));
    connections_.push_back(updater_.signalChanged().connect([this] { followUpdater(); }));
    // This comes after the tile loop because followSettings() dereferences every slot of
    // themeChoices_.
    relabel();
}

GeneralSettingsPane::~GeneralSettingsPane() {
    // The handlers are lambdas holding a plain this, which sigc++ does not track. Left connected,
    // a later change in the store or updater would call into a destroyed pane.
    for (auto& connection : connections_) connection.disconnect();
}

ThemeChoice& GeneralSettingsPane::themeChoice(AppAppearance appearance) { return *themeChoices_[caseIndex(appearance)]; }

void GeneralSettingsPane::relabel() {
    themeSection_.header().set_text(tr("Theme"));
    themeSection_.setFooter(tr("Applies immediately to the app interface and supported websites."));
    for (ThemeChoice* choice : themeChoices_) choice->relabel();
    languageSection_.header().set_text(tr("Language"));
    // The menus are the program's own and follow the language at once.
    languageSection_.setFooter(tr("Interface switches immediately."));
    languageRow_.title().set_text(tr("App Language"));
    interfaceSection_.header().set_text(tr("Interface"));
    bookmarksBarRow_.title().set_text(tr("Show Bookmarks Bar"));
    unreadBadgesRow_.title().set_text(tr("Show Unread Badges in Sidebar"));
    updateSection_.header().set_text(tr("Software Update"));
    automaticChecksRow_.title().set_text(tr("Automatically check for updates"));
    automaticDownloadsRow_.title().set_text(tr("Automatically download and install updates"));
    checkNowButton_.set_label(tr("Check Now"));
    // The follow methods set texts as well, such as the translated first entry of the language
    // picker, so they run again after a change of language.
    followSettings();
    followUpdater();
}

void GeneralSettingsPane::followSettings() {
    const AppSettings& settings = store_.settings.get();
    // Setting a switch runs its handler at once. If the store turns the bookmarks bar on,
    // set_active(true) reaches that handler, which sees the flag and writes nothing.
    updating_ = true;
    for (AppAppearance appearance : allCases<AppAppearance>())
        themeChoice(appearance).setSelected(appearance == settings.appearance);
    setPickerOptions(languagePicker_, languageLabels(), caseIndex(settings.language));
    bookmarksBarSwitch_.set_active(settings.showBookmarksBar);
    unreadBadgesSwitch_.set_active(settings.showUnreadBadges);
    updating_ = false;
}

void GeneralSettingsPane::followUpdater() {
    // The qualifier is needed: inside the class the plain name finds the member updateSection(),
    // which hides the free function.
    const UpdateSection section = qv::updateSection(updater_, build::kVersion, build::kBuildNumber);
    updating_ = true;
    automaticChecksSwitch_.set_active(section.automaticChecks);
    automaticDownloadsSwitch_.set_active(section.automaticDownloads);
    updating_ = false;
    // Sensitivity and texts do not touch the active property, so they need no flag. The downloads
    // switch has a condition of its own and can be disabled while the checks switch is not.
    automaticChecksSwitch_.set_sensitive(section.switchesEnabled);
    automaticChecksRow_.set_sensitive(section.switchesEnabled);
    automaticDownloadsSwitch_.set_sensitive(section.downloadSwitchEnabled);
    automaticDownloadsRow_.set_sensitive(section.downloadSwitchEnabled);
    checkNowButton_.set_sensitive(section.checkNowEnabled);
    versionRow_.title().set_text(section.versionLine);
    versionRow_.setDetail(section.statusLine.value_or(""));
    updateSection_.setFooter(section.footer.value_or(""));
}

}  // namespace qv
