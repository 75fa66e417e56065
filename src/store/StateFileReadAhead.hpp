#pragma once

// The state file read and decoded on a thread of its own from the moment the program starts,
// while GTK opens the display: the store then takes the decoded document instead of spending the
// main thread's start on it.

#include "model/PersistedAppState.hpp"
#include "platform/AtomicFile.hpp"
#include "platform/JsonText.hpp"

#include <expected>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>

namespace qv {

class StateFileReadAhead {
public:
    // What reading the file gave: its bytes (or why there are none) and, when it was read, its
    // decoded document (or why it does not decode).
    struct Outcome {
        std::expected<std::string, ReadError> bytes;
        std::optional<std::expected<PersistedAppState, DecodeError>> document;
    };

    // Starts reading `file` at once.
    static std::shared_ptr<StateFileReadAhead> start(std::filesystem::path file);

    const std::filesystem::path& file() const { return file_; }
    // Waits for the read and hands its outcome over; only the first call gets it.
    std::optional<Outcome> take();
    // Waits for the read and keeps its outcome.
    void wait() const {
        if (outcome_.valid()) outcome_.wait();
    }

    // Reads and decodes on the calling thread, as the read ahead does.
    static Outcome readNow(const std::filesystem::path& file);

private:
    explicit StateFileReadAhead(std::filesystem::path file);

    std::filesystem::path file_;
    std::future<Outcome> outcome_;
};

}  // namespace qv
