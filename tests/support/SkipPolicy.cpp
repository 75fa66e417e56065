/*
 * Gathers, through a GoogleTest event listener, the skips whose reason has no accepted prefix, and
 * turns a run that has such skips into exit code 1. installSkipPolicy() has to come before
 * RUN_ALL_TESTS(), or the listener misses the events; finishWithSkipPolicy() then reads what was
 * gathered. The two share the `listener` pointer, which stays null outside CI, so that the second
 * call hands the result back unchanged.
 */
#include "SkipPolicy.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace qv::test {

namespace {

// Unset, empty, "0" and "false" mean no CI. The comparison is exact, so "False" or "no" counts as
// CI.
bool underCi() {
    const char* value = std::getenv("CI");
    if (value == nullptr) return false;
    const std::string_view text(value);
    return !text.empty() && text != "0" && text != "false";
}

class SkipListener : public testing::EmptyTestEventListener {
public:
    std::vector<std::string> refused;

private:
    void OnTestPartResult(const testing::TestPartResult& part) override {
        if (part.skipped()) lastReason_ = part.message() ? part.message() : "";
    }

    void OnTestEnd(const testing::TestInfo& info) override {
        if (!info.result()->Skipped()) return;
        // A skip in SetUpTestSuite leaves no part result on the test itself: the last one seen
        // is its reason.
        std::string reason = lastReason_;
        // With several skipped parts the last one's message is the one judged.
        for (int i = 0; i < info.result()->total_part_count(); ++i) {
            const auto& part = info.result()->GetTestPartResult(i);
            if (part.skipped()) reason = part.message() ? part.message() : "";
        }
        if (!isAllowedSkipReason(reason))
            refused.push_back(std::string(info.test_suite_name()) + "." + info.name() + ": " + reason);
    }

    std::string lastReason_;
};

SkipListener* listener = nullptr;

}  // namespace

bool isAllowedSkipReason(std::string_view reason) {
    constexpr std::array allowed{kSkipUnlessAsked, kSkipOutsideChild};
    for (const auto prefix : allowed)
        if (reason.starts_with(prefix)) return true;
    return false;
}

void installSkipPolicy() {
    // A second call does nothing, so the pointer keeps naming the listener that holds the gathered
    // skips.
    if (!underCi() || listener != nullptr) return;
    listener = new SkipListener;  // the listener list owns it
    testing::UnitTest::GetInstance()->listeners().Append(listener);
}

int finishWithSkipPolicy(int result) {
    if (listener == nullptr || listener->refused.empty()) return result;
    std::fprintf(stderr, "[  REFUSED ] %zu test(s) skipped under CI without an allowed reason (\"%.*s\", \"%.*s\"):\n",
                 listener->refused.size(), static_cast<int>(kSkipUnlessAsked.size()), kSkipUnlessAsked.data(),
                 static_cast<int>(kSkipOutsideChild.size()), kSkipOutsideChild.data());
    for (const auto& line : listener->refused) std::fprintf(stderr, "[  REFUSED ] %s\n", line.c_str());
    return 1;
}

}  // namespace qv::test
