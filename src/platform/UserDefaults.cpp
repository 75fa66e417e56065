/*
 * Keeps settings in memory as one JSON object and mirrors them to a file. The constructor loads
 * that file or has an unusable one set aside; the getters look a key up through find and give
 * nullopt when it is missing or its value has an unsuitable type. Changes pass through store or
 * remove, which return early if nothing would change and otherwise alter the memory, write the
 * whole object and emit the key. A failed write is only logged, so memory and listeners can be
 * ahead of the file.
 */
#include "platform/UserDefaults.hpp"

#include "platform/AtomicFile.hpp"
#include "platform/Date.hpp"
#include "platform/JsonText.hpp"
#include "platform/Log.hpp"
#include "platform/Paths.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace qv {

namespace {

constexpr const char* kCategory = "defaults";

}  // namespace

UserDefaults::UserDefaults(std::filesystem::path file) : file_(std::move(file)) {
    // A write cut short by a kill or a crash leaves its temporary file behind.
    if (file_.has_parent_path()) removeLeftoverTemporaryFiles(file_.parent_path());
    auto content = readFile(file_);
    if (!content) {
        // A missing file holds nothing worth keeping, so it is neither logged nor set aside.
        if (content.error().failure == ReadFailure::notFound) return;
        logWarning(kCategory, content.error().message);
        setAsideUnreadableFile();
        return;
    }
    auto parsed = parseJsonText(*content);
    // Valid JSON such as an array or a bare number is refused too, because values are looked up by
    // string key.
    if (!parsed || !parsed->is_object()) {
        logWarning(kCategory, fmt::format("{} is not a JSON object: {}", file_.string(),
                                          parsed ? "another kind of value" : parsed.error().message));
        setAsideUnreadableFile();
        return;
    }
    values_ = std::move(*parsed);
}

void UserDefaults::setAsideUnreadableFile() {
    // The first write would otherwise replace flags the user cannot get back.
    if (auto aside = qv::setAsideUnreadableFile(file_, fileStamp(Date::now()))) {
        logWarning(kCategory, "The unreadable defaults were kept as " + aside->filename().string());
    } else {
        // From here save returns at once, yet setters still change the values in memory and notify
        // listeners.
        blocked_ = true;
        logError(kCategory, aside.error() + "; no defaults are saved in this run");
    }
}

UserDefaults& UserDefaults::shared() {
    static UserDefaults instance(configDirectory() / "defaults.json");
    return instance;
}

// The pointer leads into values_, so it must not be kept across a store or remove.
const nlohmann::json* UserDefaults::find(const std::string& key) const {
    auto it = values_.find(key);
    return it == values_.end() ? nullptr : &*it;
}

std::optional<bool> UserDefaults::getBool(const std::string& key) const {
    const auto* v = find(key);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

std::optional<std::int64_t> UserDefaults::getInt(const std::string& key) const {
    const auto* v = find(key);
    if (!v) return std::nullopt;
    if (v->is_number_integer()) {
        // The integer test also accepts unsigned values, and one above the signed maximum, such as
        // 9223372036854775808, would turn negative in the conversion.
        if (v->is_number_unsigned() && v->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return v->get<std::int64_t>();
    }
    // A float counts when it holds a whole number in range: 3.0 gives 3, while 2.5 gives nullopt.
    if (v->is_number_float()) {
        double d = v->get<double>();
        // 2^63 itself is out of range; every double below it converts exactly.
        if (std::isfinite(d) && d == std::trunc(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
            return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

std::optional<double> UserDefaults::getDouble(const std::string& key) const {
    const auto* v = find(key);
    // Integers pass as well, so a stored 2 reads as 2.0.
    if (!v || !v->is_number()) return std::nullopt;
    return v->get<double>();
}

std::optional<std::string> UserDefaults::getString(const std::string& key) const {
    const auto* v = find(key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<std::vector<std::string>> UserDefaults::getStringList(const std::string& key) const {
    const auto* v = find(key);
    if (!v || !v->is_array()) return std::nullopt;
    std::vector<std::string> list;
    for (const auto& item : *v) {
        // One item of another type rejects the whole list, so a caller never gets a silently
        // shortened one.
        if (!item.is_string()) return std::nullopt;
        list.push_back(item.get<std::string>());
    }
    return list;
}

std::optional<nlohmann::json> UserDefaults::getJson(const std::string& key) const {
    const auto* v = find(key);
    // A null that came from the file is returned as a JSON null; only a missing key gives nullopt.
    if (!v) return std::nullopt;
    return *v;
}

bool UserDefaults::contains(const std::string& key) const { return find(key) != nullptr; }

std::vector<std::string> UserDefaults::keys() const {
    std::vector<std::string> result;
    for (const auto& [key, value] : values_.items()) result.push_back(key);
    return result;
}

void UserDefaults::setBool(const std::string& key, bool value) { store(key, value); }
void UserDefaults::setInt(const std::string& key, std::int64_t value) { store(key, value); }

void UserDefaults::setDouble(const std::string& key, double value) {
    // JSON cannot hold NaN or infinity; the writer would turn them into null.
    if (!std::isfinite(value)) {
        logWarning(kCategory, fmt::format("not storing a non-finite number under \"{}\"", key));
        return;
    }
    store(key, value);
}

void UserDefaults::setString(const std::string& key, const std::string& value) { store(key, value); }
void UserDefaults::setStringList(const std::string& key, const std::vector<std::string>& values) {
    store(key, values);
}

void UserDefaults::setJson(const std::string& key, const nlohmann::json& value) {
    // Null stands for deletion here, so the key disappears instead of being kept with an empty
    // value.
    if (value.is_null()) {
        remove(key);
        return;
    }
    store(key, value);
}

void UserDefaults::remove(const std::string& key) {
    if (values_.erase(key) == 0) return;
    save();
    changed_.emit(key);
}

// Setting 2.0 over a stored 2 therefore writes nothing, notifies nobody and leaves the integer in
// place.
void UserDefaults::store(const std::string& key, nlohmann::json value) {
    // Compared as JSON, so an integer and the same double count as equal.
    if (const auto* old = find(key); old && *old == value) return;
    values_[key] = std::move(value);
    save();
    // Emitted last, so a listener that reads the key back finds the new value.
    changed_.emit(key);
}

void UserDefaults::save() const {
    if (blocked_) return;
    if (file_.has_parent_path()) {
        if (auto dir = ensurePrivateDirectory(file_.parent_path()); !dir) {
            logWarning(kCategory, dir.error());
            return;
        }
    }
    // Each write carries the full object, so a change that failed to reach the disk goes out with
    // the next successful save.
    if (auto written = writeFileAtomically(file_, dumpJsonText(values_) + "\n"); !written)
        logWarning(kCategory, written.error());
}

}  // namespace qv
