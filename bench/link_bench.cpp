// Stores the 3,344,796-byte firmware into the simulator's mtd0 through the link (time scale 0,
// so the prescribed pauses drop out) and through curl in active mode, and prints the medians
// of both and their ratio. Each run connects, logs in and stores, as curl does.
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "link/command_line.h"
#include "link/commands.h"
#include "link/control.h"
#include "link/data_connection.h"
#include "link/link_state.h"
#include "platform/time_scale.h"
#include "tests/integration/link_sim.h"

using namespace qx;
using Clock = std::chrono::steady_clock;

namespace {

// Stores the same firmware by two FTP routes in turn and compares their medians. One simulator
// serves all runs; before each store mtd0 is deleted, then either the link's functions run in this
// process or curl runs as a child. The clock stops before the flash contents are compared with the
// source, and a failed or wrong store ends the bench instead of adding a sample.
constexpr size_t kFirmwareSize = 3344796;
constexpr int kRuns = 7;

// Connect, log in, store the file from disk in 1024-byte blocks; true on 226.
bool StoreThroughLink(uint16_t port, const std::string& path) {
    SetControlPort(port);
    if (OpenControl("127.0.0.1") < 0)
        return false;
    // The first step that fails skips the rest, but the closing calls at the end still run. The
    // listener has to be open before STOR, because in active mode the server connects back to it.
    bool ok = Login("kelp7", "kelp7") == 1 && SetType(1) == 1 && SetMedia(0) == 1 &&
              OpenDataListener() >= 0;
    if (ok) {
        FormatCommand("STOR bench.img mtd0\r\n");
        int code = ExchangeCommand();
        // 120 is a preliminary reply, so one more is read and that one has to be 150.
        if (code == 120)
            code = ReadReply();
        ok = code == 150 && AcceptData() >= 0;
    }
    if (ok) {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        size_t n;
        // The reply buffer doubles as the file buffer, which works because no reply is read until
        // the loop is over. In 1024-byte blocks the firmware makes 3266 full sends and a last one
        // of 412 bytes.
        while (ok && f != nullptr && (n = std::fread(ReplyBuffer, 1, kReplyBufferSize, f)) > 0) {
            ok = SendData(ReplyBuffer, n) == 1;
        }
        if (f != nullptr)
            std::fclose(f);
        // In stream mode closing the data connection marks the end of the file, so it must precede
        // the wait for 226.
        CloseData();
        ok = ok && ReadReply() == 226;
    }
    CloseDataListener();
    CloseControl();
    return ok;
}

bool StoreThroughCurl(uint16_t port, const std::string& path) {
    // curl decodes %20 to a space, so the server gets the same file name and target as in the
    // link's STOR command.
    std::string url = "ftp://127.0.0.1:" + std::to_string(port) + "/bench.img%20mtd0";
    std::vector<std::string> args = {"curl",       "-sS",       "-T", path,         url,
                                     "--ftp-port", "127.0.0.1", "-u", "kelp7:kelp7"};
    std::vector<char*> argv;
    // These pointers borrow from args, which must stay unchanged until the spawn.
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Needs at least one value. Seven runs give the element at index 3; an even count would average
// the two middle ones.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main() {
    platform::SetTimeScale(0);
    // curl speaks standard FTP, which only the lenient simulator takes.
    test::SimProcess sim({"--erase-ms", "0", "--lenient"}, 0);
    if (sim.port() == 0) {
        std::fprintf(stderr, "bench_link: the simulator did not start\n");
        return 1;
    }
    const std::string path = (sim.ScratchDir() / "firmware.img").string();
    std::string firmware(kFirmwareSize, '\0');
    std::mt19937 rng(1);
    for (auto& c : firmware)
        c = static_cast<char>(rng());
    std::ofstream(path, std::ios::binary).write(firmware.data(), firmware.size());

    std::vector<double> ours, curl;
    for (int i = 0; i < kRuns; ++i) {
        for (int which = 0; which < 2; ++which) {
            // Otherwise a store that wrote nothing could pass the comparison on the previous run's
            // contents.
            std::filesystem::remove(sim.FlashDir() / "mtd0");
            const auto start = Clock::now();
            const bool ok = which == 0 ? StoreThroughLink(sim.port(), path)
                                       : StoreThroughCurl(sim.port(), path);
            const double ms =
                std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            if (!ok || sim.ReadFlashFile("mtd0") != firmware) {
                std::fprintf(stderr, "bench_link: run %d through %s failed\n", i,
                             which == 0 ? "the link" : "curl");
                return 1;
            }
            (which == 0 ? ours : curl).push_back(ms);
        }
    }
    const double m_ours = Median(ours), m_curl = Median(curl);
    std::printf("store of %zu bytes into mtd0, median of %d runs each\n", kFirmwareSize, kRuns);
    std::printf("  link (1024-byte blocks): %8.1f ms\n", m_ours);
    std::printf("  curl (active mode):      %8.1f ms\n", m_curl);
    std::printf("  ratio link / curl:       %8.2f\n", m_ours / m_curl);
    return 0;
}
