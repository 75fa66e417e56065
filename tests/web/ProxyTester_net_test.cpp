/*
 * Tests testProxy on the loopback interface, with a local HTTPS echo service in place of the
 * public ones and proxy programs started as separate processes. The options point the endpoints at
 * that service and trust its certificate; run() then waits for the result. The service also
 * records each request, so a test can compare what was reported with what actually arrived.
 * ThroughProxy repeats its tests for every kind of proxy, and readEchoAnswer is checked first on
 * bare text.
 */
#include "web/ProxyTester.hpp"

#include "platform/L10n.hpp"
#include "support/LoopbackCertificate.hpp"
#include "support/MainLoop.hpp"
#include "support/TempHome.hpp"
#include "support/gui/ProxyProcess.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// ---- What an echo service's answer yields ----------------------------------------------------

TEST(EchoAnswer, ReadsAddressAndLocationByTheServicesRules) {
    // No expected answer means that the body is turned down as a whole. An EchoAnswer with an
    // empty field means that the body was accepted but lacks that part.
    struct Case {
        const char* body;
        std::optional<EchoAnswer> expected;
    };
    // Text is trimmed, and the country code is preferred to the country: " Berlin " with DE and
    // Germany gives "Berlin, DE". A part that is missing, blank or of the wrong type is left out,
    // so Oslo stands alone. For the address, an empty string stays an empty string, while the
    // number 12345 counts as no address.
    const Case cases[] = {
        {R"({"ip":" 203.0.113.7\n","city":" Berlin ","country_code":"DE","country":"Germany"})",
         EchoAnswer{"203.0.113.7", "Berlin, DE"}},
        {R"({"ip":"203.0.113.7","city":"Lyon","country":"France"})", EchoAnswer{"203.0.113.7", "Lyon, France"}},
        // A country code of the wrong type falls back to the country.
        {R"({"ip":"203.0.113.7","country_code":7,"country":"FR"})", EchoAnswer{"203.0.113.7", "FR"}},
        {R"({"ip":"203.0.113.7","city":"Oslo"})", EchoAnswer{"203.0.113.7", "Oslo"}},
        {R"({"ip":"203.0.113.7","city":"","country":"  "})", EchoAnswer{"203.0.113.7", std::nullopt}},
        {R"({"city":"Rome","country_code":"IT"})", EchoAnswer{std::nullopt, "Rome, IT"}},
        {R"({"ip":""})", EchoAnswer{"", std::nullopt}},
        {R"({"ip":12345})", EchoAnswer{std::nullopt, std::nullopt}},
        // Only the Boolean false turns an answer down.
        {R"({"success":true,"ip":"198.51.100.1"})", EchoAnswer{"198.51.100.1", std::nullopt}},
        {R"({"success":"false","ip":"198.51.100.1"})", EchoAnswer{"198.51.100.1", std::nullopt}},
        {R"({"success":false,"ip":"198.51.100.1"})", std::nullopt},
        {R"(["ip","198.51.100.1"])", std::nullopt},
        {R"("198.51.100.1")", std::nullopt},
        {"198.51.100.1", std::nullopt},
        {"<html>rate limited</html>", std::nullopt},
        {R"({"ip":"198.51.100.1")", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(readEchoAnswer(c.body), c.expected) << c.body;
}

// ---- Loopback services -----------------------------------------------------------------------

// An HTTPS IP-echo service on 127.0.0.1: by default it answers every address with the caller's
// address as the real services do; single addresses ("/", "/json", "/?format=json") can be
// given other answers.
class EchoService {
public:
    // The defaults describe an ordinary JSON answer, so a test names only what differs.
    struct Reply {
        unsigned status = 200;
        std::string body;
        std::string contentType = "application/json";
    };

    // The null path makes one handler take every request. The handler keeps a pointer to this
    // object, so the object must stay where it is; the fixture holds it by unique_ptr.
    explicit EchoService(GTlsCertificate* certificate)
        : server_(soup_server_new("tls-certificate", certificate, nullptr)) {
        soup_server_add_handler(server_.get(), nullptr, &EchoService::onRequest, this, nullptr);
        GError* error = nullptr;
        const auto options = static_cast<SoupServerListenOptions>(SOUP_SERVER_LISTEN_IPV4_ONLY |
                                                                  SOUP_SERVER_LISTEN_HTTPS);
        // Port 0 lets the system pick a free port, which is read back below. ADD_FAILURE is used
        // because the ASSERT macros cannot be used in a constructor.
        if (!soup_server_listen_local(server_.get(), 0, options, &error)) {
            ADD_FAILURE() << "echo service cannot listen: " << error->message;
            g_error_free(error);
            return;
        }
        GSList* uris = soup_server_get_uris(server_.get());
        port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
        // The list and the addresses in it both belong to the caller, so both are freed.
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    }
    // Stops listening before the members go, so no request can reach replies that are already
    // destroyed.
    ~EchoService() { soup_server_disconnect(server_.get()); }

    std::string url(const std::string& pathAndQuery) const {
        return "https://127.0.0.1:" + std::to_string(port_) + pathAndQuery;
    }
    // The three endpoints of the real services, here.
    ProxyTestEndpoints endpoints() const { return {{url("/"), url("/json"), url("/?format=json")}}; }

    // The key must be spelled as onRequest builds it, path plus query; a second answer for the
    // same key replaces the first.
    void answer(const std::string& pathAndQuery, Reply reply) { replies_[pathAndQuery] = std::move(reply); }

    // What was asked, in order ("/json", "/?format=json"), and from which address.
    std::vector<std::string> asked;
    // These lists grow together, one entry for each request, so equal positions describe the same
    // request.
    std::vector<std::string> callers;
    std::vector<std::string> acceptHeaders;

private:
    // A C callback, hence static, with the service passed as data. It runs from the main loop that
    // the waiting test drives, so the lists need no lock.
    static void onRequest(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data) {
        auto* self = static_cast<EchoService*>(data);
        std::string key = path;
        // The query is part of the key because "/" and "/?format=json" have the same path.
        if (const char* query = g_uri_get_query(soup_server_message_get_uri(message))) key += "?" + std::string(query);
        const char* caller = soup_server_message_get_remote_host(message);
        const char* accept = soup_message_headers_get_one(soup_server_message_get_request_headers(message), "Accept");
        self->asked.push_back(key);
        // Both strings may be null, and a std::string must not be built from a null pointer.
        self->callers.push_back(caller != nullptr ? caller : "");
        self->acceptHeaders.push_back(accept != nullptr ? accept : "");

        Reply reply;
        if (auto found = self->replies_.find(key); found != self->replies_.end()) {
            reply = found->second;
        } else {
            reply.body = R"({"ip":")" + self->callers.back() + R"(","city":"Testville","country_code":"QV"})";
        }
        soup_server_message_set_status(message, reply.status, nullptr);
        // The body is copied because reply is a local variable, gone before the answer has been
        // sent.
        soup_server_message_set_response(message, reply.contentType.c_str(), SOUP_MEMORY_COPY, reply.body.data(),
                                         reply.body.size());
    }

    std::unique_ptr<SoupServer, test::Unref<SoupServer>> server_;
    int port_ = 0;
    std::map<std::string, Reply> replies_;
};

// A port that accepts connections and never says a word.
class SilentPort {
public:
    // Nothing here accepts the connections. The system completes them from the listen queue, so a
    // client connects and then waits for bytes that never come.
    SilentPort() : fd_(test::listenOnLoopback(port_)) {
        if (fd_ < 0) ADD_FAILURE() << "silent port cannot listen";
    }
    ~SilentPort() {
        if (fd_ >= 0) close(fd_);
    }
    std::uint16_t port() const { return port_; }

private:
    std::uint16_t port_ = 0;  // before the socket, which sets it
    int fd_ = -1;
};

constexpr const char* kUser = "tester";
constexpr const char* kPassword = "Qv-s3cret-77";
// For SOCKS5 the credentials travel in the proxy address: characters that address syntax
// reserves must arrive intact.
constexpr const char* kSocksPassword = "p@ss:w/rd%25?x";
// These letters take one byte each in Latin-1 and two in UTF-8, so a change of encoding on the way
// gives the proxy different credentials.
constexpr const char* kLatinUser = "J\u00fcrgen";
constexpr const char* kLatinPassword = "Gr\u00fc\u00dfe-Caf\u00e9";

// The host has a space on both sides, so every test that connects through this configuration also
// needs the host to be trimmed.
EnvProxyConfig proxyConfig(ProxyType type, std::uint16_t port, std::string user = "", std::string password = "") {
    return EnvProxyConfig{.type = type, .host = " 127.0.0.1 ", .port = port, .username = std::move(user),
                          .password = std::move(password)};
}

// Waits up to 60 seconds. If the task does not finish, the failure is recorded and an empty result
// returned, so the caller's own checks still run.
ProxyTestResult run(std::optional<EnvProxyConfig> proxy, ProxyTestOptions options) {
    std::optional<ProxyTestResult> result =
        test::awaitTask(testProxy(std::move(proxy), std::move(options)), std::chrono::seconds(60));
    if (!result) {
        ADD_FAILURE() << "the proxy test did not finish";
        return {};
    }
    return *result;
}

// The certificate is made once for the whole suite, while the service is new for each test, so its
// record of requests starts empty.
class ProxyTest : public ::testing::Test {
protected:
    // The static pointer owns the certificate until TearDownTestSuite deletes it. ThroughProxy
    // inherits both functions, so its suite makes its own certificate after the pointer was set
    // back to null.
    static void SetUpTestSuite() { certificate_ = test::LoopbackCertificate::make().release(); }
    static void TearDownTestSuite() {
        delete certificate_;
        certificate_ = nullptr;
    }

    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test sees a missing
        // certificate or service.
        if (certificate_ == nullptr) GTEST_FAIL() << "cannot make a test certificate with openssl";
        service_ = std::make_unique<EchoService>(certificate_->certificate.get());
        // Message texts are compared in English. Setting the language each time also undoes the
        // change that one test makes.
        setInterfaceLanguage(InterfaceLanguage::en);
    }

    // Built anew on each call, so a test can alter its copy without touching another's.
    ProxyTestOptions options() const {
        ProxyTestOptions options;
        options.endpoints = service_->endpoints();
        options.tlsDatabase = certificate_->trust;
        return options;
    }

    EchoService& service() { return *service_; }

    static test::LoopbackCertificate* certificate_;
    std::unique_ptr<EchoService> service_;
};

test::LoopbackCertificate* ProxyTest::certificate_ = nullptr;

// ---- Direct connections ----------------------------------------------------------------------

TEST_F(ProxyTest, WithoutAUsableProxyTheFirstServiceAnswersDirectly) {
    // Four ways of having no proxy to use: no configuration, a default one, port 0 and a host of
    // blanks only. Each must lead to a direct connection and not to an error.
    const std::optional<EnvProxyConfig> proxies[] = {
        std::nullopt,
        EnvProxyConfig{},
        proxyConfig(ProxyType::socks5, 0),
        EnvProxyConfig{.type = ProxyType::http, .host = "  ", .port = 8080},
    };
    for (const auto& proxy : proxies) {
        // The four runs share one service, so its record is emptied before each.
        service().asked.clear();
        const ProxyTestResult result = run(proxy, options());
        EXPECT_TRUE(result.isSuccess) << result.errorMessage.value_or("");
        // A success reports at least 1 even when loopback answers faster than that; failed tests
        // report 0.
        EXPECT_GE(result.latencyMs, 1);
        EXPECT_EQ(result.exitIP, "127.0.0.1");
        EXPECT_EQ(result.location, "Testville, QV");
        EXPECT_EQ(result.errorMessage, std::nullopt);
        // The first usable answer ends the test, so the other two endpoints are never asked.
        EXPECT_EQ(service().asked, std::vector<std::string>{"/"});
    }
    EXPECT_EQ(service().acceptHeaders.back(), "application/json");
}

TEST_F(ProxyTest, AServiceThatSaysNoOrIsNoAddressPassesToTheNext) {
    service().answer("/", {.body = R"({"success":false,"message":"reserved range"})"});
    ProxyTestOptions opts = options();
    // The second endpoint cannot even be requested, so it leaves no trace in the record, and the
    // third one gives the answer.
    opts.endpoints.urls[1] = "not an address";
    const ProxyTestResult result = run(std::nullopt, opts);
    EXPECT_TRUE(result.isSuccess);
    EXPECT_EQ(result.exitIP, "127.0.0.1");
    EXPECT_EQ(service().asked, (std::vector<std::string>{"/", "/?format=json"}));
}

TEST_F(ProxyTest, AnAnswerTooLongForAnEchoServiceIsPassedOver) {
    // Valid JSON, so only its length can turn it down.
    std::string huge = R"({"ip":"192.0.2.1","padding":")" + std::string(2 * 1024 * 1024, 'x') + R"("})";
    service().answer("/", {.body = huge});
    const ProxyTestResult result = run(std::nullopt, options());
    EXPECT_TRUE(result.isSuccess);
    EXPECT_EQ(result.exitIP, "127.0.0.1");
    EXPECT_EQ(service().asked, (std::vector<std::string>{"/", "/json"}));
}

// Only the first endpoint gives an HTTP error; the next two answer with status 200 but no usable
// JSON. Their answers must not replace the message about 503.
TEST_F(ProxyTest, TheLastHttpErrorIsKeptThroughUnusableAnswers) {
    service().answer("/", {.status = 503, .body = "busy", .contentType = "text/plain"});
    service().answer("/json", {.body = "<html>not json</html>", .contentType = "text/html"});
    service().answer("/?format=json", {.body = std::string(100 * 1024, '{')});
    const ProxyTestResult result = run(std::nullopt, options());
    EXPECT_FALSE(result.isSuccess);
    // A failed test carries no measurements: the latency is 0 and both address and location are
    // absent.
    EXPECT_EQ(result.latencyMs, 0);
    EXPECT_EQ(result.exitIP, std::nullopt);
    EXPECT_EQ(result.location, std::nullopt);
    EXPECT_EQ(result.errorMessage, "HTTP 503");
}

TEST_F(ProxyTest, ServicesThatAllAnswerUselesslyGiveConnectionFailed) {
    // An array, a refusal and a bare address are all unusable, yet none is an HTTP or network
    // error, so only the general message is left.
    service().answer("/", {.body = "[]"});
    service().answer("/json", {.body = R"({"success":false})"});
    service().answer("/?format=json", {.body = "127.0.0.1", .contentType = "text/plain"});
    const ProxyTestResult result = run(std::nullopt, options());
    EXPECT_FALSE(result.isSuccess);
    EXPECT_EQ(result.errorMessage, "Connection failed");

    setInterfaceLanguage(InterfaceLanguage::zhHans);
    // The message follows the language in force when the test runs.
    EXPECT_EQ(run(std::nullopt, options()).errorMessage, "连接失败");
}

TEST_F(ProxyTest, UnreachableServicesGiveTheNetworkLayersMessage) {
    // A port with no listener, so the connection is refused at once.
    const std::uint16_t closed = test::freeLoopbackPort();
    ProxyTestOptions opts = options();
    const std::string url = "https://127.0.0.1:" + std::to_string(closed) + "/";
    // All three endpoints have to point there, since one working service would make the test
    // succeed.
    opts.endpoints.urls = {url, url + "json", url + "?format=json"};
    const ProxyTestResult result = run(std::nullopt, opts);
    EXPECT_FALSE(result.isSuccess);
    EXPECT_EQ(result.latencyMs, 0);
    ASSERT_TRUE(result.errorMessage);
    // The exact words depend on the network library and the system, so the test only requires that
    // they are not the general message.
    EXPECT_NE(*result.errorMessage, "Connection failed");
    EXPECT_FALSE(result.errorMessage->empty());
}

TEST_F(ProxyTest, AServiceThatNeverAnswersTimesOut) {
    SilentPort silent;
    ProxyTestOptions opts = options();
    // One second keeps the wait short; the silent port accepts the connection, so only this limit
    // ends the exchange.
    opts.exchangeTimeoutSeconds = 1;
    const std::string url = "https://127.0.0.1:" + std::to_string(silent.port()) + "/";
    opts.endpoints.urls = {url, url + "json", url + "?format=json"};
    const ProxyTestResult result = run(std::nullopt, opts);
    EXPECT_FALSE(result.isSuccess);
    EXPECT_EQ(result.errorMessage, "The request timed out.");
}

TEST_F(ProxyTest, AnUntrustedCertificateFails) {
    ProxyTestOptions opts = options();
    opts.tlsDatabase.reset();  // the system's trust store knows nothing of the test certificate
    const ProxyTestResult result = run(std::nullopt, opts);
    EXPECT_FALSE(result.isSuccess);
    // The handshake fails before any request is sent, so the service's handler is never called.
    EXPECT_TRUE(service().asked.empty());
}

// ---- Through real proxies --------------------------------------------------------------------

enum class ProxyServer { microsocks, tinyproxy, squid };

// One proxy program with the credentials it is started with. The name becomes part of the test's
// name.
struct ProxyKind {
    ProxyServer server;
    const char* user;
    const char* password;
    const char* name;

    // microsocks is the only one of the three that speaks SOCKS5; the other two are HTTP proxies.
    ProxyType type() const { return server == ProxyServer::microsocks ? ProxyType::socks5 : ProxyType::http; }
};

std::unique_ptr<test::ProxyProcess> startProxy(const ProxyKind& kind) {
    switch (kind.server) {
        case ProxyServer::microsocks: return test::ProxyProcess::startSocks5(kind.user, kind.password);
        case ProxyServer::tinyproxy: return test::ProxyProcess::startHttp(kind.user, kind.password);
        case ProxyServer::squid: return test::ProxyProcess::startSquid(kind.user, kind.password);
    }
    // Reached only by a value outside the enumeration; SetUp treats a null pointer as a proxy that
    // could not start.
    return nullptr;
}

class ThroughProxy : public ProxyTest, public ::testing::WithParamInterface<ProxyKind> {
protected:
    void SetUp() override {
        // The base class prepares the certificate, the echo service and the language, which the
        // tests need besides the proxy.
        ProxyTest::SetUp();
        proxy_ = startProxy(GetParam());
        if (!proxy_) GTEST_FAIL() << "cannot start the proxy";
    }

    // Takes the port from the running proxy, so a test chooses only the credentials.
    EnvProxyConfig config(std::string user, std::string password) const {
        return proxyConfig(GetParam().type(), proxy_->port(), std::move(user), std::move(password));
    }

    std::unique_ptr<test::ProxyProcess> proxy_;
};

TEST_P(ThroughProxy, SucceedsWithTheProxysExitAddress) {
    // The spaces around the user name must be trimmed for the login to succeed; the password is
    // passed exactly as it is.
    const ProxyTestResult result = run(config(std::string(" ") + GetParam().user + " ", GetParam().password), options());
    EXPECT_TRUE(result.isSuccess) << result.errorMessage.value_or("");
    EXPECT_GE(result.latencyMs, 1);
    // The service saw the proxy's outgoing address: the request took the proxy's route.
    EXPECT_EQ(result.exitIP, proxy_->outgoingAddress());
    EXPECT_EQ(result.location, "Testville, QV");
}

TEST_P(ThroughProxy, RefusedCredentialsFailWithoutShowingThem) {
    const std::string wrong = "Wr0ng-Pa55-xyz";
    // A wrong password, no credentials at all, and an unknown user with the right password.
    const EnvProxyConfig refused[] = {config(GetParam().user, wrong), config("", ""),
                                      config("intruder", GetParam().password)};
    for (const EnvProxyConfig& proxy : refused) {
        const ProxyTestResult result = run(proxy, options());
        EXPECT_FALSE(result.isSuccess) << proxy.username;
        EXPECT_EQ(result.latencyMs, 0);
        ASSERT_TRUE(result.errorMessage);
        EXPECT_FALSE(result.errorMessage->empty());
        EXPECT_THAT(*result.errorMessage, Not(HasSubstr(wrong)));
        EXPECT_THAT(*result.errorMessage, Not(HasSubstr(GetParam().password)));
    }
    // Checked after all three attempts: none of them got past the proxy to the service.
    EXPECT_TRUE(service().asked.empty());
}

TEST_P(ThroughProxy, AProxyThatRefusesConnectionsFailsWithoutShowingTheCredentials) {
    EnvProxyConfig gone = config(GetParam().user, GetParam().password);
    // Keeps the credentials but points at a port where nothing listens, so the failure comes
    // before any login.
    gone.port = test::freeLoopbackPort();
    const ProxyTestResult result = run(gone, options());
    EXPECT_FALSE(result.isSuccess);
    ASSERT_TRUE(result.errorMessage);
    EXPECT_FALSE(result.errorMessage->empty());
    EXPECT_THAT(*result.errorMessage, Not(HasSubstr(GetParam().password)));
    // This is how the start of the SOCKS password looks once escaped for an address, with %40 for
    // @. The check on the plain password would miss that form.
    EXPECT_THAT(*result.errorMessage, Not(HasSubstr("p%40ss")));
}

TEST_P(ThroughProxy, AFailureSaysWhetherTheProxyItsLoginOrTheWayOnToTheServiceFailed) {
    const bool socks = GetParam().type() == ProxyType::socks5;
    // Each case sets one of the flags, so only one link of the chain is broken at a time.
    struct Case {
        const char* name;
        bool proxyGone = false;
        bool wrongPassword = false;
        bool serviceClosed = false;
        bool serviceSilent = false;
        std::string expected;
    };
    const std::string onward = "The proxy accepted the connection, but the test service couldn't be reached through it: ";
    const Case cases[] = {
        {.name = "no proxy listening", .proxyGone = true, .expected = "Couldn't connect to the proxy: "},
        {.name = "wrong password",
         .wrongPassword = true,
         .expected = socks ? "SOCKSv5 authentication failed" : "HTTP proxy authentication failed"},
        {.name = "service port closed", .serviceClosed = true, .expected = onward},
        {.name = "service never answers", .serviceSilent = true, .expected = onward},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EnvProxyConfig proxy = config(GetParam().user, c.wrongPassword ? "Wr0ng-Pa55" : GetParam().password);
        if (c.proxyGone) proxy.port = test::freeLoopbackPort();
        ProxyTestOptions opts = options();
        // Short limits keep the silent case quick; the refused connections fail without waiting.
        opts.ioTimeoutSeconds = 1;
        opts.exchangeTimeoutSeconds = 2;
        SilentPort silent;
        if (c.serviceClosed || c.serviceSilent) {
            // Both service cases leave the proxy and its login intact and only move the endpoints,
            // to a port that stays silent or to one that nobody listens on.
            const std::uint16_t port = c.serviceSilent ? silent.port() : test::freeLoopbackPort();
            const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/";
            opts.endpoints.urls = {url, url + "json", url + "?format=json"};
        }
        const ProxyTestResult result = run(proxy, opts);
        EXPECT_FALSE(result.isSuccess);
        ASSERT_TRUE(result.errorMessage);
        EXPECT_THAT(*result.errorMessage, HasSubstr(c.expected));
        EXPECT_THAT(*result.errorMessage, Not(HasSubstr(GetParam().password)));
        // The first words say which part failed; the network layer's own follow them.
        if (c.expected == onward || c.proxyGone) {
            // The text contains the prefix and is longer than it, so some detail has been added.
            EXPECT_GT(result.errorMessage->size(), c.expected.size());
        }
    }
}

// An echo service that logs every TLS handshake message: OpenSSL's own server, serving a JSON
// file. A handshake that resumes an earlier session gets no certificate from the server.
class HandshakeLoggingService {
public:
    // The answer file is written before the server starts, and the constructor returns only when
    // the port accepts connections or the tries run out.
    explicit HandshakeLoggingService(const test::LoopbackCertificate& certificate) {
        std::ofstream(folder_.path() / "echo.json") << R"({"ip":"192.0.2.44"})";
        port_ = test::freeLoopbackPort();
        const std::string accept = "127.0.0.1:" + std::to_string(port_);
        const std::string cert = (certificate.folder.path() / "cert.pem").string();
        const std::string key = (certificate.folder.path() / "key.pem").string();
        const std::string log = (folder_.path() / "handshakes.log").string();
        // exec replaces the shell with openssl, so the process id is the server's own and the
        // signal in the destructor reaches it. -WWW serves files from the working directory, and
        // -msg writes each protocol message to the log.
        const std::string command = "exec openssl s_server -WWW -msg -accept " + accept + " -cert " + cert +
                                    " -key " + key + " > " + log + " 2>&1";
        const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
        // The working directory is the folder that holds echo.json. The child is not reaped
        // automatically, which the waitpid in the destructor relies on. If the start fails, pid_
        // stays 0 and running() says so.
        if (!g_spawn_async(folder_.path().c_str(), const_cast<char**>(argv), nullptr,
                           static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
                           nullptr, &pid_, nullptr))
            return;
        // At most 100 tries with pauses of 20 milliseconds, about two seconds. A probe closes
        // without sending a ClientHello, so it does not count as a handshake.
        for (int i = 0; i < 100 && !accepts(); ++i) test::spinMainLoopFor(std::chrono::milliseconds(20));
    }
    ~HandshakeLoggingService() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            // Waiting collects the ended process and makes sure that it no longer writes to the
            // folder when that is removed.
            waitpid(pid_, nullptr, 0);
            g_spawn_close_pid(pid_);
        }
    }
    bool running() const { return pid_ > 0; }
    ProxyTestEndpoints endpoints() const {
        const std::string url = "https://127.0.0.1:" + std::to_string(port_) + "/echo.json";
        // The same address three times: the first success ends a test, so each successful test
        // makes one request.
        return {{url, url, url}};
    }
    // How many handshakes began, and how many of them the server sent its certificate in.
    std::pair<int, int> handshakes() const {
        // Opened anew on each call, because the server keeps adding to the log.
        std::ifstream in(folder_.path() / "handshakes.log");
        int hellos = 0, certificates = 0;
        for (std::string line; std::getline(in, line);) {
            // Lines with <<< are messages received and those with >>> messages sent. Matching the
            // end of the line keeps ", CertificateVerify" from being counted as a certificate.
            if (line.starts_with("<<<") && line.ends_with(", ClientHello")) ++hellos;
            if (line.starts_with(">>>") && line.ends_with(", Certificate")) ++certificates;
        }
        return {hellos, certificates};
    }

private:
    bool accepts() const {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port_);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Succeeds as soon as the server listens; the socket is closed either way, since only the
        // outcome matters.
        const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(fd);
        return connected;
    }

    test::TempDir folder_;
    std::uint16_t port_ = 0;
    GPid pid_ = 0;
};

TEST_P(ThroughProxy, TestsThroughOneProxyEndpointNeverResumeEachOthersTlsSessions) {
    HandshakeLoggingService echo(*certificate_);
    ASSERT_TRUE(echo.running()) << "openssl s_server did not start";
    ProxyTestOptions through = options();
    // Only the endpoints change. The server uses the fixture's certificate, so the trust set by
    // options() still applies.
    through.endpoints = echo.endpoints();
    // Two environments' tests through the same proxy endpoint, one after the other.
    for (int environment = 0; environment < 2; ++environment) {
        const ProxyTestResult result = run(config(GetParam().user, GetParam().password), through);
        ASSERT_TRUE(result.isSuccess) << result.errorMessage.value_or("");
        // This address stands only in echo.json, so it proves that the answer came from the
        // logging server.
        EXPECT_EQ(result.exitIP, "192.0.2.44");
    }
    // The log is written by another process and may lag behind the results, so both handshakes are
    // waited for before the certificates are counted.
    ASSERT_TRUE(test::spinMainLoopUntil([&] { return echo.handshakes().first == 2; }));
    // Two full handshakes show two certificates. A resumed second session would show two hellos
    // but only one certificate.
    EXPECT_EQ(echo.handshakes().second, 2) << "the second test resumed the first one's TLS session";
}

// Every TEST_P above runs once for each of these kinds. The names given here end the test names,
// so they have to be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Proxies, ThroughProxy,
                         ::testing::Values(ProxyKind{ProxyServer::microsocks, kUser, kSocksPassword, "Socks5"},
                                           ProxyKind{ProxyServer::tinyproxy, kUser, kPassword, "Http"},
                                           // Letters of Latin-1 in both, which the network library
                                           // would otherwise send as Latin-1 bytes.
                                           ProxyKind{ProxyServer::squid, kLatinUser, kLatinPassword, "SquidLatin"},
                                           ProxyKind{ProxyServer::microsocks, kLatinUser, kLatinPassword,
                                                     "Socks5Latin"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv
