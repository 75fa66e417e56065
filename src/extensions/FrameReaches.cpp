/*
 * Passes deliveries to documents that can only be reached by answering a call they keep open.
 * deliver() answers the held call or queues, and wait() brings the answer to the last delivery and
 * then takes the next one or is held itself. Each delivery's callback stays in one table by id
 * until it is answered or its frame goes.
 */
#include "extensions/FrameReaches.hpp"

namespace qv {

using nlohmann::json;

std::vector<int> FrameReaches::frames(WebKitUserContentManager* tab, Kind kind) const {
    std::vector<int> found;
    for (const auto& [frame, _] : of(kind))
        if (frame.first == tab) found.push_back(frame.second);
    return found;
}

std::vector<FrameReaches::Frame> FrameReaches::all(Kind kind) const {
    std::vector<Frame> found;
    for (const auto& [frame, _] : of(kind)) found.push_back(frame);
    return found;
}

void FrameReaches::deliver(const Frame& frame, Kind kind, const std::string& what, const json& payload,
                           ScriptDone done) {
    // Makes the entry if the frame has none yet, so the delivery is kept for its first wait().
    Reach& reach = of(kind)[frame];
    const std::uint64_t id = nextDelivery_++;
    awaited_[id] = Awaited{frame, kind, std::move(done)};
    json delivery = {{"id", id}, {"kind", what}, {"payload", payload}};
    if (reach.waiting) std::exchange(reach.waiting, nullptr)->result(delivery);
    else reach.queued.push_back(std::move(delivery));
}

void FrameReaches::wait(const Frame& frame, Kind kind, const json& answer, Reply reply) {
    // Only the documents a delivery went to can answer it.
    if (answer.is_object() && answer.value("id", json()).is_number_unsigned()) {
        auto known = awaited_.find(answer["id"].get<std::uint64_t>());
        // An id alone is not enough: an answer from another frame or of the other kind is ignored,
        // and the delivery stays open.
        if (known != awaited_.end() && known->second.frame == frame && known->second.kind == kind) {
            ScriptDone done = std::move(known->second.done);
            awaited_.erase(known);
            const json text = answer.value("answer", json());
            if (done) done(text.is_string() ? std::optional(text.get<std::string>()) : std::nullopt);
        }
    }
    // Looked up after the callback has run, so a delivery the callback made to this frame can go
    // out on this same call.
    Reach& reach = of(kind)[frame];
    if (!reach.queued.empty()) {
        reply->result(reach.queued.front());
        reach.queued.pop_front();
        return;
    }
    reach.waiting = std::move(reply);
}

void FrameReaches::gone(const Frame& frame) {
    content_.erase(frame);
    pages_.erase(frame);
    // The callbacks run only after the loop, because one that delivers again would change the
    // table being walked.
    std::vector<ScriptDone> unanswered;
    for (auto it = awaited_.begin(); it != awaited_.end();) {
        if (it->second.frame == frame) {
            unanswered.push_back(std::move(it->second.done));
            it = awaited_.erase(it);
        } else {
            ++it;
        }
    }
    for (ScriptDone& done : unanswered)
        if (done) done(std::nullopt);
}

void FrameReaches::clear() {
    awaited_.clear();
    content_.clear();
    pages_.clear();
}

}  // namespace qv
