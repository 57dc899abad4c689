#pragma once
// Runs qx-gateway-sim on loopback for a test or a benchmark: a fresh flash folder, any free
// control port (read back from its ready file), no discovery socket. Every wait is bounded.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace qx::test {

class SimProcess {
  public:
    // extra: further options, e.g. {"--fault", "close@PASS"}.
    explicit SimProcess(const std::vector<std::string>& extra, double time_scale = 0.01) {
        static int counter = 0;
        m_dir = std::filesystem::temp_directory_path() /
                ("qx-link-sim-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
        const std::string ready = (m_dir / "ready").string();
        std::vector<std::string> args = {QX_BIN_DIR "/qx-gateway-sim",
                                         "--address",
                                         "127.0.0.1",
                                         "--control-port",
                                         "0",
                                         "--no-discovery",
                                         "--flash-dir",
                                         (m_dir / "flash").string(),
                                         "--ready-file",
                                         ready,
                                         "--time-scale",
                                         std::to_string(time_scale)};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            m_pid = -1;
            return;
        }
        for (int i = 0; i < 200 && m_port == 0; ++i) {
            std::ifstream in(ready);
            std::string word;
            unsigned port = 0;
            if (in >> word >> port && word == "control")
                m_port = static_cast<uint16_t>(port);
            if (m_port == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }
    ~SimProcess() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int status = 0;
            bool gone = false;
            for (int i = 0; i < 100 && !gone; ++i) {
                gone = waitpid(m_pid, &status, WNOHANG) == m_pid;
                if (!gone)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            if (!gone) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, &status, 0);
            }
        }
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    uint16_t port() const { return m_port; }
    std::filesystem::path FlashDir() const { return m_dir / "flash"; }
    std::filesystem::path ScratchDir() const { return m_dir; }

    std::string ReadFlashFile(const std::string& name) const {
        std::ifstream in(FlashDir() / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

  private:
    pid_t m_pid = -1;
    uint16_t m_port = 0;
    std::filesystem::path m_dir;
};

}  // namespace qx::test
