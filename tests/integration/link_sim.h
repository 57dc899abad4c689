#pragma once
// Runs qx-gateway-sim on loopback for a test or a benchmark: a fresh flash folder, any free
// control port (read back from its ready file by SimChild), no discovery socket.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/sim_child.h"

namespace qx::test {

class SimProcess {
  public:
    // extra: further options, e.g. {"--fault", "close@PASS"}. port() is 0 when the simulator
    // did not start.
    explicit SimProcess(const std::vector<std::string>& extra, double time_scale = 0.01) {
        static int counter = 0;
        m_dir = std::filesystem::temp_directory_path() /
                ("qx-link-sim-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
        std::vector<std::string> args = {"--address",
                                         "127.0.0.1",
                                         "--control-port",
                                         "0",
                                         "--no-discovery",
                                         "--flash-dir",
                                         (m_dir / "flash").string(),
                                         "--time-scale",
                                         std::to_string(time_scale)};
        args.insert(args.end(), extra.begin(), extra.end());
        SimChild::Launch launch;
        launch.args = args;
        launch.ready_file = m_dir / "ready";
        m_child.Start(launch);
    }
    ~SimProcess() {
        m_child.Stop();
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    uint16_t port() const { return m_child.ControlPort(); }
    std::filesystem::path FlashDir() const { return m_dir / "flash"; }
    std::filesystem::path ScratchDir() const { return m_dir; }

    std::string ReadFlashFile(const std::string& name) const {
        std::ifstream in(FlashDir() / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

  private:
    std::filesystem::path m_dir;
    SimChild m_child;
};

}  // namespace qx::test
