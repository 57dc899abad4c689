// SIGINT, SIGTERM and SIGHUP (the terminal was closed) on POSIX systems. The handler only
// writes the signal's number to a pipe (the one thing it may safely do); a watcher thread turns
// that into on_stop.
#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>

#include "platform/stop_signal.h"

namespace qx::platform {
namespace {

constexpr char kEndOfWatch = 0;  // no signal has the number 0
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

const char* SignalName(int signal) {
    switch (signal) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "";
    }
}

}  // namespace

struct StopSignalWatch::State {
    Handler on_stop;
    int fds[2] = {-1, -1};
    bool installed = false;
    std::atomic<bool> signalled{false};
    struct sigaction old_actions[std::size(kSignals)]{};
    int outer_write_fd = -1;  // a watch that was there before this one gets the stops back
    std::thread watcher;

    static inline std::atomic<int> write_fd{-1};

    static void OnSignal(int signal) {
        const int saved = errno;
        const int fd = write_fd.load();
        const char number = static_cast<char>(signal);
        if (fd >= 0) {
            [[maybe_unused]] ssize_t n = write(fd, &number, 1);
        }
        errno = saved;
    }

    void Watch() {
        for (;;) {
            fd_set set;
            FD_ZERO(&set);
            FD_SET(fds[0], &set);
            if (select(fds[0] + 1, &set, nullptr, nullptr, nullptr) < 0 && errno != EINTR)
                return;
            char number;
            while (read(fds[0], &number, 1) == 1) {
                if (number == kEndOfWatch)
                    return;
                signalled.store(true);
                if (on_stop)
                    on_stop(SignalName(static_cast<unsigned char>(number)));
            }
        }
    }
};

StopSignalWatch::StopSignalWatch(Handler on_stop) : m_state(std::make_unique<State>()) {
    State& s = *m_state;
    s.on_stop = std::move(on_stop);
    if (pipe2(s.fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    s.outer_write_fd = State::write_fd.exchange(s.fds[1]);
    struct sigaction action {};
    action.sa_handler = &State::OnSignal;
    sigemptyset(&action.sa_mask);
    // Without SA_RESTART: a blocking call that the signal interrupts returns (EINTR) instead of
    // going on, so the stop cuts it short.
    action.sa_flags = 0;
    for (size_t i = 0; i < std::size(kSignals); ++i)
        sigaction(kSignals[i], &action, &s.old_actions[i]);
    s.installed = true;
    s.watcher = std::thread([&s] { s.Watch(); });
}

StopSignalWatch::~StopSignalWatch() {
    State& s = *m_state;
    if (!s.installed)
        return;
    for (size_t i = 0; i < std::size(kSignals); ++i)
        sigaction(kSignals[i], &s.old_actions[i], nullptr);
    State::write_fd.store(s.outer_write_fd);
    // After every signal already in the pipe: each of them reaches on_stop before the end.
    const char end = kEndOfWatch;
    [[maybe_unused]] ssize_t n = write(s.fds[1], &end, 1);
    s.watcher.join();
    close(s.fds[0]);
    close(s.fds[1]);
}

bool StopSignalWatch::Signalled() const {
    return m_state->signalled.load();
}

void KeepRunningWithoutReader() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace qx::platform
