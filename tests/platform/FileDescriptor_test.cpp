#include "platform/FileDescriptor.hpp"

#include "support/TempHome.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

namespace qv {
namespace {

std::string pattern(std::size_t size) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 23);
    return text;
}

void onAlarm(int) {}

// A reader waiting on an empty pipe is interrupted by signals (no SA_RESTART) before the writer
// sends anything, then gets the text in pieces: everything arrives, after what `into` held.
TEST(ReadAll, ReadsToTheEndAcrossInterruptionsAndShortReads) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    FileDescriptor readEnd(ends[0]), writeEnd(ends[1]);
    const std::string sent = pattern(300'000);

    struct sigaction action {}, previous {}, ignore {}, previousPipe {};
    action.sa_handler = onAlarm;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(::sigaction(SIGALRM, &action, &previous), 0);
    // A reader that gives up early closes its end: the writer then fails instead of waiting.
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previousPipe), 0);
    // The writer blocks the signal so that it interrupts the reader.
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
        for (std::size_t at = 0; at < sent.size(); at += 7'000) {
            const std::size_t size = std::min<std::size_t>(7'000, sent.size() - at);
            if (!writeAll(writeEnd.get(), sent.data() + at, size)) break;
        }
        writeEnd.close();
    });
    pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);
    itimerval every10ms{{0, 10'000}, {0, 10'000}};
    ::setitimer(ITIMER_REAL, &every10ms, nullptr);

    std::string got = "kept:";
    const bool ok = readAll(readEnd.get(), got);

    itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    readEnd.close();
    writer.join();
    ::sigaction(SIGALRM, &previous, nullptr);
    ::sigaction(SIGPIPE, &previousPipe, nullptr);
    EXPECT_TRUE(ok);
    EXPECT_EQ(got, "kept:" + sent);
}

// A cap stops the read soon after it is passed, so a file far larger is never read whole; at
// the cap exactly, nothing is cut.
TEST(ReadAll, StopsOncePastTheCap) {
    test::TempHome home;
    const auto path = home.root() / "large";
    const std::string text = pattern(1'000'000);
    {
        FileDescriptor out(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_TRUE(writeAll(out.get(), text.data(), text.size()));
    }
    FileDescriptor in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(readAll(in.get(), bytes, 100));
    EXPECT_GT(bytes.size(), 100u);
    EXPECT_LT(bytes.size(), text.size());
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 100), text.substr(0, 100));

    FileDescriptor again(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::string whole;
    ASSERT_TRUE(readAll(again.get(), whole, text.size()));
    EXPECT_EQ(whole, text);
}

TEST(ReadAll, FailsWithErrnoWhenTheDescriptorCannotBeRead) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    FileDescriptor readEnd(ends[0]), writeEnd(ends[1]);
    std::string got;
    errno = 0;
    EXPECT_FALSE(readAll(writeEnd.get(), got));
    EXPECT_EQ(errno, EBADF);
    EXPECT_TRUE(got.empty());
}

}  // namespace
}  // namespace qv
