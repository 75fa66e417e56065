#pragma once

// Collects what the program logs through GLib's structured logging (every log line of
// platform/Log), so that tests can check what was logged and that no secret ever was. GLib takes
// one writer per process: the first LogCapture installs it for the rest of the run; lines are
// kept only while a LogCapture lives. GLib's own threads (D-Bus, resolver) log too, so every
// reader and writer of the lines takes one lock.

#include <string>
#include <string_view>
#include <vector>

namespace qv::test {

class LogCapture {
public:
    struct Line {
        std::string category;  // the "QV_CATEGORY" field; empty for GLib's own lines
        std::string message;
    };

    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> messagesOf(std::string_view category) const;
    // Whether any line, of any category, holds `text` (a token, a code). Empty text never matches.
    bool contains(std::string_view text) const;
    void clear();
};

}  // namespace qv::test
