#pragma once

// Finding text in the page a web view shows. The engine runs one search at a time per view and
// answers each by a signal, so every view keeps the searches that still wait for an answer and
// hands out the answers in the order the searches were started.

#include "platform/Task.hpp"
#include "store/WebViewPoolInterface.hpp"

#include <webkit/webkit.h>

#include <optional>
#include <string>
#include <string_view>

namespace qv {

// The query as searched: line breaks at either end removed, spaces kept; none when nothing is
// left to search for.
std::optional<std::string> searchableFindQuery(std::string_view query);

// Searches `view` for `query`, wrapping around the ends of the page. A query of nothing but
// line breaks, or a null view, finds nothing without searching.
Task<FindOutcome> findInPage(WebKitWebView* view, std::string query, bool backwards, bool caseSensitive);

// Removes the page's selection and the engine's highlighting of matches, without waiting.
void clearPageSelection(WebKitWebView* view);

}  // namespace qv
