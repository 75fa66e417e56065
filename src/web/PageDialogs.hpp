#pragma once

// What a page asks of the person in front of it: a login for a site, a script's alert,
// confirmation or text prompt, and files for an upload field. The questions are put by a
// presenter; the program's own shows GTK dialogs, modal over the web view's window, and tests
// put their own in its place. Nothing asked or answered here is stored or logged.

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qv {

struct LoginPrompt {
    std::string title;     // "Log in to <host>"
    std::string message;   // the retry line (after a refusal) and the line on how it is sent
    std::string username;  // the user name the engine proposes, or empty
};

struct LoginAnswer {
    std::string username;
    std::string password;
};

enum class ScriptDialogKind { alert, confirm, prompt };

struct ScriptPrompt {
    ScriptDialogKind kind = ScriptDialogKind::alert;
    std::string title;  // the page's host, or the kind's own title when it has none
    std::string message;
    std::string defaultText;  // prompts only
};

struct ScriptAnswer {
    bool confirmed = false;  // "OK" ended the dialog
    std::string text;        // prompts: the field's text
};

class PageDialogPresenter {
public:
    virtual ~PageDialogPresenter() = default;
    // `view` is the web view that asks; each answer is given exactly once.
    virtual void askLogin(GtkWidget* view, const LoginPrompt& prompt,
                          std::function<void(std::optional<LoginAnswer>)> answer) = 0;
    virtual void runScriptDialog(GtkWidget* view, const ScriptPrompt& prompt,
                                 std::function<void(ScriptAnswer)> answer) = 0;
    // Gives the chosen files' paths, or none when the choice was cancelled.
    virtual void chooseFiles(GtkWidget* view, bool multiple,
                             std::function<void(std::optional<std::vector<std::string>>)> answer) = 0;
};

// The presenter in use: the program's own unless a test put another in its place.
PageDialogPresenter& pageDialogPresenter();
// Puts `presenter` in place of the program's own; null restores it.
void setPageDialogPresenter(PageDialogPresenter* presenter);

std::string loginTitle(const std::string& host);
std::string loginMessage(bool afterRefusal, bool sentSecurely);
std::string scriptDialogTitle(ScriptDialogKind kind, const std::string& pageAddress);

namespace page_dialogs {

// Answers a site's (not a proxy's) authentication request: Basic and Digest logins are asked
// for, everything else goes on without a credential.
void answerSiteLogin(WebKitWebView* view, WebKitAuthenticationRequest* request);
// Handlers of the web view's "script-dialog" and "run-file-chooser" signals.
gboolean onScriptDialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer);
gboolean onRunFileChooser(WebKitWebView* view, WebKitFileChooserRequest* request, gpointer);

}  // namespace page_dialogs

}  // namespace qv
