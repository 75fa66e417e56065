// Feeds arbitrary bytes as the field map of a pulled sync record and lays it over a record of a
// real state, the way the store applies what another computer sent. The first byte picks the
// kind of record and whether the map is the whole record; the rest is the JSON object.
//
// What arrives must be something this computer can keep: the state holding the record saves and
// reads back with the same synced fields; the record's own fields laid over another record give
// it exactly those fields; every value's canonical text (what fingerprints compare) reads back
// as the same value.

#include "FuzzSupport.hpp"
#include "model/JsonCoding.hpp"
#include "model/PersistedAppState.hpp"
#include "sync/JSONValue.hpp"
#include "sync/SyncPayloadCodec.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

using namespace qv;

using qv::fuzz::require;

// One record of each kind that sync touches, with a proxy and a login holding passwords.
constexpr std::string_view kBaseState = R"({
  "workspaces": [{"id": "a1000000-0000-4000-8000-000000000001", "name": "Work", "icon": "globe", "color": "teal",
                  "layoutMode": "single", "sortKey": "V"}],
  "environments": [{"id": "e1000000-0000-4000-8000-000000000001", "name": "Shop", "color": "green", "note": "n",
                    "tabs": [{"id": "b1000000-0000-4000-8000-000000000001", "title": "t",
                              "urlString": "https://shop.test/"}],
                    "workspaceId": "a1000000-0000-4000-8000-000000000001",
                    "proxyConfig": {"type": "http", "host": "10.0.0.2", "port": 3128, "username": "u",
                                    "password": "proxy-secret"},
                    "credential": {"username": "me", "password": "login-secret"}, "sortKey": "a"}],
  "bookmarks": [{"id": "c1000000-0000-4000-8000-000000000001", "title": "Docs", "urlString": "https://docs.test/",
                 "workspaceId": "a1000000-0000-4000-8000-000000000001", "sortKey": "k"}],
  "settings": {"defaultPageZoom": 1.25, "searchEngine": "bing"},
  "layoutMode": "single", "isSidebarVisible": true, "recentURLs": []
})";

const PersistedAppState& baseState() {
    static const PersistedAppState state = [] {
        auto decoded = decodeStateDocument(kBaseState);
        require(decoded && decoded->workspaces && decoded->bookmarks && decoded->settings);
        return *decoded;
    }();
    return state;
}

void requireCanonicalTextReadsBack(const JSONValue& value) {
    const std::string text = value.canonicalText();
    const auto parsed = nlohmann::json::parse(text, nullptr, false);
    require(!parsed.is_discarded());
    const auto again = parsed.get<JSONValue>();
    require(again == value && again.canonicalText() == text);
}

template <typename Record>
const Record& findById(const std::vector<Record>& records, Uuid id) {
    const auto found = std::find_if(records.begin(), records.end(), [&](const Record& r) { return r.id == id; });
    require(found != records.end());
    return *found;
}

// The record's fields survive a save of the state and its reading on the next start.
template <typename Record, typename Pick>
void requireSavedAndReadBack(const PersistedAppState& state, const Record& record, Pick pick) {
    const auto encoded = encodeStateDocument(state);
    require(encoded.has_value());
    const auto decoded = decodeStateDocument(*encoded);
    require(decoded.has_value());
    require(syncFields(pick(*decoded)) == syncFields(record));
}

// The fields a record sends, laid over another record as a whole, make it send the same.
template <typename Record>
void requireOwnFieldsReproduce(const Record& record, Record other) {
    const FieldMap fields = syncFields(record);
    applySyncFields(fields, other, true);
    require(syncFields(other) == fields);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const int kind = data[0] % 4;
    const bool complete = (data[0] & 4) != 0;
    const auto parsed = nlohmann::json::parse(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1),
                                              nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return 0;
    FieldMap fields;
    try {
        for (const auto& [key, value] : parsed.items()) fields[key] = value.get<JSONValue>();
    } catch (const nlohmann::json::type_error&) {
        return 0;  // nested deeper than any value of a record: refused as a whole
    }
    for (const auto& [key, value] : fields) requireCanonicalTextReadsBack(value);

    PersistedAppState state = baseState();
    switch (kind) {
    case 0: {
        auto& workspace = state.workspaces->front();
        applySyncFields(fields, workspace, complete);
        requireSavedAndReadBack(state, workspace,
                                [&](const PersistedAppState& s) { return findById(*s.workspaces, workspace.id); });
        requireOwnFieldsReproduce(workspace, EnvWorkspace{});
        break;
    }
    case 1: {
        auto& environment = state.environments.front();
        applySyncFields(fields, environment, complete);
        requireSavedAndReadBack(state, environment,
                                [&](const PersistedAppState& s) { return findById(s.environments, environment.id); });
        // A received login keeps the local password under the same user name, so an empty user
        // name only stays a login where there is one: the other record is one with passwords.
        requireOwnFieldsReproduce(environment, baseState().environments.front());
        break;
    }
    case 2: {
        auto& bookmark = state.bookmarks->front();
        applySyncFields(fields, bookmark, complete);
        requireSavedAndReadBack(state, bookmark,
                                [&](const PersistedAppState& s) { return findById(*s.bookmarks, bookmark.id); });
        requireOwnFieldsReproduce(bookmark, BookmarkItem{});
        break;
    }
    default: {
        auto& settings = *state.settings;
        applySyncFields(fields, settings, complete);
        requireSavedAndReadBack(state, settings, [](const PersistedAppState& s) { return *s.settings; });
        requireOwnFieldsReproduce(settings, AppSettings{});
        break;
    }
    }
    return 0;
}
