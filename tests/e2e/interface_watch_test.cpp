// The watch on the gateway's interface, in network namespaces of the test's own (no network
// manager there): the kernel's notices of an address deleted and added again, of the link
// taken down and up and of the carrier lost on the far end; and the run's reaction to them (an
// address the program added is added again, one the user set is named with its likely cause).
// The times from a deletion to the text and to the re-addition are printed, not asserted.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "detect/network_check.h"
#include "netsetup/address_setup.h"
#include "netsetup/address_watch.h"
#include "platform/interface_watch.h"
#include "platform/network_interfaces.h"
#include "platform/run_log.h"
#include "tests/e2e/discovery_netns_env.h"
#include "tests/support/udp_helpers.h"

using namespace std::chrono;
using namespace qx;
using platform::InterfaceChange;
using platform::InterfaceEvent;
namespace fs = std::filesystem;

namespace {

// What a watch reported, for waiting on (bounded) from the test's thread.
class Recorder {
  public:
    void Add(const InterfaceEvent& event) {
        std::lock_guard lock(m_mutex);
        m_events.push_back(event);
        m_changed.notify_all();
    }
    platform::InterfaceWatch::Listener Listener() {
        return [this](const InterfaceEvent& e) { Add(e); };
    }
    // The first event from `from` on that matches; nullopt-like false after the bound.
    bool WaitFor(InterfaceChange change, const std::string& net, InterfaceEvent* out = nullptr,
                 size_t from = 0) {
        std::unique_lock lock(m_mutex);
        const bool found = m_changed.wait_for(lock, 5s, [&] {
            for (size_t i = from; i < m_events.size(); ++i) {
                if (m_events[i].change == change &&
                    (net.empty() || platform::FormatNet(m_events[i].net) == net)) {
                    if (out != nullptr)
                        *out = m_events[i];
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    size_t Count() {
        std::lock_guard lock(m_mutex);
        return m_events.size();
    }
    std::string Names() {
        std::lock_guard lock(m_mutex);
        std::string out;
        for (const auto& e : m_events)
            out += std::string(platform::InterfaceChangeName(e.change)) + " " +
                   platform::FormatNet(e.net) + "; ";
        return out;
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<InterfaceEvent> m_events;
};

class WatchNetns : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::string why = test::NetnsPair::Unavailable(); !why.empty())
            GTEST_SKIP() << "SKIPPED: the interface watch in network namespaces not run: " << why;
        m_net = std::make_unique<test::NetnsPair>();
        ASSERT_TRUE(m_net->Ok()) << m_net->Error();
    }
    // A watch made inside pc: its sockets belong to pc's namespace.
    std::unique_ptr<platform::InterfaceWatch> WatchInPc(const std::string& name, Recorder& r) {
        std::unique_ptr<platform::InterfaceWatch> watch;
        m_net->RunInPc(
            [&] { watch = std::make_unique<platform::InterfaceWatch>(name, r.Listener()); });
        return watch;
    }
    int IpPc(std::vector<std::string> args) {
        args.insert(args.begin(), {"ip", "-n", m_net->Pc()});
        return test::RunCommand(args, true);
    }
    int IpGw(std::vector<std::string> args) {
        args.insert(args.begin(), {"ip", "-n", m_net->Gw()});
        return test::RunCommand(args, true);
    }
    std::unique_ptr<test::NetnsPair> m_net;
};

TEST_F(WatchNetns, AnAddressDeletedAndAddedAgainIsReportedOnlyForTheWatchedInterface) {
    Recorder r;
    auto watch = WatchInPc("qxv0", r);
    ASSERT_TRUE(watch && watch->Watching()) << (watch ? watch->Error() : "");
    const platform::InterfaceSnapshot& initial = watch->Initial();
    EXPECT_TRUE(initial.present && initial.up && initial.carrier);
    ASSERT_EQ(initial.ipv4.size(), 1u);
    EXPECT_EQ(platform::FormatNet(initial.ipv4[0]), "192.168.0.99/24");

    // Another interface's change comes first; only qxv0's is reported.
    ASSERT_EQ(IpPc({"address", "add", "10.9.9.9/8", "dev", "lo"}), 0);
    ASSERT_EQ(IpPc({"address", "del", "192.168.0.99/24", "dev", "qxv0"}), 0);
    InterfaceEvent removed;
    ASSERT_TRUE(r.WaitFor(InterfaceChange::kAddressRemoved, "192.168.0.99/24", &removed))
        << r.Names();
    EXPECT_TRUE(removed.now.ipv4.empty());
    EXPECT_TRUE(removed.now.carrier);
    ASSERT_EQ(IpPc({"address", "add", "192.168.0.42/24", "dev", "qxv0"}), 0);
    InterfaceEvent added;
    ASSERT_TRUE(r.WaitFor(InterfaceChange::kAddressAdded, "192.168.0.42/24", &added)) << r.Names();
    ASSERT_EQ(added.now.ipv4.size(), 1u);
    EXPECT_EQ(platform::FormatNet(added.now.ipv4[0]), "192.168.0.42/24");
    EXPECT_EQ(r.Names().find("10.9.9.9"), std::string::npos) << r.Names();
    // A second address beside it (a secondary one), deleted again: the first one stays listed.
    ASSERT_EQ(IpPc({"address", "add", "192.168.0.99/24", "dev", "qxv0"}), 0);
    ASSERT_EQ(IpPc({"address", "del", "192.168.0.99/24", "dev", "qxv0"}), 0);
    ASSERT_TRUE(
        r.WaitFor(InterfaceChange::kAddressRemoved, "192.168.0.99/24", &removed, r.Count() - 1))
        << r.Names();
    ASSERT_EQ(removed.now.ipv4.size(), 1u);
    EXPECT_EQ(platform::FormatNet(removed.now.ipv4[0]), "192.168.0.42/24");
}

TEST_F(WatchNetns, LinkDownAndUpAndTheCarrierLostAtTheFarEnd) {
    Recorder r;
    auto watch = WatchInPc("qxv0", r);
    ASSERT_TRUE(watch && watch->Watching()) << (watch ? watch->Error() : "");
    struct Step {
        const char* what;
        bool far_end;  // qxv1 in gw, else qxv0 in pc
        const char* state;
        std::vector<InterfaceChange> expected;
        bool up_after;
        bool carrier_after;
    } steps[] = {
        {"taken down",
         false,
         "down",
         {InterfaceChange::kDown, InterfaceChange::kCarrierDown},
         false,
         false},
        {"brought up",
         false,
         "up",
         {InterfaceChange::kUp, InterfaceChange::kCarrierUp},
         true,
         true},
        {"far end down", true, "down", {InterfaceChange::kCarrierDown}, true, false},
        {"far end up", true, "up", {InterfaceChange::kCarrierUp}, true, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        const size_t from = r.Count();
        const std::vector<std::string> args = {"link", "set", step.far_end ? "qxv1" : "qxv0",
                                               step.state};
        ASSERT_EQ(step.far_end ? IpGw(args) : IpPc(args), 0);
        InterfaceEvent last;
        for (InterfaceChange change : step.expected)
            ASSERT_TRUE(r.WaitFor(change, "", &last, from)) << r.Names();
        EXPECT_EQ(last.now.up, step.up_after);
        EXPECT_EQ(last.now.carrier, step.carrier_after);
        // Addresses stay on a link that is down.
        EXPECT_EQ(last.now.ipv4.size(), 1u);
    }
}

TEST_F(WatchNetns, AnInterfaceThatAppearsIsPickedUpAndOneDeletedIsGone) {
    Recorder r;
    auto watch = WatchInPc("qxn0", r);
    ASSERT_TRUE(watch && watch->Watching()) << (watch ? watch->Error() : "");
    EXPECT_FALSE(watch->Initial().present);
    ASSERT_EQ(IpPc({"link", "add", "qxn0", "type", "veth", "peer", "name", "qxn1"}), 0);
    ASSERT_TRUE(r.WaitFor(InterfaceChange::kAppeared, "")) << r.Names();
    ASSERT_EQ(IpPc({"address", "add", "192.168.0.7/24", "dev", "qxn0"}), 0);
    ASSERT_TRUE(r.WaitFor(InterfaceChange::kAddressAdded, "192.168.0.7/24")) << r.Names();
    ASSERT_EQ(IpPc({"link", "del", "qxn0"}), 0);
    InterfaceEvent gone;
    ASSERT_TRUE(r.WaitFor(InterfaceChange::kGone, "", &gone)) << r.Names();
    EXPECT_FALSE(gone.now.present);
    EXPECT_TRUE(gone.now.ipv4.empty());
}

// What the front ends hear from the reaction, for waiting on.
class Notices {
  public:
    AddressNoticeSink Sink() {
        return [this](const AddressNotice& n) {
            std::lock_guard lock(m_mutex);
            m_notices.push_back({n, steady_clock::now()});
            m_changed.notify_all();
        };
    }
    bool WaitFor(bool present, AddressNotice* out, steady_clock::time_point* when) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 5s, [&] {
            for (const auto& [n, at] : m_notices) {
                if (n.present == present) {
                    *out = n;
                    *when = at;
                    return true;
                }
            }
            return false;
        });
    }
    size_t Count() {
        std::lock_guard lock(m_mutex);
        return m_notices.size();
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::pair<AddressNotice, steady_clock::time_point>> m_notices;
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class KeepNetns : public WatchNetns {
  protected:
    void SetUp() override {
        WatchNetns::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        char tmpl[] = "/tmp/qx-keep-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
        // The record of the added address goes here, not into this machine's own folders.
        setenv("XDG_RUNTIME_DIR", m_dir.c_str(), 1);
        m_log = platform::OpenRunLog(m_dir + "/log");
        ASSERT_FALSE(m_log.empty());
    }
    void TearDown() override {
        StopAddressWatch();
        m_net->RunInPc([] { RemoveComputerAddress(); });
        SetDeviceStateReasonHook(nullptr);
        platform::CloseRunLog("test over");
        platform::ClearRunLog();
        if (!m_dir.empty())
            fs::remove_all(m_dir);
    }
    bool StartInPc(Notices& notices) {
        bool started = false;
        m_net->RunInPc([&] { started = StartAddressWatch("qxv0", notices.Sink()); });
        return started;
    }
    // Deleted by this process (the kernel's answer is in when it returns): the moment the
    // address is gone, for the figures.
    steady_clock::time_point DeleteInPc(const char* address) {
        steady_clock::time_point at;
        m_net->RunInPc([&] {
            std::string why;
            EXPECT_EQ(platform::RemoveIpv4Address("qxv0", test::Ip(address), 24, &why),
                      platform::AddressChange::kDone)
                << why;
            at = steady_clock::now();
        });
        return at;
    }
    std::string m_dir;
    std::string m_log;
};

double Ms(steady_clock::duration d) {
    return duration_cast<microseconds>(d).count() / 1000.0;
}

// The address the program set up is put back at once, and silently but for the log; taken away
// by the program itself at the end, it is not.
TEST_F(KeepNetns, TheAddressTheProgramAddedIsAddedAgainAtOnce) {
    ASSERT_TRUE(m_net->RemovePcAddresses());
    SetupResult setup;
    m_net->RunInPc([&] { setup = SetUpComputerAddress("qxv0", false); });
    ASSERT_TRUE(setup.ok && setup.added) << setup.text;
    Notices notices;
    ASSERT_TRUE(StartInPc(notices));
    // An observer of its own sees the address come back.
    Recorder observer;
    auto watch = WatchInPc("qxv0", observer);
    ASSERT_TRUE(watch && watch->Watching());
    const auto deleted = DeleteInPc("192.168.0.99");
    InterfaceEvent back;
    ASSERT_TRUE(observer.WaitFor(InterfaceChange::kAddressAdded, "192.168.0.99/24", &back))
        << observer.Names();
    const double readd_ms = Ms(steady_clock::now() - deleted);
    std::printf(
        "figure: deletion to re-addition of the program's address: %.2f ms "
        "(observer's notice; goal 1000 ms)\n",
        readd_ms);
    EXPECT_EQ(AddressReAddCount(), 1);
    EXPECT_TRUE(RecoveryAddressPresent());
    EXPECT_EQ(notices.Count(), 0u) << "nothing to tell the user: it is back";

    // Its own notice of the address it put back reaches the log too (bounded wait).
    for (int i = 0;
         i < 500 && ReadFile(m_log).find("interface qxv0: address added") == std::string::npos; ++i)
        std::this_thread::sleep_for(10ms);
    // The end of the run: the watch first, then the removal, which is not undone.
    StopAddressWatch();
    const size_t before_removal = observer.Count();
    std::string error;
    m_net->RunInPc([&] { error = RemoveComputerAddress(); });
    EXPECT_EQ(error, "");
    EXPECT_TRUE(observer.WaitFor(InterfaceChange::kAddressRemoved, "192.168.0.99/24", nullptr,
                                 before_removal));
    bool has = false;
    m_net->RunInPc([&] {
        for (const auto& i : platform::ListNetworkInterfaces())
            has = has || (i.name == "qxv0" && !i.ipv4.empty());
    });
    EXPECT_FALSE(has);
    const std::string log = ReadFile(m_log);
    for (const char* line :
         {"watching interface qxv0", "interface qxv0: address removed 192.168.0.99/24",
          "added 192.168.0.99/24 to qxv0 again", "interface qxv0: address added 192.168.0.99/24"})
        EXPECT_NE(log.find(line), std::string::npos) << line << " in\n" << log;
}

// The user's address is never the program's to put back: it is named at once with what is
// known about why, the wait for it ends when it is back, and the mark tells a stage afterwards
// that it was gone.
TEST_F(KeepNetns, AnAddressTheUserSetIsNamedAtOnceWithItsLikelyCause) {
    struct Case {
        const char* what;
        bool far_end_down;
        const char* hook_reason;  // nullptr: no network manager's reason
        const char* why;
    } cases[] = {
        {"removed with the carrier there", false, nullptr, "removed by another program"},
        {"removed after the carrier went", true, nullptr, "lost its link"},
        {"the network manager's reason", false,
         "NetworkManager: DHCP gave up (ip-config-unavailable)",
         "DHCP gave up (ip-config-unavailable)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.hook_reason != nullptr) {
            const std::string reason = c.hook_reason;
            SetDeviceStateReasonHook([reason](const std::string& name) {
                return name == "qxv0" ? reason : std::string();
            });
        } else {
            SetDeviceStateReasonHook(nullptr);
        }
        Notices notices;
        ASSERT_TRUE(StartInPc(notices));
        MarkAddressWatch(true);
        EXPECT_FALSE(AddressLostSinceMark());
        if (c.far_end_down) {
            // The kernel passes the far end's state on a moment later: the address goes only
            // once the carrier's loss is known.
            Recorder observer;
            auto watch = WatchInPc("qxv0", observer);
            ASSERT_TRUE(watch && watch->Watching());
            ASSERT_EQ(IpGw({"link", "set", "qxv1", "down"}), 0);
            ASSERT_TRUE(observer.WaitFor(InterfaceChange::kCarrierDown, "")) << observer.Names();
        }
        const auto deleted = DeleteInPc("192.168.0.99");
        AddressNotice lost;
        steady_clock::time_point told;
        ASSERT_TRUE(notices.WaitFor(false, &lost, &told));
        std::printf("figure: deletion to the text (%s): %.2f ms (goal 1000 ms)\n", c.what,
                    Ms(told - deleted));
        for (const char* fact :
             {"192.168.0.99/24 on qxv0 is gone", c.why, "waits for it to come back",
              "static profile", "--set-address qxv0"})
            EXPECT_NE(lost.text.find(fact), std::string::npos) << fact << " in: " << lost.text;
        EXPECT_FALSE(RecoveryAddressPresent());
        EXPECT_TRUE(AddressLostSinceMark());
        EXPECT_EQ(AddressReAddCount(), 0);
        EXPECT_FALSE(WaitForRecoveryAddress(20ms, nullptr));
        EXPECT_FALSE(WaitForRecoveryAddress(5s, [] { return true; })) << "a stop ends the wait";

        std::thread user([&] {
            std::this_thread::sleep_for(100ms);
            IpPc({"address", "add", "192.168.0.99/24", "dev", "qxv0"});
        });
        EXPECT_TRUE(WaitForRecoveryAddress(10s, nullptr));
        user.join();
        AddressNotice back;
        ASSERT_TRUE(notices.WaitFor(true, &back, &told));
        EXPECT_NE(back.text.find("is back on qxv0"), std::string::npos) << back.text;
        EXPECT_TRUE(AddressLostSinceMark()) << "the loss stays known until the next mark";
        MarkAddressWatch(true);
        EXPECT_FALSE(AddressLostSinceMark());
        if (c.far_end_down) {
            ASSERT_EQ(IpGw({"link", "set", "qxv1", "up"}), 0);
        }
        StopAddressWatch();
        // Unwatched, nothing is known to be missing.
        EXPECT_TRUE(RecoveryAddressPresent());
        EXPECT_FALSE(AddressLostSinceMark());
    }
    const std::string log = ReadFile(m_log);
    for (const char* line : {"interface qxv0: carrier lost", "interface qxv0: address removed",
                             "is gone: the cable lost its link"})
        EXPECT_NE(log.find(line), std::string::npos) << line << " in\n" << log;
}

}  // namespace
