#include "web/ProxyTester.hpp"

#include "platform/GObjectPtr.hpp"
#include "platform/L10n.hpp"
#include "platform/Log.hpp"
#include "platform/Text.hpp"
#include "web/ProxyLogin.hpp"

#include <fmt/format.h>
#include <libsoup/soup.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <chrono>
#include <cmath>
#include <utility>
#include <vector>

namespace qv {

namespace {

constexpr std::string_view kWhiteSpace = " \t\n\r\v\f";

// The text under `key` when the object has one there; values of other types count as missing.
std::optional<std::string> textAt(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return std::string(trimmed(found->get_ref<const std::string&>(), WhiteSpace::ascii));
}

// A session that finishes its work and lets go of its connections when dropped, whichever way
// the test ends.
struct SessionCloser {
    void operator()(SoupSession* session) const {
        soup_session_abort(session);
        g_object_unref(session);
    }
};
using SessionPtr = std::unique_ptr<SoupSession, SessionCloser>;

// Cancels the exchange with one service once its time is up. Dropping it stops the timer.
class ExchangeDeadline {
public:
    explicit ExchangeDeadline(unsigned seconds) : cancellable_(g_cancellable_new()) {
        source_ = g_timeout_source_new(seconds * 1000U);
        g_source_set_callback(
            source_,
            [](gpointer data) -> gboolean {
                g_cancellable_cancel(G_CANCELLABLE(data));
                return G_SOURCE_REMOVE;
            },
            g_object_ref(cancellable_.get()), g_object_unref);
        g_source_attach(source_, nullptr);
    }
    ~ExchangeDeadline() {
        g_source_destroy(source_);
        g_source_unref(source_);
    }
    ExchangeDeadline(const ExchangeDeadline&) = delete;
    ExchangeDeadline& operator=(const ExchangeDeadline&) = delete;

    GCancellable* cancellable() const { return cancellable_.get(); }
    // Nothing else cancels the exchange, so a cancelled one has run out of time.
    bool expired() const { return g_cancellable_is_cancelled(cancellable_.get()); }

private:
    GObjectPtr<GCancellable> cancellable_;
    GSource* source_;
};

// Closes a response body without reading the rest of it: a plain close would wait, blocking
// the main thread, for the whole body to arrive.
void discardBody(GInputStream* stream) {
    GObjectPtr<GCancellable> stop(g_cancellable_new());
    g_cancellable_cancel(stop.get());
    g_input_stream_close(stream, stop.get(), nullptr);
}

// GLib's TLS layer keeps one cache of TLS sessions for the whole process, keyed by the address
// the connection goes to, the server's name and the certificate our side holds. Through a
// proxy that address is the proxy's: tests of environments that share one proxy endpoint
// would resume each other's sessions, and the echo service could tell that the environments,
// whatever their credentials and exit addresses, are one program. A certificate made for one
// test only gives the test sessions of its own. It is sent to no one unless a server asks for
// a client certificate, and then it tells nothing but that one test.
GObjectPtr<GTlsCertificate> makeSessionCertificate() {
    GObjectPtr<GTlsCertificate> none;
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    std::unique_ptr<X509, void (*)(X509*)> certificate(X509_new(), X509_free);
    if (!key || !certificate) return none;
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1) return none;
    serial[0] &= 0x7f;
    std::unique_ptr<BIGNUM, void (*)(BIGNUM*)> number(BN_bin2bn(serial, sizeof serial, nullptr), BN_free);
    if (!number || BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(certificate.get())) == nullptr) return none;
    X509_set_version(certificate.get(), 2);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 24 * 60 * 60);
    X509_set_pubkey(certificate.get(), key.get());
    if (X509_sign(certificate.get(), key.get(), EVP_sha256()) == 0) return none;
    std::unique_ptr<BIO, void (*)(BIO*)> pem(BIO_new(BIO_s_mem()), BIO_free_all);
    if (!pem || PEM_write_bio_X509(pem.get(), certificate.get()) != 1 ||
        PEM_write_bio_PrivateKey(pem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return none;
    char* text = nullptr;
    const long length = BIO_get_mem_data(pem.get(), &text);
    return adoptGObject(g_tls_certificate_new_from_pem(text, length, nullptr));
}

void useSessionCertificate(SoupMessage*, GSocketClientEvent event, GIOStream* connection, gpointer certificate) {
    if (event == G_SOCKET_CLIENT_TLS_HANDSHAKING && G_IS_TLS_CLIENT_CONNECTION(connection))
        g_tls_connection_set_certificate(G_TLS_CONNECTION(connection), G_TLS_CERTIFICATE(certificate));
}

// What the network layer said went wrong, free of any credential a proxy address carried.
std::string describeFailure(const GErrorPtr& error, const ExchangeDeadline& deadline) {
    if (deadline.expired() && error.matches(G_IO_ERROR, G_IO_ERROR_CANCELLED)) return tr("The request timed out.");
    return redactUserInfo(error.message());
}

// The HTTP proxy's user name and password, given only to the proxy when it asks for them.
struct ProxyCredential {
    std::string username;
    std::string password;
};

gboolean answerProxyChallenge(SoupMessage*, SoupAuth* auth, gboolean retrying, gpointer data) {
    // A service asking for a login is not ours to answer, and credentials the proxy refused
    // once will not do better the second time.
    if (!soup_auth_is_for_proxy(auth) || retrying) return FALSE;
    const auto* credential = static_cast<const ProxyCredential*>(data);
    if (std::string_view(soup_auth_get_scheme_name(auth)) == "Basic") {
        std::string username = basicLoginText(credential->username);
        std::string password = basicLoginText(credential->password);
        soup_auth_authenticate(auth, username.c_str(), password.c_str());
        wipe(username);
        wipe(password);
    } else {
        soup_auth_authenticate(auth, credential->username.c_str(), credential->password.c_str());
    }
    return TRUE;
}

SessionPtr makeSession(const std::optional<ProxyConfiguration>& proxy, const ProxyTestOptions& options) {
    // A bare session: no cookie jar and no cache are added, and what the auth manager learns
    // goes with the session.
    SessionPtr session(soup_session_new_with_options("timeout", options.ioTimeoutSeconds, nullptr));
    if (options.tlsDatabase) soup_session_set_tls_database(session.get(), options.tlsDatabase.get());
    if (proxy) {
        // A SOCKS5 proxy gets its credentials from the proxy address; an HTTP proxy's address
        // carries none, its challenge is answered by answerProxyChallenge.
        const std::string uri = proxy->type == ProxyType::socks5 ? proxy->uriWithCredential() : proxy->uri();
        GObjectPtr<GProxyResolver> resolver(g_simple_proxy_resolver_new(uri.c_str(), nullptr));
        soup_session_set_proxy_resolver(session.get(), resolver.get());
    }
    return session;
}

// How far one exchange got on its way, from the connection's events.
struct Progress {
    bool connected = false;     // a connection to the first hop (the proxy, when there is one) stood
    bool tlsStarted = false;    // the service's own TLS handshake began: the service was reached
};

void noteProgress(SoupMessage*, GSocketClientEvent event, GIOStream*, gpointer data) {
    auto* progress = static_cast<Progress*>(data);
    if (event == G_SOCKET_CLIENT_CONNECTED) progress->connected = true;
    if (event == G_SOCKET_CLIENT_TLS_HANDSHAKING) progress->tlsStarted = true;
}

// The outcome of asking one service.
struct Exchange {
    std::optional<std::string> failure;  // the request failed: the network layer's text
    bool loginRefused = false;           // the failure is the proxy's refusal of the login
    unsigned status = 0;
    std::optional<std::string> body;  // none when the answer was longer than allowed
    std::chrono::steady_clock::duration elapsed{};
};

Task<Exchange> exchange(SoupSession* session, SoupMessage* message, unsigned timeoutSeconds,
                        std::size_t maxAnswerBytes) {
    Exchange result;
    ExchangeDeadline deadline(timeoutSeconds);
    GCancellable* cancellable = deadline.cancellable();
    const auto started = std::chrono::steady_clock::now();

    auto send = [session, message](GCancellable* c, GAsyncReadyCallback callback, gpointer data) {
        soup_session_send_async(session, message, G_PRIORITY_DEFAULT, c, callback, data);
    };
    GioResult sent = co_await gioAsync(cancellable, send);
    GErrorPtr error;
    GObjectPtr<GInputStream> stream(soup_session_send_finish(session, sent, error.out()));
    if (!stream) {
        result.failure = describeFailure(error, deadline);
        result.loginRefused = error.matches(G_IO_ERROR, G_IO_ERROR_PROXY_AUTH_FAILED) ||
                              error.matches(G_IO_ERROR, G_IO_ERROR_PROXY_NEED_AUTH);
        co_return result;
    }
    result.status = soup_message_get_status(message);
    if (!SOUP_STATUS_IS_SUCCESSFUL(result.status)) {
        discardBody(stream.get());
        co_return result;
    }

    // One byte more than allowed tells a body that is too long from one that just fits.
    std::vector<char> buffer(maxAnswerBytes + 1);
    char* bytes = buffer.data();
    const std::size_t capacity = buffer.size();
    GInputStream* input = stream.get();
    auto read = [input, bytes, capacity](GCancellable* c, GAsyncReadyCallback callback, gpointer data) {
        g_input_stream_read_all_async(input, bytes, capacity, G_PRIORITY_DEFAULT, c, callback, data);
    };
    GioResult done = co_await gioAsync(cancellable, read);
    gsize length = 0;
    if (!g_input_stream_read_all_finish(input, done, &length, error.out())) {
        result.failure = describeFailure(error, deadline);
        discardBody(input);
        co_return result;
    }
    result.elapsed = std::chrono::steady_clock::now() - started;
    if (length > maxAnswerBytes) {
        discardBody(input);
        co_return result;
    }
    result.body.emplace(bytes, length);
    co_return result;
}

}  // namespace

std::optional<EchoAnswer> readEchoAnswer(std::string_view body) {
    const nlohmann::json answer = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (!answer.is_object()) return std::nullopt;
    if (const auto success = answer.find("success"); success != answer.end() && success->is_boolean() &&
                                                     !success->get<bool>())
        return std::nullopt;

    EchoAnswer result;
    result.exitIP = textAt(answer, "ip");
    const std::string city = textAt(answer, "city").value_or("");
    std::optional<std::string> country = textAt(answer, "country_code");
    if (!country) country = textAt(answer, "country");
    std::string location = city;
    if (country && !country->empty()) location += location.empty() ? *country : ", " + *country;
    if (!location.empty()) result.location = std::move(location);
    return result;
}

Task<ProxyTestResult> testProxy(std::optional<EnvProxyConfig> proxy, ProxyTestOptions options) {
    std::optional<ProxyConfiguration> configuration;
    if (proxy) configuration = proxy->proxyConfiguration();
    // The challenge handler of every message points at it: it must outlive the session.
    std::optional<ProxyCredential> httpCredential;
    if (configuration && configuration->type == ProxyType::http && configuration->credential) {
        httpCredential.emplace();
        httpCredential->username = configuration->credential->username;
        httpCredential->password = configuration->credential->password;
    }
    SessionPtr session = makeSession(configuration, options);
    const auto sessionCertificate = makeSessionCertificate();
    if (!sessionCertificate) logWarning("web", "the proxy test has no certificate of its own; its TLS sessions may be resumed");

    std::string lastError = tr("Connection failed");
    // Through a proxy, a failure says which part failed: the proxy itself, its login, or the
    // way on to the service, so that a working proxy is not taken for a broken one.
    auto throughProxy = [&](const Exchange& outcome, const Progress& progress, std::string message) {
        if (!configuration) return message;
        if (outcome.loginRefused) return message;
        if (!progress.connected) return trf("Couldn't connect to the proxy: %@", message);
        return trf("The proxy accepted the connection, but the test service couldn't be reached through it: %@",
                   message);
    };
    for (const std::string& url : options.endpoints.urls) {
        GObjectPtr<SoupMessage> message(soup_message_new(SOUP_METHOD_GET, url.c_str()));
        if (!message) continue;  // not an address we can ask
        soup_message_headers_replace(soup_message_get_request_headers(message.get()), "Accept",
                                     "application/json");
        if (httpCredential)
            g_signal_connect(message.get(), "authenticate", G_CALLBACK(answerProxyChallenge), &*httpCredential);
        if (sessionCertificate)
            g_signal_connect(message.get(), "network-event", G_CALLBACK(useSessionCertificate), sessionCertificate.get());
        // Lives through the exchange, which the message does not outlive.
        Progress progress;
        g_signal_connect(message.get(), "network-event", G_CALLBACK(noteProgress), &progress);
        const bool secure = g_str_has_prefix(url.c_str(), "https:");

        Exchange outcome = co_await exchange(session.get(), message.get(), options.exchangeTimeoutSeconds,
                                             options.maxAnswerBytes);
        if (outcome.failure) {
            lastError = throughProxy(outcome, progress, std::move(*outcome.failure));
            continue;
        }
        if (!SOUP_STATUS_IS_SUCCESSFUL(outcome.status)) {
            const bool tunnelRefused =
                configuration && configuration->type == ProxyType::http && secure && !progress.tlsStarted;
            // Some proxies (tinyproxy) refuse a tunnel's login with 401 instead of 407.
            if (configuration && (outcome.status == SOUP_STATUS_PROXY_AUTHENTICATION_REQUIRED ||
                                  (tunnelRefused && outcome.status == SOUP_STATUS_UNAUTHORIZED))) {
                // The words the network layer has for a refused proxy login (GLib's), in our language.
                lastError = tr("HTTP proxy authentication failed");
            } else if (tunnelRefused) {
                // The status is the proxy's answer to the tunnel, not the service's.
                lastError = throughProxy(outcome, progress, fmt::format("HTTP {}", outcome.status));
            } else {
                lastError = fmt::format("HTTP {}", outcome.status);
            }
            continue;
        }
        if (!outcome.body) continue;
        std::optional<EchoAnswer> answer = readEchoAnswer(*outcome.body);
        if (!answer) continue;

        const auto milliseconds =
            std::chrono::duration_cast<std::chrono::milliseconds>(outcome.elapsed).count();
        ProxyTestResult success;
        success.isSuccess = true;
        success.latencyMs = std::max<std::int64_t>(1, milliseconds);
        success.exitIP = std::move(answer->exitIP);
        success.location = std::move(answer->location);
        co_return success;
    }
    ProxyTestResult failure;
    failure.errorMessage = std::move(lastError);
    co_return failure;
}

}  // namespace qv
