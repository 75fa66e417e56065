/*
 * Copies the first-run flags between memory and the user defaults, one boolean per key. Reading
 * and writing share the key constants below, so a flag is found again where it was stored.
 */
#include "store/OnboardingState.hpp"

#include "platform/UserDefaults.hpp"

namespace qv {

namespace {

// These are the stored names. Renaming one makes a flag saved earlier read as false.
constexpr const char* kWelcomePending = "onboarding.welcomePending";
constexpr const char* kChecklistActive = "onboarding.checklistActive";
constexpr const char* kVisitedPage = "onboarding.visitedPage";
constexpr const char* kCreatedSecondEnvironment = "onboarding.createdSecondEnvironment";
constexpr const char* kUsedSplit = "onboarding.usedSplit";

}  // namespace

OnboardingState OnboardingState::load(const UserDefaults& defaults) {
    auto flag = [&](const char* key) { return defaults.getBool(key).value_or(false); };
    return OnboardingState{
        .welcomePending = flag(kWelcomePending),
        .checklistActive = flag(kChecklistActive),
        .visitedPage = flag(kVisitedPage),
        .createdSecondEnvironment = flag(kCreatedSecondEnvironment),
        .usedSplit = flag(kUsedSplit),
    };
}

// False is written too, so a flag that was turned off replaces an earlier true.
void OnboardingState::save(UserDefaults& defaults, const OnboardingState& state) {
    defaults.setBool(kWelcomePending, state.welcomePending);
    defaults.setBool(kChecklistActive, state.checklistActive);
    defaults.setBool(kVisitedPage, state.visitedPage);
    defaults.setBool(kCreatedSecondEnvironment, state.createdSecondEnvironment);
    defaults.setBool(kUsedSplit, state.usedSplit);
}

}  // namespace qv
