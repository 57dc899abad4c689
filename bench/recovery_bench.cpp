// A whole recovery at the real pace (time scale 1): `qx-recovery --cli` against qx-gateway-sim
// on loopback with no erase delay, so that the run's length is the pauses the recovery
// prescribes plus our own overhead. Prints wall time against the prescribed pauses, CPU time
// against wall time (nothing may spin) and the peak resident memory of the front end.
//
//   bench_recovery_run [--memory] [--not-6] [--no-small]
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Writes a synthetic release into a scratch folder, starts the simulator, learns its port from the
// ready file and runs the front end against it. wait4 returns the front end's exit status together
// with its resource usage, so the simulator's CPU time and memory stay out of the figures.
// PrescribedMs adds up the expected pauses for the same profile, and main sets the measured wall
// time against that sum. Once the front end has run, its exit status alone decides the result; the
// goals are only printed.
void WriteFile(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

// Returns in the parent at once, with -1 if the fork failed. The child must not return into main,
// so each failure leaves through _exit, which also keeps it from flushing stdio buffers copied
// from the parent: 126 if the folder or output cannot be set up, 127 if the program cannot be run.
// execv does not search PATH, so args[0] has to be a path.
pid_t Spawn(std::vector<std::string> args, const fs::path& cwd, const fs::path& out) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0)
            _exit(126);
        if (std::freopen(out.c_str(), "w", stdout) == nullptr)
            _exit(126);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// The pauses the recovery prescribes for one run, in milliseconds.
long PrescribedMs(bool windows6, bool memory, bool small) {
    const long listener = 1000;  // every upload's data listener waits before PORT
    // One flash stage: 1000 + 5000 + 1000 = 7000 ms with windows6, 3000 ms without.
    const long flash = listener + (windows6 ? 5000 : 1000) + 1000;
    long total = 0;
    if (windows6)
        total += listener + 5000;  // the configuration pre-upload
    // The first stage takes 21000 ms by the memory path, in place of one flash stage.
    total += memory ? listener + 10000 + 10000 : flash;
    int stages = 1;
    if (small) {
        total += 2 * flash;
        stages += 2;
    }
    total += flash;  // the binary
    total += windows6 ? flash : 2 * flash;
    stages += 2;
    // Pauses lie between stages, hence one fewer than the stages. The default profile has 5
    // stages: 6000 + 7000 + 14000 + 7000 + 7000 = 41000 ms of uploads, 4000 ms between them and
    // 31000 ms around REBOOT make 76000 ms.
    total += (stages - 1) * 1000;  // between stages that ran
    total += 1000 + 30000;         // before and after REBOOT
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    bool memory = false, windows6 = true, small = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--memory") == 0)
            memory = true;
        if (std::strcmp(argv[i], "--not-6") == 0)
            windows6 = false;
        if (std::strcmp(argv[i], "--no-small") == 0)
            small = false;
    }
    // The memory path is measured only together with windows6, so --memory with --not-6 runs the
    // flash path. Settling it here keeps the simulator's prompt, PrescribedMs and the printed
    // profile in agreement.
    memory = memory && windows6;
    const std::string bin = QX_BIN_DIR;
    if (!fs::exists(bin + "/qx-recovery") || !fs::exists(bin + "/qx-gateway-sim")) {
        std::printf("bench_recovery_run: skipped (qx-recovery or qx-gateway-sim not built)\n");
        return 0;
    }
    char tmpl[] = "/tmp/qx-bench-recovery-XXXXXX";
    if (mkdtemp(tmpl) == nullptr)
        return 1;
    const fs::path dir = tmpl;

    std::string firmware = "hsqs";
    // The size includes the four leading bytes already in the string.
    firmware.resize(1500000, 'f');
    WriteFile(dir / "image/fw.img", firmware);
    WriteFile(dir / "image/rec.bin", std::string("\x42\xFA\xED\xFE", 4) + std::string(200000, 'b'));
    WriteFile(dir / "image/config.xml",
              "<?xml version=\"1.0\"?>\n<config version=\"1.0.2.0.1-x\">\n</config>\n");
    if (small) {
        WriteFile(dir / "image/nsp.sma", "hsqs" + std::string(60000, 'n'));
        WriteFile(dir / "image/ker.sma", "hsqs" + std::string(90000, 'k'));
    }

    std::vector<std::string> sim = {bin + "/qx-gateway-sim",
                                    "--address",
                                    "127.0.0.1",
                                    "--control-port",
                                    "0",
                                    "--no-discovery",
                                    "--erase-ms",
                                    "0",
                                    "--flash-dir",
                                    (dir / "flash").string(),
                                    "--ready-file",
                                    (dir / "ready").string()};
    // The front end gets no option for the memory path; of the two command lines, this flag
    // changes only the simulator's.
    if (memory)
        sim.insert(sim.end(), {"--prompt", "Adam2"});
    const pid_t sim_pid = Spawn(sim, dir, dir / "sim.out");
    int port = 0;
    // Polls for up to 200 * 25 ms = 5 s. The file holds a word and then the port; if it is absent
    // or still incomplete, the extraction fails and port stays 0, which keeps the loop going.
    for (int i = 0; i < 200 && port == 0; ++i) {
        std::ifstream in(dir / "ready");
        std::string word;
        if (!(in >> word >> port))
            port = 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (port == 0) {
        std::printf("bench_recovery_run: the simulator did not start\n");
        kill(sim_pid, SIGTERM);
        waitpid(sim_pid, nullptr, 0);
        fs::remove_all(dir);
        return 1;
    }

    // A runtime and settings folder of our own: the default profile, and no single-instance
    // lock shared with another run on this machine.
    fs::create_directories(dir / "run");
    // Mode 0700, which the XDG rules demand of a runtime folder.
    fs::permissions(dir / "run", fs::perms::owner_all);
    // Set after the simulator was started, so only the front end inherits these variables.
    setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
    const auto start = Clock::now();
    const pid_t run = Spawn({bin + "/qx-recovery", "--cli", "--device", "127.0.0.1",
                             "--control-port", std::to_string(port), "--image-folder",
                             (dir / "image").string(), "--is-windows6", windows6 ? "1" : "0"},
                            dir, dir / "run.out");
    int status = 0;
    rusage usage{};
    wait4(run, &status, 0, &usage);
    // Taken before the simulator is stopped, so its shutdown does not count.
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    kill(sim_pid, SIGTERM);
    waitpid(sim_pid, nullptr, 0);

    // User plus system time. Over the default profile's 76 s, the goal of 0.005 leaves about 0.38
    // s of CPU time.
    const double cpu = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                       (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    const double prescribed = PrescribedMs(windows6, memory, small) / 1000.0;
    std::printf("profile: %s, %s path, small images %s; exit status %d\n",
                windows6 ? "IsWindows6 1" : "IsWindows6 0", memory ? "memory" : "flash",
                small ? "present" : "absent", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    std::printf("wall time            %8.3f s\n", wall);
    std::printf("prescribed pauses    %8.3f s\n", prescribed);
    // At 76 s of pauses, 1.01 allows about 0.76 s of overhead, process start included.
    std::printf("wall / pauses        %8.4f   (goal <= 1.01)\n", wall / prescribed);
    std::printf("CPU time             %8.3f s\n", cpu);
    std::printf("CPU / wall           %8.5f  (goal <= 0.005)\n", cpu / wall);
    // Linux reports ru_maxrss in KiB, so this division gives MiB.
    std::printf("peak memory          %8.1f MiB (goal <= 40)\n", usage.ru_maxrss / 1024.0);
    fs::remove_all(dir);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
