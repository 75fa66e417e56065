#pragma once

#include "platform/L10n.hpp"

namespace qv::test {

// Switches the interface language for the life of the object and restores the previous one,
// so a test that checks translated texts leaves no trace on the next.
class LanguageScope {
public:
    explicit LanguageScope(InterfaceLanguage language) : previous_(interfaceLanguage()) {
        setInterfaceLanguage(language);
    }
    ~LanguageScope() { setInterfaceLanguage(previous_); }
    LanguageScope(const LanguageScope&) = delete;
    LanguageScope& operator=(const LanguageScope&) = delete;

private:
    InterfaceLanguage previous_;
};

}  // namespace qv::test
