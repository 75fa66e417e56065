#pragma once

#include <filesystem>
#include <string>

namespace qv::test {

// Makes a folder refuse every write for as long as the object lives, whoever runs the test.
// For an ordinary user its write permission is taken away. Permissions do not stop root, so
// there the folder is bind-mounted read-only over itself, inside a mount namespace of the
// test's own thread (made private, so nothing reaches the rest of the machine): writes then
// fail with EROFS. Writes made from other threads are not covered.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(std::filesystem::path folder);
    ~ReadOnlyFolder();
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    // Whether the folder refuses writes now; when not, error() says why.
    bool active() const { return active_; }
    const std::string& error() const { return error_; }

private:
    std::filesystem::path folder_;
    bool mounted_ = false;
    bool active_ = false;
    std::string error_;
};

}  // namespace qv::test
