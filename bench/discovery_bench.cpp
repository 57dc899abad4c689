// How fast discovery reports a gateway that starts answering at a random moment: the
// simulated gateway and discovery in a pair of network namespaces, real broadcasts, the real
// pace. Prints the median over the runs (goal: at most 0.3 s).
//
//   bench_discovery [runs]     (default 24; needs root for the namespaces)
#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "detect/discovery.h"
#include "platform/shutdown.h"
#include "tests/e2e/discovery_netns_env.h"
#include "tests/integration/discovery_sim_process.h"

using namespace std::chrono;
using Clock = steady_clock;

namespace {

// Each run clears the discovery state, starts a simulator that holds its answers back by a random
// delay, and runs discovery on a worker thread until its callback fires. The callback leaves its
// timestamp and report in locals of main, which are read after the worker is joined. Even runs
// measure unicast answers and odd runs broadcast ones, each kind with its own Figures. A failed
// run leaves no sample and turns the exit status to 1, while a missed goal changes just the
// printed text.
struct Figures {
    std::vector<double> from_possible;  // answer possible (spawn + delay) to report
    std::vector<double> from_sent;      // simulator's first answer line to report
};

// Takes a copy, so sorting leaves the caller's samples in run order, and picks a real sample by
// rounding to the nearest index. With 24 samples, q = 0.5 gives 11.5 + 0.5 = 12, the upper of the
// two middle values, and q = 0.9 gives 20.7 + 0.5, cut to 21.
double Quantile(std::vector<double> v, double q) {
    // Without this, size() - 1 would wrap around and the index would lie far outside the vector.
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}

void Print(const char* what, const std::vector<double>& v) {
    std::printf("  %-44s n=%2zu  median %6.1f ms  p90 %6.1f ms  max %6.1f ms\n", what, v.size(),
                Quantile(v, 0.5), Quantile(v, 0.9),
                v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()));
}

}  // namespace

int main(int argc, char** argv) {
    // atoi yields 0 for text that is no number, and the max lifts that to a single run.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 24;
    if (std::string why = qx::test::NetnsPair::Unavailable(); !why.empty()) {
        std::printf("bench_discovery: skipped (%s)\n", why.c_str());
        return 0;
    }
    qx::test::NetnsPair net;
    if (!net.Ok()) {
        std::printf("bench_discovery: %s\n", net.Error().c_str());
        return 1;
    }
    // The fixed seed repeats the same delays in each execution, so figures from two builds can be
    // compared.
    std::mt19937 random(20261222);
    std::uniform_int_distribution<int> delay_ms(300, 2500);
    Figures unicast, broadcast;
    int failures = 0;
    for (int i = 0; i < runs; ++i) {
        const bool by_broadcast = i % 2 == 1;
        const int delay = delay_ms(random);
        qx::ClearDiscoveryState();
        qx::test::SimProcess sim;
        std::vector<std::string> args = {"--address", "192.168.0.1",    "--control-port",
                                         "0",         "--answer-after", std::to_string(delay)};
        if (by_broadcast)
            args.push_back("--answer-broadcast");
        std::string why;
        if (!sim.Start(net.GwPrefix(), args, &why)) {
            std::printf("run %d: %s\n", i, why.c_str());
            ++failures;
            continue;
        }
        qx::ResetReport report;
        Clock::time_point reported{};
        net.RunInPc([&] {
            // The promise can be fulfilled once per run: a second set_value would throw on the
            // worker thread.
            std::promise<void> done;
            auto future = done.get_future();
            std::thread worker([&] {
                qx::DiscoverGateway([&](const qx::ResetReport& r) {
                    // Stamped before the report is copied, so the copy does not count as latency.
                    reported = Clock::now();
                    report = r;
                    done.set_value();
                });
            });
            // Ten seconds is four times the longest delay. Without a report by then the stop flag
            // is raised, and after 12 more seconds a shutdown is requested, because the join below
            // has no timeout of its own.
            if (future.wait_for(seconds(10)) != std::future_status::ready)
                qx::StopDiscovery.store(1);
            if (future.wait_for(seconds(12)) != std::future_status::ready)
                qx::platform::RequestShutdown();
            // The join must come before the promise goes out of scope and before main reads the
            // results. The shutdown request is cleared after it, so that it cannot reach into the
            // next run.
            worker.join();
            qx::platform::ClearShutdown();
        });
        in_addr a{};
        a.s_addr = report.address;
        // A find counts only if it names the simulator's own address. s_addr holds network byte
        // order, so report.address is used as such.
        if (report.outcome != qx::kResetFound || std::string(inet_ntoa(a)) != "192.168.0.1") {
            std::printf("run %d: no gateway (report %s)\n", i, qx::Describe(report).c_str());
            ++failures;
            continue;
        }
        Figures& f = by_broadcast ? broadcast : unicast;
        const auto possible = sim.Spawned() + milliseconds(delay);
        f.from_possible.push_back(duration<double, std::milli>(reported - possible).count());
        // A default time point means no answer time was recorded, so from_sent may hold fewer
        // samples than from_possible.
        if (sim.FirstAnswer() != Clock::time_point{}) {
            f.from_sent.push_back(
                duration<double, std::milli>(reported - sim.FirstAnswer()).count());
        }
    }
    std::vector<double> all = unicast.from_possible;
    all.insert(all.end(), broadcast.from_possible.begin(), broadcast.from_possible.end());
    std::printf("bench_discovery: %d runs, answer delays 300..2500 ms, %d failed\n", runs,
                failures);
    std::printf(
        "  (\"possible\" counts from the simulator's spawn plus its delay, so it also\n"
        "   holds the simulator's start-up: an upper bound)\n");
    Print("answer possible -> report, all", all);
    Print("answer possible -> report, unicast answers", unicast.from_possible);
    Print("answer possible -> report, broadcast answers", broadcast.from_possible);
    Print("first answer sent -> report, unicast", unicast.from_sent);
    Print("first answer sent -> report, broadcast", broadcast.from_sent);
    std::printf("  goal: median answer possible -> report <= 300 ms: %s\n",
                Quantile(all, 0.5) <= 300 ? "met" : "NOT met");
    return failures == 0 ? 0 : 1;
}
