// Discovery against the simulated gateway over loopback. The simulator has an address of its
// own (127.0.0.2) and the requests go there through the broadcast seam, so nothing is ever
// broadcast; the answers come back by unicast to this side's 127.0.1.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "detect/discovery.h"
#include "platform/shutdown.h"
#include "platform/time_scale.h"
#include "tests/integration/discovery_sim_process.h"
#include "tests/support/discovery_seams.h"

using namespace std::chrono;
using namespace qx;
using namespace qx::test;

namespace {

constexpr const char* kSim = "127.0.0.2";
constexpr const char* kLocal = "127.0.1.1";
// The gateway names itself; an answer from one address naming another is ignored.
constexpr const char* kAnnounced = kSim;

// Runs one discovery; stops it after stop_after when it has not reported by then. The
// report, or nothing when even the stop brought none within the bound.
std::optional<ResetReport> Discover(milliseconds stop_after) {
    std::promise<ResetReport> promise;
    auto future = promise.get_future();
    std::thread worker(
        [&] { DiscoverGateway([&](const ResetReport& r) { promise.set_value(r); }); });
    if (future.wait_for(stop_after) != std::future_status::ready)
        StopDiscovery.store(1);
    const bool reported = future.wait_for(seconds(10)) == std::future_status::ready;
    if (!reported)
        platform::RequestShutdown();
    worker.join();
    if (!reported)
        return std::nullopt;
    return future.get();
}

class DiscoverySim : public ::testing::Test {
  protected:
    void SetUp() override { m_port = UseLoopbackDiscovery(kLocal, kSim); }
    void TearDown() override { EndLoopbackDiscovery(); }
    std::vector<std::string> SimArgs(std::vector<std::string> extra) const {
        std::vector<std::string> args = {
            "--address",        kSim,      "--control-port",   "0",
            "--discovery-bind", kSim,      "--discovery-port", std::to_string(m_port),
            "--announce",       kAnnounced};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
    uint16_t m_port = 0;
};

TEST_F(DiscoverySim, FindsTheAnnouncedAddress) {
    platform::SetTimeScale(0.05);
    struct Case {
        const char* what;
        std::vector<std::string> sim_options;
    } cases[] = {
        {"a plain answer", {}},
        {"first answer with the wrong magic", {"--fault", "disc-wrong-magic#1"}},
        {"first answer of the wrong type", {"--fault", "disc-wrong-type#1"}},
        {"first answer naming 0.0.0.0", {"--fault", "disc-zero-address#1"}},
        {"first answer cut inside the address", {"--fault", "disc-short#1"}},
        {"first two answers faulty", {"--fault", "disc-short#1", "--fault", "disc-wrong-type#2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FoundAddress.store(0);
        test::SimProcess sim;
        std::string why;
        ASSERT_TRUE(sim.Start({}, SimArgs(c.sim_options), &why)) << why;
        auto report = Discover(seconds(8));
        ASSERT_TRUE(report);
        EXPECT_EQ(Dotted(report->address), kAnnounced) << sim.Output();
    }
}

TEST_F(DiscoverySim, FaultyAnswersOnlyNeverNameAGateway) {
    platform::SetTimeScale(0.05);
    for (const char* fault :
         {"disc-wrong-magic", "disc-wrong-type", "disc-zero-address", "disc-short"}) {
        SCOPED_TRACE(fault);
        test::SimProcess sim;
        std::string why;
        ASSERT_TRUE(sim.Start({}, SimArgs({"--fault", fault}), &why)) << why;
        auto report = Discover(milliseconds(600));
        ASSERT_TRUE(report);
        EXPECT_EQ(*report, kResetStopped) << Describe(*report);
        EXPECT_EQ(FoundAddress.load(), 0u);
        EXPECT_NE(sim.FirstAnswer(), test::SimProcess::Clock::time_point{})
            << "the simulator never answered: " << sim.Output();
    }
}

// A responder that names another address than its own never redirects the run, however
// well-formed its answer is.
TEST_F(DiscoverySim, AnAnswerNamingAnotherAddressThanItsSenderNamesNoGateway) {
    platform::SetTimeScale(0.05);
    test::SimProcess sim;
    std::string why;
    ASSERT_TRUE(sim.Start({}, SimArgs({"--announce", "192.168.0.1"}), &why)) << why;
    auto report = Discover(milliseconds(600));
    ASSERT_TRUE(report);
    EXPECT_EQ(*report, kResetStopped) << Describe(*report);
    EXPECT_NE(sim.FirstAnswer(), test::SimProcess::Clock::time_point{})
        << "the simulator never answered: " << sim.Output();
}

// At the real pace: a gateway that starts answering 1.5 s after power-on, well inside the
// first ten-second wait, is found by the requests sent again during that wait.
TEST_F(DiscoverySim, GatewayPoweredOnDuringTheFirstWait) {
    test::SimProcess sim;
    std::string why;
    ASSERT_TRUE(sim.Start({}, SimArgs({"--answer-after", "1500"}), &why)) << why;
    auto report = Discover(seconds(8));
    ASSERT_TRUE(report);
    EXPECT_EQ(Dotted(report->address), kAnnounced);
    EXPECT_NE(sim.FirstAnswer(), test::SimProcess::Clock::time_point{});
}

}  // namespace
