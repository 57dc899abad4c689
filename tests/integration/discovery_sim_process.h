#pragma once
// The simulated gateway as a child process for the discovery tests and benchmark: started
// with a ready file, its stderr watched for the moment it sends its first discovery answer,
// and always stopped (SIGTERM, then SIGKILL) when the object goes away.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qx::test {

class SimProcess {
  public:
    using Clock = std::chrono::steady_clock;

    SimProcess() = default;
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;
    ~SimProcess() { Stop(); }

    // Runs prefix (e.g. "ip netns exec NS"), then the simulator binary with args plus a ready
    // file and a flash folder of its own. Returns once it listens (false, with why, when it
    // does not within a few seconds).
    bool Start(const std::vector<std::string>& prefix, const std::vector<std::string>& args,
               std::string* why);
    void Stop();

    // When Start began, before the process was created.
    Clock::time_point Spawned() const { return m_spawned; }
    // When its line about the first discovery answer arrived; zero while there was none.
    Clock::time_point FirstAnswer() const {
        return Clock::time_point(Clock::duration(m_first_answer.load()));
    }
    std::string Output() const;
    // The control lines a client sent, in order, as the transcript holds them (while running).
    std::vector<std::string> ClientLines() const;

    static std::filesystem::path Binary();

  private:
    void ReadOutput(int fd);

    pid_t m_pid = -1;
    int m_out = -1;
    std::filesystem::path m_dir;
    Clock::time_point m_spawned{};
    std::atomic<Clock::rep> m_first_answer{0};
    std::thread m_reader;
    mutable std::mutex m_mutex;
    std::string m_output;
};

}  // namespace qx::test
