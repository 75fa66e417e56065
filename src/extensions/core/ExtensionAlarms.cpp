/*
 * Keeps a set of named alarms and works out when each is due, without a clock or timer of its own:
 * callers pass in `now`. create adds or replaces an alarm, nextDue says when to look again, and
 * takeDue hands out what is due and reschedules or drops it. Scheduled times are in milliseconds
 * and periods in minutes, joined by kMinute. toJson and fromJson carry the set through storage.
 */
#include "extensions/core/ExtensionAlarms.hpp"

#include <algorithm>
#include <cmath>

namespace qv::qx {

using nlohmann::json;

namespace {

constexpr double kMinute = 60'000;

// A finite, non-negative number under `key`; none when absent; an error text when unreadable.
std::expected<std::optional<double>, std::string> number(const json& info, const char* key) {
    auto it = info.find(key);
    // An explicit null counts as absent, so it neither conflicts with another key nor meets the
    // requirement for one.
    if (it == info.end() || it->is_null()) return std::optional<double>();
    if (!it->is_number() || !std::isfinite(it->get<double>()) || it->get<double>() < 0)
        return std::unexpected(std::string("Invalid value for '") + key + "'.");
    return std::optional<double>(it->get<double>());
}

}  // namespace

std::expected<AlarmSet::Alarm, std::string> AlarmSet::create(const std::string& name, const json& info, double now,
                                                            double minimumMinutes) {
    if (!info.is_object()) return std::unexpected("alarms.create takes an object.");
    auto whenRead = number(info, "when");
    auto delayRead = number(info, "delayInMinutes");
    auto periodRead = number(info, "periodInMinutes");
    for (const auto* read : {&whenRead, &delayRead, &periodRead})
        if (!*read) return std::unexpected(read->error());
    const std::optional<double> when = *whenRead, delay = *delayRead, period = *periodRead;
    if (when && delay) return std::unexpected("Cannot set both when and delayInMinutes.");
    if (!when && !delay && !period)
        return std::unexpected("Must set at least one of when, delayInMinutes, or periodInMinutes.");
    // Replacing an alarm of the same name is allowed even when the set is full, since the count
    // does not grow.
    if (!alarms_.contains(name) && alarms_.size() >= kMaximumAlarms) return std::unexpected("Too many alarms.");
    Alarm alarm{name, 0, std::nullopt};
    if (period) alarm.periodInMinutes = std::max(*period, minimumMinutes);
    // Times too soon are moved out to the minimum: with now at 1,000,000 and a minimum of 0.5, a
    // `when` of 1,010,000 becomes 1,030,000. With only a period, the first firing comes one period
    // from now; the check above guarantees that period exists.
    if (when) alarm.scheduledTime = std::max(*when, now + minimumMinutes * kMinute);
    else alarm.scheduledTime = now + std::max(delay ? *delay : *alarm.periodInMinutes, minimumMinutes) * kMinute;
    alarms_[name] = alarm;
    return alarm;
}

const AlarmSet::Alarm* AlarmSet::get(const std::string& name) const {
    auto it = alarms_.find(name);
    return it == alarms_.end() ? nullptr : &it->second;
}

std::vector<AlarmSet::Alarm> AlarmSet::all() const {
    std::vector<Alarm> list;
    for (const auto& [_, alarm] : alarms_) list.push_back(alarm);
    return list;
}

bool AlarmSet::clearAll() {
    const bool any = !alarms_.empty();
    alarms_.clear();
    return any;
}

// Looks at every alarm because the set is keyed by name, not time; none when it is empty.
std::optional<double> AlarmSet::nextDue() const {
    std::optional<double> next;
    for (const auto& [_, alarm] : alarms_)
        if (!next || alarm.scheduledTime < *next) next = alarm.scheduledTime;
    return next;
}

std::vector<AlarmSet::Alarm> AlarmSet::takeDue(double now) {
    std::vector<Alarm> due;
    for (auto it = alarms_.begin(); it != alarms_.end();) {
        if (it->second.scheduledTime > now) {
            ++it;
            continue;
        }
        // Copied before rescheduling, so the caller sees the time at which the alarm was due.
        due.push_back(it->second);
        if (it->second.periodInMinutes) {
            // Counted from now, not from the old time, so missed periods collapse into one firing:
            // due at 60,000 with a period of 1 and taken at 200,000, it is next due at 260,000.
            it->second.scheduledTime = now + *it->second.periodInMinutes * kMinute;
            ++it;
        } else {
            it = alarms_.erase(it);
        }
    }
    return due;
}

json AlarmSet::toJson(const Alarm& alarm) {
    json object = {{"name", alarm.name}, {"scheduledTime", alarm.scheduledTime}};
    // Left out for a one-time alarm instead of written as null, which fromJson would reject.
    if (alarm.periodInMinutes) object["periodInMinutes"] = *alarm.periodInMinutes;
    return object;
}

json AlarmSet::toJson() const {
    json list = json::array();
    for (const auto& [_, alarm] : alarms_) list.push_back(toJson(alarm));
    return list;
}

// Restores what it can: an unreadable entry is skipped without losing the others. Times already
// past are kept, so the next takeDue hands them out.
AlarmSet AlarmSet::fromJson(const json& kept) {
    AlarmSet set;
    if (!kept.is_array()) return set;
    for (const json& entry : kept) {
        if (set.alarms_.size() >= kMaximumAlarms) break;
        if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string() ||
            !entry.contains("scheduledTime") || !entry["scheduledTime"].is_number())
            continue;
        Alarm alarm{entry["name"].get<std::string>(), entry["scheduledTime"].get<double>(), std::nullopt};
        if (auto period = entry.find("periodInMinutes"); period != entry.end()) {
            // A period of zero would leave the alarm due again at the same moment; the negated
            // test also catches NaN.
            if (!period->is_number() || !(period->get<double>() > 0)) continue;
            alarm.periodInMinutes = period->get<double>();
        }
        // NaN compares false with everything, so takeDue would treat it as due at once.
        if (!std::isfinite(alarm.scheduledTime)) continue;
        set.alarms_[alarm.name] = std::move(alarm);
    }
    return set;
}

}  // namespace qv::qx
