#pragma once

// The ports of one loaded extension (runtime.connect, tabs.connect): who holds each end, what
// the opener posted before anyone accepted, and who hears that a port closed. The router only
// decides; it reaches the ends through the `Reach` it is given. Main thread only.

#include <nlohmann/json.hpp>

#include <webkit/webkit.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv {

struct ExtensionPage;

// One end of a port: an extension page, or the content scripts of a tab's top frame.
struct PortEndpoint {
    ExtensionPage* page = nullptr;
    WebKitUserContentManager* tab = nullptr;
    friend bool operator==(const PortEndpoint&, const PortEndpoint&) = default;
};

class PortRouter {
public:
    struct Reach {
        // Whether the end is still there.
        std::function<bool(const PortEndpoint&)> present;
        // Runs a delivery script at the end; `done` hears its answer, none when the end is gone.
        std::function<void(const PortEndpoint&, const std::string& body,
                           std::function<void(std::optional<std::string>)> done)>
            run;
    };
    // Hears the outcome of opening a port: empty when it opened, else the error for the opener.
    using Opened = std::function<void(const std::string& error)>;

    explicit PortRouter(Reach reach) : reach_(std::move(reach)) {}
    PortRouter(const PortRouter&) = delete;
    PortRouter& operator=(const PortRouter&) = delete;

    // `from` is the sender object the accepting ends see; `info` carries the opener's port id.
    void open(const PortEndpoint& opener, nlohmann::json from, const std::vector<PortEndpoint>& targets,
              const nlohmann::json& info, Opened opened);
    // False when `from` holds no end of the port.
    bool post(const std::string& id, const PortEndpoint& from, const nlohmann::json& message);
    // The end `from` closed the port or went away: the other end hears it once nobody is left
    // on the side that closed.
    void disconnect(const std::string& id, const PortEndpoint& from);
    // Every port the end holds is closed from that end.
    void endpointGone(const PortEndpoint& gone);
    // Whether the end holds a port.
    bool holds(const PortEndpoint& end) const;
    // Every port goes, nobody hears of it, and answers still owed are dropped.
    void clear();

private:
    struct Port {
        PortEndpoint opener;
        std::vector<PortEndpoint> acceptors;
        bool open = false;
        std::vector<nlohmann::json> queued;  // what the opener posted before anyone accepted
    };

    void postToAcceptors(const std::string& id, const nlohmann::json& message);

    Reach reach_;
    std::map<std::string, Port> ports_;  // by the id the opener chose
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // reset by clear()
};

}  // namespace qv
