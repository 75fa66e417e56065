// Feeds arbitrary bytes as a reply of the sync service and as the content of "sync.json". A
// reply either decodes or is refused without a crash; a meta that decodes is written back and
// reads as the same meta; the order keys a pulled page carries rebalance into increasing keys of
// the alphabet.

#include "sync/OrderKeys.hpp"
#include "sync/SyncAPI.hpp"
#include "sync/SyncRecords.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

void checkOrderKeys(const qv::SyncPullPage& page) {
    std::vector<std::optional<std::string>> keys;
    for (const auto& record : page.records) {
        if (!record.data) continue;
        auto field = record.data->find("sortKey");
        if (field != record.data->end() && field->second.string())
            keys.emplace_back(*field->second.string());
        else
            keys.emplace_back();
    }
    const auto balanced = qv::rebalanceOrderKeys(keys);
    require(balanced.size() == keys.size());
    for (std::size_t i = 0; i < balanced.size(); ++i) {
        require(!balanced[i].empty() && balanced[i].back() != '0');
        for (char c : balanced[i]) require(qv::kOrderKeyAlphabet.find(c) != std::string_view::npos);
        if (i > 0) require(balanced[i - 1] < balanced[i]);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);

    if (auto reply = qv::interpretSyncReply(200, body)) {
        if (auto page = qv::decodeSyncRecord<qv::SyncPullPage>(*reply)) checkOrderKeys(*page);
        (void)qv::decodeSyncRecord<qv::SyncPushResponse>(*reply);
    }

    if (auto meta = qv::decodeSyncMeta(body)) {
        auto again = qv::decodeSyncMeta(qv::encodeSyncMeta(*meta));
        require(again.has_value());
        require(*again == *meta);
    }
    return 0;
}
