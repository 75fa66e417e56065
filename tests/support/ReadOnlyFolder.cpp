/*
 * Makes a folder read-only for the object's life, in a way chosen by the effective user. Ordinary
 * users get mode 0500; root, whom mode bits do not stop, gets a read-only bind mount in the
 * calling thread's private mount namespace. The destructor undoes whichever was done, so for root
 * it must run on the same thread.
 */
#include "ReadOnlyFolder.hpp"

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace qv::test {

namespace fs = std::filesystem;

namespace {

std::string failure(const char* step) { return std::string(step) + ": " + std::strerror(errno); }

// Once per thread: a mount namespace of its own whose mounts do not propagate back.
std::string enterPrivateMountNamespace() {
    thread_local bool entered = false;
    if (entered) return {};
    if (::unshare(CLONE_NEWNS) != 0) return failure("unshare(CLONE_NEWNS)");
    // A new namespace keeps the propagation of the mounts it copies, so a shared root would still
    // pass the bind mount back.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return failure("making / private");
    entered = true;
    return {};
}

}  // namespace

ReadOnlyFolder::ReadOnlyFolder(fs::path folder) : folder_(std::move(folder)) {
    if (::geteuid() != 0) {
        std::error_code ec;
        fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace, ec);
        active_ = !ec;
        if (ec) error_ = "chmod " + folder_.string() + ": " + ec.message();
        return;
    }
    if (error_ = enterPrivateMountNamespace(); !error_.empty()) return;
    if (::mount(folder_.c_str(), folder_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        error_ = failure("bind-mounting the folder");
        return;
    }
    // Set before the remount, so the destructor detaches the bind mount even if that step fails.
    mounted_ = true;
    // Linux ignores the read-only flag on the first bind, hence this second call.
    if (::mount(nullptr, folder_.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
        error_ = failure("remounting the folder read-only");
        return;
    }
    active_ = true;
}

ReadOnlyFolder::~ReadOnlyFolder() {
    if (mounted_) {
        ::umount2(folder_.c_str(), MNT_DETACH);
    } else if (active_) {
        std::error_code ec;
        fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::replace, ec);
    }
}

}  // namespace qv::test
