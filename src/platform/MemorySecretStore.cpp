/*
 * Keeps secrets in a plain vector and lets a caller script failures. Each of the four store
 * operations first goes through begin(), which counts the call and may hand back an injected
 * error, in which case the operation returns before touching the items. Items are searched
 * linearly by service, account and a profile match, and the same predicate serves reading,
 * writing, removing and find(). There is no locking, so calls from several threads need outside
 * synchronization.
 */
#include "platform/MemorySecretStore.hpp"

#include <algorithm>
#include <numeric>

namespace qv {

namespace {

// The enumerators count from 0 and index arrays of kOperations elements, so a new operation needs
// kOperations raised as well.
std::size_t slot(SecretOperation operation) {
    return static_cast<std::size_t>(operation);
}

bool accepts(const ProfileMatch& match, const MemorySecretStore::Item& item) {
    switch (match.kind) {
    case ProfileMatch::Kind::any: return true;
    case ProfileMatch::Kind::untagged: return item.profile.empty();
    case ProfileMatch::Kind::profile: return item.profile == match.profile;
    }
    // Reached only if kind holds a value outside the enumerators; such a match accepts nothing.
    return false;
}

// An empty profile becomes "untagged" rather than "any"; otherwise a write without a profile could
// overwrite an item that belongs to one.
ProfileMatch exactly(std::string_view profile) {
    return profile.empty() ? ProfileMatch::untaggedItems() : ProfileMatch::of(std::string(profile));
}

auto sameItem(std::string_view service, std::string_view account, const ProfileMatch& match) {
    // The match is copied into the predicate, but service and account are views of the caller's
    // text, so the predicate must not outlive them.
    return [=](const MemorySecretStore::Item& item) {
        return item.service == service && item.account == account && accepts(match, item);
    };
}

}  // namespace

std::optional<SecretError> MemorySecretStore::begin(SecretOperation operation) {
    const auto i = slot(operation);
    ++calls_[i];
    // One queued error is used up per call, and the shared queue is left alone while the
    // operation's own has entries. After failNext(read, a) and failNextAny(b), the first read
    // fails with a and the next call of any operation with b.
    std::deque<SecretError>* queue = !next_[i].empty() ? &next_[i] : !nextAny_.empty() ? &nextAny_ : nullptr;
    if (queue) {
        const SecretError error = queue->front();
        queue->pop_front();
        return error;
    }
    // Not used up by the call, unlike the queued errors; an empty value lets the operation
    // proceed.
    return always_[i];
}

std::expected<std::optional<std::string>, SecretError> MemorySecretStore::read(std::string_view service,
                                                                               std::string_view account,
                                                                               std::string_view preferredProfile) {
    if (auto error = begin(SecretOperation::read)) return std::unexpected(*error);
    // The preferred profile is a preference, not a filter: when no item carries it, the lookup
    // below runs again with find's default match.
    const Item* item = preferredProfile.empty() ? nullptr : find(service, account, ProfileMatch::of(std::string(preferredProfile)));
    if (!item) item = find(service, account);
    if (!item) return std::optional<std::string>{};
    return std::optional<std::string>(item->secret);
}

std::expected<void, SecretError> MemorySecretStore::write(std::string_view service, std::string_view account,
                                                          std::string_view secret, std::string_view label,
                                                          std::string_view profile) {
    if (auto error = begin(SecretOperation::write)) return std::unexpected(*error);
    // The profile is part of an item's identity here, so one account can hold separate secrets for
    // "a", "b" and no profile.
    auto it = std::find_if(items_.begin(), items_.end(), sameItem(service, account, exactly(profile)));
    if (it == items_.end()) {
        items_.push_back(Item{std::string(service), std::string(account), std::string(secret), std::string(label),
                              std::string(profile)});
    } else {
        // Updating in place keeps the item's position, and with it the order accounts() reports.
        it->secret = secret;
        it->label = label;
    }
    return {};
}

std::expected<void, SecretError> MemorySecretStore::remove(std::string_view service, std::string_view account,
                                                           const ProfileMatch& match) {
    if (auto error = begin(SecretOperation::remove)) return std::unexpected(*error);
    // Several items may go at once when the match accepts more than one profile; removing none is
    // still a success.
    std::erase_if(items_, sameItem(service, account, match));
    return {};
}

std::expected<std::vector<std::string>, SecretError> MemorySecretStore::accounts(std::string_view service,
                                                                                 const ProfileMatch& match) {
    if (auto error = begin(SecretOperation::accounts)) return std::unexpected(*error);
    std::vector<std::string> result;
    for (const auto& item : items_) {
        if (item.service != service || !accepts(match, item)) continue;
        // An account with items under two profiles is listed once, at the place of its first
        // accepted item.
        if (std::find(result.begin(), result.end(), item.account) == result.end()) result.push_back(item.account);
    }
    return result;
}

void MemorySecretStore::failNext(SecretOperation operation, SecretError error, int count) {
    // Errors line up behind those already queued: a twice, then b once, fails three calls as a, a,
    // b. A count of zero or less adds nothing.
    for (int i = 0; i < count; ++i) next_[slot(operation)].push_back(error);
}

void MemorySecretStore::failNextAny(SecretError error, int count) {
    for (int i = 0; i < count; ++i) nextAny_.push_back(error);
}

void MemorySecretStore::failAll(SecretOperation operation, SecretError error) {
    // Replaces an earlier standing error for the operation and lasts until clearFailures().
    always_[slot(operation)] = error;
}

// Drops queued and standing errors alike, but leaves the items and call counts as they are.
void MemorySecretStore::clearFailures() {
    for (auto& queue : next_) queue.clear();
    nextAny_.clear();
    always_.fill(std::nullopt);
}

int MemorySecretStore::calls(SecretOperation operation) const {
    return calls_[slot(operation)];
}

int MemorySecretStore::totalCalls() const {
    return std::accumulate(calls_.begin(), calls_.end(), 0);
}

void MemorySecretStore::resetCalls() {
    calls_.fill(0);
}

const MemorySecretStore::Item* MemorySecretStore::find(std::string_view service, std::string_view account,
                                                       const ProfileMatch& match) const {
    auto it = std::find_if(items_.begin(), items_.end(), sameItem(service, account, match));
    // The pointer refers into items_, so a later write that adds an item, or a remove, can leave
    // it dangling.
    return it == items_.end() ? nullptr : &*it;
}

}  // namespace qv
