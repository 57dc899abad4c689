// The cable port under a real NetworkManager, in network namespaces: the computer ("pc", where
// NetworkManager runs on a bus of its own and manages qxv0) and the simulated gateway ("gw",
// 192.168.0.1) joined by a veth pair. The gateway's reset is a carrier loss on pc's port: gw's
// end goes down for 8 s, longer than NetworkManager keeps a profile up without carrier, and the
// gateway answers only after it. Each case leaves no profile of ours and no address of ours.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "netsetup/nm_client.h"
#include "platform/network_interfaces.h"
#include "tests/e2e/discovery_netns_env.h"
#include "tests/e2e/discovery_netns_images.h"
#include "tests/e2e/nm_env.h"
#include "tests/integration/discovery_sim_process.h"

using namespace std::chrono;
using namespace qx;
namespace fs = std::filesystem;

extern char** environ;

namespace {

constexpr const char* kPort = "qxv0";
constexpr const char* kWaiting = "Waiting for reset event";

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool Contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// Polls pred every 50 ms until it holds or the bound passes; whether it held.
template <typename Pred>
bool WaitUntil(Pred pred, milliseconds bound) {
    const auto end = steady_clock::now() + bound;
    while (!pred()) {
        if (steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// A folder of its own for settings, lock, record file, images and output.
struct Scratch {
    Scratch() {
        char tmpl[] = "/tmp/qx-nm-run-XXXXXX";
        if (mkdtemp(tmpl) != nullptr)
            path = tmpl;
        test::WriteSampleImageFolder(path / "image");
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path Record() const { return path / "qx-recovery" / "added-address"; }
    fs::path path;
};

// qx-recovery inside pc (on the console unless wizard), on NetworkManager's bus; ended with
// SIGKILL if a test leaves it running.
class Program {
  public:
    Program(const test::NetnsPair& net, const test::NetworkManagerNetns& nm, const Scratch& dir,
            std::vector<std::string> args, bool wizard = false)
        : m_dir(dir.path) {
        std::vector<std::string> argv = {"ip",
                                         "netns",
                                         "exec",
                                         net.Pc(),
                                         "env",
                                         "QX_DEBUG=1",
                                         "QT_QPA_PLATFORM=offscreen",
                                         "DBUS_SYSTEM_BUS_ADDRESS=" + nm.BusAddress(),
                                         "XDG_RUNTIME_DIR=" + m_dir.string(),
                                         "XDG_CONFIG_HOME=" + m_dir.string(),
                                         "XDG_DATA_HOME=" + m_dir.string(),
                                         "XDG_STATE_HOME=" + m_dir.string(),
                                         (fs::path(QX_BIN_DIR) / "qx-recovery").string(),
                                         "--cli",
                                         "--image-folder",
                                         (m_dir / "image").string()};
        if (wizard)
            argv.erase(std::find(argv.begin(), argv.end(), "--cli"));
        argv.insert(argv.end(), args.begin(), args.end());
        m_pid =
            test::SpawnProgram(argv, (m_dir / "out.txt").string(), (m_dir / "err.txt").string());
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
        while (!m_ended) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_ended = true;
                m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            } else if (steady_clock::now() >= end) {
                break;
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
    std::string Both() const { return Out() + Err(); }
    // Until the console says it waits for the gateway's reset.
    bool WaitForResetWait() {
        return WaitUntil([&] { return Out().find(kWaiting) != std::string::npos || !Running(); },
                         20s) &&
               Running();
    }

  private:
    fs::path m_dir;
    pid_t m_pid = -1;
    bool m_ended = false;
    int m_status = -1;
};

std::vector<std::string> Addresses(const test::NetnsPair& net, const std::string& name) {
    std::vector<std::string> out;
    net.RunInPc([&] {
        for (const auto& i : platform::ListNetworkInterfaces())
            if (i.name == name)
                for (const auto& a : i.ipv4)
                    out.push_back(platform::FormatNet(a));
    });
    return out;
}

bool HasComputerAddress(const test::NetnsPair& net, const std::string& name) {
    return Contains(Addresses(net, name), "192.168.0.99/24");
}

// The profile's line of the record, or empty.
std::string RecordedProfile(const Scratch& dir) {
    const std::string record = ReadFile(dir.Record());
    const size_t at = record.find("nm-profile ");
    return at == std::string::npos ? std::string() : record.substr(at, record.find('\n', at) - at);
}

class NmNetns : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::string why = test::NetworkManagerNetns::Unavailable(); !why.empty())
            GTEST_SKIP() << "SKIPPED: NetworkManager in network namespaces not run: " << why;
        m_net = std::make_unique<test::NetnsPair>(m_second_link);
        ASSERT_TRUE(m_net->Ok()) << m_net->Error();
        ASSERT_TRUE(m_net->RemovePcAddresses()) << m_net->Error();
        m_nm = std::make_unique<test::NetworkManagerNetns>(
            *m_net, m_without_nm ? std::vector<std::string>{} : std::vector<std::string>{kPort});
        ASSERT_TRUE(m_nm->Ok()) << m_nm->Error();
    }
    void TearDown() override {
        if (m_nm != nullptr && HasFailure())
            std::cerr << "NetworkManager's log:\n" << m_nm->Log() << "\n";
        m_nm.reset();
        m_net.reset();
    }

    // A profile of the user's own on the port, activated (or only started, for DHCP).
    void AddProfile(const std::string& name, std::vector<std::string> settings, bool wait = true) {
        std::vector<std::string> args = {"connection", "add", "type",   "ethernet",
                                         "con-name",   name,  "ifname", kPort};
        args.insert(args.end(), settings.begin(), settings.end());
        ASSERT_EQ(m_nm->Nmcli(args), 0) << name;
        std::vector<std::string> up = {"connection", "up", name};
        if (!wait)
            up.insert(up.begin(), {"--wait", "0"});
        ASSERT_EQ(m_nm->Nmcli(up), 0) << name;
    }

    // A column of nmcli's profile list ("FILENAME", "VOLATILE") for one profile.
    std::string ListField(const std::string& profile, const std::string& field) {
        std::string out;
        m_nm->Nmcli({"-g", "NAME," + field, "connection", "show"}, &out);
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind(profile + ":", 0) == 0)
                return line.substr(profile.size() + 1);
        return {};
    }

    bool StartGateway(test::SimProcess& sim) {
        std::string why;
        const bool ok = sim.Start(
            m_net->GwPrefix(),
            {"--address", "192.168.0.1", "--control-port", "2121", "--time-scale", "0.05"}, &why);
        EXPECT_TRUE(ok) << why;
        return ok;
    }

    // The gateway's power cycle as the port sees it: no carrier for 8 s. Checks on the way that
    // NetworkManager took the device down for it and names the carrier as the reason.
    void CarrierLoss() {
        NmDeviceWatch watch(kPort);
        const auto down = steady_clock::now();
        ASSERT_EQ(test::RunCommand({"ip", "-n", m_net->Gw(), "link", "set", "qxv1", "down"}), 0);
        EXPECT_TRUE(WaitUntil([&] { return m_nm->DeviceState(kPort) == "unavailable"; }, 15s))
            << "NetworkManager kept " << kPort
            << " up without carrier: " << m_nm->DeviceState(kPort);
        EXPECT_EQ(NmDeviceStateReason(kPort), "carrier lost");
        EXPECT_TRUE(WaitUntil([&] { return watch.LastReason() == "carrier lost"; }, 5s))
            << watch.LastReason();
        std::this_thread::sleep_until(down + 8s);
        ASSERT_EQ(test::RunCommand({"ip", "-n", m_net->Gw(), "link", "set", "qxv1", "up"}), 0);
    }

    // Runs until the end of a run that found the gateway after the carrier loss.
    void ResetAndRecover(Program& run, test::SimProcess& sim, const std::string& profile_back) {
        ASSERT_TRUE(run.WaitForResetWait()) << run.Both();
        CarrierLoss();
        EXPECT_TRUE(WaitUntil([&] { return HasComputerAddress(*m_net, kPort); }, 15s))
            << "192.168.0.99 did not come back after the carrier: " << m_nm->DeviceState(kPort);
        EXPECT_EQ(m_nm->ActiveProfile(kPort), profile_back);
        ASSERT_TRUE(StartGateway(sim));
        EXPECT_EQ(run.Wait(90s), 0) << run.Both() << sim.Output();
        EXPECT_NE(run.Out().find("Gateway found at 192.168.0.1"), std::string::npos) << run.Out();
    }

    bool m_second_link = false;
    bool m_without_nm = false;
    std::unique_ptr<test::NetnsPair> m_net;
    std::unique_ptr<test::NetworkManagerNetns> m_nm;
};

// pc has a second link (qxd0, 10.77.0.5/24, up with carrier) that NetworkManager leaves alone,
// as a laptop's Wi-Fi would be.
// Its runs name the cable port with --interface: discovery over every interface would keep
// broadcasting on the uplink alone once the carrier loss has taken the port's address away.
class NmNetnsWithUplink : public NmNetns {
  protected:
    NmNetnsWithUplink() { m_second_link = true; }
};

constexpr const char* kDefaultRouteNote =
    "qxv0, the interface the gateway is plugged into, carries this computer's default route";

// Step 1 of the instructions done through NetworkManager, gateway 192.168.0.1 and all: the
// user's static profile comes back by itself after the carrier loss, the program never makes a
// profile of its own, and it notes that the cable port took the default route from the uplink.
TEST_F(NmNetnsWithUplink, TheUsersStaticProfileSurvivesTheResetsCarrierLoss) {
    AddProfile("qx-static", {"ipv4.method", "manual", "ipv4.addresses", "192.168.0.99/24",
                             "ipv4.gateway", "192.168.0.1", "ipv6.method", "disabled"});
    ASSERT_TRUE(WaitUntil([&] { return HasComputerAddress(*m_net, kPort); }, 10s));
    Scratch dir;
    test::SimProcess sim;
    Program run(*m_net, *m_nm, dir,
                {"--interface", kPort, "--control-port", "2121", "--time-scale", "0.25"});
    ASSERT_TRUE(run.Started());
    ResetAndRecover(run, sim, "qx-static");
    EXPECT_FALSE(Contains(m_nm->Profiles(), kNmProfileName));
    EXPECT_EQ(run.Out().find("through NetworkManager"), std::string::npos) << run.Out();
    EXPECT_EQ(m_nm->ActiveProfile(kPort), "qx-static");
    EXPECT_FALSE(fs::exists(dir.Record()));
    const std::string err = run.Err();
    EXPECT_NE(err.find(std::string("qx-recovery: note: ") + kDefaultRouteNote +
                       ": while it does, "
                       "this computer does not reach the internet through qxd0"),
              std::string::npos)
        << err;
}

// --set-address on a port NetworkManager manages: the temporary profile, as it is made; it
// outlasts the carrier loss and comes back by itself, and at the end it is gone and the
// profile active before (one without autoconnect, which NetworkManager would not bring back
// by itself) is active again.
TEST_F(NmNetns, TheTemporaryProfileOutlastsTheCarrierLossAndThePreviousProfileComesBack) {
    AddProfile("qx-before", {"autoconnect", "no", "ipv4.method", "manual", "ipv4.addresses",
                             "10.99.0.2/24", "ipv6.method", "disabled"});
    const std::string before_uuid = m_nm->ProfileField("qx-before", "connection.uuid");
    Scratch dir;
    test::SimProcess sim;
    Program run(*m_net, *m_nm, dir,
                {"--set-address", kPort, "--control-port", "2121", "--time-scale", "0.25"});
    ASSERT_TRUE(run.Started());
    ASSERT_TRUE(run.WaitForResetWait()) << run.Both();
    EXPECT_NE(run.Out().find(
                  "Added 192.168.0.99/24 to qxv0 through NetworkManager: temporary "
                  "profile qx-recovery on qxv0, in place of qx-before until the run ends; then "
                  "it is deleted and qx-before is activated again."),
              std::string::npos)
        << run.Out();
    ASSERT_EQ(m_nm->ActiveProfile(kPort), kNmProfileName);
    EXPECT_TRUE(HasComputerAddress(*m_net, kPort));
    EXPECT_FALSE(Contains(Addresses(*m_net, kPort), "10.99.0.2/24"));
    const struct {
        const char* field;
        const char* value;
    } settings[] = {
        {"connection.type", "802-3-ethernet"},
        {"connection.interface-name", "qxv0"},
        {"connection.autoconnect", "yes"},
        {"connection.autoconnect-priority", "999"},
        {"ipv4.method", "manual"},
        {"ipv4.addresses", "192.168.0.99/24"},
        {"ipv4.gateway", ""},
        {"ipv4.never-default", "yes"},
        {"ipv6.method", "disabled"},
    };
    for (const auto& s : settings)
        EXPECT_EQ(m_nm->ProfileField(kNmProfileName, s.field), s.value) << s.field;
    // In memory only: under /run, never among the keyfiles on disk. (Not volatile either: that
    // kind is deleted at the first deactivation, and the carrier loss below is one.)
    EXPECT_EQ(ListField(kNmProfileName, "FILENAME").rfind("/run/NetworkManager/", 0), 0u)
        << ListField(kNmProfileName, "FILENAME");
    const std::string uuid = m_nm->ProfileField(kNmProfileName, "connection.uuid");
    EXPECT_EQ(RecordedProfile(dir), "nm-profile " + uuid + " " + before_uuid);

    CarrierLoss();
    EXPECT_TRUE(Contains(m_nm->Profiles(), kNmProfileName))
        << "the carrier loss took the profile away";
    EXPECT_TRUE(WaitUntil([&] { return HasComputerAddress(*m_net, kPort); }, 15s))
        << m_nm->DeviceState(kPort);
    EXPECT_EQ(m_nm->ActiveProfile(kPort), kNmProfileName);
    ASSERT_TRUE(StartGateway(sim));
    EXPECT_EQ(run.Wait(90s), 0) << run.Both() << sim.Output();
    EXPECT_NE(run.Out().find("Gateway found at 192.168.0.1"), std::string::npos) << run.Out();

    EXPECT_FALSE(Contains(m_nm->Profiles(), kNmProfileName));
    EXPECT_EQ(m_nm->ActiveProfile(kPort), "qx-before");
    EXPECT_FALSE(HasComputerAddress(*m_net, kPort));
    EXPECT_TRUE(WaitUntil([&] { return Contains(Addresses(*m_net, kPort), "10.99.0.2/24"); }, 10s));
    EXPECT_FALSE(fs::exists(dir.Record()));
    const std::string err = run.Err();
    if (const size_t at = err.find("NetworkManager: profile"); at != std::string::npos)
        std::cout << "figures: " << err.substr(at, err.find('\n', at) - at) << "\n";
}

// The user's port was on DHCP (which gives up after a few seconds with no server, as on the
// gateway's cable). After the carrier loss NetworkManager could bring back either profile: the
// temporary one comes first, so the run recovers; at the end the DHCP profile is activated
// again.
TEST_F(NmNetnsWithUplink,
       WithADhcpProfileBesideItTheTemporaryProfileComesBackFirstAndTheRunRecovers) {
    AddProfile("qx-dhcp",
               {"ipv4.method", "auto", "ipv4.dhcp-timeout", "5", "ipv6.method", "disabled"}, false);
    Scratch dir;
    test::SimProcess sim;
    Program run(*m_net, *m_nm, dir,
                {"--set-address", kPort, "--interface", kPort, "--control-port", "2121",
                 "--time-scale", "0.25"});
    ASSERT_TRUE(run.Started());
    ResetAndRecover(run, sim, kNmProfileName);
    // Never the default route: the uplink keeps it.
    EXPECT_EQ(run.Err().find(kDefaultRouteNote), std::string::npos) << run.Err();
    EXPECT_FALSE(Contains(m_nm->Profiles(), kNmProfileName));
    EXPECT_EQ(m_nm->ActiveProfile(kPort), "qx-dhcp");
    EXPECT_FALSE(HasComputerAddress(*m_net, kPort));
    EXPECT_FALSE(fs::exists(dir.Record()));
}

// The wizard takes the same way: its set-up (on a worker) and its clean-up when it is closed
// (on the user-interface thread, beside Qt's own GLib main loop) go through libnm's private
// contexts, and nothing is left behind.
TEST_F(NmNetns, TheWizardSetsUpTheTemporaryProfileAndDeletesItWhenClosed) {
    AddProfile("qx-before", {"autoconnect", "no", "ipv4.method", "manual", "ipv4.addresses",
                             "10.99.0.2/24", "ipv6.method", "disabled"});
    test::SimProcess sim;
    ASSERT_TRUE(StartGateway(sim));
    Scratch dir;
    Program run(*m_net, *m_nm, dir,
                {"--set-address", kPort, "--auto-next", "--control-port", "2121", "--time-scale",
                 "0.05", "--screenshot-dir", (dir.path / "shots").string()},
                true);
    ASSERT_TRUE(run.Started());
    EXPECT_TRUE(WaitUntil(
        [&] { return fs::exists(dir.path / "shots" / "page_135.png") || !run.Running(); }, 30s))
        << run.Both();
    EXPECT_TRUE(run.Running()) << run.Both();
    EXPECT_EQ(m_nm->ActiveProfile(kPort), kNmProfileName);
    EXPECT_TRUE(HasComputerAddress(*m_net, kPort));
    run.Signal(SIGTERM);
    EXPECT_NE(run.Wait(30s), -1) << "the wizard did not end after SIGTERM";
    EXPECT_FALSE(Contains(m_nm->Profiles(), kNmProfileName)) << run.Err();
    EXPECT_EQ(m_nm->ActiveProfile(kPort), "qx-before");
    EXPECT_FALSE(HasComputerAddress(*m_net, kPort));
    EXPECT_FALSE(fs::exists(dir.Record()));
}

// A DHCP profile that gives up passes through "failed" to "disconnected" with no reason within
// milliseconds: the watch still names why.
TEST_F(NmNetns, TheDeviceWatchNamesTheReasonAfterTheStateHasMovedOn) {
    ASSERT_EQ(m_nm->DeviceState(kPort), "disconnected");
    NmDeviceWatch watch(kPort);
    EXPECT_EQ(watch.LastReason(), "");
    AddProfile("qx-dhcp",
               {"ipv4.method", "auto", "ipv4.dhcp-timeout", "3", "ipv6.method", "disabled",
                "autoconnect", "no"},
               false);
    ASSERT_TRUE(
        WaitUntil([&] { return m_nm->DeviceState(kPort).rfind("connecting", 0) == 0; }, 10s))
        << m_nm->DeviceState(kPort);
    EXPECT_TRUE(WaitUntil([&] { return m_nm->DeviceState(kPort) == "disconnected"; }, 60s))
        << m_nm->DeviceState(kPort);
    EXPECT_TRUE(WaitUntil([&] { return !watch.LastReason().empty(); }, 5s));
    EXPECT_EQ(watch.LastReason(), "DHCP gave up (no IP configuration)");
    // Another profile's activation over an active one, as when a user or the desktop picks it.
    AddProfile("qx-other", {"autoconnect", "no", "ipv4.method", "manual", "ipv4.addresses",
                            "10.99.0.2/24", "ipv6.method", "disabled"});
    AddProfile("qx-third", {"autoconnect", "no", "ipv4.method", "manual", "ipv4.addresses",
                            "10.98.0.2/24", "ipv6.method", "disabled"});
    EXPECT_TRUE(WaitUntil([&] { return watch.LastReason() == "another activation"; }, 5s))
        << watch.LastReason();
}

// A run killed while its profile is up leaves the profile and the record; the next start
// deletes the profile and activates the one before again.
TEST_F(NmNetns, AProfileLeftByAKilledRunIsDeletedAtTheNextStart) {
    AddProfile("qx-before", {"autoconnect", "no", "ipv4.method", "manual", "ipv4.addresses",
                             "10.99.0.2/24", "ipv6.method", "disabled"});
    Scratch dir;
    {
        Program run(*m_net, *m_nm, dir, {"--set-address", kPort, "--time-scale", "0.25"});
        ASSERT_TRUE(run.Started());
        ASSERT_TRUE(run.WaitForResetWait()) << run.Both();
        ASSERT_EQ(m_nm->ActiveProfile(kPort), kNmProfileName);
        run.Signal(SIGKILL);
        ASSERT_EQ(run.Wait(10s), 128 + SIGKILL);
    }
    ASSERT_TRUE(Contains(m_nm->Profiles(), kNmProfileName));
    ASSERT_NE(RecordedProfile(dir), "");
    // Any next start will do; this one ends at once at a closed control port.
    Program next(*m_net, *m_nm, dir, {"--device", "127.0.0.1", "--control-port", "1"});
    ASSERT_TRUE(next.Started());
    EXPECT_EQ(next.Wait(30s), 6) << next.Both();
    EXPECT_NE(next.Both().find("Deleted the temporary profile qx-recovery on qxv0, left behind by "
                               "an earlier run"),
              std::string::npos)
        << next.Both();
    EXPECT_FALSE(Contains(m_nm->Profiles(), kNmProfileName));
    EXPECT_EQ(m_nm->ActiveProfile(kPort), "qx-before");
    EXPECT_FALSE(HasComputerAddress(*m_net, kPort));
    EXPECT_FALSE(fs::exists(dir.Record()));
}

// NetworkManager runs but leaves a port alone: there the address goes through rtnetlink, as
// where NetworkManager does not run at all.
TEST_F(NmNetnsWithUplink, APortNetworkManagerLeavesAloneGetsTheAddressThroughRtnetlink) {
    EXPECT_EQ(NmManagesInterface("qxd0"), NmManagement::kUnmanaged);
    EXPECT_EQ(NmManagesInterface(kPort), NmManagement::kManaged);
    Scratch dir;
    Program run(*m_net, *m_nm, dir,
                {"--set-address", "qxd0", "--device", "127.0.0.1", "--control-port", "1"});
    ASSERT_TRUE(run.Started());
    EXPECT_EQ(run.Wait(30s), 6) << run.Both();
    EXPECT_NE(run.Out().find("Added 192.168.0.99/24 to qxd0;"), std::string::npos) << run.Out();
    EXPECT_EQ(run.Both().find("through NetworkManager"), std::string::npos) << run.Both();
    EXPECT_FALSE(Contains(m_nm->Profiles(), kNmProfileName));
    EXPECT_FALSE(HasComputerAddress(*m_net, "qxd0"));
    EXPECT_FALSE(fs::exists(dir.Record()));
}

}  // namespace

namespace {

// A system bus on which nobody owns NetworkManager's name: the rtnetlink way.
class NmNetnsBusOnly : public NmNetns {
  protected:
    NmNetnsBusOnly() { m_without_nm = true; }
};

TEST_F(NmNetnsBusOnly, WithoutNetworkManagerOnTheBusTheAddressGoesThroughRtnetlink) {
    EXPECT_EQ(NmManagesInterface(kPort), NmManagement::kNotRunning);
    EXPECT_EQ(NmDeviceStateReason(kPort), "");
    Scratch dir;
    Program run(*m_net, *m_nm, dir,
                {"--set-address", kPort, "--device", "127.0.0.1", "--control-port", "1"});
    ASSERT_TRUE(run.Started());
    EXPECT_EQ(run.Wait(30s), 6) << run.Both();
    EXPECT_NE(run.Out().find("Added 192.168.0.99/24 to qxv0;"), std::string::npos) << run.Out();
    EXPECT_EQ(run.Both().find("through NetworkManager"), std::string::npos) << run.Both();
    EXPECT_FALSE(HasComputerAddress(*m_net, kPort));
    EXPECT_FALSE(fs::exists(dir.Record()));
}

}  // namespace
