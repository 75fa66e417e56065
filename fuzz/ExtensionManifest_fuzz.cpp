// Feeds arbitrary text to the manifest reader as a manifest and its locales: the input is split
// at NUL bytes into manifest.json, then the messages of "en", "zh_CN" and "zh". Every match
// pattern the reader accepts must parse again to itself and be matched against an address
// without trouble.

#include "extensions/core/Bundle.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string parts[4];
    for (int i = 0; i < 4; ++i) {
        auto nul = input.find('\0');
        parts[i] = std::string(input.substr(0, nul));
        if (nul == std::string_view::npos) {
            input = {};
        } else {
            input.remove_prefix(nul + 1);
        }
    }
    std::map<std::string, std::string> files;
    const char* locales[] = {"en", "zh_CN", "zh"};
    for (int i = 0; i < 3; ++i)
        if (!parts[i + 1].empty()) files[locales[i]] = parts[i + 1];

    auto bundle = qv::qx::Bundle::parse(parts[0], qv::qx::MemoryLocaleSource(files), "zh-Hans");
    if (!bundle) return 0;
    for (const auto& pattern : bundle->allRequestedMatchPatterns()) {
        auto again = qv::qx::MatchPattern::parse(pattern.string());
        if (!again || !(*again == pattern) || again->host() != pattern.host()) std::abort();
        (void)pattern.matches("https://www.example.com/a/b?c");
    }
    (void)bundle->isWebAccessible("images/a.png", "https://www.example.com/");
    (void)bundle->iconForSize(16);
    return 0;
}
