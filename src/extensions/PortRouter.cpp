/*
 * Tracks each port by the id its opener chose, from an optional reservation through asking the
 * targets to the last end leaving. open() sends "connect" to every target and settles the outcome
 * once all have answered; until then the opener's messages queue in the port. Afterwards post()
 * carries messages across, and disconnect() removes the port and tells the other side. Deliveries
 * may lead back into the router, so ports are looked up again by id and removed before anyone is
 * told.
 */
#include "extensions/PortRouter.hpp"

#include "extensions/core/ExtensionBridge.hpp"

#include <algorithm>

namespace qv {

using nlohmann::json;

namespace {

// Gives "" for info that is no object, for an id that is missing or no string, and for one over 64
// bytes: 64 pass, 65 don't. No port is ever stored under "", so callers can look the result up
// directly.
std::string portIdOf(const json& info) {
    const std::string id = info.is_object() && info.contains("portId") && info["portId"].is_string()
                               ? info["portId"].get<std::string>()
                               : "";
    return id.size() <= 64 ? id : "";
}

}  // namespace

bool PortRouter::reserve(const PortEndpoint& opener, const json& info) {
    const std::string id = portIdOf(info);
    if (id.empty() || ports_.contains(id)) return false;
    ports_[id] = Port{opener, {}, false, {}, true};
    return true;
}

bool PortRouter::isReserved(const json& info, const PortEndpoint& opener) const {
    auto port = ports_.find(portIdOf(info));
    return port != ports_.end() && port->second.reserved && port->second.opener == opener;
}

void PortRouter::open(const PortEndpoint& opener, json from, const std::vector<PortEndpoint>& targets,
                      const json& info, Opened opened) {
    const std::string id = portIdOf(info);
    const bool reserved = isReserved(info, opener);
    // An id already in use is refused, except where it is this opener's own reservation, which
    // open() takes over.
    if (id.empty() || (ports_.contains(id) && !reserved)) {
        opened("The port couldn't be opened.");
        return;
    }
    if (targets.empty()) {
        ports_.erase(id);
        opened(qx::kNoReceiver);
        return;
    }
    // A reservation is kept rather than replaced, because its queue may already hold messages the
    // opener posted while it waited.
    if (reserved) ports_[id].reserved = false;
    else ports_[id] = Port{opener, {}, false, {}};
    ports_[id].asked = targets;
    const json payload = {{"portId", id}, {"name", info.value("name", "")}, {"sender", std::move(from)}};
    // Shared by the callbacks of this call and lowered once per answer, whether it accepts or not:
    // with three targets the third answer settles the port.
    auto pending = std::make_shared<size_t>(targets.size());
    for (const PortEndpoint& target : targets) {
        reach_.run(target, "connect", payload, [this, alive = std::weak_ptr<bool>(alive_), id, target, pending, opened](std::optional<std::string> text) {
            // Comes before any use of the router: the token expires when clear() replaces it or
            // the router is destroyed.
            if (alive.expired()) return;
            // No answer becomes an empty object, and text that doesn't parse gives a discarded
            // value instead of an exception; both count as not accepted.
            const json answer = json::parse(text.value_or("{}"), nullptr, false);
            const bool accepted = answer.is_object() && answer.value("accepted", false);
            auto port = ports_.find(id);
            if (port != ports_.end()) {
                auto& asked = port->second.asked;
                if (auto at = std::ranges::find(asked, target); at != asked.end()) asked.erase(at);
            }
            if (port == ports_.end()) {
                // The opener closed the port before this end accepted it.
                if (accepted) reach_.run(target, "portDisconnect", {{"portId", id}}, {});
                return;
            }
            // An end that went away while it accepted is no end of the port.
            if (accepted && reach_.present(target)) port->second.acceptors.push_back(target);
            if (--*pending > 0) return;
            if (port->second.acceptors.empty()) {
                ports_.erase(port);
                opened(qx::kNoReceiver);
                return;
            }
            port->second.open = true;
            opened("");
            // The queue is moved out first, so the loop doesn't depend on the port staying in the
            // map; if a delivery closes it, postToAcceptors() finds no id and sends nothing.
            for (const json& message : std::exchange(port->second.queued, {})) postToAcceptors(id, message);
        });
    }
}

void PortRouter::postToAcceptors(const std::string& id, const json& message) {
    auto port = ports_.find(id);
    if (port == ports_.end()) return;
    const json payload = {{"portId", id}, {"message", message}};
    for (const PortEndpoint& acceptor : port->second.acceptors) reach_.run(acceptor, "portMessage", payload, {});
}

bool PortRouter::post(const std::string& id, const PortEndpoint& from, const json& message) {
    auto port = ports_.find(id);
    if (port == ports_.end()) return false;
    if (from == port->second.opener) {
        if (port->second.open) postToAcceptors(id, message);
        else port->second.queued.push_back(message);
        return true;
    }
    // An end still being asked posts from its onConnect listener: its port is there already.
    if (std::ranges::find(port->second.acceptors, from) == port->second.acceptors.end() &&
        std::ranges::find(port->second.asked, from) == port->second.asked.end())
        return false;
    reach_.run(port->second.opener, "portMessage", {{"portId", id}, {"message", message}}, {});
    return true;
}

void PortRouter::disconnect(const std::string& id, const PortEndpoint& from) {
    auto port = ports_.find(id);
    if (port == ports_.end()) return;
    const json payload = {{"portId", id}};
    if (from == port->second.opener) {
        // Moved out before the port is erased, so that an end reacting to the news finds the port
        // already gone.
        const std::vector<PortEndpoint> acceptors = std::move(port->second.acceptors);
        ports_.erase(port);
        for (const PortEndpoint& acceptor : acceptors) reach_.run(acceptor, "portDisconnect", payload, {});
        return;
    }
    // With two acceptors, the first to leave is only taken off the list; when the second leaves,
    // the port goes too. An end that isn't an acceptor changes nothing.
    if (std::erase(port->second.acceptors, from) == 0 || !port->second.acceptors.empty()) return;
    const PortEndpoint opener = port->second.opener;
    const bool open = port->second.open;
    ports_.erase(port);
    if (open) reach_.run(opener, "portDisconnect", payload, {});
}

void PortRouter::tabGone(WebKitUserContentManager* tab) {
    // Collected first, since endpointGone() erases from the map being walked. An end listed twice
    // does no harm: the second pass finds none of its ports.
    std::vector<PortEndpoint> gone;
    for (const auto& [_, port] : ports_) {
        if (port.opener.tab == tab) gone.push_back(port.opener);
        for (const PortEndpoint& acceptor : port.acceptors)
            if (acceptor.tab == tab) gone.push_back(acceptor);
    }
    for (const PortEndpoint& end : gone) endpointGone(end);
}

void PortRouter::endpointGone(const PortEndpoint& gone) {
    std::vector<std::string> ids;
    for (const auto& [id, port] : ports_)
        if (port.opener == gone || std::ranges::find(port.acceptors, gone) != port.acceptors.end()) ids.push_back(id);
    for (const std::string& id : ids) disconnect(id, gone);
}

bool PortRouter::holds(const PortEndpoint& end) const {
    return std::ranges::any_of(ports_, [&](const auto& entry) {
        const Port& port = entry.second;
        return port.opener == end || std::ranges::find(port.acceptors, end) != port.acceptors.end();
    });
}

void PortRouter::clear() {
    ports_.clear();
    // A new token makes answers to earlier open() calls expire, while ports opened from now on
    // work as usual.
    alive_ = std::make_shared<bool>(true);
}

}  // namespace qv
