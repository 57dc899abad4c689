/*
 * Gives each simulator run a temporary folder that holds its ready file and flash data, and
 * deletes that folder when the run ends. The transcript is read from the same folder, so client
 * lines must be collected before Stop.
 */
#include "tests/integration/discovery_sim_process.h"

#include <stdlib.h>

#include <fstream>

namespace qx::test {

bool SimProcess::Start(const std::vector<std::string>& prefix, const std::vector<std::string>& args,
                       std::string* why) {
    Stop();
    // mkdtemp replaces the X's in place, so this must be a writable array.
    char dir_template[] = "/tmp/qx-discovery-sim-XXXXXX";
    if (mkdtemp(dir_template) == nullptr) {
        *why = "mkdtemp failed";
        return false;
    }
    m_dir = dir_template;
    SimChild::Launch launch;
    launch.args = args;
    launch.args.insert(launch.args.end(), {"--flash-dir", (m_dir / "flash").string()});
    launch.ready_file = m_dir / "ready";
    launch.prefix = prefix;
    launch.capture_output = true;
    return m_child.Start(launch, why);
}

void SimProcess::Stop() {
    m_child.Stop();
    if (!m_dir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
        // An empty path marks that nothing is left to delete, which makes a repeated Stop
        // harmless.
        m_dir.clear();
    }
}

std::vector<std::string> SimProcess::ClientLines() const {
    std::vector<std::string> out;
    std::ifstream in(m_dir / "flash" / "transcript.txt");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("> ", 0) == 0)
            out.push_back(line.substr(2));
    }
    return out;
}

}  // namespace qx::test
