#pragma once
// What the end-to-end recovery tests share: a private folder, a sample image folder, and the
// simulated gateway as a child process on loopback with its partitions and transcript.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "image/cksum.h"
#include "tests/support/sim_child.h"

namespace qx::test {

namespace fs = std::filesystem;

inline std::string ReadWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "<missing>";
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteWhole(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// A folder of its own under /tmp, removed with everything in it.
class TempDir {
  public:
    TempDir() {
        char tmpl[] = "/tmp/qx-recovery-e2e-XXXXXX";
        if (mkdtemp(tmpl) != nullptr)
            m_path = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        if (!m_path.empty())
            fs::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& Path() const { return m_path; }

  private:
    fs::path m_path;
};

// The configuration container the gateway must hold: "LMMC", 512, length, cksum, the file.
inline std::string Wrapped(const std::string& payload, const fs::path& scratch) {
    WriteWhole(scratch, payload);
    uint32_t sum = 0;
    std::FILE* f = std::fopen(scratch.c_str(), "rb");
    if (f != nullptr) {
        CksumFile(f, &sum);
        std::fclose(f);
    }
    std::string out;
    auto put = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    put(0x434D4D4C);
    put(512);
    put(static_cast<uint32_t>(payload.size()));
    put(sum);
    return out + payload;
}

// A sample image folder; files are binary strings with the magic each stage expects.
struct SampleImages {
    std::string firmware;
    std::string record;
    std::string config;
    std::string nsp;
    std::string ker;

    static SampleImages Make(size_t firmware_size, const std::string& version) {
        SampleImages s;
        s.firmware = "hsqs";
        for (size_t i = 4; i < firmware_size; ++i)
            s.firmware.push_back(static_cast<char>(i * 7));
        s.record = std::string("\x42\xFA\xED\xFE", 4) + std::string(3000, '\x5A');
        s.config =
            "<?xml version=\"1.0\"?>\n<config version=\"" + version + "\">\n<a/>\n</config>\n";
        s.nsp = "hsqs" + std::string(1500, 'n');
        s.ker = "hsqs" + std::string(2500, 'k');
        return s;
    }
    // image/ under dir; the small images only when asked.
    void WriteTo(const fs::path& image, bool small_images) const {
        WriteWhole(image / "fw.img", firmware);
        WriteWhole(image / "rec.bin", record);
        WriteWhole(image / "config.xml", config);
        if (small_images) {
            WriteWhole(image / "nsp.sma", nsp);
            WriteWhole(image / "ker.sma", ker);
        }
    }
};

// qx-gateway-sim as a child process on loopback, control port chosen by the system.
class SimProcess {
  public:
    ~SimProcess() { Stop(); }

    // dir receives flash/ and the ready file. false when it did not come up within 10 s.
    bool Start(const fs::path& dir, const std::vector<std::string>& extra,
               const std::string& address = "127.0.0.1") {
        m_flash = dir / "flash";
        std::vector<std::string> args = {"--address", address,       "--control-port",
                                         "0",         "--flash-dir", m_flash.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        SimChild::Launch launch;
        launch.args = args;
        launch.ready_file = dir / "sim.ready";
        return m_child.Start(launch);
    }

    // SIGTERM, then SIGKILL if it has not ended within 5 s.
    void Stop() { m_child.Stop(); }

    uint16_t Port() const { return m_child.ControlPort(); }
    uint16_t DiscoveryPort() const { return m_child.DiscoveryPort(); }
    const fs::path& FlashDir() const { return m_flash; }
    std::string Partition(int n) const { return ReadWhole(m_flash / ("mtd" + std::to_string(n))); }

    // The lines the client sent, in order; the PORT arguments (an ephemeral port) cut off.
    std::vector<std::string> ClientLines() const {
        std::vector<std::string> out;
        std::ifstream in(m_flash / "transcript.txt");
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("> ", 0) != 0)
                continue;
            line = line.substr(2);
            if (line.rfind("PORT ", 0) == 0)
                line = "PORT";
            out.push_back(line);
        }
        return out;
    }

  private:
    SimChild m_child;
    fs::path m_flash;
};

// A program run to its end (bounded), with what it printed.
struct ProgramRun {
    int status = -1;  // exit status; -1 when it did not end in time or died of a signal
    bool signal_sent = false;
    std::string out;
    std::string err;
    double seconds = 0;
};

// Starts args in cwd with the environment changes (NAME=VALUE; NAME= removes it), its output
// going to the files out and err. The child's pid, or -1.
inline pid_t StartProgram(const std::vector<std::string>& args, const fs::path& cwd,
                          const std::vector<std::string>& env, const fs::path& out,
                          const fs::path& err) {
    // What this process has buffered must not be written again by the child.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    if (chdir(cwd.c_str()) != 0)
        _exit(126);
    for (const auto& e : env) {
        const size_t eq = e.find('=');
        const std::string name = e.substr(0, eq);
        const std::string value = e.substr(eq + 1);
        if (value.empty()) {
            unsetenv(name.c_str());
        } else {
            setenv(name.c_str(), value.c_str(), 1);
        }
    }
    if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen(err.c_str(), "w", stderr))
        _exit(126);
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

// Runs args in cwd with the environment changes (NAME=VALUE; NAME= removes it). When
// signal_after is given, sends that signal once the predicate on the output so far holds.
struct SignalPlan {
    int signal = 0;
    std::string when_output_has;  // the signal goes once the watched file holds this text
    int delay_ms = 0;             // after that moment
    fs::path watch;               // empty: the program's stdout
};

inline ProgramRun RunProgram(const std::vector<std::string>& args, const fs::path& cwd,
                             const std::vector<std::string>& env, int limit_s,
                             const SignalPlan& plan = {}) {
    const fs::path out = cwd / "program.out";
    const fs::path err = cwd / "program.err";
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = StartProgram(args, cwd, env, out, err);
    ProgramRun run;
    bool signalled = false;
    bool ended = false;
    for (int i = 0; i < limit_s * 100 && !ended; ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            ended = true;
            break;
        }
        if (plan.signal != 0 && !signalled &&
            ReadWhole(plan.watch.empty() ? out : plan.watch).find(plan.when_output_has) !=
                std::string::npos) {
            std::this_thread::sleep_for(std::chrono::milliseconds(plan.delay_ms));
            kill(pid, plan.signal);
            signalled = true;
            run.signal_sent = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.out = ReadWhole(out);
    run.err = ReadWhole(err);
    return run;
}

}  // namespace qx::test
