#include "platform/FreedMemory.hpp"

#include <glib.h>
#include <malloc.h>

#include <atomic>
#include <thread>

namespace qv {

namespace {

constexpr guint kDelayMilliseconds = 1000;  // widgets are let go on idles after their window closes

guint pending = 0;
std::atomic<bool> trimming{false};

}  // namespace

void returnFreedMemorySoon() {
    if (pending != 0) return;
    pending = g_timeout_add(kDelayMilliseconds, +[](gpointer) -> gboolean {
        pending = 0;
        if (!trimming.exchange(true)) {
            std::thread([] {
                malloc_trim(0);
                trimming = false;
            }).detach();
        }
        return G_SOURCE_REMOVE;
    }, nullptr);
}

}  // namespace qv
