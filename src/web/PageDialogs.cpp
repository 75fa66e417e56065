/*
 * Turns the engine's requests for a login, a script dialog or an upload into prompts, passes them
 * to the current presenter and carries the answers back. The engine's objects are referenced
 * before the presenter is called and released once the answer is in, so an answer may come long
 * after the signal handler has returned. This rests on each answer being given exactly once: a
 * second would release a reference twice, a missing one would leave the request open. Logins take
 * one step more and wait until their web view is mapped.
 */
#include "web/PageDialogs.hpp"

#include "model/Url.hpp"
#include "platform/GObjectPtr.hpp"
#include "platform/L10n.hpp"
#include "platform/gtk/AccessibleNames.hpp"

#include <gtkmm.h>

#include <memory>
#include <utility>

namespace qv {

namespace {

// Null from one of the engine's getters becomes an empty string, since a std::string must not be
// built from null.
std::string text(const char* value) { return value != nullptr ? std::string(value) : std::string(); }

// A view that is not placed in a window gives null, and the dialog then opens without a parent.
Gtk::Window* toplevelOf(GtkWidget* view) {
    GtkRoot* root = view != nullptr ? gtk_widget_get_root(view) : nullptr;
    if (root == nullptr || !GTK_IS_WINDOW(root)) return nullptr;
    return Glib::wrap(GTK_WINDOW(root));
}

// A small modal window over the web view's window: a bold title, a message, optional fields
// and a row of buttons, the first of which is the default. It deletes itself when it closes.
class QuestionWindow : public Gtk::Window {
public:
    QuestionWindow(GtkWidget* view, const std::string& title, const std::string& message) {
        set_modal(true);
        presentAsDialog(*this);
        set_resizable(false);
        set_title(title);
        if (Gtk::Window* parent = toplevelOf(view)) set_transient_for(*parent);
        box_.set_margin(18);
        box_.set_spacing(10);
        // The title can hold a host name taken from a page, so it is escaped before it becomes
        // markup. The message is set as plain text, where markup has no effect.
        title_.set_markup("<b>" + Glib::Markup::escape_text(title) + "</b>");
        title_.set_xalign(0);
        title_.set_wrap(true);
        box_.append(title_);
        if (!message.empty()) {
            message_.set_text(message);
            message_.set_xalign(0);
            message_.set_wrap(true);
            message_.set_max_width_chars(50);
            box_.append(message_);
        }
        buttons_.set_spacing(8);
        buttons_.set_halign(Gtk::Align::END);
        buttons_.set_margin_top(6);
        set_child(box_);
        // Closing the window counts as a refusal. Returning true stops GTK's own close handling,
        // because finish hides and deletes the window itself; the false argument runs this handler
        // ahead of the default one.
        signal_close_request().connect(
            [this] {
                finish(false);
                return true;
            },
            false);
    }

    Gtk::Entry& addEntry(const std::string& placeholder, const std::string& value) {
        auto* entry = Gtk::make_managed<Gtk::Entry>();
        entry->set_placeholder_text(placeholder);
        entry->set_text(value);
        entry->signal_activate().connect([this] { finish(true); });
        return place(*entry);
    }

    // Marked as a password to input methods as well, so none of them learns or suggests it.
    Gtk::PasswordEntry& addPasswordEntry(const std::string& placeholder) {
        auto* entry = Gtk::make_managed<Gtk::PasswordEntry>();
        entry->property_placeholder_text() = placeholder;
        // Enter signs in, as it does in the user name field.
        entry->property_activates_default() = true;
        return place(*entry);
    }

    // `labels` in screen order; the last one is the default ("OK", "Sign In").
    void addButtons(std::vector<std::string> labels, std::function<void(bool ok)> done) {
        // Until this is set finish does nothing, so the buttons have to be added before the window
        // is presented.
        done_ = std::move(done);
        for (std::size_t i = 0; i < labels.size(); ++i) {
            auto* button = Gtk::make_managed<Gtk::Button>(labels[i]);
            // With "Cancel" and "OK" only index 1 satisfies i + 1 == 2. With "OK" alone index 0
            // does, so the single button of an alert answers true.
            const bool ok = i + 1 == labels.size();
            if (ok) button->add_css_class("suggested-action");
            button->signal_clicked().connect([this, ok] { finish(ok); });
            buttons_.append(*button);
            if (ok) set_default_widget(*button);
        }
        box_.append(buttons_);
    }

private:
    // A template, so that the caller gets the field back as its own type and can read its text
    // later.
    template <typename Field>
    Field& place(Field& field) {
        field.set_width_chars(32);
        box_.append(field);
        return field;
    }

    void finish(bool ok) {
        // An empty done_ means the question has been answered. It is emptied before the call
        // below, so a second click or a close request arriving while the answer runs ends here.
        if (!done_) return;
        auto done = std::exchange(done_, nullptr);
        // The answer runs while the window still exists, because the callbacks read its entry
        // fields.
        done(ok);
        hide();
        // finish runs inside a signal of the window or one of its widgets, which must outlive the
        // emission, so the deletion waits for the main loop.
        Glib::signal_idle().connect_once([this] { delete this; });
    }

    Gtk::Box box_{Gtk::Orientation::VERTICAL};
    Gtk::Label title_;
    Gtk::Label message_;
    Gtk::Box buttons_{Gtk::Orientation::HORIZONTAL};
    std::function<void(bool)> done_;
};

// Keeps no state between questions: each window deletes itself in finish, and the file chooser is
// released by its response handler.
class GtkPageDialogPresenter final : public PageDialogPresenter {
public:
    void askLogin(GtkWidget* view, const LoginPrompt& prompt,
                  std::function<void(std::optional<LoginAnswer>)> answer) override {
        auto* window = new QuestionWindow(view, prompt.title, prompt.message);
        Gtk::Entry& user = window->addEntry(tr("Username"), prompt.username);
        Gtk::PasswordEntry& password = window->addPasswordEntry(tr("Password"));
        // The captured references stay valid because the fields belong to the window, which is
        // deleted only after this callback has run.
        window->addButtons({tr("Cancel"), tr("Sign In")}, [&user, &password, answer = std::move(answer)](bool ok) {
            if (!ok) return answer(std::nullopt);
            answer(LoginAnswer{user.get_text(), password.get_text()});
        });
        window->present();
        // The focus goes to the first field still to be filled in, which is the password when a
        // user name was proposed.
        if (prompt.username.empty())
            user.grab_focus();
        else
            password.grab_focus();
    }

    void runScriptDialog(GtkWidget* view, const ScriptPrompt& prompt, std::function<void(ScriptAnswer)> answer) override {
        auto* window = new QuestionWindow(view, prompt.title, prompt.message);
        Gtk::Entry* field = nullptr;
        if (prompt.kind == ScriptDialogKind::prompt) field = &window->addEntry("", prompt.defaultText);
        std::vector<std::string> labels;
        if (prompt.kind != ScriptDialogKind::alert) labels.push_back(tr("Cancel"));
        labels.push_back(tr("OK"));
        window->addButtons(labels, [field, answer = std::move(answer)](bool ok) {
            // A cancelled prompt gives an empty text as well, so only the flag tells it from an
            // empty text confirmed with OK.
            answer(ScriptAnswer{ok, ok && field != nullptr ? std::string(field->get_text()) : std::string()});
        });
        window->present();
        if (field != nullptr) field->grab_focus();
    }

    void chooseFiles(GtkWidget* view, bool multiple,
                     std::function<void(std::optional<std::vector<std::string>>)> answer) override {
        GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
            nullptr, gtk_widget_get_root(view) != nullptr && GTK_IS_WINDOW(gtk_widget_get_root(view))
                         ? GTK_WINDOW(gtk_widget_get_root(view))
                         : nullptr,
            GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
        gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple);
        // A C signal carries no more than a pointer, so the callback moves to the heap. The
        // response handler takes it back into a unique_ptr, which frees it after the call.
        auto* held = new std::function<void(std::optional<std::vector<std::string>>)>(std::move(answer));
        g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, int response, gpointer data) {
                             std::unique_ptr<std::function<void(std::optional<std::vector<std::string>>)>> done(
                                 static_cast<std::function<void(std::optional<std::vector<std::string>>)>*>(data));
                             std::optional<std::vector<std::string>> chosen;
                             if (response == GTK_RESPONSE_ACCEPT) {
                                 chosen.emplace();
                                 // The list and each of its items arrive with a reference for the
                                 // caller, which these pointers release.
                                 GObjectPtr<GListModel> files =
                                     adoptGObject(gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog)));
                                 for (guint i = 0; i < g_list_model_get_n_items(files.get()); ++i) {
                                     GObjectPtr<GFile> file = adoptGObject(G_FILE(g_list_model_get_item(files.get(), i)));
                                     g_autofree char* path = g_file_get_path(file.get());
                                     // A file without a local path is skipped, so an accepted
                                     // choice can still give an empty list; onRunFileChooser
                                     // treats that as a cancel.
                                     if (path != nullptr) chosen->push_back(path);
                                 }
                             }
                             (*done)(std::move(chosen));
                             // Drops the reference from gtk_file_chooser_native_new. No window
                             // owns a native dialog, so this reference is what kept it alive until
                             // the response.
                             g_object_unref(dialog);
                         }),
                         held);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    }
};

// Not owned: whoever sets it must keep it alive while it is in use and put null back before it
// goes.
PageDialogPresenter* replacement = nullptr;

// An address that does not parse or has no host gives an empty string, which sends
// scriptDialogTitle to the kind's own title.
std::string hostOf(const std::string& address) {
    auto url = Url::parse(address);
    return url && url->host() ? *url->host() : std::string();
}

}  // namespace

// Looked up again for each question, so a change of presenter affects the next question and not
// one already showing.
PageDialogPresenter& pageDialogPresenter() {
    static GtkPageDialogPresenter own;
    return replacement != nullptr ? *replacement : own;
}

void setPageDialogPresenter(PageDialogPresenter* presenter) { replacement = presenter; }

std::string loginTitle(const std::string& host) { return trf("Log in to %@", host); }

// After a refusal over plain HTTP this gives two lines, the retry line and then the unencrypted
// notice; a first attempt gives one.
std::string loginMessage(bool afterRefusal, bool sentSecurely) {
    std::string message;
    if (afterRefusal) message = tr("The user name or password was incorrect. Try again.") + "\n";
    message += sentSecurely ? tr("Your user name and password will be sent securely.")
                            : tr("Your user name and password will be sent unencrypted.");
    return message;
}

std::string scriptDialogTitle(ScriptDialogKind kind, const std::string& pageAddress) {
    std::string host = hostOf(pageAddress);
    if (!host.empty()) return host;
    switch (kind) {
    case ScriptDialogKind::alert:
        return tr("Page Alert");
    case ScriptDialogKind::confirm:
        return tr("Confirm");
    case ScriptDialogKind::prompt:
        return tr("Page Prompt");
    }
    return {};
}

namespace page_dialogs {

namespace {

// Puts the question to the person and hands their answer to the engine.
void askLogin(WebKitWebView* view, WebKitAuthenticationRequest* request, const LoginPrompt& prompt) {
    // Keeps the request alive until the answer arrives; both branches of the callback end in the
    // matching unref.
    g_object_ref(request);
    pageDialogPresenter().askLogin(GTK_WIDGET(view), prompt, [request](std::optional<LoginAnswer> answer) {
        if (answer) {
            // Kept in memory for this run only, never in the keyring.
            WebKitCredential* credential = webkit_credential_new(answer->username.c_str(), answer->password.c_str(),
                                                                 WEBKIT_CREDENTIAL_PERSISTENCE_FOR_SESSION);
            webkit_authentication_request_authenticate(request, credential);
            webkit_credential_free(credential);
        } else {
            // The page goes on without a login and shows the site's own refusal.
            webkit_authentication_request_authenticate(request, nullptr);
        }
        g_object_unref(request);
    });
}

// A login asked by a page that is not on screen (a tab loading in the background) waits until
// the page is shown, so that its dialog comes up over the tab that asks and not over whatever
// tab is in front. The engine cancelling the request (the load stopped) or the web view going
// (the tab closed) drops the wait; the view is watched, not held, so that a closed tab goes.
struct PendingLogin {
    WebKitWebView* view;
    WebKitAuthenticationRequest* request;
    LoginPrompt prompt;
    gulong mapHandler = 0;
    gulong cancelHandler = 0;
    guint idle = 0;

    // Undoes whatever is still in place, whichever way the wait ended. A zero or null member marks
    // what is already gone, since GLib warns when a handler is disconnected or a source removed
    // twice.
    ~PendingLogin() {
        if (view != nullptr) {
            if (mapHandler != 0) g_signal_handler_disconnect(view, mapHandler);
            g_object_weak_unref(G_OBJECT(view), &PendingLogin::viewGone, this);
        }
        g_signal_handler_disconnect(request, cancelHandler);
        if (idle != 0) g_source_remove(idle);
        g_object_unref(request);
    }
    static void viewGone(gpointer data, GObject*) {
        auto* self = static_cast<PendingLogin*>(data);
        // The weak reference is used up by this call and the view is being disposed of, so null
        // keeps the destructor from touching it.
        self->view = nullptr;
        delete self;
    }
    static void shown(PendingLogin* self) {
        // Only the first showing counts: with the handler gone, hiding and showing the tab again
        // before the idle call cannot queue a second question.
        g_signal_handler_disconnect(self->view, self->mapHandler);
        self->mapHandler = 0;
        // Asked once the page's window has laid it out.
        self->idle = g_idle_add_once(
            +[](gpointer data) {
                // Takes over the wait and deletes it once askLogin has returned; askLogin holds
                // its own reference to the request, so the answer may come later.
                std::unique_ptr<PendingLogin> asked(static_cast<PendingLogin*>(data));
                // The source ends by itself after this run, so the destructor must not remove it.
                asked->idle = 0;
                askLogin(asked->view, asked->request, asked->prompt);
            },
            self);
    }
};

void askLoginWhenShown(WebKitWebView* view, WebKitAuthenticationRequest* request, LoginPrompt prompt) {
    if (gtk_widget_get_mapped(GTK_WIDGET(view))) return askLogin(view, request, prompt);
    g_object_ref(request);
    // No one else keeps this pointer. It is deleted by whichever comes first: the idle call after
    // the view is mapped, the request's "cancelled" signal or the end of the view.
    auto* pending = new PendingLogin{view, request, std::move(prompt)};
    g_object_weak_ref(G_OBJECT(view), &PendingLogin::viewGone, pending);
    pending->cancelHandler = g_signal_connect_swapped(
        request, "cancelled", G_CALLBACK(+[](PendingLogin* held) { delete held; }), pending);
    pending->mapHandler = g_signal_connect_swapped(view, "map", G_CALLBACK(&PendingLogin::shown), pending);
}

}  // namespace

void answerSiteLogin(WebKitWebView* view, WebKitAuthenticationRequest* request) {
    const WebKitAuthenticationScheme scheme = webkit_authentication_request_get_scheme(request);
    if (scheme != WEBKIT_AUTHENTICATION_SCHEME_HTTP_BASIC && scheme != WEBKIT_AUTHENTICATION_SCHEME_HTTP_DIGEST) {
        // The engine's own rules apply, never its built-in dialog.
        webkit_authentication_request_authenticate(request, nullptr);
        return;
    }
    LoginPrompt prompt;
    prompt.title = loginTitle(text(webkit_authentication_request_get_host(request)));
    // Stays false unless the origin's protocol is exactly "https", so a request without an origin
    // gets the unencrypted notice.
    bool secure = false;
    if (WebKitSecurityOrigin* origin = webkit_authentication_request_get_security_origin(request)) {
        secure = text(webkit_security_origin_get_protocol(origin)) == "https";
        webkit_security_origin_unref(origin);
    }
    prompt.message = loginMessage(webkit_authentication_request_is_retry(request), secure);
    // Only the proposed user name is used; the password field starts empty. The credential is the
    // caller's to free.
    if (WebKitCredential* proposed = webkit_authentication_request_get_proposed_credential(request)) {
        prompt.username = text(webkit_credential_get_username(proposed));
        webkit_credential_free(proposed);
    }
    askLoginWhenShown(view, request, std::move(prompt));
}

gboolean onScriptDialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer) {
    ScriptPrompt prompt;
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
        prompt.kind = ScriptDialogKind::alert;
        break;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
        prompt.kind = ScriptDialogKind::confirm;
        break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
        prompt.kind = ScriptDialogKind::prompt;
        prompt.defaultText = text(webkit_script_dialog_prompt_get_default_text(dialog));
        break;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
        // Leaving a page is never asked about.
        webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
        return TRUE;
    }
    prompt.title = scriptDialogTitle(prompt.kind, text(webkit_web_view_get_uri(view)));
    prompt.message = text(webkit_script_dialog_get_message(dialog));
    // Holding a reference and returning TRUE tells the engine that the answer comes later: the
    // script waits until the dialog is closed in the idle call below.
    webkit_script_dialog_ref(dialog);
    // Copied out because prompt is a local of this handler and may be gone when the answer
    // arrives.
    const ScriptDialogKind kind = prompt.kind;
    pageDialogPresenter().runScriptDialog(GTK_WIDGET(view), prompt, [dialog, kind](ScriptAnswer answer) {
        if (kind == ScriptDialogKind::confirm) webkit_script_dialog_confirm_set_confirmed(dialog, answer.confirmed);
        // A prompt left without a text answers null.
        if (kind == ScriptDialogKind::prompt && answer.confirmed)
            webkit_script_dialog_prompt_set_text(dialog, answer.text.c_str());
        // Closed from the main loop: the engine takes an answer given before its signal has
        // returned as an unhandled dialog and would complete it a second time.
        g_idle_add_once(
            +[](gpointer data) {
                auto* held = static_cast<WebKitScriptDialog*>(data);
                webkit_script_dialog_close(held);
                webkit_script_dialog_unref(held);
            },
            dialog);
    });
    return TRUE;
}

gboolean onRunFileChooser(WebKitWebView* view, WebKitFileChooserRequest* request, gpointer) {
    g_object_ref(request);
    pageDialogPresenter().chooseFiles(GTK_WIDGET(view), webkit_file_chooser_request_get_select_multiple(request),
                                      [request](std::optional<std::vector<std::string>> files) {
                                          // No list and an empty list both become a cancel, so the
                                          // engine gets a reply either way.
                                          if (files && !files->empty()) {
                                              std::vector<const char*> paths;
                                              for (const auto& path : *files) paths.push_back(path.c_str());
                                              // The engine reads the array up to a null entry, so
                                              // two files make three entries. The pointers borrow
                                              // from the strings in files, which outlive the call.
                                              paths.push_back(nullptr);
                                              webkit_file_chooser_request_select_files(request, paths.data());
                                          } else {
                                              webkit_file_chooser_request_cancel(request);
                                          }
                                          g_object_unref(request);
                                      });
    return TRUE;
}

}  // namespace page_dialogs

}  // namespace qv
