#include "extensions/ExtensionPrompts.hpp"

#include "extensions/core/ExtensionInstallTexts.hpp"
#include "platform/L10n.hpp"
#include "widgets/ConfirmDialog.hpp"

namespace qv {

// The extension's name and what it asks for come from its manifest and its calls: shown on one
// line each, without characters that reorder the text.
std::string accessPromptMessage(const AccessPrompt& prompt) {
    const std::string name = qx::displayText(prompt.extensionName);
    return trf("Allow “%@” to access more?", name.empty() ? tr("Extension") : name);
}

std::string accessPromptDetail(const AccessPrompt& prompt) {
    std::string text = trf("In the environment “%@”, the extension is asking for:", prompt.environmentName) + "\n\n";
    for (std::size_t i = 0; i < prompt.lines.size(); ++i) {
        if (i > 0) text += "\n";
        text += "• " + qx::displayText(prompt.lines[i]);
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
