#pragma once
// Runs qx-gateway-sim as a child process for a test: its own flash folder under /tmp, a free
// control port (and, when asked, a free discovery port on a loopback address), started and
// stopped by SimChild (tests/support/sim_child.h).
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/sim_child.h"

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
        bool discovery = false;
        for (const auto& o : options) {
            if (o.starts_with("--discovery"))
                discovery = true;
        }
        std::vector<std::string> args = {"--control-port", "0", "--flash-dir", FlashDir().string()};
        if (!discovery)
            args.push_back("--no-discovery");
        args.insert(args.end(), options.begin(), options.end());
        SimChild::Launch launch;
        launch.args = args;
        launch.ready_file = m_dir / "ready";
        return m_child.Start(launch);
    }

    // Waits at most timeout_ms for the process to end by itself; true when it did.
    bool Exited(int timeout_ms) { return m_child.Exited(timeout_ms); }

    // sig, then SIGKILL if it does not end within five seconds.
    void Stop(int sig = SIGTERM) { m_child.Stop(sig); }

    // The wait status of the ended process (valid once Exited or Stop returned).
    int Status() const { return m_child.Status(); }
    uint16_t ControlPort() const { return m_child.ControlPort(); }
    uint16_t DiscoveryPort() const { return m_child.DiscoveryPort(); }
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
    SimChild m_child;
};

}  // namespace qx::test
