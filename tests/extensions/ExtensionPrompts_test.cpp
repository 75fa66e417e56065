// What the access alert says: the extension and environment it names and exactly the items it
// would grant, in the interface language.

#include "extensions/ExtensionPrompts.hpp"

#include "support/LanguageScope.hpp"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(AccessPromptTexts, NameTheExtensionTheEnvironmentAndEveryItem) {
    struct Case {
        InterfaceLanguage language;
        AccessPrompt prompt;
        std::string message;
        std::string detail;
    };
    const std::vector<Case> cases = {
        {InterfaceLanguage::en,
         {"Tab tools", "Work", {"bookmarks", "tabs"}},
         "Allow “Tab tools” to access more?",
         "In the environment “Work”, the extension is asking for:\n\n• bookmarks\n• tabs"},
        // An extension without a name; an environment that was not found; nothing to list.
        {InterfaceLanguage::en,
         {"", "", {}},
         "Allow “Extension” to access more?",
         "In the environment “”, the extension is asking for:\n\n"},
        {InterfaceLanguage::en,
         {"Notes", "Home", {"file:///home/me/a.txt"}},
         "Allow “Notes” to access more?",
         "In the environment “Home”, the extension is asking for:\n\n• file:///home/me/a.txt"},
        {InterfaceLanguage::zhHans,
         {"Tab tools", "工作", {"*://a.example/*", "tabs"}},
         "允许“Tab tools”获取更多权限吗？",
         "在环境“工作”中，此扩展请求获取：\n\n• *://a.example/*\n• tabs"},
        {InterfaceLanguage::zhHans, {"", "工作", {}}, "允许“扩展”获取更多权限吗？", "在环境“工作”中，此扩展请求获取：\n\n"},
        // Names and items from the extension show on one line each, in the order written.
        {InterfaceLanguage::en,
         {"Tool\n\u202Eenod", "Work", {"tabs\n• everything", "\u2067bookmarks"}},
         "Allow “Tool enod” to access more?",
         "In the environment “Work”, the extension is asking for:\n\n• tabs • everything\n• bookmarks"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        test::LanguageScope scope(c.language);
        EXPECT_EQ(accessPromptMessage(c.prompt), c.message);
        EXPECT_EQ(accessPromptDetail(c.prompt), c.detail);
    }
}

}  // namespace
}  // namespace qv
