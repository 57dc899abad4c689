// The offscreen wizard against the simulated gateway, closed at random moments of a run:
// SIGINT or SIGTERM at a seeded time from its start, or Cancel pressed as soon as a failure
// enables it while the sequence may still run. Whatever the moment, the process must end once
// told, by itself (exit status 1, cancelled; 0 where the run had already reached Finish) or,
// before its handler is installed, by the very signal sent; never by another signal, never
// hang (one that has not ended kCloseBoundS and a margin after its latest moment has), and leave
// nothing but the single-instance lock in its runtime folder and nothing in its temporary folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/reliability_support.h"

using namespace qx::test;

namespace {

constexpr double kScale = 0.01;
// A whole run at kScale takes about a second (the memory path, whose flash writer runs at its
// own pace, about three); the moments cover it and the final page.
constexpr int kLatestMomentMs = 1500;
constexpr int kLatestMemoryMomentMs = 3500;
constexpr double kCloseBoundS = 5;
constexpr int kShards = 10;
constexpr int kMomentsPerShard = 5;  // 50 moments in all
constexpr unsigned kSeed = 20261222;

enum class Close { kSigint, kSigterm, kCancel };

struct Ending {
    bool ended = false;
    bool exited = false;
    int code = -1;
    int signal = 0;
    double after_close_s = 0;  // from the signal (or the start, for Cancel) to the end
};

// Starts the program, sends signal (0: none) after delay_ms, waits at most limit_s in all.
Ending RunAndClose(const std::vector<std::string>& args, const fs::path& cwd,
                   const std::vector<std::string>& env, int signal, int delay_ms, int limit_s) {
    using Clock = std::chrono::steady_clock;
    const pid_t pid = StartProgram(args, cwd, env, cwd / "program.out", cwd / "program.err");
    Ending end;
    if (pid < 0)
        return end;
    const Clock::time_point start = Clock::now();
    const Clock::time_point close_at = start + std::chrono::milliseconds(delay_ms);
    const Clock::time_point give_up = start + std::chrono::seconds(limit_s);
    bool sent = false;
    Clock::time_point told = start;
    while (Clock::now() < give_up) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            end.ended = true;
            end.exited = WIFEXITED(status);
            end.code = end.exited ? WEXITSTATUS(status) : -1;
            end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
            break;
        }
        if (signal != 0 && !sent && Clock::now() >= close_at) {
            kill(pid, signal);
            sent = true;
            told = Clock::now();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!end.ended) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    end.after_close_s = std::chrono::duration<double>(Clock::now() - told).count();
    return end;
}

// Faults after which Cancel is enabled: the pre-upload failing (the sequence goes on), the
// configuration stage failing (the final steps hide Cancel again), the firmware failing.
const char* const kCancelFaults[] = {"code@PORT#1=500", "code@STOR:mtd4=550",
                                     "data-cut-middle:mtd0"};

class Closing : public ::testing::TestWithParam<int> {};

TEST_P(Closing, AtRandomMomentsEndsCleanly) {
    std::mt19937 random(kSeed + static_cast<unsigned>(GetParam()));
    for (int i = 0; i < kMomentsPerShard; ++i) {
        const Close how = static_cast<Close>(random() % 3);
        const char* fault = kCancelFaults[random() % 3];
        const int windows6 = static_cast<int>(random() % 2);
        // Some runs find the gateway by discovery (the reset-wait page), some take the memory
        // path (only where the probes run).
        const bool discovery = random() % 4 == 0;
        const bool memory = windows6 == 1 && random() % 3 == 0;
        const int latest_ms = memory ? kLatestMemoryMomentMs : kLatestMomentMs;
        const int moment_ms = static_cast<int>(random() % static_cast<unsigned>(latest_ms));
        const char* how_text = how == Close::kSigint    ? "SIGINT"
                               : how == Close::kSigterm ? "SIGTERM"
                                                        : "Cancel";
        SCOPED_TRACE(std::string(how_text) + " at " + std::to_string(moment_ms) + " ms, " +
                     (how == Close::kCancel ? fault : "no fault") + ", IsWindows6 " +
                     std::to_string(windows6) + (discovery ? ", discovery" : "") +
                     (memory ? ", memory path" : ""));

        RunRig rig;
        ASSERT_FALSE(rig.Dir().empty());
        rig.WriteImages(100000, "1.0.2.0.1-x", random() % 2 == 0, false);
        std::vector<std::string> sim;
        if (how == Close::kCancel)
            sim.insert(sim.end(), {"--fault", fault});
        if (memory)
            sim.insert(sim.end(), {"--prompt", "Adam2"});
        std::vector<std::string> more = {"--auto-next"};
        if (how == Close::kCancel)
            more.push_back("--auto-finish");
        std::vector<std::string> args;
        if (discovery) {
            // Answered on the gateway's own loopback address, never by a real broadcast, and
            // only after a while, as a gateway being powered on.
            sim.insert(sim.end(), {"--discovery-bind", "127.0.0.2", "--discovery-port", "0",
                                   "--answer-after", "300"});
            ASSERT_TRUE(rig.StartSim(sim, kScale, "127.0.0.2"));
            more.insert(more.end(), {"--control-port", std::to_string(rig.Sim().Port()),
                                     "--discovery-port", std::to_string(rig.Sim().DiscoveryPort()),
                                     "--broadcast-address", "127.0.0.2", "--local-address",
                                     "127.0.0.1", "--is-windows6", std::to_string(windows6)});
            args = rig.Program(kScale, more, true);
        } else {
            sim.push_back("--no-discovery");
            ASSERT_TRUE(rig.StartSim(sim, kScale));
            args = rig.AgainstSim(kScale, windows6, more, true);
        }
        const int signal = how == Close::kSigint ? SIGINT : how == Close::kSigterm ? SIGTERM : 0;
        // A hang guard, not a measure: a close that takes longer than this has hung.
        const int limit_s = static_cast<int>(latest_ms / 1000 + kCloseBoundS + 20);
        const Ending end =
            RunAndClose(args, rig.Dir(), rig.Environment({"QT_QPA_PLATFORM=offscreen"}), signal,
                        moment_ms, limit_s);
        rig.Sim().Stop();

        ASSERT_TRUE(end.ended) << "hung\n" << ReadWhole(rig.Dir() / "program.err");
        std::printf("%s at %d ms%s%s: ended by %s %d, %.3f s after\n", how_text,
                    how == Close::kCancel ? -1 : moment_ms, discovery ? ", discovery" : "",
                    memory ? ", memory path" : "", end.exited ? "exit" : "signal",
                    end.exited ? end.code : end.signal, end.after_close_s);
        if (end.exited) {
            // Cancel on a run that got past its failure may end at Finish.
            const bool finish_possible =
                how == Close::kCancel && std::string(fault) != kCancelFaults[2];
            EXPECT_TRUE(end.code == 1 || (finish_possible && end.code == 0))
                << "exit " << end.code << "\n"
                << ReadWhole(rig.Dir() / "program.err");
        } else {
            EXPECT_EQ(end.signal, signal) << "died of signal " << end.signal << "\n"
                                          << ReadWhole(rig.Dir() / "program.err");
        }
        EXPECT_EQ(rig.Leftovers(), std::vector<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(Shards, Closing, ::testing::Range(0, kShards));

}  // namespace
