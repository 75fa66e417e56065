/*
 * Answers for a store without an application: page addresses are built on the configured base, and
 * a screenshot request gets its "no destination" answer at once.
 */
#include "store/DesktopHost.hpp"

#include "platform/BuildConfig.hpp"
#include "platform/UrlCoding.hpp"

namespace qv {

std::string NullDesktopHost::websitePageURL(std::string_view path) const {
    std::string base = build::kApiBaseUrl;
    while (!base.empty() && base.back() == '/') base.pop_back();
    // A slash is not in this set, so "a/b" becomes "a%2Fb" and stays one component.
    static constexpr ByteSet kPathComponent = url_chars::kUnreserved.with(url_chars::kSubDelims).with(":@");
    return base + "/" + percentEncode(path, kPathComponent);
}

void NullDesktopHost::chooseScreenshotDestination(SaveLocationRequest request) {
    if (request.done) request.done(std::nullopt);
}

}  // namespace qv
