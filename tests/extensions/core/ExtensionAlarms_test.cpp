// An extension's alarms: what alarms.create accepts and when it makes an alarm due, how due
// alarms fire and repeat, and what is read back of the kept list.

#include "extensions/core/ExtensionAlarms.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace qv::qx {
namespace {

using nlohmann::json;

// Times are milliseconds held in doubles. A fixed current time is passed in, so results don't
// depend on the clock, and whole milliseconds of this size are exact in a double.
constexpr double kNow = 1'800'000'000'000;
constexpr double kMinute = 60'000;

TEST(ExtensionAlarms, CreateSchedulesWithTheMinimumAndRefusesWhatItCannotRead) {
    struct Case {
        const char* name;
        json info;
        double scheduled;  // after kNow; negative for a refusal
        std::optional<double> period;
        const char* error = "";
    };
    // The minimum passed below is 0.5 minutes. A delay of 0.01 is therefore raised to 30,000 ms, a
    // period of 0.1 is stored as 0.5, and a time already past is moved to half a minute from now.
    const Case cases[] = {
        {"delay", {{"delayInMinutes", 2}}, 2 * kMinute, std::nullopt},
        {"short delay raised", {{"delayInMinutes", 0.01}}, 0.5 * kMinute, std::nullopt},
        {"period alone is the first delay", {{"periodInMinutes", 3}}, 3 * kMinute, 3.0},
        {"short period raised", {{"delayInMinutes", 1}, {"periodInMinutes", 0.1}}, kMinute, 0.5},
        {"when", {{"when", kNow + 5 * kMinute}}, 5 * kMinute, std::nullopt},
        {"when in the past", {{"when", kNow - kMinute}}, 0.5 * kMinute, std::nullopt},
        {"both", {{"when", kNow + kMinute}, {"delayInMinutes", 1}}, -1, std::nullopt,
         "Cannot set both when and delayInMinutes."},
        {"none", json::object(), -1, std::nullopt, "Must set at least one of when, delayInMinutes, or periodInMinutes."},
        {"negative", {{"delayInMinutes", -1}}, -1, std::nullopt, "Invalid value for 'delayInMinutes'."},
        {"text", {{"periodInMinutes", "5"}}, -1, std::nullopt, "Invalid value for 'periodInMinutes'."},
        {"not an object", json::array(), -1, std::nullopt, "alarms.create takes an object."},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        AlarmSet alarms;
        auto made = alarms.create("a", test.info, kNow, 0.5);
        // A refused create has no alarm to read, so the loop moves on after checking the message
        // and that nothing was stored.
        if (test.scheduled < 0) {
            ASSERT_FALSE(made);
            EXPECT_EQ(made.error(), test.error);
            EXPECT_TRUE(alarms.all().empty());
            continue;
        }
        ASSERT_TRUE(made) << made.error();
        EXPECT_DOUBLE_EQ(made->scheduledTime, kNow + test.scheduled);
        EXPECT_EQ(made->periodInMinutes, test.period);
        EXPECT_EQ(alarms.nextDue(), made->scheduledTime);
    }
}

TEST(ExtensionAlarms, DueAlarmsFireOnceRepeatAndSurviveTheirKeptText) {
    AlarmSet alarms;
    // A minimum of 0 keeps the delays exactly as given.
    ASSERT_TRUE(alarms.create("once", {{"delayInMinutes", 1}}, kNow, 0));
    ASSERT_TRUE(alarms.create("repeat", {{"delayInMinutes", 1}, {"periodInMinutes", 2}}, kNow, 0));
    ASSERT_TRUE(alarms.create("later", {{"delayInMinutes", 10}}, kNow, 0));
    // The same name replaces the alarm.
    ASSERT_TRUE(alarms.create("later", {{"delayInMinutes", 20}}, kNow, 0));
    EXPECT_EQ(alarms.all().size(), 3u);
    // The earliest alarm is due at one minute, so half a minute in there is nothing to take.
    EXPECT_TRUE(alarms.takeDue(kNow + 0.5 * kMinute).empty());

    // Long after both were due (the browser was not running), each fires once.
    auto due = alarms.takeDue(kNow + 7 * kMinute);
    ASSERT_EQ(due.size(), 2u);
    EXPECT_EQ(due[0].name, "once");
    EXPECT_EQ(due[1].name, "repeat");
    // A one-time alarm leaves the set when it is taken; a repeating one stays with a new time.
    EXPECT_EQ(alarms.get("once"), nullptr);
    ASSERT_NE(alarms.get("repeat"), nullptr);
    // The repeat was due at minutes 1, 3, 5 and 7, and those missed turns are not delivered one by
    // one. Minute 9 is the next turn after the call, and also one period from it.
    EXPECT_DOUBLE_EQ(alarms.get("repeat")->scheduledTime, kNow + 9 * kMinute);

    // What is kept reads back the same; entries that are not alarms are left out.
    json kept = alarms.toJson();
    // Each added entry breaks one rule: a name that is not text, a missing time, and a period of
    // zero.
    kept.push_back({{"name", 5}, {"scheduledTime", kNow}});
    kept.push_back({{"name", "no time"}});
    kept.push_back({{"name", "bad period"}, {"scheduledTime", kNow}, {"periodInMinutes", 0}});
    const AlarmSet read = AlarmSet::fromJson(kept);
    EXPECT_EQ(read.toJson(), alarms.toJson());
    // Kept data that is not a list reads as an empty set.
    EXPECT_TRUE(AlarmSet::fromJson(json::object()).all().empty());

    // Both clearing calls report whether they removed something, so each is made twice. "later" is
    // still there for the first clearAll.
    EXPECT_TRUE(alarms.clear("repeat"));
    EXPECT_FALSE(alarms.clear("repeat"));
    EXPECT_TRUE(alarms.clearAll());
    EXPECT_FALSE(alarms.clearAll());
    EXPECT_EQ(alarms.nextDue(), std::nullopt);
}

}  // namespace
}  // namespace qv::qx
