#pragma once

// The Chrome Web Store's download service on loopback: HTTPS with a certificate made for the
// run, answering the download address with a redirect to the package it was given. A plain
// HTTP twin serves the same, for redirects that must be refused.

#include "extensions/core/ZipFixtures.hpp"

#include <libsoup/soup.h>

#include <string>
#include <string_view>
#include <vector>

namespace qv::test {

// A server for the download service and the package it redirects to.
class LoopbackStore {
public:
    explicit LoopbackStore(GTlsCertificate* certificate) {
        secure_ = SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, "tls-certificate", certificate, nullptr));
        plain_ = SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, nullptr));
        soup_server_add_handler(secure_, "/", &LoopbackStore::answer, this, nullptr);
        soup_server_add_handler(plain_, "/", &LoopbackStore::answer, this, nullptr);
        securePort_ = listen(secure_, SOUP_SERVER_LISTEN_HTTPS);
        plainPort_ = listen(plain_, static_cast<SoupServerListenOptions>(0));
    }
    ~LoopbackStore() {
        g_object_unref(secure_);
        g_object_unref(plain_);
    }

    bool running() const { return securePort_ > 0 && plainPort_ > 0; }
    std::string base() const { return "https://127.0.0.1:" + std::to_string(securePort_); }
    std::string plainBase() const { return "http://127.0.0.1:" + std::to_string(plainPort_); }

    // What the package address answers.
    unsigned status = 200;
    Bytes body;
    // Where the download service sends the client; the package on this server by default.
    std::string redirect;
    std::vector<std::string> requests;  // path and query of every request, in order
    // Package requests wait while this is set; release() answers them as the store is then.
    bool holdPackage = false;
    void release() {
        holdPackage = false;
        for (SoupServerMessage* message : held_) {
            respond(message);
            soup_server_message_unpause(message);
        }
        held_.clear();
    }

private:
    static int listen(SoupServer* server, SoupServerListenOptions options) {
        GError* error = nullptr;
        if (!soup_server_listen_local(server, 0, static_cast<SoupServerListenOptions>(options | SOUP_SERVER_LISTEN_IPV4_ONLY),
                                      &error)) {
            g_clear_error(&error);
            return 0;
        }
        GSList* uris = soup_server_get_uris(server);
        const int port = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : 0;
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
        return port;
    }
    static void answer(SoupServer* server, SoupServerMessage* message, const char* path, GHashTable*, gpointer data) {
        auto* self = static_cast<LoopbackStore*>(data);
        GUri* uri = soup_server_message_get_uri(message);
        const char* query = g_uri_get_query(uri);
        self->requests.push_back(std::string(server == self->plain_ ? "http " : "") + path + (query ? "?" + std::string(query) : ""));
        if (std::string_view(path) == "/service/update2/crx") {
            const std::string target = self->redirect.empty() ? self->base() + "/package.crx" : self->redirect;
            soup_server_message_set_redirect(message, SOUP_STATUS_FOUND, target.c_str());
            return;
        }
        if (self->holdPackage) {
            soup_server_message_pause(message);
            self->held_.push_back(message);
            return;
        }
        self->respond(message);
    }
    void respond(SoupServerMessage* message) const {
        soup_server_message_set_status(message, status, nullptr);
        soup_server_message_set_response(message, "application/x-chrome-extension", SOUP_MEMORY_COPY,
                                         reinterpret_cast<const char*>(body.data()), body.size());
    }

    std::vector<SoupServerMessage*> held_;
    SoupServer* secure_ = nullptr;
    SoupServer* plain_ = nullptr;
    int securePort_ = 0;
    int plainPort_ = 0;
};

}  // namespace qv::test
