/*
 * Checks how the facts of a failed load become the case the error view shows, or no error at all.
 * A table of hand-built facts goes row by row through classifyLoadFailure, and a second test
 * covers the label made from an error's domain and code. Nothing is loaded, so a row depends only
 * on the values written in it.
 */
#include "web/LoadFailure.hpp"

#include <gio/gio.h>
#include <webkit/webkit.h>

#include <gtest/gtest.h>

namespace qv {
namespace {

using Case = PageLoadError::Kind::Case;

// An empty `expected` means the classifier must return nothing for these facts.
struct Row {
    const char* what;
    LoadFailureFacts facts;
    std::optional<Case> expected;
};

TEST(LoadFailure, ClassifiesTheEnginesErrorsForTheErrorView) {
    const GQuark io = G_IO_ERROR;
    const GQuark net = WEBKIT_NETWORK_ERROR;
    // Facts without field names follow the member order of LoadFailureFacts, so swapping two of
    // its flags would change rows without a compile error. Rows that share a domain and code show
    // what a flag decides: G_RESOLVER_ERROR_NOT_FOUND gives dnsLookupFailed, but offline once the
    // sixth value is false.
    const Row rows[] = {
        {"a load that gave way to another", {net, WEBKIT_NETWORK_ERROR_CANCELLED}, std::nullopt},
        {"a cancelled stream", {io, G_IO_ERROR_CANCELLED}, std::nullopt},
        {"a request the network layer dropped twice",
         {.domain = io, .code = G_IO_ERROR_CANCELLED, .networkCancelledAgain = true},
         Case::cannotConnect},
        {"a navigation turned into a download",
         {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE},
         std::nullopt},
        {"our own time limit stopped the load", {net, WEBKIT_NETWORK_ERROR_CANCELLED, "", true}, Case::timedOut},
        {"the proxy refused the login", {io, G_IO_ERROR_PROXY_AUTH_FAILED}, Case::proxyError},
        {"a proxy login we declined to repeat",
         {net, WEBKIT_NETWORK_ERROR_CANCELLED, "", false, false, true, true},
         Case::proxyError},
        {"the proxy failed", {io, G_IO_ERROR_PROXY_FAILED}, Case::proxyError},
        {"a description naming SOCKS", {net, WEBKIT_NETWORK_ERROR_FAILED, "Error from SoCkS server"}, Case::proxyError},
        {"a bad certificate", {net, WEBKIT_NETWORK_ERROR_FAILED, "", false, true}, Case::sslCertificate},
        {"a TLS error", {G_TLS_ERROR, G_TLS_ERROR_HANDSHAKE}, Case::sslCertificate},
        {"an unknown host", {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND}, Case::dnsLookupFailed},
        {"an unknown host without any network",
         {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, "", false, false, false},
         Case::offline},
        {"an unreachable network", {io, G_IO_ERROR_NETWORK_UNREACHABLE}, Case::offline},
        {"a socket time-out", {io, G_IO_ERROR_TIMED_OUT}, Case::timedOut},
        {"a refused connection", {io, G_IO_ERROR_CONNECTION_REFUSED}, Case::cannotConnect},
        {"a closed connection", {io, G_IO_ERROR_CONNECTION_CLOSED}, Case::cannotConnect},
        {"a transport error", {net, WEBKIT_NETWORK_ERROR_TRANSPORT}, Case::cannotConnect},
        {"an unknown scheme", {net, WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL}, Case::generic},
        {"a file that is not there", {net, WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST}, Case::generic},
    };
    for (const Row& row : rows) {
        auto kind = classifyLoadFailure(row.facts);
        if (!row.expected) {
            EXPECT_FALSE(kind.has_value()) << row.what;
        } else {
            // The next line reads through `kind`, so an empty one has to end the test here.
            ASSERT_TRUE(kind.has_value()) << row.what;
            EXPECT_EQ(kind->kindCase(), *row.expected) << row.what;
        }
    }
}

TEST(LoadFailure, LabelsNameTheDomainAndCode) {
    EXPECT_EQ(loadFailureLabel(G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED), "g-io-error-quark (39)");
    // Quark 0 has no string; the label then keeps an empty name before the space.
    EXPECT_EQ(loadFailureLabel(0, 0), " (0)");
}

}  // namespace
}  // namespace qv
