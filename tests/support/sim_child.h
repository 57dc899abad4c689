#pragma once
// qx-gateway-sim as a child process of a test or a benchmark, the one way every test starts
// it: spawned (optionally through a prefix such as "ip netns exec NS"), waited for until its
// ready file names the ports it listens on, and always stopped (SIGTERM, then SIGKILL) when
// the object goes away. Its stderr can be captured, each piece stamped with the time it
// arrived. Every wait here has a limit; the limits only end a hung start, they measure
// nothing.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace qx::test {

class SimChild {
  public:
    using Clock = std::chrono::steady_clock;

    struct Launch {
        std::vector<std::string> args;     // the simulator's options, without --ready-file
        std::filesystem::path ready_file;  // in a folder that exists (an old file is removed)
        std::vector<std::string> prefix;   // run through it (searched in PATH); empty: none
        bool capture_output = false;       // stderr into Output() instead of the test's
        int ready_limit_ms = 10000;        // a start that takes longer has hung
    };

    SimChild() = default;
    SimChild(const SimChild&) = delete;
    SimChild& operator=(const SimChild&) = delete;
    ~SimChild() { Stop(); }

    static std::filesystem::path Binary() {
        return std::filesystem::path(QX_BIN_DIR) / "qx-gateway-sim";
    }

    // True once the ready file names the control port (and the discovery port, 0 without
    // discovery). False, with the reason in *why, when the process cannot start, ends first
    // or is not ready within the limit; the process is stopped then.
    bool Start(const Launch& launch, std::string* why = nullptr) {
        Stop();
        // A file of an earlier start in the same folder would name ports nobody listens on.
        std::error_code ec;
        std::filesystem::remove(launch.ready_file, ec);
        std::vector<std::string> argv = launch.prefix;
        argv.push_back(Binary().string());
        argv.insert(argv.end(), launch.args.begin(), launch.args.end());
        argv.insert(argv.end(), {"--ready-file", launch.ready_file.string()});
        std::vector<char*> raw;
        for (auto& a : argv)
            raw.push_back(a.data());
        raw.push_back(nullptr);

        int pipe_fds[2] = {-1, -1};
        if (launch.capture_output && pipe2(pipe_fds, O_CLOEXEC) != 0)
            return Fail(why, "pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (launch.capture_output)
            posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
        m_spawned = Clock::now();
        const int rc = posix_spawnp(&m_pid, raw[0], &actions, nullptr, raw.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (launch.capture_output)
            close(pipe_fds[1]);
        if (rc != 0) {
            m_pid = -1;
            if (launch.capture_output)
                close(pipe_fds[0]);
            return Fail(why, "cannot start " + argv[0]);
        }
        if (launch.capture_output) {
            m_out = pipe_fds[0];
            m_reader = std::thread([this] { ReadOutput(); });
        }

        const auto limit = m_spawned + std::chrono::milliseconds(launch.ready_limit_ms);
        for (;;) {
            if (ReadReady(launch.ready_file))
                return true;
            if (Exited(0)) {
                return Fail(why, "the simulator ended before it was ready (status " +
                                     std::to_string(m_status) + "): " + Output());
            }
            if (Clock::now() >= limit) {
                Stop();
                return Fail(why, "the simulator was not ready within " +
                                     std::to_string(launch.ready_limit_ms) + " ms: " + Output());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // Waits at most timeout_ms for the process to end by itself; true when it has ended.
    bool Exited(int timeout_ms) {
        if (m_pid <= 0)
            return true;
        const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_status = status;
                m_pid = -1;
                return true;
            }
            if (Clock::now() >= end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // sig, then SIGKILL when the process has not ended within five seconds; the captured
    // output is read to its end.
    void Stop(int sig = SIGTERM) {
        if (m_pid > 0) {
            kill(m_pid, sig);
            if (!Exited(5000)) {
                kill(m_pid, SIGKILL);
                int status = 0;
                waitpid(m_pid, &status, 0);
                m_status = status;
                m_pid = -1;
            }
        }
        if (m_reader.joinable())
            m_reader.join();
        if (m_out >= 0) {
            close(m_out);
            m_out = -1;
        }
    }

    bool Running() const { return m_pid > 0; }
    // The wait status of the ended process (valid once Exited or Stop returned); -1 before.
    int Status() const { return m_status; }
    uint16_t ControlPort() const { return m_controlPort; }
    uint16_t DiscoveryPort() const { return m_discoveryPort; }
    // When Start began, before the process was created.
    Clock::time_point Spawned() const { return m_spawned; }

    // What the process wrote to stderr so far (with capture_output).
    std::string Output() const {
        std::lock_guard lock(m_mutex);
        return m_output;
    }
    // When the captured output first held text; zero while it has not.
    Clock::time_point WhenOutputHad(const std::string& text) const {
        std::lock_guard lock(m_mutex);
        const size_t at = m_output.find(text);
        if (at == std::string::npos)
            return {};
        for (const auto& [end, when] : m_pieces) {
            if (end >= at + text.size())
                return when;
        }
        return {};
    }

  private:
    static bool Fail(std::string* why, const std::string& text) {
        if (why != nullptr)
            *why = text;
        return false;
    }

    // "control N\ndiscovery M\n", written whole (renamed into place) by the simulator.
    bool ReadReady(const std::filesystem::path& path) {
        std::ifstream in(path);
        std::string control_word, discovery_word;
        unsigned control = 0, discovery = 0;
        if (!(in >> control_word >> control >> discovery_word >> discovery) ||
            control_word != "control" || discovery_word != "discovery" || control == 0 ||
            control > 65535 || discovery > 65535) {
            return false;
        }
        m_controlPort = static_cast<uint16_t>(control);
        m_discoveryPort = static_cast<uint16_t>(discovery);
        return true;
    }

    void ReadOutput() {
        char buf[512];
        for (;;) {
            const ssize_t n = read(m_out, buf, sizeof buf);
            if (n <= 0)
                break;
            const auto now = Clock::now();
            std::lock_guard lock(m_mutex);
            m_output.append(buf, static_cast<size_t>(n));
            m_pieces.emplace_back(m_output.size(), now);
        }
    }

    pid_t m_pid = -1;
    int m_status = -1;
    uint16_t m_controlPort = 0;
    uint16_t m_discoveryPort = 0;
    Clock::time_point m_spawned{};
    int m_out = -1;
    std::thread m_reader;
    mutable std::mutex m_mutex;
    std::string m_output;
    std::vector<std::pair<size_t, Clock::time_point>> m_pieces;  // end offset, arrival
};

}  // namespace qx::test
