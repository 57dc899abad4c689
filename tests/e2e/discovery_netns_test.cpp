// Discovery as in the field, at the real pace: the computer ("pc", 192.168.0.99) and the
// simulated gateway ("gw", 192.168.0.1) in network namespaces of their own, joined by a veth
// pair, with real broadcasts to 255.255.255.255 that never leave the two namespaces.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "detect/discovery.h"
#include "platform/shutdown.h"
#include "platform/time_scale.h"
#include "tests/e2e/discovery_netns_env.h"
#include "tests/integration/discovery_sim_process.h"
#include "tests/support/udp_helpers.h"

using namespace std::chrono;
using namespace qx;
using namespace qx::test;

extern char** environ;

namespace {

// Rows are filled by position, and expected has no default although the flags before it do, so a
// row must spell out both flags to reach it. Left out, it would be a null pointer, which the
// comparison with a std::string cannot take.
struct Case {
    const char* name;
    std::vector<std::string> sim_options;
    bool second_address_first = false;
    bool no_address = false;
    const char* expected;  // dotted address, "100", or "0" (stopped without an answer)
    // How long Reports lets discovery run before asking it to stop. A row that expects "0" sits
    // this out in full, hence the shorter value there.
    seconds stop_after = seconds(12);
};

// Lets GoogleTest print a row by its name instead of as raw bytes.
std::ostream& operator<<(std::ostream& out, const Case& c) {
    return out << c.name;
}

class DiscoveryNetns : public ::testing::TestWithParam<Case> {
  protected:
    // Discovery runs inside this test process, so a stop or shutdown request left by an earlier
    // test would end the next one early. A skip here keeps the test body from running, but
    // TearDown is still called.
    void SetUp() override {
        if (std::string why = test::NetnsPair::Unavailable(); !why.empty())
            GTEST_SKIP() << "SKIPPED: discovery in network namespaces not run: " << why;
        platform::ClearShutdown();
        ClearDiscoveryState();
        platform::SetTimeScale(1.0);
    }
    void TearDown() override {
        ClearDiscoveryState();
        platform::ClearShutdown();
    }
};

// The simulator is a process in gw, while discovery is a thread of this process. The worker is
// started from the thread that has entered pc, and a new thread inherits its creator's network
// namespace, so its sockets belong to pc.
TEST_P(DiscoveryNetns, Reports) {
    const Case& c = GetParam();
    test::NetnsPair net(c.second_address_first);
    ASSERT_TRUE(net.Ok()) << net.Error();
    if (c.no_address) {
        ASSERT_TRUE(net.RemovePcAddresses()) << net.Error();
    }

    test::SimProcess sim;
    std::vector<std::string> args = {"--address", "192.168.0.1", "--control-port", "0"};
    args.insert(args.end(), c.sim_options.begin(), c.sim_options.end());
    std::string why;
    ASSERT_TRUE(sim.Start(net.GwPrefix(), args, &why)) << why;

    // Stays empty when both waits below run out, which the assertion after the run tells apart
    // from a report of failure.
    std::optional<ResetReport> report;
    ASSERT_TRUE(net.RunInPc([&] {
        std::promise<ResetReport> promise;
        auto future = promise.get_future();
        // The real defaults: the interfaces' addresses, 255.255.255.255, port 5035.
        std::thread worker(
            [&] { DiscoverGateway([&](const ResetReport& r) { promise.set_value(r); }); });
        // A report that comes in time ends this wait at once. Otherwise discovery is told to stop
        // and must still report that: the row with 3 s gets kResetStopped after the store, which
        // reads "0" below.
        if (future.wait_for(c.stop_after) != std::future_status::ready)
            StopDiscovery.store(1);
        // A second bound, for the report that follows the stop. With the default of 12 s a case
        // waits at most 24 s before shutdown is requested.
        if (future.wait_for(seconds(12)) == std::future_status::ready) {
            report = future.get();
        } else {
            // Without this the join below could block for good. The worker has to be joined in any
            // case, because it uses the promise on this stack frame.
            platform::RequestShutdown();
        }
        worker.join();
    }));
    ASSERT_TRUE(report) << "no report at all";
    // The two special reports are compared first, because they stand for an outcome and not for a
    // gateway's address.
    const std::string got = *report == kResetFailed    ? "100"
                            : *report == kResetStopped ? "0"
                                                       : Dotted(report->address);
    EXPECT_EQ(got, c.expected) << sim.Output();
}

INSTANTIATE_TEST_SUITE_P(
    Gateway, DiscoveryNetns,
    ::testing::Values(
        Case{"UnicastFromTheStart", {}, false, false, "192.168.0.1"},
        Case{"BroadcastFromTheStart", {"--answer-broadcast"}, false, false, "192.168.0.1"},
        Case{"UnicastAfterThreeSeconds", {"--answer-after", "3000"}, false, false, "192.168.0.1"},
        Case{"BroadcastAfterThreeSeconds",
             {"--answer-broadcast", "--answer-after", "3000"},
             false,
             false,
             "192.168.0.1"},
        Case{"SecondAddressListedFirstUnicast", {}, true, false, "192.168.0.1"},
        Case{"SecondAddressListedFirstBroadcast",
             {"--answer-broadcast"},
             true,
             false,
             "192.168.0.1"},
        Case{"BroadcastToTheSubnet",
             {"--answer-broadcast", "--broadcast-address", "192.168.0.255"},
             false,
             false,
             "192.168.0.1"},
        Case{"BroadcastToTheSubnetSecondAddressListedFirst",
             {"--answer-broadcast", "--broadcast-address", "192.168.0.255"},
             true,
             false,
             "192.168.0.1"},
        // Whoever names another address than its own may be anyone.
        Case{"AnnouncedAddressNotTheSender",
             {"--announce", "192.168.0.7"},
             false,
             false,
             "0",
             seconds(3)},
        Case{"NoAddressAtAll", {}, false, true, "100"}),
    [](const auto& info) { return std::string(info.param.name); });

// The wizard itself, offscreen inside pc, with the real discovery defaults: from the welcome
// page (Next pressed by --auto-next) through the reset-wait page to the recovery page, by
// itself, for both answer forms.
class WizardNetns : public ::testing::TestWithParam<const char*> {
  protected:
    // No discovery state is reset here, since the wizard runs discovery in a process of its own.
    void SetUp() override {
        if (std::string why = test::NetnsPair::Unavailable(); !why.empty())
            GTEST_SKIP() << "SKIPPED: the wizard in network namespaces not run: " << why;
        if (!std::filesystem::exists(std::filesystem::path(QX_BIN_DIR) / "qx-recovery"))
            GTEST_SKIP() << "SKIPPED: qx-recovery is not built";
    }
};

TEST_P(WizardNetns, MovesToTheRecoveryPageWhenTheGatewayAnswers) {
    test::NetnsPair net;
    ASSERT_TRUE(net.Ok()) << net.Error();
    // The port must match the --control-port given to the wizard below.
    std::vector<std::string> sim_args = {"--address", "192.168.0.1", "--control-port", "2121"};
    if (std::string(GetParam()) == "broadcast")
        sim_args.push_back("--answer-broadcast");
    test::SimProcess sim;
    std::string why;
    ASSERT_TRUE(sim.Start(net.GwPrefix(), sim_args, &why)) << why;

    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char dir_template[] = "/tmp/qx-discovery-wizard-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::filesystem::path dir = dir_template;
    // An image folder whose plan holds: Next checks it before the reset wait.
    std::filesystem::create_directories(dir / "image");
    // Each stream is a temporary that closes at the end of its statement, so the files are
    // complete before the wizard starts.
    std::ofstream(dir / "image" / "fw.img") << "hsqs firmware";
    std::ofstream(dir / "image" / "rec.bin") << std::string("\x42\xFA\xED\xFE", 4) << "record";
    std::ofstream(dir / "image" / "config.xml") << "<?xml version=\"1.0\"?>\n";
    // Its own settings, lock and pictures: nothing of this machine's user is touched.
    std::vector<std::string> argv = {"ip",
                                     "netns",
                                     "exec",
                                     net.Pc(),
                                     "env",
                                     "QT_QPA_PLATFORM=offscreen",
                                     "XDG_RUNTIME_DIR=" + dir.string(),
                                     "XDG_CONFIG_HOME=" + dir.string(),
                                     "XDG_STATE_HOME=" + dir.string(),
                                     (std::filesystem::path(QX_BIN_DIR) / "qx-recovery").string(),
                                     "--auto-next",
                                     "--image-folder",
                                     (dir / "image").string(),
                                     "--control-port",
                                     "2121",
                                     "--screenshot-dir",
                                     (dir / "shots").string()};
    // These pointers lead into the strings of argv, which must stay alive and unchanged until the
    // spawn. The list has to end with a null pointer.
    std::vector<char*> raw;
    for (auto& a : argv)
        raw.push_back(a.data());
    raw.push_back(nullptr);
    pid_t pid = -1;
    // Both ip netns exec and env replace themselves with the program they run, so pid becomes the
    // wizard's own and the signals below reach it. The call returns an error number, 0 on success.
    ASSERT_EQ(posix_spawnp(&pid, raw[0], nullptr, nullptr, raw.data(), environ), 0);

    const auto shots = dir / "shots";
    bool reached = false;
    // The page's picture is the sign that it was shown. The poll lasts up to 300 x 50 ms = 15 s
    // and stops as soon as the file exists.
    for (int i = 0; i < 300 && !reached; ++i) {
        reached = std::filesystem::exists(shots / "page_135.png");
        if (!reached)
            std::this_thread::sleep_for(milliseconds(50));
    }
    // Closing at this moment (the login under way) must end the wizard promptly.
    kill(pid, SIGTERM);
    int status = 0;
    bool ended = false;
    // Up to 200 x 25 ms = 5 s for the exit. waitpid gives 0 while the wizard still runs and its
    // pid once it is reaped; after that the pid must not be signalled again, which ended guards.
    for (int i = 0; i < 200 && !ended; ++i) {
        ended = waitpid(pid, &status, WNOHANG) == pid;
        if (!ended)
            std::this_thread::sleep_for(milliseconds(25));
    }
    // The blocking wait reaps the killed process. ended stays false, so the test still fails
    // below.
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    // These checks do not return on failure, so the directory is removed whichever of them fails.
    EXPECT_TRUE(std::filesystem::exists(shots / "page_133.png"));
    EXPECT_TRUE(std::filesystem::exists(shots / "page_136.png"));
    EXPECT_TRUE(reached) << "the recovery page was not shown; simulator: " << sim.Output();
    EXPECT_TRUE(ended) << "the wizard did not end after SIGTERM";
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

// The parameter doubles as the test's name suffix, so it may hold only letters, digits and
// underscores. Only "broadcast" changes the simulator's options.
INSTANTIATE_TEST_SUITE_P(Answers, WizardNetns, ::testing::Values("unicast", "broadcast"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
