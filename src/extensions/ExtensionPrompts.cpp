#include "extensions/ExtensionPrompts.hpp"

#include "platform/L10n.hpp"
#include "widgets/ConfirmDialog.hpp"

namespace qv {

std::string accessPromptMessage(const AccessPrompt& prompt) {
    return trf("Allow “%@” to access more?", prompt.extensionName.empty() ? tr("Extension") : prompt.extensionName);
}

std::string accessPromptDetail(const AccessPrompt& prompt) {
    std::string text = trf("In the environment “%@”, the extension is asking for:", prompt.environmentName) + "\n\n";
    for (std::size_t i = 0; i < prompt.lines.size(); ++i) {
        if (i > 0) text += "\n";
        text += "• " + prompt.lines[i];
    }
    return text;
}

std::function<void()> presentAccessPrompt(Gtk::Widget& anchor, const AccessPrompt& prompt,
                                          std::function<void(bool)> answer) {
    return presentConfirmation(anchor, accessPromptMessage(prompt), accessPromptDetail(prompt),
                               {{.title = tr("Allow"), .isDefault = true}, {.title = tr("Don't Allow")}},
                               [answer = std::move(answer)](int chosen) { answer(chosen == 0); });
}

}  // namespace qv
