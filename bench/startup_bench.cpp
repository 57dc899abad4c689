// Start-up of the wizard against an empty Qt dialog, offscreen: the time from the start of
// the process to its first page on screen, and the peak memory once it sits idle on that page.
// Prints figures; asserts nothing.
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

// Starts the empty dialog and the wizard in turn, both with the same adjusted environment, and
// times each from just before the spawn until "shown" arrives through a pipe on its standard
// output. A start that fails gives -1 and leaves no sample. Afterwards Print starts each program
// once more, without the quit option, and reads its memory and mapped libraries from /proc while
// it idles. Both programs therefore have to print "shown" and exit when given --quit-after-shown,
// and keep running without it.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRuns = 15;

// The returned pointers lead into storage, so the caller must keep it alive and unchanged while
// they are in use. They are collected after the last push_back, because a growing vector moves its
// strings.
std::vector<char*> Environment(std::vector<std::string>& storage) {
    storage.clear();
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // Inherited values are dropped before our own are added; with duplicates it would be up to
        // the reader which one counts.
        if (text.rfind("QT_QPA_PLATFORM=", 0) == 0 || text.rfind("XDG_RUNTIME_DIR=", 0) == 0 ||
            text.rfind("XDG_STATE_HOME=", 0) == 0) {
            continue;
        }
        storage.push_back(text);
    }
    // mkdtemp writes the final name into this array, so it must be writable and outlive the call.
    // Being static, it is set up once and shared by all starts; if that fails, /tmp is used.
    static char folder[] = "/tmp/qx-startup-bench-XXXXXX";
    static const char* made = mkdtemp(folder);
    storage.push_back("QT_QPA_PLATFORM=offscreen");
    storage.push_back(std::string("XDG_RUNTIME_DIR=") + (made ? made : "/tmp"));
    storage.push_back(std::string("XDG_STATE_HOME=") + (made ? made : "/tmp"));
    std::vector<char*> env;
    for (std::string& s : storage)
        env.push_back(s.data());
    env.push_back(nullptr);
    return env;
}

// Returns the pid, or -1 if the start failed. A negative out_fd leaves the child on our standard
// output. The program must be a path, since posix_spawn does not search PATH.
pid_t Spawn(const std::string& program, std::vector<std::string> args, int out_fd) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> storage;
    std::vector<char*> env = Environment(storage);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), env.data()) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Milliseconds from the spawn to the "shown" line, or -1.
double TimeToShown(const std::string& program) {
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    const Clock::time_point start = Clock::now();
    const pid_t pid = Spawn(program, {"--quit-after-shown"}, fds[1]);
    // The parent's write end has to go before the reading starts, or read would not see the end of
    // the stream once the child exits.
    close(fds[1]);
    double ms = -1;
    std::string seen;
    char buffer[64];
    ssize_t n;
    // Reads on to the end of the stream after the word is found, so the child never writes into a
    // closed pipe. The text is accumulated because "sho" and "wn" may come in separate reads, and
    // the ms < 0 test keeps the first time.
    while (pid > 0 && (n = read(fds[0], buffer, sizeof buffer)) > 0) {
        seen.append(buffer, static_cast<size_t>(n));
        if (seen.find("shown") != std::string::npos && ms < 0) {
            ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        }
    }
    close(fds[0]);
    // Waiting here means this program is gone before the other takes its turn.
    if (pid > 0)
        waitpid(pid, nullptr, 0);
    return ms;
}

// The key must open the line and include its colon. strtol skips the blanks and stops at the unit,
// so "VmHWM:   51200 kB" gives 51200. A missing key or process gives -1.
long StatusKb(pid_t pid, const char* key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0)
            return std::strtol(line.c_str() + std::strlen(key), nullptr, 10);
    }
    return -1;
}

// The shared objects mapped into pid: each one a start has to find, map and relocate.
size_t MappedLibraries(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::set<std::string> files;
    std::string line;
    while (std::getline(maps, line)) {
        // Cutting the line at the first slash drops the address columns, so a library mapped in
        // several segments falls together into one entry of the set.
        const size_t slash = line.find('/');
        if (slash != std::string::npos && line.find(".so", slash) != std::string::npos)
            files.insert(line.substr(slash));
    }
    return files.size();
}

// The initial values stay in place when the program could not be started; -1 marks a figure that
// was not read.
struct Idle {
    long peak_kb = -1;
    long resident_kb = -1;
    size_t libraries = 0;
};

// Peak and current resident memory after 1.5 s idle on the first page, and what is mapped then.
Idle IdleState(const std::string& program) {
    Idle idle;
    const pid_t pid = Spawn(program, {}, -1);
    if (pid <= 0)
        return idle;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // All three are read while the process still runs, as its memory figures and maps are gone
    // after it ends.
    idle.peak_kb = StatusKb(pid, "VmHWM:");
    idle.resident_kb = StatusKb(pid, "VmRSS:");
    idle.libraries = MappedLibraries(pid);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return idle;
}

// Sorts its own copy of the times. With all 15 samples the median is index 7; an even count takes
// the upper of the two middle values.
void Print(const char* name, const std::string& program, std::vector<double> times) {
    if (times.empty()) {
        std::printf("%-14s did not start (%s)\n", name, program.c_str());
        return;
    }
    std::sort(times.begin(), times.end());
    const Idle idle = IdleState(program);
    std::printf(
        "%-14s start to first page: median %6.1f ms, min %6.1f, max %6.1f (%zu runs); "
        "idle: peak %6.1f MiB, resident %6.1f MiB, %zu shared objects\n",
        name, times[times.size() / 2], times.front(), times.back(), times.size(),
        idle.peak_kb / 1024.0, idle.resident_kb / 1024.0, idle.libraries);
}

}  // namespace

int main() {
    const std::string bin = QX_BIN_DIR;
    const std::string anchor = std::string(QX_BENCH_DIR) + "/startup_empty_dialog";
    const std::string wizard = bin + "/qx-recovery";
    std::printf("offscreen, %d runs each, taking turns\n", kRuns);
    // Side by side: the two take turns, so that both see the same load on the machine.
    std::vector<double> anchor_times;
    std::vector<double> wizard_times;
    for (int i = 0; i < kRuns; ++i) {
        if (const double ms = TimeToShown(anchor); ms >= 0)
            anchor_times.push_back(ms);
        if (const double ms = TimeToShown(wizard); ms >= 0)
            wizard_times.push_back(ms);
    }
    Print("empty dialog", anchor, anchor_times);
    Print("qx-recovery", wizard, wizard_times);
    if (!anchor_times.empty() && !wizard_times.empty()) {
        // Print sorted only copies, so the medians need these sorts. A ratio of 1.50 would mean
        // 180 ms for the wizard against 120 ms for the dialog.
        std::sort(anchor_times.begin(), anchor_times.end());
        std::sort(wizard_times.begin(), wizard_times.end());
        std::printf("ratio of the medians %.2f\n",
                    wizard_times[wizard_times.size() / 2] / anchor_times[anchor_times.size() / 2]);
    }
    return 0;
}
