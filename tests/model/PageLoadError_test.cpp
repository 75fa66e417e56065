#include "model/PageLoadError.hpp"

#include "platform/L10n.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qv {
namespace {

using Case = PageLoadError::Kind::Case;

PageLoadError errorOf(PageLoadError::Kind kind, std::string url = "https://example.com:8443/path?q=1",
                      bool local = false) {
    PageLoadError error;
    error.kind = kind;
    error.failedURLString = std::move(url);
    error.isLocalHost = local;
    return error;
}

class PageLoadErrorTest : public ::testing::Test {
protected:
    void SetUp() override { setInterfaceLanguage(InterfaceLanguage::en); }
    void TearDown() override { setInterfaceLanguage(InterfaceLanguage::system); }
};

TEST_F(PageLoadErrorTest, TitlesInBothLanguages) {
    struct Row {
        PageLoadError::Kind kind;
        const char* en;
        const char* zh;
    };
    const Row rows[] = {
        {PageLoadError::Kind::httpStatus(404), "HTTP 404 \u00B7 Not Found", "HTTP 404 \u00B7 未找到"},
        {PageLoadError::Kind::httpStatus(503), "HTTP 503 \u00B7 Service Unavailable", "HTTP 503 \u00B7 服务不可用"},
        {PageLoadError::Kind::httpStatus(402), "HTTP 402 \u00B7 Payment Required", "HTTP 402 \u00B7 Payment Required"},
        {Case::cannotConnect, "Can't Connect to Server", "无法连接到服务器"},
        {Case::dnsLookupFailed, "Server Not Found", "找不到服务器"},
        {Case::offline, "No Internet Connection", "未连接到互联网"},
        {Case::timedOut, "Connection Timed Out", "连接超时"},
        {Case::sslCertificate, "Untrusted Security Certificate", "安全证书不受信任"},
        {Case::proxyError, "Proxy Connection Failed", "代理连接失败"},
        {Case::processTerminated, "Page Stopped Responding", "页面已停止响应"},
        {Case::generic, "Unable to Open Page", "无法打开页面"},
    };
    for (const auto& row : rows) {
        setInterfaceLanguage(InterfaceLanguage::en);
        EXPECT_EQ(errorOf(row.kind).title(), row.en);
        setInterfaceLanguage(InterfaceLanguage::zhHans);
        EXPECT_EQ(errorOf(row.kind).title(), row.zh);
    }
}

TEST_F(PageLoadErrorTest, MessagesNameTheHostWithItsPort) {
    const std::string host = "\"example.com:8443\"";
    struct Row {
        PageLoadError::Kind kind;
        bool local;
        std::string en;
        std::string zh;
    };
    const Row rows[] = {
        {Case::cannotConnect, false,
         "Quorvel couldn't connect to " + host +
             ". The server may be offline, not running, or refusing connections.",
         "Quorvel 无法连接到“example.com:8443”。服务器可能已离线、未在运行或拒绝连接。"},
        {Case::dnsLookupFailed, false,
         "The address " + host +
             " could not be resolved. Check for typos in the URL or verify your DNS and network settings.",
         "无法解析地址“example.com:8443”。请检查网址是否有拼写错误，或确认你的 DNS 和网络设置。"},
        {Case::offline, false,
         "Your computer appears to be offline. Check your Wi-Fi or Ethernet connection and try again.",
         "你的电脑似乎未连接到网络。请检查 Wi-Fi 或以太网连接，然后重试。"},
        {Case::timedOut, false,
         "The server at " + host +
             " took too long to respond. It may be overloaded or unreachable through the current network.",
         "“example.com:8443”上的服务器响应时间过长。它可能负载过高，或无法通过当前网络访问。"},
        {Case::sslCertificate, true,
         "The HTTPS certificate for " + host +
             " is not trusted by the system. For local development, you can allow self-signed local "
             "certificates in Settings.",
         "“example.com:8443”的 HTTPS 证书不受系统信任。进行本地开发时，你可以在设置中允许本地自签名证书。"},
        {Case::sslCertificate, false,
         "A secure HTTPS connection to " + host +
             " could not be verified because its certificate is invalid or untrusted.",
         "无法验证与“example.com:8443”的安全 HTTPS 连接，因为其证书无效或不受信任。"},
        {Case::proxyError, false,
         "This environment's proxy server could not be reached or rejected the connection. Check the "
         "proxy host, port, and credentials.",
         "无法连接到此环境的代理服务器，或代理服务器拒绝了连接。请检查代理主机、端口和凭据。"},
        {Case::processTerminated, false,
         "The web page process terminated unexpectedly. Reload to restore the page.",
         "网页进程意外终止。请重新载入以恢复页面。"},
        {Case::generic, false, "An error occurred while loading " + host + ".",
         "载入“example.com:8443”时出错。"},
        {PageLoadError::Kind::httpStatus(404), false,
         "The server at " + host + " responded with 404 (Not Found) and returned an empty page.",
         "“example.com:8443”上的服务器返回 404（未找到），页面为空。"},
        {PageLoadError::Kind::httpStatus(403), false,
         "The server at " + host + " returned HTTP status 403 with no page content.",
         "“example.com:8443”上的服务器返回了 HTTP 状态 403，没有页面内容。"},
        {PageLoadError::Kind::httpStatus(200), false,
         "The server at " + host + " returned HTTP status 200 with no page content.",
         "“example.com:8443”上的服务器返回了 HTTP 状态 200，没有页面内容。"},
        {PageLoadError::Kind::httpStatus(499), false,
         "The server at " + host + " returned HTTP status 499 with no page content.",
         "“example.com:8443”上的服务器返回了 HTTP 状态 499，没有页面内容。"},
        {PageLoadError::Kind::httpStatus(500), false,
         "The server at " + host + " encountered an internal error (500) and returned an empty response.",
         "“example.com:8443”上的服务器发生内部错误（500），返回了空响应。"},
        {PageLoadError::Kind::httpStatus(599), false,
         "The server at " + host + " encountered an internal error (599) and returned an empty response.",
         "“example.com:8443”上的服务器发生内部错误（599），返回了空响应。"},
    };
    for (const auto& row : rows) {
        const auto error = errorOf(row.kind, "https://example.com:8443/path?q=1", row.local);
        setInterfaceLanguage(InterfaceLanguage::en);
        EXPECT_EQ(error.message(), row.en);
        setInterfaceLanguage(InterfaceLanguage::zhHans);
        EXPECT_EQ(error.message(), row.zh);
    }
}

TEST_F(PageLoadErrorTest, HostFallsBackToTheWholeAddress) {
    EXPECT_EQ(errorOf(Case::cannotConnect, "not an address").message(),
              "Quorvel couldn't connect to \"not an address\". The server may be offline, not running, or "
              "refusing connections.");
    EXPECT_EQ(errorOf(Case::generic, "about:blank").message(), "An error occurred while loading \"about:blank\".");
    EXPECT_EQ(errorOf(Case::generic, "").message(), "An error occurred while loading \"\".");
    // A text directive in the address is shown, never expanded.
    EXPECT_EQ(errorOf(Case::generic, "x %@ %lld").message(), "An error occurred while loading \"x %@ %lld\".");
}

TEST_F(PageLoadErrorTest, GenericMessageIsThePlatformTextWhenThereIsOne) {
    auto error = errorOf(Case::generic);
    error.underlyingMessage = "Unacceptable TLS certificate";
    setInterfaceLanguage(InterfaceLanguage::zhHans);
    EXPECT_EQ(error.message(), "Unacceptable TLS certificate");
    error.underlyingMessage = "";
    EXPECT_EQ(error.message(), "载入“example.com:8443”时出错。");
    // Other kinds never show the platform text.
    error.kind = Case::timedOut;
    error.underlyingMessage = "Socket I/O timed out";
    EXPECT_EQ(error.message().find("Socket"), std::string::npos);
}

TEST_F(PageLoadErrorTest, EqualityCoversEveryFieldAndTheStatusCode) {
    const auto base = errorOf(PageLoadError::Kind::httpStatus(404));
    EXPECT_EQ(base, errorOf(PageLoadError::Kind::httpStatus(404)));
    EXPECT_NE(base, errorOf(PageLoadError::Kind::httpStatus(410)));
    EXPECT_NE(base, errorOf(Case::generic));
    auto other = base;
    other.errorCodeLabel = "HTTP 404";
    EXPECT_NE(base, other);
    other = base;
    other.underlyingMessage = "x";
    EXPECT_NE(base, other);
    other = base;
    other.isLocalHost = true;
    EXPECT_NE(base, other);
    other = base;
    other.failedURLString += "/";
    EXPECT_NE(base, other);

    EXPECT_EQ(PageLoadError::Kind(Case::offline), PageLoadError::Kind(Case::offline));
    EXPECT_EQ(PageLoadError::Kind(Case::offline).statusCode(), 0);
    EXPECT_EQ(PageLoadError::Kind::httpStatus(502).statusCode(), 502);
    EXPECT_EQ(PageLoadError::Kind::httpStatus(502).kindCase(), Case::httpStatus);
}

TEST_F(PageLoadErrorTest, ReasonPhrases) {
    struct Row {
        int code;
        const char* en;
        const char* zh;  // nullptr: the same text in both languages
    };
    const Row rows[] = {
        {400, "Bad Request", "错误请求"},
        {401, "Unauthorized", "未授权"},
        {403, "Forbidden", "禁止访问"},
        {404, "Not Found", "未找到"},
        {405, "Method Not Allowed", "不允许使用该方法"},
        {408, "Request Timeout", "请求超时"},
        {429, "Too Many Requests", "请求过多"},
        {500, "Internal Server Error", "服务器内部错误"},
        {502, "Bad Gateway", "网关错误"},
        {503, "Service Unavailable", "服务不可用"},
        {504, "Gateway Timeout", "网关超时"},
        // Outside the table: libsoup's phrase, each word capitalised, in both languages.
        {402, "Payment Required", nullptr},
        {410, "Gone", nullptr},
        {200, "Ok", nullptr},
        {505, "Http Version Not Supported", nullptr},
        {100, "Continue", nullptr},
        // Codes libsoup has no name for: the name of their class.
        {199, "Informational", nullptr},
        {226, "Success", nullptr},
        {399, "Redirection", nullptr},
        {418, "Client Error", nullptr},
        {599, "Server Error", nullptr},
        {0, "Unknown Error", nullptr},
        {99, "Unknown Error", nullptr},
        {600, "Unknown Error", nullptr},
        {-404, "Unknown Error", nullptr},
    };
    for (const auto& row : rows) {
        setInterfaceLanguage(InterfaceLanguage::en);
        EXPECT_EQ(httpReasonPhrase(row.code), row.en) << row.code;
        setInterfaceLanguage(InterfaceLanguage::zhHans);
        EXPECT_EQ(httpReasonPhrase(row.code), row.zh != nullptr ? row.zh : row.en) << row.code;
    }
}

}  // namespace
}  // namespace qv
