#pragma once

// A TLS certificate for 127.0.0.1 made by OpenSSL for one test run, and a trust store that
// holds only it, for loopback HTTPS servers and the clients that talk to them.

#include "support/TempHome.hpp"

#include <gio/gio.h>

#include <memory>
#include <string>

namespace qv::test {

template <typename T>
struct Unref {
    void operator()(T* object) const { g_object_unref(object); }
};

// A certificate for 127.0.0.1 made for this test run, and a trust store holding only it.
struct LoopbackCertificate {
    test::TempDir folder;
    std::shared_ptr<GTlsDatabase> trust;
    std::unique_ptr<GTlsCertificate, Unref<GTlsCertificate>> certificate;

    static std::unique_ptr<LoopbackCertificate> make() {
        auto made = std::make_unique<LoopbackCertificate>();
        const std::string key = (made->folder.path() / "key.pem").string();
        const std::string cert = (made->folder.path() / "cert.pem").string();
        const char* argv[] = {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                              "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                              "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key.c_str(), "-out",
                              cert.c_str(), nullptr};
        gint status = 0;
        if (!g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr,
                          static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                                   G_SPAWN_STDERR_TO_DEV_NULL),
                          nullptr, nullptr, nullptr, nullptr, &status, nullptr) ||
            !g_spawn_check_wait_status(status, nullptr))
            return nullptr;
        made->certificate.reset(g_tls_certificate_new_from_files(cert.c_str(), key.c_str(), nullptr));
        GTlsDatabase* trust = g_tls_file_database_new(cert.c_str(), nullptr);
        if (!made->certificate || trust == nullptr) return nullptr;
        made->trust.reset(trust, Unref<GTlsDatabase>());
        return made;
    }
};

}  // namespace qv::test
