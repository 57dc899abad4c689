#pragma once
// The simulated gateway as a child process for the discovery tests and benchmark: started
// by SimChild (tests/support/sim_child.h) with a flash folder of its own, its stderr watched
// for the moment it sends its first discovery answer.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/sim_child.h"

namespace qx::test {

class SimProcess {
  public:
    using Clock = SimChild::Clock;

    SimProcess() = default;
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;
    ~SimProcess() { Stop(); }

    // Runs prefix (e.g. "ip netns exec NS"), then the simulator binary with args plus a ready
    // file and a flash folder of its own. Returns once it listens (false, with why, when it
    // does not).
    bool Start(const std::vector<std::string>& prefix, const std::vector<std::string>& args,
               std::string* why);
    void Stop();

    // When Start began, before the process was created.
    Clock::time_point Spawned() const { return m_child.Spawned(); }
    // When its line about the first discovery answer arrived; zero while there was none.
    Clock::time_point FirstAnswer() const {
        return m_child.WhenOutputHad("first discovery answer");
    }
    std::string Output() const { return m_child.Output(); }
    // The control lines a client sent, in order, as the transcript holds them (while running).
    std::vector<std::string> ClientLines() const;

    static std::filesystem::path Binary() { return SimChild::Binary(); }

  private:
    std::filesystem::path m_dir;
    SimChild m_child;
};

}  // namespace qx::test
