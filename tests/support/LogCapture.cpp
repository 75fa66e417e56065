/*
 * Feeds GLib's structured log records through one writer into a process-wide list that every
 * LogCapture shares. While at least one capture lives, the writer keeps records there; otherwise
 * it passes them to GLib's default writer. Overlapping captures therefore see the same lines, and
 * clear() empties the list for all of them.
 */
#include "support/LogCapture.hpp"

#include <glib.h>

#include <algorithm>
#include <mutex>

namespace qv::test {

namespace {

struct Sink {
    std::mutex mutex;
    int captures = 0;
    std::vector<LogCapture::Line> lines;
};

Sink& sink() {
    static Sink instance;
    return instance;
}

GLogWriterOutput write(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
    LogCapture::Line line;
    for (gsize i = 0; i < count; ++i) {
        const auto* value = static_cast<const char*>(fields[i].value);
        if (value == nullptr) continue;
        // A negative length marks a null-terminated value; any other length is a byte count, and
        // such a value need not end in a null.
        std::string text = fields[i].length < 0 ? std::string(value) : std::string(value, static_cast<std::size_t>(fields[i].length));
        const std::string_view key = fields[i].key;
        if (key == "QV_CATEGORY") line.category = std::move(text);
        else if (key == "MESSAGE") line.message = std::move(text);
    }
    {
        // The lock ends with this block, so the default writer runs without it.
        const std::lock_guard lock(sink().mutex);
        if (sink().captures > 0) {
            sink().lines.push_back(std::move(line));
            return G_LOG_WRITER_HANDLED;
        }
    }
    return g_log_writer_default(level, fields, count, nullptr);
}

}  // namespace

LogCapture::LogCapture() {
    static const bool installed = [] {
        g_log_set_writer_func(write, nullptr, nullptr);
        return true;
    }();
    (void)installed;
    const std::lock_guard lock(sink().mutex);
    ++sink().captures;
}

LogCapture::~LogCapture() {
    const std::lock_guard lock(sink().mutex);
    // With two captures alive, destroying one takes the count from 2 to 1 and keeps the lines; the
    // last one drops them.
    if (--sink().captures == 0) sink().lines.clear();
}

std::vector<std::string> LogCapture::messagesOf(std::string_view category) const {
    std::vector<std::string> found;
    const std::lock_guard lock(sink().mutex);
    for (const Line& line : sink().lines)
        if (line.category == category) found.push_back(line.message);
    return found;
}

bool LogCapture::contains(std::string_view text) const {
    // find() matches empty text at position 0 of any string.
    if (text.empty()) return false;
    const std::lock_guard lock(sink().mutex);
    return std::ranges::any_of(sink().lines, [&](const Line& line) {
        return line.message.find(text) != std::string::npos || line.category.find(text) != std::string::npos;
    });
}

void LogCapture::clear() {
    const std::lock_guard lock(sink().mutex);
    sink().lines.clear();
}

}  // namespace qv::test
