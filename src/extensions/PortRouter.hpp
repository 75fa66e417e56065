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

// One end of a port or a message: an extension page, or the content scripts of a frame of a
// tab (0: its top frame).
struct PortEndpoint {
    ExtensionPage* page = nullptr;
    WebKitUserContentManager* tab = nullptr;
    int frame = 0;
    friend bool operator==(const PortEndpoint&, const PortEndpoint&) = default;
};

class PortRouter {
public:
    struct Reach {
        // Whether the end is still there.
        std::function<bool(const PortEndpoint&)> present;
        // Hands a delivery (see qx::deliveryScript) to the end; `done` hears its answer, none
        // when the end is gone.
        std::function<void(const PortEndpoint&, const std::string& kind, const nlohmann::json& payload,
                           std::function<void(std::optional<std::string>)> done)>
            run;
    };
    // Hears the outcome of opening a port: empty when it opened, else the error for the opener.
    using Opened = std::function<void(const std::string& error)>;

    explicit PortRouter(Reach reach) : reach_(std::move(reach)) {}
    PortRouter(const PortRouter&) = delete;
    PortRouter& operator=(const PortRouter&) = delete;

    // Makes the opener's port known before its other ends are found (a background that starts
    // for it): what the opener posts meanwhile waits for them. False when the port id in `info`
    // can't be used.
    bool reserve(const PortEndpoint& opener, const nlohmann::json& info);
    // Whether the opener's reserved port is still there (it did not close it meanwhile).
    bool isReserved(const nlohmann::json& info, const PortEndpoint& opener) const;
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
    // Every end in the tab's frames went.
    void tabGone(WebKitUserContentManager* tab);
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
        bool reserved = false;               // known, its other ends not asked yet
        // The ends asked to accept that did not answer yet: one that accepts may post at once,
        // from its onConnect listener.
        std::vector<PortEndpoint> asked;
    };

    void postToAcceptors(const std::string& id, const nlohmann::json& message);

    Reach reach_;
    std::map<std::string, Port> ports_;  // by the id the opener chose
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // reset by clear()
};

}  // namespace qv
