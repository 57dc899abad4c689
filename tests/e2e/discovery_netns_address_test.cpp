// The network before the reset wait, in network namespaces: the computer ("pc") and the
// simulated gateway ("gw", 192.168.0.1) joined by a veth pair. The console ends at once when pc
// has no address in 192.168.0.0/24; --interface limits discovery to one interface; and
// --set-address adds 192.168.0.99/24 to pc's veth end for the run and takes it away again
// however the run ends, a killed run's address at the next start.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/network_interfaces.h"
#include "tests/e2e/discovery_netns_env.h"
#include "tests/e2e/discovery_netns_images.h"
#include "tests/integration/discovery_sim_process.h"

using namespace std::chrono;
using namespace qx;
namespace fs = std::filesystem;

extern char** environ;

namespace {

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A folder of its own for settings, lock, record file, images and output.
struct Scratch {
    Scratch() {
        char tmpl[] = "/tmp/qx-netns-address-XXXXXX";
        if (mkdtemp(tmpl) != nullptr)
            path = tmpl;
        // Where a run finds its images when no --image-folder is given (XDG_DATA_HOME is the
        // scratch folder): the image plan is checked before the network.
        test::WriteSampleImageFolder(path / "qx-recovery" / "image");
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

// qx-recovery inside pc, its output in files; ends it with SIGKILL if a test leaves it running.
class Program {
  public:
    // env: assignments after the defaults (the later one counts).
    Program(const test::NetnsPair& net, const fs::path& dir, std::vector<std::string> args,
            std::vector<std::string> env = {})
        : m_dir(dir) {
        std::vector<std::string> argv = {"ip",
                                         "netns",
                                         "exec",
                                         net.Pc(),
                                         "env",
                                         "QT_QPA_PLATFORM=offscreen",
                                         "XDG_RUNTIME_DIR=" + dir.string(),
                                         "XDG_CONFIG_HOME=" + dir.string(),
                                         "XDG_DATA_HOME=" + dir.string(),
                                         "XDG_STATE_HOME=" + dir.string()};
        argv.insert(argv.end(), env.begin(), env.end());
        argv.push_back((fs::path(QX_BIN_DIR) / "qx-recovery").string());
        argv.insert(argv.end(), args.begin(), args.end());
        m_pid = test::SpawnProgram(argv, (dir / "out.txt").string(), (dir / "err.txt").string());
    }
    ~Program() {
        if (m_pid > 0 && !m_ended) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    bool Started() const { return m_pid > 0; }
    // The exit status (128 + signal for a signal), or -1 when it did not end within the bound.
    int Wait(milliseconds bound) {
        const auto end = steady_clock::now() + bound;
        while (!m_ended && steady_clock::now() < end) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_ended = true;
                m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            } else {
                std::this_thread::sleep_for(10ms);
            }
        }
        return m_ended ? m_status : -1;
    }
    bool Running() { return Wait(0ms) == -1; }
    void Signal(int number) { kill(m_pid, number); }
    std::string Out() const { return ReadFile(m_dir / "out.txt"); }
    std::string Err() const { return ReadFile(m_dir / "err.txt"); }

  private:
    fs::path m_dir;
    pid_t m_pid = -1;
    bool m_ended = false;
    int m_status = -1;
};

// Whether pc's veth end carries 192.168.0.99 now.
bool PcHasComputerAddress(const test::NetnsPair& net) {
    bool has = false;
    net.RunInPc([&] {
        for (const auto& i : platform::ListNetworkInterfaces())
            for (const auto& a : i.ipv4)
                has = has || (i.name == "qxv0" && platform::Dotted(a.address) == "192.168.0.99");
    });
    return has;
}

bool WaitForComputerAddress(const test::NetnsPair& net, Program& program) {
    for (int i = 0; i < 500 && program.Running(); ++i) {
        if (PcHasComputerAddress(net))
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return PcHasComputerAddress(net);
}

class NetworkNetns : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::string why = test::NetnsPair::Unavailable(); !why.empty())
            GTEST_SKIP() << "SKIPPED: the network check in network namespaces not run: " << why;
    }
    // The gateway in gw at 192.168.0.1, its control service on 2121.
    bool StartGateway(test::SimProcess& sim, const test::NetnsPair& net,
                      std::vector<std::string> extra) {
        std::vector<std::string> args = {"--address", "192.168.0.1",  "--control-port",
                                         "2121",      "--time-scale", "0.05"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::string why;
        const bool ok = sim.Start(net.GwPrefix(), args, &why);
        EXPECT_TRUE(ok) << why;
        return ok;
    }
};

TEST_F(NetworkNetns, WithoutAnAddressInTheSubnetTheConsoleEndsAtOnceAndSaysWhatToSet) {
    test::NetnsPair net;
    ASSERT_TRUE(net.Ok()) << net.Error();
    ASSERT_TRUE(net.RemovePcAddresses()) << net.Error();
    Scratch dir;
    Program run(net, dir.path, {"--cli"});
    ASSERT_TRUE(run.Started());
    // The check must not wait for the gateway: a console that went on to the reset wait would
    // sit out its 120 s, far beyond this hang guard.
    EXPECT_EQ(run.Wait(10s), 5) << run.Err();
    const std::string err = run.Err();
    for (const char* fact : {"192.168.0.0/24", "qxv0: up", "192.168.0.99", "--set-address qxv0"})
        EXPECT_NE(err.find(fact), std::string::npos) << fact << " missing in:\n" << err;
    // sudo gives the run root's HOME: the advice carries the image folder this run found, and
    // says where root's run will log.
    const std::string images = (dir.path / "qx-recovery" / "image").string();
    EXPECT_NE(err.find("sudo qx-recovery --cli --set-address qxv0 --image-folder " + images + "\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("(that run's log goes to /root/.local/state/qx-recovery/)"),
              std::string::npos)
        << err;
    EXPECT_EQ(run.Out().find("Waiting for reset event"), std::string::npos);
}

// pc also has 10.77.0.5 on a link of its own (qxd0), listed first; the gateway is on qxv0.
TEST_F(NetworkNetns, InterfaceLimitsTheCheckAndDiscoveryToThatInterface) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        const char* text;  // in stdout or stderr
    } cases[] = {
        {"the gateway's interface", {"--interface", "qxv0"}, 6, "Gateway found at 192.168.0.1"},
        {"the other one fails the check",
         {"--interface", "qxd0"},
         5,
         "The interface qxd0 has no address"},
        {"the other one, check skipped: nothing answers there",
         {"--interface", "qxd0", "--no-network-check"},
         5,
         "Failed to detect reset event"},
        {"no such interface", {"--interface", "qxz9"}, 5, "qxz9: this computer has no interface"},
    };
    test::NetnsPair net(true);
    ASSERT_TRUE(net.Ok()) << net.Error();
    test::SimProcess sim;
    // The control service refuses the login: discovery's result is all these cases look at.
    ASSERT_TRUE(StartGateway(sim, net, {"--credential", "another"}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch dir;
        std::vector<std::string> args = {"--cli", "--control-port", "2121", "--time-scale", "0.05"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Program run(net, dir.path, args);
        ASSERT_TRUE(run.Started());
        EXPECT_EQ(run.Wait(30s), c.status) << run.Out() << run.Err();
        EXPECT_NE((run.Out() + run.Err()).find(c.text), std::string::npos)
            << run.Out() << run.Err();
    }
}

struct Ending {
    const char* name;
    std::vector<std::string> sim_extra;
    int signal;  // 0: the run ends by itself
    int status;
};

std::ostream& operator<<(std::ostream& out, const Ending& e) {
    return out << e.name;
}

class SetAddressNetns : public NetworkNetns, public ::testing::WithParamInterface<Ending> {};

TEST_P(SetAddressNetns, TheAddedAddressIsGoneWhenTheRunEnds) {
    const Ending& e = GetParam();
    test::NetnsPair net;
    ASSERT_TRUE(net.Ok()) << net.Error();
    ASSERT_TRUE(net.RemovePcAddresses()) << net.Error();
    test::SimProcess sim;
    ASSERT_TRUE(StartGateway(sim, net, e.sim_extra));
    Scratch dir;
    test::WriteSampleImageFolder(dir.path / "image");
    Program run(net, dir.path,
                {"--cli", "--set-address", "qxv0", "--control-port", "2121", "--time-scale", "0.05",
                 "--image-folder", (dir.path / "image").string()});
    ASSERT_TRUE(run.Started());
    // A run that ends by itself may be over before the address is seen; that it found the
    // gateway, which pc can reach only through that address, shows it was there.
    const bool seen = WaitForComputerAddress(net, run);
    if (e.signal != 0) {
        ASSERT_TRUE(seen) << run.Out() << run.Err();
        run.Signal(e.signal);
    }
    EXPECT_EQ(run.Wait(60s), e.status) << run.Out() << run.Err() << sim.Output();
    EXPECT_NE(run.Out().find("Added 192.168.0.99/24 to qxv0"), std::string::npos) << run.Out();
    if (e.signal == 0) {
        EXPECT_NE(run.Out().find("Gateway found at 192.168.0.1"), std::string::npos) << run.Out();
    }
    EXPECT_FALSE(PcHasComputerAddress(net)) << "the address stayed after the run";
    EXPECT_FALSE(fs::exists(dir.path / "qx-recovery" / "added-address"));
}

INSTANTIATE_TEST_SUITE_P(Endings, SetAddressNetns,
                         ::testing::Values(Ending{"Recovered", {}, 0, 0},
                                           Ending{
                                               "LoginRefused", {"--credential", "another"}, 0, 6},
                                           Ending{"SIGINT", {"--no-discovery"}, SIGINT, 130},
                                           Ending{"SIGTERM", {"--no-discovery"}, SIGTERM, 130},
                                           Ending{"SIGHUP", {"--no-discovery"}, SIGHUP, 130}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NetworkNetns, AnAddressLeftByAKilledRunIsRemovedAtTheNextStart) {
    test::NetnsPair net;
    ASSERT_TRUE(net.Ok()) << net.Error();
    ASSERT_TRUE(net.RemovePcAddresses()) << net.Error();
    test::SimProcess sim;
    ASSERT_TRUE(StartGateway(sim, net, {"--no-discovery"}));
    Scratch dir;
    {
        Program run(net, dir.path, {"--cli", "--set-address", "qxv0", "--time-scale", "0.05"});
        ASSERT_TRUE(run.Started());
        ASSERT_TRUE(WaitForComputerAddress(net, run)) << run.Out() << run.Err();
        run.Signal(SIGKILL);
        ASSERT_EQ(run.Wait(10s), 128 + SIGKILL);
    }
    ASSERT_TRUE(PcHasComputerAddress(net));
    ASSERT_TRUE(fs::exists(dir.path / "qx-recovery" / "added-address"));
    // Any next start will do; this one ends at once at a closed control port.
    Program next(net, dir.path, {"--cli", "--device", "127.0.0.1", "--control-port", "1"});
    ASSERT_TRUE(next.Started());
    EXPECT_EQ(next.Wait(20s), 6) << next.Err();
    EXPECT_FALSE(PcHasComputerAddress(net)) << next.Err();
    EXPECT_FALSE(fs::exists(dir.path / "qx-recovery" / "added-address"));
}

// The wizard sets the address up itself (as root, without pkexec), finds the gateway over it,
// and takes it away again when it is closed.
TEST_F(NetworkNetns, TheWizardSetsTheAddressUpAndRemovesItWhenClosed) {
    if (!fs::exists(fs::path(QX_BIN_DIR) / "qx-recovery"))
        GTEST_SKIP() << "SKIPPED: qx-recovery is not built";
    test::NetnsPair net;
    ASSERT_TRUE(net.Ok()) << net.Error();
    ASSERT_TRUE(net.RemovePcAddresses()) << net.Error();
    test::SimProcess sim;
    ASSERT_TRUE(StartGateway(sim, net, {}));
    Scratch dir;
    Program run(net, dir.path,
                {"--set-address", "qxv0", "--auto-next", "--control-port", "2121", "--time-scale",
                 "0.05", "--screenshot-dir", (dir.path / "shots").string()});
    ASSERT_TRUE(run.Started());
    bool reached = false;
    for (int i = 0; i < 600 && !reached && run.Running(); ++i) {
        reached = fs::exists(dir.path / "shots" / "page_135.png");
        if (!reached)
            std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(reached) << "the recovery page was not shown: " << run.Err() << sim.Output();
    EXPECT_TRUE(PcHasComputerAddress(net));
    run.Signal(SIGTERM);
    EXPECT_NE(run.Wait(20s), -1) << "the wizard did not end after SIGTERM";
    EXPECT_FALSE(PcHasComputerAddress(net)) << run.Err();
}

// --check only reads: a record of an earlier run stays, and so does its address, for the next
// recovery to remove.
TEST_F(NetworkNetns, CheckChangesNothingOnTheSystem) {
    test::NetnsPair net;  // pc holds 192.168.0.99/24
    ASSERT_TRUE(net.Ok()) << net.Error();
    Scratch dir;
    fs::create_directories(dir.path / "qx-recovery");
    std::ofstream(dir.path / "qx-recovery" / "added-address") << "qxv0\n";
    Program check(net, dir.path, {"--check"});
    ASSERT_TRUE(check.Started());
    EXPECT_EQ(check.Wait(20s), 0) << check.Out() << check.Err();
    EXPECT_TRUE(PcHasComputerAddress(net)) << check.Err();
    EXPECT_TRUE(fs::exists(dir.path / "qx-recovery" / "added-address"));
    // A recovery does remove it (a closed control port ends it at once).
    Program next(net, dir.path, {"--cli", "--device", "127.0.0.1", "--control-port", "1"});
    ASSERT_TRUE(next.Started());
    EXPECT_EQ(next.Wait(20s), 6) << next.Err();
    EXPECT_FALSE(PcHasComputerAddress(net)) << next.Err();
}

// The address is there already: nothing is added, nothing recorded, and a start after a killed
// run keeps the address the user set.
TEST_F(NetworkNetns, SetAddressOverTheAddressAlreadyThereLeavesItAndNoRecord) {
    test::NetnsPair net;  // pc holds 192.168.0.99/24
    ASSERT_TRUE(net.Ok()) << net.Error();
    test::SimProcess sim;
    ASSERT_TRUE(StartGateway(sim, net, {"--no-discovery"}));
    Scratch dir;
    {
        Program run(net, dir.path, {"--cli", "--set-address", "qxv0", "--time-scale", "0.05"});
        ASSERT_TRUE(run.Started());
        bool said = false;
        for (int i = 0; i < 500 && !said && run.Running(); ++i) {
            said = run.Out().find("Waiting for reset event") != std::string::npos;
            if (!said)
                std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(said) << run.Out() << run.Err();
        EXPECT_NE(run.Out().find("qxv0 has 192.168.0.99/24 already; it is left as it is"),
                  std::string::npos)
            << run.Out();
        EXPECT_EQ(run.Err().find("added beside it"), std::string::npos) << run.Err();
        EXPECT_FALSE(fs::exists(dir.path / "qx-recovery" / "added-address"));
        run.Signal(SIGKILL);
        ASSERT_EQ(run.Wait(10s), 128 + SIGKILL);
    }
    Program next(net, dir.path, {"--cli", "--device", "127.0.0.1", "--control-port", "1"});
    ASSERT_TRUE(next.Started());
    EXPECT_EQ(next.Wait(20s), 6) << next.Err();
    EXPECT_TRUE(PcHasComputerAddress(net)) << "the user's own address was removed";
}

// The record lives in the runtime folder (gone at a reboot), not in the state folder, where a
// record outliving the boot would remove an address the user set later.
TEST_F(NetworkNetns, TheRecordLivesInTheRuntimeFolder) {
    test::NetnsPair net;
    ASSERT_TRUE(net.Ok()) << net.Error();
    ASSERT_TRUE(net.RemovePcAddresses()) << net.Error();
    test::SimProcess sim;
    ASSERT_TRUE(StartGateway(sim, net, {"--no-discovery"}));
    Scratch dir;
    fs::create_directories(dir.path / "runtime");
    fs::permissions(dir.path / "runtime", fs::perms::owner_all);
    fs::create_directories(dir.path / "state");
    Program run(net, dir.path, {"--cli", "--set-address", "qxv0", "--time-scale", "0.05"},
                {"XDG_RUNTIME_DIR=" + (dir.path / "runtime").string(),
                 "XDG_STATE_HOME=" + (dir.path / "state").string()});
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(WaitForComputerAddress(net, run)) << run.Out() << run.Err();
    EXPECT_TRUE(fs::exists(dir.path / "runtime" / "qx-recovery" / "added-address"));
    EXPECT_FALSE(fs::exists(dir.path / "state" / "qx-recovery" / "added-address"));
    run.Signal(SIGTERM);
    EXPECT_EQ(run.Wait(20s), 130) << run.Err();
    EXPECT_FALSE(PcHasComputerAddress(net));
}

bool WaitForText(Program& run, const char* text, bool in_err) {
    for (int i = 0; i < 1000 && run.Running(); ++i) {
        if ((in_err ? run.Err() : run.Out()).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return (in_err ? run.Err() : run.Out()).find(text) != std::string::npos;
}

size_t Occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

std::string RunLogOf(const Program& run) {
    const std::string out = run.Out();
    const size_t at = out.rfind("Run log: ");
    if (at == std::string::npos)
        return {};
    return ReadFile(out.substr(at + 9, out.find('\n', at) - at - 9));
}

// The user's address goes during the reset wait: the console says so at once, waits for it
// (instead of starting discovery again and again) and finds the gateway once it is back.
TEST_F(NetworkNetns, TheConsoleWaitsForALostAddressAndGoesOnWhenItIsBack) {
    test::NetnsPair net;  // pc holds 192.168.0.99/24, set "by the user"
    ASSERT_TRUE(net.Ok()) << net.Error();
    Scratch dir;
    test::WriteSampleImageFolder(dir.path / "image");
    Program run(net, dir.path,
                {"--cli", "--control-port", "2121", "--time-scale", "0.1", "--image-folder",
                 (dir.path / "image").string()});
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(WaitForText(run, "Waiting for reset event", false)) << run.Out() << run.Err();
    ASSERT_EQ(test::RunCommand(
                  {"ip", "-n", net.Pc(), "address", "del", "192.168.0.99/24", "dev", "qxv0"}),
              0);
    ASSERT_TRUE(WaitForText(run, "192.168.0.99/24 on qxv0 is gone", true)) << run.Err();
    // A while without it: long enough for hundreds of restarts at the old pace.
    std::this_thread::sleep_for(1s);
    ASSERT_EQ(test::RunCommand(
                  {"ip", "-n", net.Pc(), "address", "add", "192.168.0.99/24", "dev", "qxv0"}),
              0);
    test::SimProcess sim;
    std::string why;
    ASSERT_TRUE(sim.Start(
        net.GwPrefix(),
        {"--address", "192.168.0.1", "--control-port", "2121", "--time-scale", "0.05"}, &why))
        << why;
    EXPECT_EQ(run.Wait(60s), 0) << run.Out() << run.Err() << sim.Output();
    EXPECT_NE(run.Err().find("is back on qxv0"), std::string::npos) << run.Err();
    const std::string log = RunLogOf(run);
    EXPECT_NE(log.find("interface qxv0: address removed 192.168.0.99/24"), std::string::npos)
        << log;
    EXPECT_NE(log.find("interface qxv0: address added 192.168.0.99/24"), std::string::npos) << log;
    EXPECT_LE(Occurrences(log, "started again"), 3u) << log;
    // The interfaces of every run, one line each.
    EXPECT_NE(log.find("interface qxv0: up, cable in, 192.168.0.99/24\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("interface lo: up, loopback"), std::string::npos) << log;
    // Nothing of the user's was taken: the address stays after the run.
    EXPECT_TRUE(PcHasComputerAddress(net));
}

// Gone for the whole rest of the wait: no firewall advice, the loss instead.
TEST_F(NetworkNetns, AWaitWithoutTheAddressBlamesTheAddressNotAFirewall) {
    test::NetnsPair net;
    ASSERT_TRUE(net.Ok()) << net.Error();
    Scratch dir;
    Program run(net, dir.path, {"--cli", "--control-port", "2121", "--time-scale", "0.02"});
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(WaitForText(run, "Waiting for reset event", false)) << run.Out() << run.Err();
    ASSERT_EQ(test::RunCommand(
                  {"ip", "-n", net.Pc(), "address", "del", "192.168.0.99/24", "dev", "qxv0"}),
              0);
    EXPECT_EQ(run.Wait(60s), 5) << run.Out() << run.Err();
    const std::string err = run.Err();
    EXPECT_NE(err.find("Failed to detect reset event"), std::string::npos) << err;
    EXPECT_NE(err.find("was gone during the wait"), std::string::npos) << err;
    EXPECT_EQ(err.find("firewall"), std::string::npos) << err;
}

// Present all the time: the firewall is the likely cause and is named.
TEST_F(NetworkNetns, AWaitWithTheAddressThroughoutGivesTheFirewallAdvice) {
    test::NetnsPair net;
    ASSERT_TRUE(net.Ok()) << net.Error();
    Scratch dir;
    Program run(net, dir.path, {"--cli", "--control-port", "2121", "--time-scale", "0.02"});
    ASSERT_TRUE(run.Started());
    EXPECT_EQ(run.Wait(60s), 5) << run.Out() << run.Err();
    EXPECT_NE(run.Err().find("firewall"), std::string::npos) << run.Err();
    EXPECT_EQ(run.Err().find("gone"), std::string::npos) << run.Err();
}

// The newest run log in a scratch folder's state folder.
std::string NewestRunLog(const fs::path& dir) {
    std::string newest;
    fs::file_time_type at{};
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir / "qx-recovery", ec)) {
        if (entry.path().extension() == ".log" &&
            (newest.empty() || entry.last_write_time() > at)) {
            newest = entry.path().string();
            at = entry.last_write_time();
        }
    }
    return newest.empty() ? std::string() : ReadFile(newest);
}

bool WaitForLog(const fs::path& dir, Program& run, const char* text) {
    for (int i = 0; i < 1000 && run.Running(); ++i) {
        if (NewestRunLog(dir).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return NewestRunLog(dir).find(text) != std::string::npos;
}

// The same in the wizard: the reset-wait page shows the loss, waits for the address without
// starting discovery again meanwhile, and finds the gateway once it is back.
TEST_F(NetworkNetns, TheWizardWaitsForALostAddressAndGoesOnWhenItIsBack) {
    if (!fs::exists(fs::path(QX_BIN_DIR) / "qx-recovery"))
        GTEST_SKIP() << "SKIPPED: qx-recovery is not built";
    test::NetnsPair net;  // pc holds 192.168.0.99/24, set "by the user"
    ASSERT_TRUE(net.Ok()) << net.Error();
    Scratch dir;
    Program run(net, dir.path,
                {"--auto-next", "--control-port", "2121", "--time-scale", "0.1", "--screenshot-dir",
                 (dir.path / "shots").string()},
                {"QX_TEST_MESSAGE_LOG=" + (dir.path / "boxes.txt").string()});
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(WaitForLog(dir.path, run, "watching interface qxv0")) << run.Err();
    ASSERT_EQ(test::RunCommand(
                  {"ip", "-n", net.Pc(), "address", "del", "192.168.0.99/24", "dev", "qxv0"}),
              0);
    ASSERT_TRUE(WaitForLog(dir.path, run, "192.168.0.99/24 on qxv0 is gone")) << run.Err();
    std::this_thread::sleep_for(1s);
    ASSERT_EQ(test::RunCommand(
                  {"ip", "-n", net.Pc(), "address", "add", "192.168.0.99/24", "dev", "qxv0"}),
              0);
    test::SimProcess sim;
    std::string why;
    ASSERT_TRUE(sim.Start(
        net.GwPrefix(),
        {"--address", "192.168.0.1", "--control-port", "2121", "--time-scale", "0.05"}, &why))
        << why;
    bool reached = false;
    for (int i = 0; i < 1000 && !reached && run.Running(); ++i) {
        reached = fs::exists(dir.path / "shots" / "page_135.png");
        if (!reached)
            std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(reached) << "the recovery page was not shown: " << run.Err() << sim.Output();
    run.Signal(SIGTERM);
    EXPECT_NE(run.Wait(20s), -1);
    const std::string log = NewestRunLog(dir.path);
    EXPECT_NE(log.find("is back on qxv0"), std::string::npos) << log;
    EXPECT_LE(Occurrences(log, "started again"), 3u) << log;
    // The page told it; no box was needed for it.
    EXPECT_EQ(ReadFile(dir.path / "boxes.txt").find("is gone"), std::string::npos);
}

struct LossDuringUpload {
    const char* name;
    bool set_by_program;
};

std::ostream& operator<<(std::ostream& out, const LossDuringUpload& l) {
    return out << l.name;
}

class UploadLossNetns : public NetworkNetns,
                        public ::testing::WithParamInterface<LossDuringUpload> {};

// The address is deleted while the gateway erases its first partition: the program's own is put
// back and the run recovers; the user's is not, and the failed stage says why and what it means.
TEST_P(UploadLossNetns, TheAddressDeletedDuringTheUpload) {
    const LossDuringUpload& c = GetParam();
    test::NetnsPair net;
    ASSERT_TRUE(net.Ok()) << net.Error();
    if (c.set_by_program) {
        ASSERT_TRUE(net.RemovePcAddresses()) << net.Error();
    }
    test::SimProcess sim;
    // Erasing takes long enough (real time) to delete the address meanwhile.
    std::string why;
    ASSERT_TRUE(sim.Start(
        net.GwPrefix(),
        {"--address", "192.168.0.1", "--control-port", "2121", "--erase-ms", "1500"}, &why))
        << why;
    Scratch dir;
    test::WriteSampleImageFolder(dir.path / "image");
    std::vector<std::string> args = {"--cli",
                                     "--control-port",
                                     "2121",
                                     "--time-scale",
                                     "0.05",
                                     "--image-folder",
                                     (dir.path / "image").string()};
    if (c.set_by_program) {
        args.push_back("--set-address");
        args.push_back("qxv0");
    }
    Program run(net, dir.path, args);
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(WaitForText(run, "Erasing", false)) << run.Out() << run.Err();
    ASSERT_EQ(test::RunCommand(
                  {"ip", "-n", net.Pc(), "address", "del", "192.168.0.99/24", "dev", "qxv0"}),
              0);
    const int status = run.Wait(90s);
    const std::string err = run.Err();
    const std::string log = RunLogOf(run);
    if (c.set_by_program) {
        EXPECT_EQ(status, 0) << run.Out() << err << sim.Output();
        EXPECT_NE(log.find("added 192.168.0.99/24 to qxv0 again"), std::string::npos) << log;
        EXPECT_EQ(err.find("is gone"), std::string::npos) << err;
        EXPECT_FALSE(PcHasComputerAddress(net)) << "removed at the end";
    } else {
        EXPECT_NE(status, 0) << run.Out() << err;
        EXPECT_NE(status, -1) << "the run did not end";
        for (const char* fact :
             {"192.168.0.99/24 on qxv0 is gone", "cannot be reached", "went away during the run",
              "may be partly written", "repeat the run"})
            EXPECT_NE(err.find(fact), std::string::npos) << fact << " in:\n" << err;
        EXPECT_EQ(err.find("search for the gateway waits"), std::string::npos) << err;
        // The stage's cause line is in the run log too, not only on the terminal.
        EXPECT_NE(log.find("cause: "), std::string::npos) << log;
    }
}

INSTANTIATE_TEST_SUITE_P(Owners, UploadLossNetns,
                         ::testing::Values(LossDuringUpload{"TheProgramsOwn", true},
                                           LossDuringUpload{"TheUsers", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// An X server of the test's own inside pc, ended with SIGTERM.
class XServer {
  public:
    explicit XServer(const test::NetnsPair& net) {
        for (int n = 200 + getpid() % 400, tries = 0; tries < 50; ++n, ++tries) {
            if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) &&
                !fs::exists("/tmp/.X" + std::to_string(n) + "-lock")) {
                m_display = ":" + std::to_string(n);
                break;
            }
        }
        std::vector<std::string> argv = {"ip",   "netns",   "exec",      net.Pc(),
                                         "Xvfb", m_display, "-nolisten", "tcp"};
        m_pid = m_display.empty() ? -1 : test::SpawnProgram(argv, "", "");
        const std::string socket = "/tmp/.X11-unix/X" + m_display.substr(1);
        for (int i = 0; i < 500 && m_pid > 0 && !fs::exists(socket); ++i)
            std::this_thread::sleep_for(10ms);
        m_ready = m_pid > 0 && fs::exists(socket);
    }
    ~XServer() { Stop(); }
    void Stop() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }
    bool Ready() const { return m_ready; }
    const std::string& Display() const { return m_display; }

  private:
    pid_t m_pid = -1;
    bool m_ready = false;
    std::string m_display;
};

// The display goes away mid-run: for the run that is a stop, and the address goes with it.
TEST_F(NetworkNetns, TheWizardsAddressGoesWhenItsDisplayGoesAway) {
    if (!fs::exists(fs::path(QX_BIN_DIR) / "qx-recovery"))
        GTEST_SKIP() << "SKIPPED: qx-recovery is not built";
    if (test::RunCommand({"Xvfb", "-help"}, true) < 0)
        GTEST_SKIP() << "SKIPPED: Xvfb is not installed";
    test::NetnsPair net;
    ASSERT_TRUE(net.Ok()) << net.Error();
    ASSERT_TRUE(net.RemovePcAddresses()) << net.Error();
    XServer x(net);
    ASSERT_TRUE(x.Ready()) << "Xvfb did not start on " << x.Display();
    Scratch dir;
    Program run(
        net, dir.path,
        {"--set-address", "qxv0", "--auto-next", "--control-port", "2121", "--time-scale", "0.05"},
        {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + x.Display()});
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(WaitForComputerAddress(net, run)) << run.Err();
    x.Stop();
    const int status = run.Wait(20s);
    EXPECT_NE(status, -1) << "the wizard did not end without its display";
    EXPECT_FALSE(PcHasComputerAddress(net)) << run.Err();
    EXPECT_FALSE(fs::exists(dir.path / "qx-recovery" / "added-address"));
}

// In the wizard: the user's address deleted during the upload is told in a box at once, and the
// failed stage's box says what the loss means.
TEST_F(NetworkNetns, TheWizardTellsAnAddressLostDuringTheUpload) {
    if (!fs::exists(fs::path(QX_BIN_DIR) / "qx-recovery"))
        GTEST_SKIP() << "SKIPPED: qx-recovery is not built";
    test::NetnsPair net;  // pc holds 192.168.0.99/24, set "by the user"
    ASSERT_TRUE(net.Ok()) << net.Error();
    test::SimProcess sim;
    std::string why;
    ASSERT_TRUE(sim.Start(
        net.GwPrefix(),
        {"--address", "192.168.0.1", "--control-port", "2121", "--erase-ms", "1500"}, &why))
        << why;
    Scratch dir;
    const fs::path boxes = dir.path / "boxes.txt";
    Program run(net, dir.path, {"--auto-next", "--control-port", "2121", "--time-scale", "0.05"},
                {"QX_TEST_MESSAGE_LOG=" + boxes.string()});
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(WaitForLog(dir.path, run, "Erasing")) << run.Err() << sim.Output();
    ASSERT_EQ(test::RunCommand(
                  {"ip", "-n", net.Pc(), "address", "del", "192.168.0.99/24", "dev", "qxv0"}),
              0);
    bool told = false;
    for (int i = 0; i < 3000 && !told && run.Running(); ++i) {
        told = ReadFile(boxes).find("went away during the run") != std::string::npos;
        if (!told)
            std::this_thread::sleep_for(20ms);
    }
    const std::string text = ReadFile(boxes);
    EXPECT_TRUE(told) << text << run.Err();
    for (const char* fact : {"192.168.0.99/24 on qxv0 is gone", "cannot be reached",
                             "may be partly written", "repeat the run"})
        EXPECT_NE(text.find(fact), std::string::npos) << fact << " in:\n" << text;
    run.Signal(SIGTERM);
    EXPECT_NE(run.Wait(20s), -1);
    EXPECT_NE(NewestRunLog(dir.path).find("went away during the run"), std::string::npos);
}

// A run as root with a user's environment (sudo -E): the user's runtime and state folders hold
// links to a folder of root's. The run keeps its record, lock and log in root's own folders
// (a /root of its own here, in a mount namespace of the run's), changes nothing behind the
// links, and leaves nothing of root's in the user's folders.
TEST_F(NetworkNetns, ARootRunWithAUsersEnvironmentTouchesNothingBehindTheUsersLinks) {
    test::NetnsPair net;
    ASSERT_TRUE(net.Ok()) << net.Error();
    ASSERT_TRUE(net.RemovePcAddresses()) << net.Error();
    test::SimProcess sim;
    ASSERT_TRUE(StartGateway(sim, net, {"--credential", "another"}));
    Scratch dir;
    test::WriteSampleImageFolder(dir.path / "image");
    const uid_t user = 65534;
    const fs::path home = dir.path / "user-home";
    const fs::path runtime = dir.path / "user-runtime";
    const fs::path target = dir.path / "root-owned";
    fs::create_directories(home / ".local" / "state");
    fs::create_directories(home / ".config");
    fs::create_directories(runtime);
    fs::create_directories(target);
    ASSERT_EQ(chmod(target.c_str(), 0755), 0);
    { std::ofstream(target / "keep") << "root's own\n"; }
    ASSERT_EQ(chmod((target / "keep").c_str(), 0644), 0);
    ASSERT_EQ(chmod(runtime.c_str(), 0700), 0);
    for (const fs::path& link : {runtime / "qx-recovery", home / ".local/state/qx-recovery"}) {
        fs::create_directory_symlink(target, link);
        ASSERT_EQ(lchown(link.c_str(), user, user), 0);
    }
    for (const fs::path& folder :
         {home, home / ".local", home / ".local/state", home / ".config", runtime}) {
        ASSERT_EQ(chown(folder.c_str(), user, user), 0);
    }

    const std::string program = (fs::path(QX_BIN_DIR) / "qx-recovery").string();
    const std::string script =
        "mount -t tmpfs -o mode=0700 tmpfs /root || exit 90\n"
        "ip netns exec \"$1\" env HOME=\"$2\" XDG_RUNTIME_DIR=\"$3\" "
        "XDG_STATE_HOME=\"$2/.local/state\" XDG_CONFIG_HOME=\"$2/.config\" "
        "XDG_CACHE_HOME=\"$2/.cache\" XDG_DATA_HOME=\"$2/.local/share\" \"$4\" --cli "
        "--set-address qxv0 --control-port 2121 --time-scale 0.05 --image-folder \"$5\" "
        ">\"$6/out.txt\" 2>\"$6/err.txt\"\n"
        "status=$?\n"
        "find /root -printf '%u %m %y %p\\n' >\"$6/root.txt\"\n"
        "exit $status\n";
    const int status =
        test::RunCommand({"unshare", "--mount", "--propagation", "private", "sh", "-c", script,
                          "sh", net.Pc(), home.string(), runtime.string(), program,
                          (dir.path / "image").string(), dir.path.string()});
    const std::string out = ReadFile(dir.path / "out.txt");
    const std::string err = ReadFile(dir.path / "err.txt");
    const std::string in_root = ReadFile(dir.path / "root.txt");
    EXPECT_EQ(status, 6) << out << err;
    EXPECT_NE(out.find("Added 192.168.0.99/24 to qxv0"), std::string::npos) << out << err;
    EXPECT_FALSE(PcHasComputerAddress(net));

    // Behind the links: the same mode, the same one file, untouched.
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u) << "the mode was changed through a link";
    std::vector<std::string> behind;
    for (const auto& entry : fs::directory_iterator(target))
        behind.push_back(entry.path().filename().string());
    EXPECT_EQ(behind, std::vector<std::string>{"keep"});
    EXPECT_EQ(ReadFile(target / "keep"), "root's own\n");
    ASSERT_EQ(stat((target / "keep").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    // Nothing of root's in the user's folders, the links as they were.
    for (const fs::path& top : {home, runtime}) {
        for (const auto& entry : fs::recursive_directory_iterator(top)) {
            ASSERT_EQ(lstat(entry.path().c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, user) << entry.path() << " was made by the root run";
        }
    }
    EXPECT_TRUE(fs::is_symlink(runtime / "qx-recovery"));
    EXPECT_TRUE(fs::is_symlink(home / ".local/state/qx-recovery"));
    // The run's own folders are root's: its log, and the record's folder, left without a record.
    EXPECT_NE(out.find("Run log: /root/.local/state/qx-recovery/"), std::string::npos) << out;
    EXPECT_NE(in_root.find("root 700 d /root/.local/state/qx-recovery\n"), std::string::npos)
        << in_root;
    EXPECT_NE(in_root.find("root 600 f /root/.local/state/qx-recovery/"), std::string::npos)
        << in_root;
    EXPECT_EQ(in_root.find("added-address"), std::string::npos) << in_root;
    EXPECT_NE(in_root.find("root 700 d /root/.cache/qx-recovery\n"), std::string::npos)
        << "the lock's folder\n"
        << in_root;
}

// A user without administrator rights asks for --set-address in the console: the run ends
// without touching the interface, and the advice is a command that works under sudo, which
// gives the run root's HOME: it names the image folder this run found and where root's run
// will log.
TEST_F(NetworkNetns, WithoutRightsSetAddressAdvisesASudoRunWithTheImageFolder) {
    test::NetnsPair net;
    ASSERT_TRUE(net.Ok()) << net.Error();
    ASSERT_TRUE(net.RemovePcAddresses()) << net.Error();
    Scratch dir;
    const uid_t user = 65534;
    const fs::path home = dir.path / "home";
    const fs::path images = home / "my images";
    test::WriteSampleImageFolder(images);
    fs::create_directories(home / "runtime");
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    ASSERT_EQ(chmod((home / "runtime").c_str(), 0700), 0);
    for (const auto& entry : fs::recursive_directory_iterator(home))
        ASSERT_EQ(lchown(entry.path().c_str(), user, user), 0);
    ASSERT_EQ(chown(home.c_str(), user, user), 0);
    const std::string program = (fs::path(QX_BIN_DIR) / "qx-recovery").string();
    const std::string out_file = (home / "out.txt").string();
    const std::string err_file = (home / "err.txt").string();
    const std::string script =
        "exec ip netns exec \"$1\" setpriv --reuid=65534 --regid=65534 --clear-groups env "
        "HOME=\"$2\" XDG_RUNTIME_DIR=\"$2/runtime\" XDG_CONFIG_HOME=\"$2/.config\" "
        "XDG_STATE_HOME=\"$2/.local/state\" \"$3\" --cli --set-address qxv0 --image-folder \"$4\" "
        ">\"$5\" 2>\"$6\"\n";
    const int status = test::RunCommand({"sh", "-c", script, "sh", net.Pc(), home.string(), program,
                                         images.string(), out_file, err_file});
    const std::string err = ReadFile(err_file);
    EXPECT_EQ(status, 5) << ReadFile(out_file) << err;
    EXPECT_NE(err.find("sudo qx-recovery --cli --set-address qxv0 --image-folder '" +
                       images.string() + "'\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("(that run's log goes to /root/.local/state/qx-recovery/)"),
              std::string::npos)
        << err;
    EXPECT_FALSE(PcHasComputerAddress(net));
}

}  // namespace
