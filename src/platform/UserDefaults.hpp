#pragma once

#include <nlohmann/json.hpp>
#include <sigc++/signal.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qv {

// Small flags and values that live outside the state file ("sync.lastSyncedAt",
// "onboarding.usedSplit", ...), kept as one JSON object and written atomically (mode 0600) on
// every change. Main thread only.
//
// A getter gives none when the key is missing or holds a value of another type (a whole
// number counts as a double, and a double without fraction as an integer). A file that cannot
// be read or is not a JSON object is logged, treated as empty and moved aside as
// "defaults.json.unreadable-<yyyyMMdd-HHmmss>"; when it cannot be moved, nothing is written in
// that run. Text that is not UTF-8 is written with U+FFFD in place of the bad bytes. The
// temporary files of writes cut short beside the file are removed when it is read.
class UserDefaults {
public:
    explicit UserDefaults(std::filesystem::path file);
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // The program's own store: $XDG_CONFIG_HOME/Quorvel/defaults.json.
    static UserDefaults& shared();

    std::optional<bool> getBool(const std::string& key) const;
    std::optional<std::int64_t> getInt(const std::string& key) const;
    std::optional<double> getDouble(const std::string& key) const;
    std::optional<std::string> getString(const std::string& key) const;
    std::optional<std::vector<std::string>> getStringList(const std::string& key) const;
    std::optional<nlohmann::json> getJson(const std::string& key) const;
    bool contains(const std::string& key) const;
    std::vector<std::string> keys() const;

    void setBool(const std::string& key, bool value);
    void setInt(const std::string& key, std::int64_t value);
    void setDouble(const std::string& key, double value);  // a non-finite value is not stored
    void setString(const std::string& key, const std::string& value);
    void setStringList(const std::string& key, const std::vector<std::string>& values);
    void setJson(const std::string& key, const nlohmann::json& value);  // null removes the key
    void remove(const std::string& key);

    // Emitted after a key's value changed (set to a different value, or removed), with the key.
    sigc::signal<void(const std::string& key)>& signalChanged() { return changed_; }

    const std::filesystem::path& filePath() const { return file_; }

private:
    const nlohmann::json* find(const std::string& key) const;
    void store(const std::string& key, nlohmann::json value);
    void save() const;
    void setAsideUnreadableFile();

    std::filesystem::path file_;
    nlohmann::json values_ = nlohmann::json::object();
    bool blocked_ = false;  // an unreadable file is still in the way
    sigc::signal<void(const std::string&)> changed_;
};

}  // namespace qv
