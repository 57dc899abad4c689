// SIGINT, SIGTERM and SIGHUP (the terminal was closed) on POSIX systems. The handler only
// writes to a pipe (the one thing it may safely do); a watcher thread turns that into on_stop.
#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>

#include "platform/stop_signal.h"

namespace qx::platform {

struct StopSignalWatch::State {
    std::function<void()> on_stop;
    int fds[2] = {-1, -1};
    bool installed = false;
    std::atomic<bool> signalled{false};
    struct sigaction old_int {};
    struct sigaction old_term {};
    struct sigaction old_hup {};
    std::thread watcher;

    static inline std::atomic<int> write_fd{-1};

    static void OnSignal(int) {
        const int saved = errno;
        const int fd = write_fd.load();
        const char sig = 's';
        if (fd >= 0) {
            [[maybe_unused]] ssize_t n = write(fd, &sig, 1);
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
            char c;
            while (read(fds[0], &c, 1) == 1) {
                if (c == 'e')
                    return;
                signalled.store(true);
                if (on_stop)
                    on_stop();
            }
        }
    }
};

StopSignalWatch::StopSignalWatch(std::function<void()> on_stop) : m_state(new State) {
    State& s = *m_state;
    s.on_stop = std::move(on_stop);
    if (pipe2(s.fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    State::write_fd.store(s.fds[1]);
    struct sigaction action {};
    action.sa_handler = &State::OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &s.old_int);
    sigaction(SIGTERM, &action, &s.old_term);
    sigaction(SIGHUP, &action, &s.old_hup);
    s.installed = true;
    s.watcher = std::thread([&s] { s.Watch(); });
}

StopSignalWatch::~StopSignalWatch() {
    State& s = *m_state;
    if (!s.installed)
        return;
    sigaction(SIGINT, &s.old_int, nullptr);
    sigaction(SIGTERM, &s.old_term, nullptr);
    sigaction(SIGHUP, &s.old_hup, nullptr);
    State::write_fd.store(-1);
    const char end = 'e';
    [[maybe_unused]] ssize_t n = write(s.fds[1], &end, 1);
    s.watcher.join();
    close(s.fds[0]);
    close(s.fds[1]);
}

bool StopSignalWatch::Signalled() const {
    return m_state->signalled.load();
}

}  // namespace qx::platform
