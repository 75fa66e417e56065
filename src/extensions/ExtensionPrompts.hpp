#pragma once

// The alert that asks the user whether an extension may have more than it was installed with
// (permissions.request): the extension, the environment it asks in and one line per item it
// would get. Allowing grants exactly the listed items; refusing grants nothing.

#include <gtkmm/widget.h>

#include <functional>
#include <string>
#include <vector>

namespace qv {

struct AccessPrompt {
    std::string extensionName;    // empty: the extension has no name
    std::string environmentName;  // empty when the environment is not found
    std::vector<std::string> lines;

    friend bool operator==(const AccessPrompt&, const AccessPrompt&) = default;
};

// "Allow “<extension>” to access more?"
std::string accessPromptMessage(const AccessPrompt& prompt);
// The environment's heading, a blank line, then "• <item>" per line.
std::string accessPromptDetail(const AccessPrompt& prompt);

// Shows the alert, modal over the window of `anchor`, with "Allow" (the default) and
// "Don't Allow". `answer` gets true for Allow and false for any other ending, exactly once. The
// returned function closes a still-open alert as a refusal, for an owner that goes first.
std::function<void()> presentAccessPrompt(Gtk::Widget& anchor, const AccessPrompt& prompt,
                                          std::function<void(bool)> answer);

}  // namespace qv
