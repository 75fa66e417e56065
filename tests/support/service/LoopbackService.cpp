// The developers' account-and-sync service on loopback, run on its own: device-code sign-in and
// sync for any number of browsers, with its data kept in a folder across restarts. It speaks what
// the test fakes speak (tests/support/FakeAccountService, FakeSyncEndpoints), over plain http on
// 127.0.0.1, which the client accepts for a loopback host only.
//
//   quorvel-loopback-service --data DIR [--port N] [--approve auto|manual] [--interval S]
//                            [--user-id ID] [--email ADDRESS] [--name NAME]
//
// It prints "listening on http://127.0.0.1:<port>" once it answers. With --approve auto (the
// default) every sign-in code is allowed at once for the one user; with manual a person opens the
// sign-in page the browser offers and clicks Allow, or a script posts {"user_code": "..."} (or
// nothing, for the newest code) to /test/approve. GET /test/state answers what DIR/service.json
// holds (and "held": pushes held now); POST /test/hold-next-push holds the next push unapplied
// and unanswered until POST /test/release; POST /test/remove {"type": ..., "id": ...} deletes a
// record as another computer would. Ends on SIGINT or SIGTERM, after a last save.

#include "platform/AtomicFile.hpp"
#include "platform/JsonText.hpp"
#include "support/FakeAccountService.hpp"
#include "support/FakeSyncEndpoints.hpp"
#include "sync/SyncAPI.hpp"

#include <glib-unix.h>
#include <glib.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

namespace {

using qv::test::FakeAccountService;
using qv::test::FakeAccountUser;
using qv::test::FakeServiceServer;
using qv::test::FakeSyncEndpoints;
using qv::test::FakeSyncService;
using json = nlohmann::json;
namespace fs = std::filesystem;

struct Options {
    fs::path data;
    std::uint16_t port = 0;
    bool autoApprove = true;
    int interval = 1;
    FakeAccountUser user{"user-1", "person@example.com", "Test Person"};
};

[[noreturn]] void usage(const char* problem) {
    std::cerr << "quorvel-loopback-service: " << problem << "\n"
              << "usage: quorvel-loopback-service --data DIR [--port N] [--approve auto|manual] [--interval S]\n"
                 "                                [--user-id ID] [--email ADDRESS] [--name NAME]\n";
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (i + 1 >= argc) usage(("no value for " + name).c_str());
        const std::string value = argv[++i];
        if (name == "--data") {
            options.data = value;
        } else if (name == "--port") {
            const int port = std::atoi(value.c_str());
            if (port < 0 || port > 65535) usage("the port must be 0 to 65535");
            options.port = static_cast<std::uint16_t>(port);
        } else if (name == "--approve") {
            if (value != "auto" && value != "manual") usage("--approve takes auto or manual");
            options.autoApprove = value == "auto";
        } else if (name == "--interval") {
            options.interval = std::max(1, std::atoi(value.c_str()));
        } else if (name == "--user-id") {
            options.user.id = value;
        } else if (name == "--email") {
            options.user.email = value;
        } else if (name == "--name") {
            options.user.name = value;
        } else {
            usage(("unknown option " + name).c_str());
        }
    }
    if (options.data.empty()) usage("--data is needed");
    return options;
}

std::string htmlEscape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

std::optional<std::string> formField(const std::string& text, const char* name) {
    GHashTable* fields = g_uri_parse_params(text.c_str(), -1, "&", G_URI_PARAMS_WWW_FORM, nullptr);
    if (fields == nullptr) return std::nullopt;
    std::optional<std::string> value;
    if (auto* found = static_cast<const char*>(g_hash_table_lookup(fields, name))) value = found;
    g_hash_table_unref(fields);
    return value;
}

FakeServiceServer::Response page(int status, const std::string& body) {
    FakeServiceServer::Response response;
    response.status = status;
    response.contentType = "text/html; charset=utf-8";
    response.body = "<!doctype html><meta charset=utf-8><title>Quorvel sign-in (loopback)</title>" + body;
    return response;
}

class Service {
public:
    explicit Service(const Options& options)
        : options_(options), account_(options.port), sync_(account_), file_(options.data / "service.json") {
        account_.setGrantTiming(600, options.interval);
        if (options.autoApprove) account_.approveEveryGrant(options.user);
        load();
        auto& server = account_.server();
        server.route("POST", "/test/approve", [this](const FakeServiceServer::Request& r) { return approve(r); });
        server.route("GET", "/test/state", [this](const FakeServiceServer::Request&) {
            return FakeServiceServer::Response::json(200, document().dump());
        });
        // The next push is held unanswered (and not applied) until /test/release: a script kills
        // the browser while its push is under way.
        server.route("POST", "/test/hold-next-push", [this](const FakeServiceServer::Request&) {
            account_.server().holdNext(std::string(qv::SyncAPI::kPushPath));
            return FakeServiceServer::Response::json(200, "{}");
        });
        server.route("POST", "/test/release", [this](const FakeServiceServer::Request&) {
            const std::size_t released = account_.server().releaseHeld();
            return FakeServiceServer::Response::json(200, json{{"released", released}}.dump());
        });
        // Another computer deleted a record: {"type": ..., "id": ...}, in every account that has it.
        server.route("POST", "/test/remove", [this](const FakeServiceServer::Request& r) { return remove(r); });
        server.route("GET", "/device/", [this](const FakeServiceServer::Request& r) { return devicePage(r); });
        server.route("POST", "/device/allow", [this](const FakeServiceServer::Request& r) { return allow(r); });
        // Every request may have changed something: saved soon after, in one write for a burst.
        saveTimer_ = g_timeout_add(100, &Service::onSaveTimer, this);
    }
    ~Service() { g_source_remove(saveTimer_); }

    std::string baseURL() const { return account_.baseURL(); }

    void save() {
        account_.server().clearRequests();
        const std::string text = qv::dumpJsonText(document());
        if (text == saved_) return;
        if (auto written = qv::writeFileAtomically(file_, text); !written) {
            std::cerr << "quorvel-loopback-service: cannot save " << file_ << ": " << written.error() << "\n";
            return;
        }
        saved_ = text;
    }

private:
    json document() {
        json sessions = json::object();
        for (const auto& [token, user] : account_.sessions())
            sessions[token] = {{"id", user.id}, {"email", user.email}, {"name", user.name}};
        json data = json::object();
        for (const auto& [user, service] : sync_.allData()) data[user] = service.toJSON();
        return {{"sessions", sessions}, {"sync", data}, {"held", account_.server().heldCount()}};
    }

    void load() {
        auto text = qv::readFile(file_);
        if (!text) return;
        auto parsed = qv::parseJsonText(*text);
        if (!parsed) throw std::runtime_error("service.json does not decode: " + parsed.error().message);
        for (const auto& [token, user] : parsed->at("sessions").items())
            account_.restoreSession(token, {user.at("id"), user.at("email"), user.at("name")});
        for (const auto& [user, service] : parsed->at("sync").items())
            sync_.allData().insert_or_assign(user, FakeSyncService::fromJSON(service));
        saved_ = *text;
    }

    bool approveCode(std::optional<std::string> code) {
        if (!code) code = account_.latestUserCode();
        return code && account_.approve(*code, options_.user);
    }

    FakeServiceServer::Response approve(const FakeServiceServer::Request& request) {
        std::optional<std::string> code;
        const json body = json::parse(request.body, nullptr, false);
        if (body.is_object() && body.contains("user_code") && body["user_code"].is_string())
            code = body["user_code"].get<std::string>();
        const bool approved = approveCode(code);
        return FakeServiceServer::Response::json(approved ? 200 : 404, json{{"approved", approved}}.dump());
    }

    FakeServiceServer::Response remove(const FakeServiceServer::Request& request) {
        const json body = json::parse(request.body, nullptr, false);
        if (!body.is_object() || !body.value("type", json()).is_string() || !body.value("id", json()).is_string())
            return FakeServiceServer::Response::json(400, "{}");
        const std::string type = body["type"], id = body["id"];
        int removed = 0;
        for (auto& [user, data] : sync_.allData()) {
            auto record = data.records.find(qv::SyncKey::make(type, id));
            if (record == data.records.end() || record->second.deleted) continue;
            data.remove(type, id);
            ++removed;
        }
        return FakeServiceServer::Response::json(200, json{{"removed", removed}}.dump());
    }

    FakeServiceServer::Response devicePage(const FakeServiceServer::Request& request) {
        const std::string code = formField(request.query, "user_code").value_or("");
        return page(200, "<h1>Allow this sign-in?</h1><p>Code: <b>" + htmlEscape(code) +
                             "</b></p><form method=post action=/device/allow><input type=hidden name=user_code "
                             "value=\"" +
                             htmlEscape(code) + "\"><button>Allow</button></form>");
    }

    FakeServiceServer::Response allow(const FakeServiceServer::Request& request) {
        if (!approveCode(formField(request.body, "user_code"))) return page(404, "<p>No such code.</p>");
        return page(200, "<p>Signed in. You can go back to Quorvel.</p>");
    }

    static gboolean onSaveTimer(gpointer self) {
        static_cast<Service*>(self)->save();
        return G_SOURCE_CONTINUE;
    }

    Options options_;
    FakeAccountService account_;
    FakeSyncEndpoints sync_;
    fs::path file_;
    std::string saved_;
    guint saveTimer_ = 0;
};

gboolean onSignal(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    std::error_code error;
    fs::create_directories(options.data, error);
    if (error) usage(("cannot make the data folder: " + error.message()).c_str());
    try {
        Service service(options);
        GMainLoop* loop = g_main_loop_new(nullptr, false);
        g_unix_signal_add(SIGINT, &onSignal, loop);
        g_unix_signal_add(SIGTERM, &onSignal, loop);
        std::cout << "listening on " << service.baseURL() << std::endl;
        g_main_loop_run(loop);
        service.save();
        g_main_loop_unref(loop);
    } catch (const std::exception& failure) {
        std::cerr << "quorvel-loopback-service: " << failure.what() << "\n";
        return 1;
    }
    return 0;
}
