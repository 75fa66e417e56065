#pragma once

namespace qv {

class UserDefaults;

// The first-run flags: the welcome sheet still to show, and the start page's checklist with its
// three steps. Kept in the user defaults, outside the state file.
struct OnboardingState {
    bool welcomePending = false;
    bool checklistActive = false;
    bool visitedPage = false;
    bool createdSecondEnvironment = false;
    bool usedSplit = false;

    // Reads the five flags; a missing key (or one holding something else) reads as false.
    static OnboardingState load(const UserDefaults& defaults);
    // Writes the five flags, in the order above.
    static void save(UserDefaults& defaults, const OnboardingState& state);

    friend bool operator==(const OnboardingState&, const OnboardingState&) = default;
};

// The checklist steps that other operations complete.
enum class OnboardingStep { visitedPage, createdSecondEnvironment, usedSplit };

}  // namespace qv
