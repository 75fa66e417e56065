/*
 * Runs openssl to write a key and certificate into a temporary folder, then serves one fixed page
 * over TLS on a loopback port the system picks. Setup happens wholly in the constructor, which
 * returns early when a step fails and leaves the port at 0, so callers check running() before
 * using url(). Requests are answered only while the main context that was current at construction
 * is being run.
 */
#pragma once

#include "support/TempHome.hpp"

#include <libsoup/soup.h>

#include <filesystem>
#include <string>

namespace qv::test {

// An HTTPS server on loopback with a freshly made self-signed certificate for "localhost".
class SelfSignedServer {
public:
    SelfSignedServer() {
        const std::string key = (folder.path() / "key.pem").string();
        const std::string cert = (folder.path() / "cert.pem").string();
        const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -keyout " +
                                    key + " -out " + cert;
        gint status = -1;
        // The call blocks until openssl exits, so both PEM files are complete before they are
        // loaded.
        if (!g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, &status, nullptr) || status != 0) return;
        GTlsCertificate* certificate = g_tls_certificate_new_from_files(cert.c_str(), key.c_str(), nullptr);
        if (certificate == nullptr) return;
        server_ = SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, "tls-certificate", certificate, nullptr));
        // The server took its own reference through the property, so the local one is dropped
        // here.
        g_object_unref(certificate);
        soup_server_add_handler(
            server_, "/",
            +[](SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer) {
                const char body[] = "<title>Secure</title><p>local</p>";
                soup_server_message_set_status(message, 200, nullptr);
                // The body is a local array, hence the copy; the - 1 leaves out the terminating
                // NUL.
                soup_server_message_set_response(message, "text/html", SOUP_MEMORY_COPY, body, sizeof body - 1);
            },
            nullptr, nullptr);
        GError* error = nullptr;
        // Port 0 lets the system choose, so the real port has to be read back from the server's
        // URIs.
        if (!soup_server_listen_local(server_, 0, static_cast<SoupServerListenOptions>(SOUP_SERVER_LISTEN_HTTPS |
                                                                                     SOUP_SERVER_LISTEN_IPV4_ONLY),
                                      &error)) {
            g_clear_error(&error);
            return;
        }
        GSList* uris = soup_server_get_uris(server_);
        if (uris != nullptr) port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    }
    ~SelfSignedServer() {
        if (server_ != nullptr) g_object_unref(server_);
    }
    bool running() const { return port_ > 0; }
    std::string url(const std::string& host) const { return "https://" + host + ":" + std::to_string(port_) + "/"; }
    std::filesystem::path certificateFile() const { return folder.path() / "cert.pem"; }
    std::filesystem::path keyFile() const { return folder.path() / "key.pem"; }

private:
    TempDir folder;
    SoupServer* server_ = nullptr;
    int port_ = 0;
};

}  // namespace qv::test
