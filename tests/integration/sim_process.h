#pragma once
// Runs qx-gateway-sim as a child process for a test: its own flash folder under /tmp, a free
// control port (and, when asked, a free discovery port on a loopback address), and a bounded
// stop. Every wait here has a limit.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace qx::test {

class SimProcess {
  public:
    SimProcess() = default;
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;
    ~SimProcess() {
        Stop();
        std::error_code ec;
        if (!m_dir.empty())
            std::filesystem::remove_all(m_dir, ec);
    }

    // Starts with the given options; --control-port 0, --flash-dir and --ready-file are added,
    // and --no-discovery unless the options mention discovery. True once the simulator listens.
    bool Start(std::vector<std::string> options) {
        char pattern[] = "/tmp/qx-sim-test-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            return false;
        m_dir = pattern;
        const auto ready = m_dir / "ready";
        bool discovery = false;
        for (const auto& o : options) {
            if (o.starts_with("--discovery"))
                discovery = true;
        }
        std::vector<std::string> args = {
            QX_BIN_DIR "/qx-gateway-sim", "--control-port", "0",           "--flash-dir",
            FlashDir().string(),          "--ready-file",   ready.string()};
        if (!discovery)
            args.push_back("--no-discovery");
        args.insert(args.end(), options.begin(), options.end());

        m_pid = fork();
        if (m_pid < 0)
            return false;
        if (m_pid == 0) {
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        for (int i = 0; i < 500; ++i) {
            std::ifstream in(ready);
            std::string word;
            int control = 0, disc = 0;
            if (in >> word >> control >> word >> disc) {
                m_controlPort = static_cast<uint16_t>(control);
                m_discoveryPort = static_cast<uint16_t>(disc);
                return true;
            }
            if (Exited(0))
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Waits at most timeout_ms for the process to end by itself; true when it did.
    bool Exited(int timeout_ms) {
        if (m_pid <= 0)
            return true;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_status = status;
                m_pid = -1;
                return true;
            }
            if (std::chrono::steady_clock::now() >= end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // SIGTERM, then SIGKILL if it does not end within five seconds.
    void Stop(int sig = SIGTERM) {
        if (m_pid <= 0)
            return;
        kill(m_pid, sig);
        if (!Exited(5000)) {
            kill(m_pid, SIGKILL);
            Exited(5000);
        }
    }

    // The wait status of the ended process (valid once Exited or Stop returned).
    int Status() const { return m_status; }
    uint16_t ControlPort() const { return m_controlPort; }
    uint16_t DiscoveryPort() const { return m_discoveryPort; }
    std::filesystem::path FlashDir() const { return m_dir / "flash"; }

    std::string ReadFile(const std::string& name) const {
        std::ifstream in(FlashDir() / name, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::vector<std::string> Transcript() const {
        std::istringstream in(ReadFile("transcript.txt"));
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        return lines;
    }

  private:
    std::filesystem::path m_dir;
    pid_t m_pid = -1;
    int m_status = -1;
    uint16_t m_controlPort = 0;
    uint16_t m_discoveryPort = 0;
};

}  // namespace qx::test
