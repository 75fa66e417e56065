#include "platform/Log.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace qv {
namespace {

TEST(Log, RedactUserInfoRemovesCredentialsFromUris) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"socks5://user:pa%40ss@proxy.example:1080", "socks5://proxy.example:1080"},
        {"http://u:p@h:8080/path?q=a@b#frag", "http://h:8080/path?q=a@b#frag"},
        {"proxy http://user@host failed", "proxy http://host failed"},
        {"Could not connect to \"socks5://a:b@10.0.0.1:1080\": refused",
         "Could not connect to \"socks5://10.0.0.1:1080\": refused"},
        {"http://a:b@one and https://c:d@two/", "http://one and https://two/"},
        {"http://u:p@ss@host", "http://host"},  // an unencoded "@" in the password
        {"http://[::1]:8080/", "http://[::1]:8080/"},
        {"http://u:p@[::1]:8080/", "http://[::1]:8080/"},
        {"https://medium.com/@someone", "https://medium.com/@someone"},
        {"mail me at a@b.example", "mail me at a@b.example"},
        {"://u:p@host", "://u:p@host"},  // no scheme: not a URI
        {"no uri here", "no uri here"},
        {"", ""},
        {"http://", "http://"},
        {"http://@host", "http://host"},
        {"x-proxy+s.1://u:p@h", "x-proxy+s.1://h"},
        {"(http://u:p@h)", "(http://h)"},
        // Passwords written unescaped with characters that could end a quoted address.
        {"http://u:p;w@h", "http://h"},
        {"proxy http://u:a,b@h:3128 refused", "proxy http://h:3128 refused"},
        {"socks5://u:(x)@h:1080", "socks5://h:1080"},
        {"(socks5://u:p)w@h)", "(socks5://h)"},
        {"\"http://u:p\"q'r@h\"", "\"http://h\""},
        {"http://u:<p>{q}|r`s\\t@h/x", "http://h/x"},
        {"http://u:p@h\tnext@line", "http://h\tnext@line"},
        {"http://u:p@h\nmail a@b", "http://h\nmail a@b"},
        // An address whose authority runs into the next address's scheme.
        {"a://x@ysocks5://u:p@h", "a://ysocks5://h"},
        {"a://bsocks5://u:p@h:1080", "a://bsocks5://h:1080"},
    };
    for (const auto& c : cases) EXPECT_EQ(redactUserInfo(c.in), c.out) << c.in;
}

struct Captured {
    GLogLevelFlags level;
    std::map<std::string, std::string> fields;
};
std::vector<Captured> gCaptured;

GLogWriterOutput capture(GLogLevelFlags level, const GLogField* fields, gsize n, gpointer) {
    Captured c{level, {}};
    for (gsize i = 0; i < n; ++i) {
        const char* v = static_cast<const char*>(fields[i].value);
        c.fields[fields[i].key] = fields[i].length < 0 ? std::string(v) : std::string(v, fields[i].length);
    }
    gCaptured.push_back(std::move(c));
    return G_LOG_WRITER_HANDLED;
}

TEST(Log, EntriesCarryDomainCategoryAndPriority) {
    g_log_set_writer_func(capture, nullptr, nullptr);
    logError("keychain", "cannot save item");
    logWarning("account", "slow");
    logInfo("sync", std::string_view("done and more", 4));
    ASSERT_EQ(gCaptured.size(), 3u);
    for (const auto& c : gCaptured) EXPECT_EQ(c.fields.at("GLIB_DOMAIN"), "app.quorvel.Quorvel");
    EXPECT_EQ(gCaptured[0].fields.at("QV_CATEGORY"), "keychain");
    EXPECT_EQ(gCaptured[0].fields.at("MESSAGE"), "cannot save item");
    EXPECT_EQ(gCaptured[0].fields.at("PRIORITY"), "3");
    EXPECT_EQ(gCaptured[0].level & G_LOG_LEVEL_ERROR, 0);  // never the aborting level
    EXPECT_EQ(gCaptured[1].fields.at("PRIORITY"), "4");
    EXPECT_EQ(gCaptured[2].fields.at("PRIORITY"), "6");
    EXPECT_EQ(gCaptured[2].fields.at("MESSAGE"), "done");
    EXPECT_EQ(gCaptured[2].fields.at("QV_CATEGORY"), "sync");
}

}  // namespace
}  // namespace qv
