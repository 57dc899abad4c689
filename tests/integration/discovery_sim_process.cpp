#include "tests/integration/discovery_sim_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

extern char** environ;

namespace qx::test {

std::filesystem::path SimProcess::Binary() {
    return std::filesystem::path(QX_BIN_DIR) / "qx-gateway-sim";
}

bool SimProcess::Start(const std::vector<std::string>& prefix, const std::vector<std::string>& args,
                       std::string* why) {
    char dir_template[] = "/tmp/qx-discovery-sim-XXXXXX";
    if (mkdtemp(dir_template) == nullptr) {
        *why = "mkdtemp failed";
        return false;
    }
    m_dir = dir_template;
    const auto ready = m_dir / "ready";

    std::vector<std::string> argv = prefix;
    argv.push_back(Binary().string());
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(),
                {"--ready-file", ready.string(), "--flash-dir", (m_dir / "flash").string()});
    std::vector<char*> raw;
    for (auto& a : argv)
        raw.push_back(a.data());
    raw.push_back(nullptr);

    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        *why = "pipe failed";
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
    m_spawned = Clock::now();
    int rc = posix_spawnp(&m_pid, raw[0], &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[1]);
    if (rc != 0) {
        close(pipe_fds[0]);
        m_pid = -1;
        *why = "cannot start " + argv[0];
        return false;
    }
    m_out = pipe_fds[0];
    m_reader = std::thread([this] { ReadOutput(m_out); });

    for (int i = 0; i < 500; ++i) {
        std::ifstream in(ready);
        std::stringstream text;
        text << in.rdbuf();
        if (text.str().find("discovery") != std::string::npos)
            return true;
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            *why = "the simulator ended at once: " + Output();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    *why = "the simulator did not get ready: " + Output();
    return false;
}

void SimProcess::ReadOutput(int fd) {
    char buf[512];
    std::string line;
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        const auto now = Clock::now();
        std::lock_guard lock(m_mutex);
        m_output.append(buf, static_cast<size_t>(n));
        if (m_first_answer.load() == 0 &&
            m_output.find("first discovery answer") != std::string::npos) {
            m_first_answer.store(now.time_since_epoch().count());
        }
    }
}

void SimProcess::Stop() {
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int status = 0;
        bool ended = false;
        for (int i = 0; i < 300 && !ended; ++i) {
            ended = waitpid(m_pid, &status, WNOHANG) == m_pid;
            if (!ended)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!ended) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
        }
        m_pid = -1;
    }
    if (m_reader.joinable())
        m_reader.join();
    if (m_out >= 0) {
        close(m_out);
        m_out = -1;
    }
    if (!m_dir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
        m_dir.clear();
    }
}

std::string SimProcess::Output() const {
    std::lock_guard lock(m_mutex);
    return m_output;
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
