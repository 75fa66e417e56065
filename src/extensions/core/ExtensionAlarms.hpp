#pragma once

// The alarms of one extension in one environment (chrome.alarms): when each is due, what it
// repeats, and the text they are kept as between runs. Times are milliseconds since the epoch,
// as extensions read them in `scheduledTime`.

#include <nlohmann/json.hpp>

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qv::qx {

class AlarmSet {
public:
    struct Alarm {
        std::string name;
        double scheduledTime = 0;
        std::optional<double> periodInMinutes;
    };
    // More than this many alarms of one extension are refused, so that what is kept stays small.
    static constexpr size_t kMaximumAlarms = 500;

    // alarms.create(name, {when, delayInMinutes, periodInMinutes}) at `now`: a delay or a period
    // below `minimumMinutes` is raised to it. An alarm of the same name is replaced.
    std::expected<Alarm, std::string> create(const std::string& name, const nlohmann::json& info, double now,
                                             double minimumMinutes);
    const Alarm* get(const std::string& name) const;
    std::vector<Alarm> all() const;
    bool clear(const std::string& name) { return alarms_.erase(name) > 0; }
    bool clearAll();

    // The earliest time an alarm is due; none without alarms.
    std::optional<double> nextDue() const;
    // The alarms due at `now`, as they fired: a repeating one is due again a period after now,
    // another is gone. A repeating alarm missed several times (the browser was not running)
    // fires once.
    std::vector<Alarm> takeDue(double now);

    static nlohmann::json toJson(const Alarm& alarm);
    nlohmann::json toJson() const;
    // What toJson wrote; entries it cannot read are left out.
    static AlarmSet fromJson(const nlohmann::json& kept);

private:
    std::map<std::string, Alarm> alarms_;
};

}  // namespace qv::qx
