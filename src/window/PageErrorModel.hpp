#pragma once

// Which icon, tint and recovery buttons the page error view shows for a failure.

#include "model/PageLoadError.hpp"

#include <string>
#include <vector>

namespace qv {

enum class ErrorTint { orange, red, secondary };

struct ErrorAppearance {
    std::string symbol;  // a stored symbol name
    ErrorTint tint;
    friend bool operator==(const ErrorAppearance&, const ErrorAppearance&) = default;
};

ErrorAppearance errorAppearance(const PageLoadError::Kind& kind);

enum class ErrorButton { reload, proxySettings, appSettings, goBack, startPage };

// The buttons, left to right.
std::vector<ErrorButton> errorButtons(const PageLoadError& error, bool hasActiveProxy, bool canGoBack);

}  // namespace qv
