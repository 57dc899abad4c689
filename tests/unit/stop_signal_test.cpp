// The stop-signal watch on POSIX systems: which stop came, in order, on the watch's own thread;
// what was there before the watch comes back after it, a watch inside another included; a reader
// that goes away ends no run.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/stop_signal.h"

namespace qx::platform {
namespace {

// What on_stop was called with.
struct Heard {
    std::mutex mutex;
    std::vector<std::string> names;
    std::thread::id thread;

    StopSignalWatch::Handler Handler() {
        return [this](const std::string& name) {
            std::lock_guard lock(mutex);
            names.push_back(name);
            thread = std::this_thread::get_id();
        };
    }
    std::vector<std::string> Names() {
        std::lock_guard lock(mutex);
        return names;
    }
};

volatile sig_atomic_t g_earlier_handler_ran = 0;
void EarlierHandler(int) {
    g_earlier_handler_ran = 1;
}

// Installs EarlierHandler for the test's signals and puts back what was there.
class StopSignalTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_earlier_handler_ran = 0;
        struct sigaction action {};
        action.sa_handler = EarlierHandler;
        sigemptyset(&action.sa_mask);
        for (size_t i = 0; i < std::size(kSignals); ++i)
            sigaction(kSignals[i], &action, &m_saved[i]);
    }
    void TearDown() override {
        for (size_t i = 0; i < std::size(kSignals); ++i)
            sigaction(kSignals[i], &m_saved[i], nullptr);
    }
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction m_saved[std::size(kSignals)]{};
};

// raise() delivers before it returns, and the watch's end comes after every stop it holds: so
// once the watch is gone, on_stop has heard each one.
TEST_F(StopSignalTest, EachStopReachesOnStopByNameInOrderOffTheRaisingThread) {
    struct Case {
        std::vector<int> raised;
        std::vector<std::string> heard;
    };
    const std::vector<Case> cases = {
        {{}, {}},
        {{SIGINT}, {"SIGINT"}},
        {{SIGTERM}, {"SIGTERM"}},
        {{SIGHUP}, {"SIGHUP"}},
        {{SIGTERM, SIGINT, SIGTERM}, {"SIGTERM", "SIGINT", "SIGTERM"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.heard.empty() ? "none" : c.heard.front());
        Heard heard;
        bool signalled = false;
        {
            StopSignalWatch watch(heard.Handler());
            EXPECT_FALSE(watch.Signalled());
            for (int signal : c.raised)
                ASSERT_EQ(raise(signal), 0);
            // Signalled is set on the watch's thread: only its end is sure to follow it.
            for (int n = 0; n < 1000 && !c.raised.empty() && !watch.Signalled(); ++n)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            signalled = watch.Signalled();
        }
        EXPECT_EQ(heard.Names(), c.heard);
        EXPECT_EQ(signalled, !c.raised.empty());
        if (!c.raised.empty()) {
            EXPECT_NE(heard.thread, std::this_thread::get_id());
        }
        EXPECT_EQ(g_earlier_handler_ran, 0) << "the stop went past the watch";
    }
}

TEST_F(StopSignalTest, TheHandlingBeforeTheWatchComesBackAfterIt) {
    Heard heard;
    { StopSignalWatch watch(heard.Handler()); }
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        g_earlier_handler_ran = 0;
        ASSERT_EQ(raise(signal), 0);
        EXPECT_EQ(g_earlier_handler_ran, 1);
    }
    EXPECT_TRUE(heard.Names().empty());
}

// The wizard's program runs the console, which watches for itself: when an inner watch ends,
// the outer one hears the next stop again.
TEST_F(StopSignalTest, AWatchInsideAnotherGivesTheStopsBackWhenItEnds) {
    Heard outer_heard;
    Heard inner_heard;
    {
        StopSignalWatch outer(outer_heard.Handler());
        {
            StopSignalWatch inner(inner_heard.Handler());
            ASSERT_EQ(raise(SIGINT), 0);
        }
        ASSERT_EQ(raise(SIGTERM), 0);
    }
    EXPECT_EQ(inner_heard.Names(), std::vector<std::string>{"SIGINT"});
    EXPECT_EQ(outer_heard.Names(), std::vector<std::string>{"SIGTERM"});
    EXPECT_EQ(g_earlier_handler_ran, 0);
}

// The kernel's state of a thread of this process: 'S' while it sleeps in a call.
char ThreadState(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t end = text.rfind(')');
    return end == std::string::npos || end + 2 >= text.size() ? '?' : text[end + 2];
}

// A blocking call that the stop happens to interrupt returns (EINTR) instead of going on:
// the stop cuts it short as well as reaching on_stop.
TEST_F(StopSignalTest, ABlockingCallTheStopInterruptsReturns) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    Heard heard;
    ssize_t got = 0;
    int error = 0;
    {
        StopSignalWatch watch(heard.Handler());
        std::atomic<pid_t> tid{0};
        std::thread reader([&] {
            tid.store(gettid());
            char c;
            got = read(fds[0], &c, 1);
            error = errno;
        });
        // Bounded: the reader sleeps in its read well within this.
        while (tid.load() == 0)
            std::this_thread::yield();
        for (int n = 0; n < 2000 && ThreadState(tid.load()) != 'S'; ++n)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(ThreadState(tid.load()), 'S');
        pthread_kill(reader.native_handle(), SIGTERM);
        for (int n = 0; n < 2000 && !watch.Signalled(); ++n)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // What a read that went on would take.
        ASSERT_EQ(write(fds[1], "x", 1), 1);
        reader.join();
    }
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(got, -1) << "the read went on";
    EXPECT_EQ(error, EINTR) << std::strerror(error);
    EXPECT_EQ(heard.Names(), std::vector<std::string>{"SIGTERM"});
}

TEST(KeepRunningWithoutReaderTest, AWriteToAPipeNobodyReadsFailsInsteadOfEndingTheProcess) {
    struct sigaction saved {};
    sigaction(SIGPIPE, nullptr, &saved);
    KeepRunningWithoutReader();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    errno = 0;
    EXPECT_EQ(write(fds[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    close(fds[1]);
    sigaction(SIGPIPE, &saved, nullptr);
}

}  // namespace
}  // namespace qx::platform
