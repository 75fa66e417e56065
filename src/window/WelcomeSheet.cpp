#include "window/WelcomeSheet.hpp"

#include "platform/BuildConfig.hpp"
#include "platform/L10n.hpp"
#include "platform/gtk/AccessibleNames.hpp"
#include "platform/gtk/Icons.hpp"
#include "platform/gtk/Sheets.hpp"
#include "widgets/CairoShapes.hpp"

#include <glibmm/main.h>
#include <gtkmm/box.h>
#include <pango/pangocairo.h>

#include <cmath>

namespace qv {

namespace {

constexpr int kSheetWidth = 520;
constexpr int kPadding = 28;
constexpr int kDiagramHeight = 150;

constexpr const char* kSheetCss = R"css(
.qv-welcome .qv-welcome-title { font-size: 1.45em; font-weight: bold; }
.qv-welcome .qv-welcome-feature-title { font-weight: bold; }
.qv-welcome .qv-welcome-feature-icon { color: @theme_selected_bg_color; }
.qv-welcome button.qv-welcome-start { min-width: 120px; padding: 8px 16px; }
)css";

struct Rgb {
    double r, g, b;
};
// The system blue and orange of the two sketched accounts.
constexpr Rgb kFirst{0.0, 0.478, 1.0};
constexpr Rgb kSecond{1.0, 0.584, 0.0};

void circle(const Cairo::RefPtr<Cairo::Context>& cr, double cx, double cy, double radius, Rgb color) {
    cr->set_source_rgb(color.r, color.g, color.b);
    cr->arc(cx, cy, radius, 0, 2 * M_PI);
    cr->fill();
}

// Text in the widget's font at `size` points, its top-left corner at (x, y); gives its width.
double text(Gtk::Widget& widget, const Cairo::RefPtr<Cairo::Context>& cr, const std::string& shown, double x, double y,
            double size, bool bold, const Gdk::RGBA& color, double maxWidth = -1) {
    auto layout = widget.create_pango_layout(shown);
    Pango::FontDescription font = layout->get_context()->get_font_description();
    font.set_size(static_cast<int>(size * PANGO_SCALE));
    if (bold) font.set_weight(Pango::Weight::SEMIBOLD);
    layout->set_font_description(font);
    if (maxWidth > 0) {
        layout->set_width(static_cast<int>(maxWidth * PANGO_SCALE));
        layout->set_ellipsize(Pango::EllipsizeMode::END);
    }
    cr->set_source_rgba(color.get_red(), color.get_green(), color.get_blue(), color.get_alpha());
    cr->move_to(x, y);
    layout->show_in_cairo_context(cr);
    int width = 0, height = 0;
    layout->get_pixel_size(width, height);
    return width;
}

void fillPrimary(const Cairo::RefPtr<Cairo::Context>& cr, const Gdk::RGBA& fg, double opacity) {
    cr->set_source_rgba(fg.get_red(), fg.get_green(), fg.get_blue(), opacity);
    cr->fill();
}

// Two accounts of one workspace side by side: a sidebar sketch and two pane sketches.
void drawDiagram(Gtk::Widget& widget, const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) {
    const Gdk::RGBA fg = widget.get_style_context()->get_color();
    const bool dark = fg.get_red() > 0.5;
    roundedRectangle(cr, 0, 0, width, height, 12);
    fillPrimary(cr, fg, 0.05);

    const double pad = 8, spacing = 8;
    // Column 1: the sidebar.
    const double sideX = pad, sideW = 130;
    Gdk::RGBA secondary = fg;
    secondary.set_alpha(0.6);
    text(widget, cr, tr("Client A"), sideX + 8, pad + 6, 8, true, secondary, sideW - 16);
    const char* accounts[] = {"Main Account", "Second Account"};
    const Rgb colors[] = {kFirst, kSecond};
    for (int i = 0; i < 2; ++i) {
        const double rowY = pad + 26 + i * 24;
        roundedRectangle(cr, sideX, rowY, sideW, 22, 4);
        if (i == 0) fillPrimary(cr, fg, 0.08);
        else cr->begin_new_path();
        circle(cr, sideX + 10, rowY + 11, 3.5, colors[i]);
        text(widget, cr, tr(accounts[i]), sideX + 20, rowY + 4, 8, false, fg, sideW - 26);
    }

    // Columns 2 and 3: the panes.
    const double paneX0 = sideX + sideW + spacing;
    const double paneW = (width - pad - paneX0 - spacing) / 2;
    const double paneY = pad, paneH = height - 2 * pad;
    const char* letters[] = {"A", "B"};
    for (int i = 0; i < 2; ++i) {
        const double x = paneX0 + i * (paneW + spacing);
        roundedRectangle(cr, x, paneY, paneW, paneH, 8);
        if (dark) cr->set_source_rgb(0.16, 0.16, 0.17);
        else cr->set_source_rgb(1, 1, 1);
        cr->fill_preserve();
        cr->set_source_rgba(fg.get_red(), fg.get_green(), fg.get_blue(), 0.10);
        cr->set_line_width(1);
        cr->stroke();
        // Header bar with the account.
        circle(cr, x + 11.5, paneY + 11, 3.5, colors[i]);
        text(widget, cr, tr(accounts[i]), x + 20, paneY + 4, 7.5, true, fg, paneW - 28);
        cr->rectangle(x, paneY + 22, paneW, 1);
        fillPrimary(cr, fg, 0.10);
        // The page: the same site, signed in as another person.
        const double px = x + 8, py = paneY + 30, pw = paneW - 16;
        roundedRectangle(cr, px, py + 6, 36, 6, 3);
        fillPrimary(cr, fg, 0.18);
        circle(cr, px + pw - 9, py + 9, 9, colors[i]);
        Gdk::RGBA white("white");
        text(widget, cr, letters[i], px + pw - 12.5, py + 2, 7.5, true, white);
        roundedRectangle(cr, px, py + 26, pw, 5, 2.5);
        fillPrimary(cr, fg, 0.10);
        roundedRectangle(cr, px, py + 37, std::min(70.0, pw), 5, 2.5);
        fillPrimary(cr, fg, 0.10);
        roundedRectangle(cr, px, py + 48, pw, std::min(34.0, paneH - 30 - 48 - 8), 4);
        fillPrimary(cr, fg, 0.06);
    }
}

}  // namespace

WelcomeSheet* WelcomeSheet::present(Gtk::Window& parent, std::function<void()> onClosed) {
    auto* sheet = new WelcomeSheet(parent, std::move(onClosed));
    sheet->Gtk::Window::present();
    return sheet;
}

WelcomeSheet::WelcomeSheet(Gtk::Window& parent, std::function<void()> onClosed) : onClosed_(std::move(onClosed)) {
    set_display(parent.get_display());
    installDisplayStyle(parent.get_display(), "qv-welcome-style", kSheetCss);
    set_transient_for(parent);
    set_modal(true);
    presentAsDialog(*this);
    set_resizable(false);
    set_default_size(kSheetWidth, -1);
    set_size_request(kSheetWidth, -1);
    add_css_class("qv-welcome");
    buildLayout();
    relabel();
    languageConnection_ = languageChangedSignal().connect([this] { relabel(); });
    dismissOnCloseOrEscape(*this, [this] { dismiss(); });
}

void WelcomeSheet::buildLayout() {
    auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 16);
    content->set_margin(kPadding);

    auto* header = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 8);
    appIcon_.set_from_icon_name(build::kAppId);
    appIcon_.set_pixel_size(64);
    // The title beside it says whose icon it is.
    hideFromScreenReaders(appIcon_);
    header->append(appIcon_);
    title_.add_css_class("qv-welcome-title");
    header->append(title_);
    subtitle_.add_css_class("dim-label");
    subtitle_.set_wrap(true);
    subtitle_.set_justify(Gtk::Justification::CENTER);
    header->append(subtitle_);
    content->append(*header);

    diagram_.set_content_height(kDiagramHeight);
    // One picture to a screen reader, said by its label.
    presentAsImage(diagram_);
    diagram_.set_hexpand(true);
    diagram_.set_draw_func([this](const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) {
        drawDiagram(diagram_, cr, width, height);
    });
    content->append(diagram_);

    auto* rows = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 12);
    const char* symbols[] = {"checkmark.shield", "folder", "rectangle.split.2x1"};
    for (std::size_t i = 0; i < features_.size(); ++i) {
        FeatureRow& row = features_[i];
        auto* line = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
        row.icon.set_from_icon_name(symbolIconName(symbols[i]));
        row.icon.set_pixel_size(20);
        row.icon.set_size_request(28, -1);
        row.icon.set_valign(Gtk::Align::START);
        row.icon.add_css_class("qv-welcome-feature-icon");
        hideFromScreenReaders(row.icon);
        line->append(row.icon);
        auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 2);
        row.title.add_css_class("qv-welcome-feature-title");
        row.title.set_xalign(0);
        texts->append(row.title);
        row.detail.add_css_class("dim-label");
        row.detail.set_xalign(0);
        row.detail.set_wrap(true);
        row.detail.set_max_width_chars(50);
        row.detail.set_hexpand(true);
        texts->append(row.detail);
        line->append(*texts);
        rows->append(*line);
    }
    content->append(*rows);

    getStarted_.add_css_class("suggested-action");
    getStarted_.add_css_class("qv-welcome-start");
    getStarted_.set_halign(Gtk::Align::CENTER);
    getStarted_.signal_clicked().connect([this] { dismiss(); });
    content->append(getStarted_);

    set_child(*content);
    set_default_widget(getStarted_);
    getStarted_.grab_focus();
}

void WelcomeSheet::relabel() {
    set_title(tr("Welcome to Quorvel"));
    title_.set_text(tr("Welcome to Quorvel"));
    subtitle_.set_text(tr("Keep every account signed in, each in its own space."));
    // The workspaces feature's title is a key of its own, apart from the Workspaces menu's.
    const std::string titles[] = {tr("Isolated Environments"), trc("Welcome feature", "Workspaces"),
                                  tr("Split View")};
    const char* details[] = {
        "Each environment is a separate identity with its own cookies and sign-ins, so you can sign in to the same "
        "site with different accounts.",
        "Group environments by client or project, such as all the accounts for Client A.",
        "See two or four environments side by side to compare accounts without signing out and back in.",
    };
    for (std::size_t i = 0; i < features_.size(); ++i) {
        features_[i].title.set_text(titles[i]);
        features_[i].detail.set_text(tr(details[i]));
    }
    setAccessibleLabel(diagram_,
                       tr("Two environments in the Client A workspace, signed in to the same site side by side."));
    diagram_.queue_draw();
    getStarted_.set_label(tr("Get Started"));
}

void WelcomeSheet::dismiss() {
    if (closed_) return;
    closed_ = true;
    languageConnection_.disconnect();
    hide();
    auto onClosed = std::move(onClosed_);
    if (onClosed) onClosed();
    Glib::signal_idle().connect_once([this] { delete this; });
}

WelcomeSheet::~WelcomeSheet() { languageConnection_.disconnect(); }

}  // namespace qv
