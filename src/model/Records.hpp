#pragma once

// The records the central store keeps besides environments: workspaces, bookmarks, history
// entries, downloads (memory only) and the settings.

#include "model/Enums.hpp"
#include "platform/Date.hpp"
#include "platform/Uuid.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace qv {

// A named group of environments that remembers its own pane assignments and layout.
struct EnvWorkspace {
    Uuid id = Uuid::random();
    std::string name;
    WorkspaceIcon icon = WorkspaceIcon::folder;
    EnvColor color = EnvColor::blue;
    std::optional<Uuid> primaryEnvironmentId;
    std::optional<Uuid> secondaryEnvironmentId;
    std::optional<Uuid> tertiaryEnvironmentId;
    std::optional<Uuid> quaternaryEnvironmentId;
    SplitLayoutMode layoutMode = SplitLayoutMode::single;
    std::optional<std::string> sortKey;  // order key shared through sync; none until assigned

    friend bool operator==(const EnvWorkspace&, const EnvWorkspace&) = default;
};

struct BookmarkItem {
    Uuid id = Uuid::random();
    std::string title;
    std::string urlString;
    std::optional<Uuid> workspaceId;  // none: a global bookmark, shown in every workspace
    std::optional<std::string> sortKey;

    friend bool operator==(const BookmarkItem&, const BookmarkItem&) = default;
};

struct HistoryEntry {
    Uuid id = Uuid::random();
    std::string urlString;
    std::string title;
    Date lastVisitedAt;
    std::int64_t visitCount = 0;
    std::optional<Uuid> environmentId;  // where the visits were made

    friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};

// One row of the downloads popover; memory only.
struct DownloadRecord {
    class Status {
    public:
        enum class Kind { inProgress, finished, failed };

        static Status inProgress() { return Status(Kind::inProgress, {}); }
        static Status finished() { return Status(Kind::finished, {}); }
        static Status failed(std::string message) { return Status(Kind::failed, std::move(message)); }

        Kind kind() const { return kind_; }
        bool isFailed() const { return kind_ == Kind::failed; }
        // The failure text; empty unless failed.
        const std::string& message() const { return message_; }

        friend bool operator==(const Status&, const Status&) = default;

    private:
        Status(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

        Kind kind_;
        std::string message_;
    };

    Uuid id = Uuid::random();  // the web runtime names each download when it starts
    std::string filename;
    std::string destinationURL;  // a "file://" URI: where the file is written
    Status status = Status::inProgress();
    double progress = 0;  // 0 to 1, as last reported
    Date startedAt;
    bool isExtensionPackage = false;

    friend bool operator==(const DownloadRecord&, const DownloadRecord&) = default;
};

// The user's settings. A default-constructed record holds the defaults, which also fill every
// key missing on reading.
struct AppSettings {
    AppAppearance appearance = AppAppearance::system;
    AppLanguage language = AppLanguage::system;
    bool showBookmarksBar = true;
    bool showUnreadBadges = true;
    SearchEngine searchEngine = SearchEngine::google;
    NewTabBehavior newTabBehavior = NewTabBehavior::startPage;
    std::string customHomepageURL;
    double defaultPageZoom = 1.0;  // 1.0 is 100 percent; encoding fails when it is not finite
    bool allowSelfSignedLocalCerts = false;
    bool enableWebInspector = false;
    AutoSleepInterval autoSleepInterval = AutoSleepInterval::min30;

    friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

// JSON forms. Decoding throws coding::DecodingError and encoding the settings with a page zoom
// that is not finite throws coding::EncodingError (see model/JsonCoding.hpp); documents are
// read and written through the functions there, which never throw.
void to_json(nlohmann::json& j, const EnvWorkspace& workspace);
void to_json(nlohmann::ordered_json& j, const EnvWorkspace& workspace);
void from_json(const nlohmann::json& j, EnvWorkspace& workspace);

void to_json(nlohmann::json& j, const BookmarkItem& bookmark);
void to_json(nlohmann::ordered_json& j, const BookmarkItem& bookmark);
void from_json(const nlohmann::json& j, BookmarkItem& bookmark);

void to_json(nlohmann::json& j, const HistoryEntry& entry);
void to_json(nlohmann::ordered_json& j, const HistoryEntry& entry);
void from_json(const nlohmann::json& j, HistoryEntry& entry);

void to_json(nlohmann::json& j, const AppSettings& settings);
void to_json(nlohmann::ordered_json& j, const AppSettings& settings);
void from_json(const nlohmann::json& j, AppSettings& settings);

}  // namespace qv
