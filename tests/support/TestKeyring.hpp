#pragma once

// The test session's GNOME Keyring (scripts/lib/test-session) as tests need it beyond the Secret
// Service calls: its login keyring locked and unlocked again without a prompt, and a stand-in
// for the desktop's unlock prompter.

#include <gio/gio.h>

#include <atomic>

typedef struct _SecretService SecretService;

namespace qv::test {

// The throw-away password of the test session's login keyring; null outside such a session.
const char* testKeyringPassword();

// Locks the default collection; false (with a test failure added) when it could not.
bool lockDefaultKeyring(SecretService* service);
// GNOME Keyring's own unlock-with-password call, so the test needs no prompt.
bool unlockDefaultKeyring(SecretService* service);

// Owns the prompter's bus names on a connection of its own and serves nothing there. Failing: D-Bus
// answers every prompt with an error and the prompt fails at once, as when no prompter can be
// shown. Waiting: a prompt gets no answer until release(), as while an unlock dialog waits for
// its user; then it fails. Counts the prompts that were begun.
class StandInPrompter {
public:
    enum class Mode { failing, waiting };
    explicit StandInPrompter(Mode mode);
    ~StandInPrompter();
    StandInPrompter(const StandInPrompter&) = delete;
    StandInPrompter& operator=(const StandInPrompter&) = delete;

    int prompts() const { return prompts_.load(); }
    // Gives the names up: a prompt still waiting fails.
    void release();

private:
    // Runs on GDBus's own thread for every message.
    static GDBusMessage* filter(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data);

    Mode mode_;
    GDBusConnection* connection_ = nullptr;
    guint filter_ = 0;
    std::atomic<int> prompts_{0};
};

}  // namespace qv::test
