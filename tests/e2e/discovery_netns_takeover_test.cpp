// Nobody but the gateway takes the run. The computer ("pc") has its cable port (192.168.0.99/24)
// to the simulated gateway ("gw", 192.168.0.1) and an uplink (10.77.0.2/24, the default route)
// to a host ("up", 10.77.0.1) that runs a gateway simulator of its own, ready to take a login
// and every image. Hostile answers come from there or from a program on pc itself; the real
// gateway answers only after they have had a head start. The whole console run must find and
// recover the real gateway, and the hostile one must never see a single command.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "detect/discovery.h"
#include "platform/shutdown.h"
#include "platform/socket.h"
#include "platform/time_scale.h"
#include "tests/e2e/discovery_netns_env.h"
#include "tests/e2e/discovery_netns_images.h"
#include "tests/integration/discovery_sim_process.h"
#include "tests/support/udp_helpers.h"

using namespace std::chrono;
using namespace qx;
using namespace qx::test;
namespace fs = std::filesystem;

extern char** environ;

namespace {

using Bytes = std::vector<uint8_t>;

// A discovery answer naming `dotted`.
Bytes AnswerNaming(const char* dotted) {
    const uint32_t host = platform::NetToHost32(Ip(dotted));
    return {0x00,
            0x00,
            0x16,
            0x02,
            0x02,
            0x00,
            0x00,
            0x00,
            static_cast<uint8_t>(host),
            static_cast<uint8_t>(host >> 8),
            static_cast<uint8_t>(host >> 16),
            static_cast<uint8_t>(host >> 24),
            0,
            0,
            0,
            0};
}

// Sends `datagram` from `from` (port chosen by the system) to each target, every `pause`,
// inside a namespace of the test's, until stopped or `rounds` are done.
class Sender {
  public:
    Sender(std::function<bool(const std::function<void()>&)> run_in, const char* from,
           std::vector<platform::Endpoint> to, Bytes datagram, milliseconds pause, int rounds) {
        m_thread = std::thread([=, this] {
            run_in([&] {
                const platform::Socket s = platform::UdpSocket();
                platform::SetOption(s, platform::SocketOption::kBroadcast, true);
                if (!platform::Bind(s, platform::MakeAddress(Ip(from), 0))) {
                    platform::CloseSocket(s);
                    return;
                }
                for (int i = 0; i < rounds && !m_stop; ++i) {
                    for (const auto& t : to) {
                        if (platform::SendTo(s, datagram.data(), datagram.size(), t) > 0)
                            ++m_sent;
                    }
                    std::this_thread::sleep_for(pause);
                }
                platform::CloseSocket(s);
            });
        });
    }
    ~Sender() { Stop(); }
    void Stop() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    long Sent() const { return m_sent; }

  private:
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_sent{0};
    std::thread m_thread;
};

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Outcome {
    int status = -1;  // -1: killed at the bound
    std::string out;
    std::string err;
};

// qx-recovery --cli inside pc with a folder of its own for settings, lock, log and images.
Outcome RunConsoleInPc(const NetnsPair& net, const fs::path& dir, std::vector<std::string> args,
                       seconds bound) {
    std::vector<std::string> argv = {"ip",
                                     "netns",
                                     "exec",
                                     net.Pc(),
                                     "env",
                                     "XDG_RUNTIME_DIR=" + dir.string(),
                                     "XDG_CONFIG_HOME=" + dir.string(),
                                     "XDG_DATA_HOME=" + dir.string(),
                                     "XDG_STATE_HOME=" + dir.string(),
                                     "QX_TEST_USB_IDS=",
                                     (fs::path(QX_BIN_DIR) / "qx-recovery").string(),
                                     "--cli"};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t pid =
        test::SpawnProgram(argv, (dir / "out.txt").string(), (dir / "err.txt").string());
    Outcome o;
    if (pid < 0)
        return o;
    const auto end = steady_clock::now() + bound;
    int status = 0;
    bool ended = false;
    while (!ended && steady_clock::now() < end) {
        ended = waitpid(pid, &status, WNOHANG) == pid;
        if (!ended)
            std::this_thread::sleep_for(20ms);
    }
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    } else if (WIFEXITED(status)) {
        o.status = WEXITSTATUS(status);
    }
    o.out = ReadFile(dir / "out.txt");
    o.err = ReadFile(dir / "err.txt");
    return o;
}

struct Scratch {
    Scratch() {
        char tmpl[] = "/tmp/qx-netns-takeover-XXXXXX";
        if (mkdtemp(tmpl) != nullptr)
            path = tmpl;
        WriteSampleImageFolder(path / "image");
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

enum class From { kNobody, kUplinkHost, kCablePortAddress, kLoopback };

struct Attack {
    const char* name;
    From sender;
    bool hostile_answers_requests;  // else the hostile host only waits for a login
    const char* why;  // the reason the run logs for ignoring it; nullptr: nothing reaches it
};

std::ostream& operator<<(std::ostream& out, const Attack& a) {
    return out << a.name;
}

constexpr const char* kSimScale = "0.05";
// At kSimScale: the real gateway begins to answer 1.5 s after it started.
constexpr const char* kGatewayLate = "30000";

class DiscoveryTakeover : public ::testing::TestWithParam<Attack> {
  protected:
    void SetUp() override {
        if (std::string why = NetnsPair::Unavailable(); !why.empty())
            GTEST_SKIP() << "SKIPPED: discovery takeover in network namespaces not run: " << why;
        if (!fs::exists(fs::path(QX_BIN_DIR) / "qx-recovery"))
            GTEST_SKIP() << "SKIPPED: qx-recovery is not built";
    }
};

TEST_P(DiscoveryTakeover, OnlyTheRealGatewayIsFoundAndRecovered) {
    const Attack& a = GetParam();
    NetnsPair net(false, true);
    ASSERT_TRUE(net.Ok()) << net.Error();
    std::string why;
    // The hostile host answers every request at once, naming itself, and takes any login.
    SimProcess hostile;
    std::vector<std::string> hostile_args = {"--address", "10.77.0.1",    "--control-port",
                                             "2121",      "--time-scale", kSimScale};
    if (!a.hostile_answers_requests)
        hostile_args.push_back("--no-discovery");
    ASSERT_TRUE(hostile.Start(net.UpPrefix(), hostile_args, &why)) << why;
    SimProcess gateway;
    ASSERT_TRUE(gateway.Start(net.GwPrefix(),
                              {"--address", "192.168.0.1", "--control-port", "2121", "--time-scale",
                               kSimScale, "--answer-after", kGatewayLate},
                              &why))
        << why;

    const platform::Endpoint cable_port = platform::MakeAddress(Ip("192.168.0.99"), 5035);
    const platform::Endpoint everyone = platform::MakeAddress(platform::kLimitedBroadcast, 5035);
    std::optional<Sender> sender;
    const auto in_pc = [&net](const std::function<void()>& fn) { return net.RunInPc(fn); };
    const auto in_up = [&net](const std::function<void()>& fn) { return net.RunInUp(fn); };
    switch (a.sender) {
        case From::kNobody:
            break;
        case From::kUplinkHost:
            sender.emplace(in_up, "10.77.0.1",
                           std::vector{platform::MakeAddress(Ip("10.77.0.2"), 5035), everyone},
                           AnswerNaming("10.77.0.1"), 10ms, 3000);
            break;
        case From::kCablePortAddress:
            sender.emplace(in_pc, "192.168.0.99", std::vector{cable_port, everyone},
                           AnswerNaming("192.168.0.99"), 10ms, 3000);
            break;
        case From::kLoopback:
            sender.emplace(in_pc, "127.0.0.1", std::vector{cable_port}, AnswerNaming("127.0.0.1"),
                           10ms, 3000);
            break;
    }

    Scratch dir;
    const Outcome run = RunConsoleInPc(net, dir.path,
                                       {"--control-port", "2121", "--time-scale", kSimScale,
                                        "--debug", "--image-folder", (dir.path / "image").string()},
                                       seconds(90));
    if (sender)
        sender->Stop();

    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Gateway found at 192.168.0.1\n"), std::string::npos) << run.out;
    const std::vector<std::string> real = gateway.ClientLines();
    ASSERT_FALSE(real.empty()) << "the real gateway saw nothing: " << gateway.Output();
    EXPECT_EQ(real.back(), "REBOOT");
    int ports = 0;
    for (const auto& line : real) {
        if (line.rfind("PORT ", 0) != 0)
            continue;
        ++ports;
        // The data listener sits on the cable port's address.
        EXPECT_EQ(line.rfind("PORT 192,168,0,99,", 0), 0u) << line;
    }
    EXPECT_GT(ports, 0);
    EXPECT_EQ(hostile.ClientLines(), std::vector<std::string>{})
        << "the hostile host got commands of the run";
    if (a.why != nullptr) {
        EXPECT_GT(sender->Sent(), 0);
        EXPECT_NE(run.err.find(a.why), std::string::npos) << run.err;
    } else {
        // The request never went out on the uplink, so the hostile host never answered.
        EXPECT_EQ(hostile.FirstAnswer(), SimProcess::Clock::time_point{}) << hostile.Output();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Attacks, DiscoveryTakeover,
    ::testing::Values(
        Attack{"AResponderOnTheUplink", From::kNobody, true, nullptr},
        Attack{"AnUplinkHostAnsweringUnasked", From::kUplinkHost, false,
               "ignored a datagram from 10.77.0.1: it came in on an interface that discovery "
               "does not use"},
        Attack{"ALocalSenderFromTheCablePortsAddress", From::kCablePortAddress, false,
               "ignored a datagram from 192.168.0.99: it names an address of this computer"},
        Attack{"ALocalSenderFromLoopback", From::kLoopback, false,
               "ignored a datagram from 127.0.0.1: it names a loopback address"}),
    [](const auto& info) { return std::string(info.param.name); });

// The default broadcast address given explicitly works as the default does: the check looks
// at the interfaces and discovery finds the gateway.
TEST(DiscoveryExplicitDefaults, TheDefaultBroadcastAddressGivenExplicitlyFindsTheGateway) {
    if (std::string why = NetnsPair::Unavailable(); !why.empty())
        GTEST_SKIP() << "SKIPPED: discovery in network namespaces not run: " << why;
    if (!fs::exists(fs::path(QX_BIN_DIR) / "qx-recovery"))
        GTEST_SKIP() << "SKIPPED: qx-recovery is not built";
    NetnsPair net;
    ASSERT_TRUE(net.Ok()) << net.Error();
    SimProcess gateway;
    std::string why;
    // The login is refused: what discovery found is all this looks at.
    ASSERT_TRUE(gateway.Start(net.GwPrefix(),
                              {"--address", "192.168.0.1", "--control-port", "2121", "--time-scale",
                               kSimScale, "--credential", "another"},
                              &why))
        << why;
    Scratch dir;
    const Outcome run =
        RunConsoleInPc(net, dir.path,
                       {"--control-port", "2121", "--time-scale", kSimScale, "--broadcast-address",
                        "255.255.255.255", "--image-folder", (dir.path / "image").string()},
                       seconds(60));
    EXPECT_EQ(run.status, 6) << run.out << run.err;
    EXPECT_NE(run.out.find("Gateway found at 192.168.0.1\n"), std::string::npos)
        << run.out << run.err;
}

// Hundreds of ignored datagrams a second on the cable port, in step with the real gateway's
// answers: each wake-up reads all that is queued, so the answer is found about when the
// gateway starts to give it. The figure is printed; the bound only ends a run that hangs.
TEST(DiscoveryFlood, TheRealAnswerStillArrivesPromptly) {
    if (std::string why = NetnsPair::Unavailable(); !why.empty())
        GTEST_SKIP() << "SKIPPED: discovery under a flood in network namespaces not run: " << why;
    platform::ClearShutdown();
    ClearDiscoveryState();
    platform::SetTimeScale(1.0);
    NetnsPair net;
    ASSERT_TRUE(net.Ok()) << net.Error();
    constexpr int kAnswerAfterMs = 3000;
    SimProcess gateway;
    std::string why;
    ASSERT_TRUE(gateway.Start(net.GwPrefix(),
                              {"--address", "192.168.0.1", "--control-port", "0", "--answer-after",
                               std::to_string(kAnswerAfterMs)},
                              &why))
        << why;
    // From the gateway's own host, naming nobody: ignored. A datagram every 2 ms, about 500 a
    // second.
    const auto flood_start = steady_clock::now();
    Sender flood([&net](const std::function<void()>& fn) { return net.RunInGw(fn); }, "192.168.0.1",
                 {platform::MakeAddress(Ip("192.168.0.99"), 5035)}, AnswerNaming("0.0.0.0"), 2ms,
                 15000);
    std::optional<ResetReport> report;
    steady_clock::time_point reported{};
    ASSERT_TRUE(net.RunInPc([&] {
        std::promise<ResetReport> promise;
        auto future = promise.get_future();
        std::thread worker([&] {
            DiscoverGateway([&](const ResetReport& r) {
                reported = steady_clock::now();
                promise.set_value(r);
            });
        });
        if (future.wait_for(seconds(20)) != std::future_status::ready)
            StopDiscovery.store(1);
        if (future.wait_for(seconds(12)) == std::future_status::ready) {
            report = future.get();
        } else {
            platform::RequestShutdown();
        }
        worker.join();
    }));
    const long flooded = flood.Sent();
    flood.Stop();
    ClearDiscoveryState();
    platform::ClearShutdown();
    ASSERT_TRUE(report) << "no report at all";
    ASSERT_EQ(Dotted(report->address), "192.168.0.1") << gateway.Output();
    const double since_spawn = duration<double>(reported - gateway.Spawned()).count();
    const double flood_s = std::max(duration<double>(reported - flood_start).count(), 0.001);
    std::printf(
        "[ figure ] flood of %.0f ignored datagrams/s: the gateway answering from %.1f s "
        "after its start was reported %.2f s after its start (%.0f ms after its "
        "answers began)\n",
        flooded / flood_s, kAnswerAfterMs / 1000.0, since_spawn,
        since_spawn * 1000 - kAnswerAfterMs);
}

}  // namespace
