// The network check before the reset wait, the choice of the interface to set up, and the
// privileged helper's refusal of anything but "add|remove IFNAME".
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "detect/network_check.h"
#include "netsetup/address_setup.h"
#include "platform/network_guard.h"
#include "platform/network_interfaces.h"
#include "tests/e2e/discovery_netns_env.h"
#include "tests/support/udp_helpers.h"

using namespace qx;
using qx::test::Ip;
namespace fs = std::filesystem;

namespace {

// Builds an interface as the system's list would report it, so the checks below run without
// touching the real network. The flags left out mean neither default route nor loopback.
platform::NetworkInterface If(const char* name, bool up, bool carrier,
                              std::vector<std::pair<const char*, int>> nets, bool def = false,
                              bool loopback = false) {
    platform::NetworkInterface i;
    i.name = name;
    i.up = up;
    i.carrier = carrier;
    i.loopback = loopback;
    i.default_route = def;
    for (const auto& [address, prefix] : nets)
        i.ipv4.push_back({Ip(address), prefix, 0});
    return i;
}

const auto kLo = If("lo", true, true, {{"127.0.0.1", 8}}, false, true);
const auto kWired = If("eth0", true, true, {{"10.0.0.5", 24}}, true);
const auto kWiredDown = If("eth1", false, false, {{"192.168.0.99", 24}});
const auto kReady = If("eth2", true, true, {{"192.168.0.99", 24}});
const auto kOtherHost = If("usb0", true, true, {{"192.168.0.42", 24}});

TEST(NetworkCheck, NeedsExactlyOneInterfaceThatIsUpInTheRecoverySubnet) {
    struct Case {
        const char* what;
        std::vector<platform::NetworkInterface> interfaces;
        NetworkCheckInput input;
        NetworkVerdict verdict;
        std::vector<const char*> in_text;
    } cases[] = {
        {"one interface with 192.168.0.99", {kLo, kWired, kReady}, {}, NetworkVerdict::kReady, {}},
        {"another address of the subnet is enough", {kOtherHost}, {}, NetworkVerdict::kReady, {}},
        {"nothing but another network",
         {kLo, kWired},
         {},
         NetworkVerdict::kNoAddress,
         {"192.168.0.0/24", "eth0: up, cable in, 10.0.0.5/24, default route", "(eth0)",
          "192.168.0.99"}},
        {"the subnet's address on an interface that is down",
         {kWiredDown},
         {},
         NetworkVerdict::kNoAddress,
         {"eth1: down, no cable, 192.168.0.99/24"}},
        {"loopback in the subnet does not count",
         {If("lo", true, true, {{"192.168.0.99", 24}}, false, true)},
         {},
         NetworkVerdict::kNoAddress,
         {}},
        {"two interfaces in the subnet",
         {kReady, kOtherHost},
         {},
         NetworkVerdict::kSeveral,
         {"eth2 (192.168.0.99/24)", "usb0 (192.168.0.42/24)", "--interface"}},
        {"--interface picks one of two",
         {kReady, kOtherHost},
         {"usb0", {}},
         NetworkVerdict::kReady,
         {}},
        {"--interface naming one without the subnet",
         {kWired, kReady},
         {"eth0", {}},
         NetworkVerdict::kNoAddress,
         {"The interface eth0 has no address in 192.168.0.0/24"}},
        {"--interface naming none",
         {kReady},
         {"eth9", {}},
         NetworkVerdict::kNoSuchInterface,
         {"eth9"}},
        {"given loopback addresses pass",
         {kWired},
         {"", {Ip("127.0.0.2"), Ip("127.0.0.1")}},
         NetworkVerdict::kReady,
         {}},
        {"a given address on a subnet of ours passes",
         {kWired},
         {"", {Ip("10.0.0.77")}},
         NetworkVerdict::kReady,
         {}},
        {"a given address beyond every subnet",
         {kWired, kWiredDown},
         {"", {Ip("127.0.0.1"), Ip("192.168.0.1")}},
         NetworkVerdict::kGivenUnreachable,
         {"192.168.0.1 given on the command line"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const NetworkCheck check = CheckNetwork(c.interfaces, c.input);
        EXPECT_EQ(check.verdict, c.verdict) << check.text;
        // The text is there to explain a failed check, so it must be empty for kReady and filled
        // for each other verdict.
        EXPECT_EQ(check.text.empty(), c.verdict == NetworkVerdict::kReady) << check.text;
        // Only the facts a user needs are looked for, so the wording around them can change
        // without breaking the test.
        for (const char* fact : c.in_text)
            EXPECT_NE(check.text.find(fact), std::string::npos) << fact << " in:\n" << check.text;
    }
}

// The firewall must let through the address the run talked to, not a fixed one.
TEST(NetworkCheck, TheAdviceAfterAMissingConnectBackNamesTheDevice) {
    for (const char* device : {"192.168.0.1", "192.168.0.7", "127.0.0.2"}) {
        SCOPED_TRACE(device);
        const std::string advice = NoDataConnectionAdvice(device);
        EXPECT_NE(advice.find(std::string("connections from ") + device + "."), std::string::npos)
            << advice;
        EXPECT_NE(advice.find(std::string("incoming TCP from ") + device + " "), std::string::npos)
            << advice;
        EXPECT_NE(advice.find(platform::FirewallRuleExample(device)), std::string::npos) << advice;
        // For the other devices the fixed gateway address must not appear anywhere in the advice,
        // or the user would open the firewall for the wrong host.
        if (std::string(device) != kGatewayAddressText) {
            EXPECT_EQ(advice.find(kGatewayAddressText), std::string::npos) << advice;
        }
    }
}

// A static profile made as Step 1 says (gateway 192.168.0.1) gives the cable port the default
// route, which takes the internet away from a laptop's Wi-Fi: the check warns, and goes on.
TEST(NetworkCheck, WarnsWhenTheCablePortCarriesTheDefaultRouteWhileAnotherInterfaceIsUp) {
    // The warning needs two things at once: the route on the port in the recovery subnet, and
    // another interface that is up, has a link and has an address. Each Wi-Fi variant below that
    // must not warn breaks one of these, and wifi_with_route moves the route away from the port.
    const auto port_with_route = If("eth2", true, true, {{"192.168.0.99", 24}}, true);
    const auto wifi = If("wlan0", true, true, {{"10.1.0.7", 24}});
    const auto wifi_with_route = If("wlan0", true, true, {{"10.1.0.7", 24}}, true);
    const auto wifi_no_carrier = If("wlan0", true, false, {{"10.1.0.7", 24}});
    const auto wifi_no_address = If("wlan0", true, true, {});
    const auto wifi_down = If("wlan0", false, false, {});
    struct Case {
        const char* what;
        std::vector<platform::NetworkInterface> interfaces;
        bool warns;
    } cases[] = {
        {"the cable port has the route, Wi-Fi is up", {kLo, port_with_route, wifi}, true},
        {"Wi-Fi listed first", {wifi, kLo, port_with_route}, true},
        {"the cable port has the route and is alone", {kLo, port_with_route}, false},
        {"Wi-Fi has the route, as it should", {kLo, kReady, wifi_with_route}, false},
        {"Wi-Fi up without a link", {kLo, port_with_route, wifi_no_carrier}, false},
        {"Wi-Fi with a link but no address", {kLo, port_with_route, wifi_no_address}, false},
        {"Wi-Fi down", {kLo, port_with_route, wifi_down}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const NetworkCheck check = CheckNetwork(c.interfaces, {});
        // The warning has its own field and changes neither verdict nor text, so a caller that
        // looks only at the verdict still goes on.
        EXPECT_EQ(check.verdict, NetworkVerdict::kReady);
        EXPECT_EQ(check.text, "");
        EXPECT_EQ(!check.warning.empty(), c.warns) << check.warning;
        if (c.warns) {
            for (const char* fact : {"eth2, the interface the gateway is plugged into, carries "
                                     "this computer's default route",
                                     "through wlan0", "leave the gateway field"})
                EXPECT_NE(check.warning.find(fact), std::string::npos) << check.warning;
        }
    }
}

// A candidate is returned only when exactly one is left; otherwise the name is empty and the list
// tells none from several. Loopback is left out although it is up with a link. The default route's
// interface counts only when no other cabled one exists: eth0 alone is offered, but with eth3
// beside it only eth3 is.
TEST(NetworkSetup, OffersTheOneCabledInterfacePreferringOneWithoutTheDefaultRoute) {
    const auto no_cable = If("wlan0", true, false, {});
    const auto spare = If("eth3", true, true, {});
    struct Case {
        const char* what;
        std::vector<platform::NetworkInterface> interfaces;
        std::string candidate;
        std::vector<std::string> candidates;
    } cases[] = {
        {"only the default route's interface", {kLo, kWired, no_cable}, "eth0", {"eth0"}},
        {"a spare one beside it", {kLo, kWired, spare}, "eth3", {"eth3"}},
        {"two spare ones", {spare, If("eth4", true, true, {})}, "", {"eth3", "eth4"}},
        {"no cable anywhere", {kLo, no_cable, kWiredDown}, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> candidates;
        EXPECT_EQ(SetupCandidate(c.interfaces, &candidates), c.candidate);
        EXPECT_EQ(candidates, c.candidates);
    }
    // One interface for each outcome: eth0 carries the default route, usb0 has another address of
    // the subnet, and eth3 has neither and so gets no warning.
    const std::vector<platform::NetworkInterface> list = {kWired, kOtherHost, spare};
    EXPECT_NE(SetupWarning(list, "eth0").find("default route"), std::string::npos);
    EXPECT_NE(SetupWarning(list, "usb0").find("already has an address in 192.168.0.0/24"),
              std::string::npos);
    EXPECT_EQ(SetupWarning(list, "eth3"), "");
    // Nothing is added where the address is there already: no "added beside it", and no
    // default-route warning for a change that is not made.
    const auto has_it = If("eth5", true, true, {{"192.168.0.99", 24}, {"192.168.0.42", 24}}, true);
    EXPECT_EQ(SetupWarning({has_it}, "eth5"), "");
    // The same address with prefix 16 is not the one the setup adds, so an add would still change
    // the interface and the warning has to come.
    const auto other_prefix = If("eth6", true, true, {{"192.168.0.99", 16}});
    EXPECT_NE(SetupWarning({other_prefix}, "eth6").find("is added beside it"), std::string::npos);
}

// The file pkexec would run as root: it and every folder on the way (and where a link leads)
// are root's and writable by nobody else, or it is not used.
TEST(NetHelper, OnlyAHelperNobodyButRootCanChangeIsTrusted) {
    // Giving a file to user 1000 below takes root, so without it the test is skipped rather than
    // failed.
    if (geteuid() != 0)
        GTEST_SKIP() << "SKIPPED: files owned by root and by others need root to make";
    // In root's own /run, not /tmp or a build tree that may sit below it: a folder every user
    // may write to is never trusted, whatever the test makes under it.
    struct stat run {};
    // 0022 is the write bit of group and of others. If /run had either, even the good helper would
    // be refused and the trusted cases could not pass.
    if (stat("/run", &run) != 0 || run.st_uid != 0 || (run.st_mode & 0022) != 0)
        GTEST_SKIP() << "SKIPPED: /run is not a folder only root may write to";
    std::string tmpl = "/run/qx-trust-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    const fs::path dir = fs::canonical(tmpl);
    chmod(dir.c_str(), 0755);
    auto file = [&](const char* name, mode_t mode, uid_t owner = 0) {
        const fs::path path = dir / name;
        std::ofstream(path) << "#!/bin/sh\n";
        // The mode given when a file is created is cut by the umask; chmod is not, so 0775 and
        // 0757 really get the extra write bit their cases depend on.
        chmod(path.c_str(), mode);
        EXPECT_EQ(chown(path.c_str(), owner, 0), 0);
        return path.string();
    };
    const std::string good = file("good", 0755);
    fs::create_directory(dir / "open");
    // The helper inside will be root's with mode 0755, so only its folder is wrong: whoever may
    // write to a folder can swap the files in it.
    chmod((dir / "open").c_str(), 0777);
    const std::string in_open = (dir / "open" / "helper").string();
    std::ofstream(in_open) << "x";
    chmod(in_open.c_str(), 0755);
    fs::create_symlink(good, dir / "link-here");
    // A link that leads to the good helper but lies where every user may write. Looking only at
    // the target would pass it, though the link could be pointed elsewhere at any time.
    char shared[] = "/tmp/qx-trust-link-XXXXXX";
    ASSERT_NE(mkdtemp(shared), nullptr);
    chmod(shared, 0777);
    const std::string link_in_shared = std::string(shared) + "/helper";
    fs::create_symlink(good, link_in_shared);
    // The files made by the calls to file() come into being while this table is filled, before the
    // loop starts. For a trusted path the expected reason is empty, which find matches at position
    // 0, so the check on the reason holds there too.
    struct Case {
        std::string path;
        bool trusted;
        const char* why;  // in the reason when not
    } cases[] = {
        {good, true, ""},
        {(dir / "link-here").string(), true, ""},
        {file("group-writable", 0775), false, "may be changed by other users"},
        {file("world-writable", 0757), false, "may be changed by other users"},
        {file("users", 0755, 1000), false, "does not belong to root"},
        {in_open, false, "open may be changed by other users"},
        {link_in_shared, false, "may be changed by other users"},
        {dir.string(), false, "not a regular file"},
        {(dir / "missing").string(), false, "missing"},
        {"bin/qx-recovery-net-helper", false, "not an absolute path"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string why;
        EXPECT_EQ(HelperTrusted(c.path, &why), c.trusted) << why;
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
    // remove_all deletes a symbolic link itself and does not follow it, so the links cannot lead
    // the cleanup out of the two folders.
    fs::remove_all(dir);
    fs::remove_all(shared);
}

// "Not permitted" says which: polkit not running, no agent, dismissed, refused.
TEST(NetHelper, PkexecsRefusalIsToldApart) {
    // Status 127 covers most of these causes, so the message has to tell them apart. Unknown
    // output falls back to its first line that is not empty, in brackets: "\n\nlater\n" gives
    // "(later)".
    struct Case {
        int status;
        const char* err;  // as pkexec writes it
        const char* said;
    } cases[] = {
        {127,
         "Error getting authority: Error initializing authority: Could not connect: No such file "
         "or directory\n",
         "polkit, which grants administrator rights, is not running"},
        {127,
         "\n** (process:16509): WARNING **: 05:15:37.088: Error enumerating actions: "
         "GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: The name "
         "org.freedesktop.PolicyKit1 was not provided by any .service files\nError checking for "
         "authorization org.freedesktop.policykit.exec: ...\n",
         "polkit, which grants administrator rights, is not running"},
        {127, "Error executing command as another user: No authentication agent found.\n",
         "no authentication agent"},
        {127,
         "Error creating textual authentication agent: Error opening current controlling "
         "terminal for the process (`/dev/tty'): No such device or address\n",
         "no authentication agent"},
        {126, "Error executing command as another user: Request dismissed\n", "dismissed"},
        {127,
         "Error executing command as another user: Not authorized\n\nThis incident has been "
         "reported.\n",
         "permission was refused"},
        {127, "something new\nmore\n", "(something new)"},
        {127, "\n\nlater\n", "(later)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        EXPECT_NE(PkexecRefusal(c.status, c.err).find(c.said), std::string::npos)
            << PkexecRefusal(c.status, c.err);
    }
    // The helper's own statuses are no pkexec refusal.
    EXPECT_EQ(PkexecRefusal(kHelperNotPermitted, "Not authorized"), "");
    EXPECT_EQ(PkexecRefusal(0, ""), "");
}

// pkexec by its absolute path (never through PATH), the helper by the path that was checked,
// and the test suite's guard handed on as an option (the helper reads no environment).
TEST(NetHelper, IsRunThroughPkexecByAbsolutePathsOnly) {
    // The expected command below contains --test-network-guard, which is there only while the
    // guard is on, so the test stops here without it.
    ASSERT_TRUE(platform::TestNetworkGuardOn()) << "the suite runs with QX_TEST_NETWORK_GUARD";
    // An empty path takes away the test's helper, so that NetHelperPath has to judge the installed
    // one.
    SetTestNetHelper("");
    std::string why;
    // What can be checked depends on the computer: with a trusted helper installed, nothing is
    // claimed about the path or the command.
    if (!HelperTrusted(kInstalledNetHelper, &why)) {
        EXPECT_EQ(NetHelperPath(), "") << "an untrusted or missing helper is never offered";
        EXPECT_TRUE(HelperCommand("add", "qxv0").empty());
    }
    SetTestNetHelper(QX_BIN_DIR "/qx-recovery-net-helper");
    // The whole list is compared because the order matters: the option has to stand before the
    // verb, as the helper accepts it only there.
    EXPECT_EQ(HelperCommand("remove", "qxv0"),
              (std::vector<std::string>{"/usr/bin/pkexec", QX_BIN_DIR "/qx-recovery-net-helper",
                                        "--test-network-guard", "remove", "qxv0"}));
    // The path set for tests outlives this test, so it is cleared again for those that run after
    // it in the same process.
    SetTestNetHelper("");
}

// Linux allows 15 characters and a closing zero: the name of 15 letters passes and the one of 16
// fails. The refused names also cover path parts, the colon of an alias, white space and shell
// characters.
TEST(NetworkSetup, InterfaceNames) {
    for (const char* good : {"eth0", "enp3s0", "wlp2s0", "br-1a2b", "veth_x.10", "abcdefghijklmno"})
        EXPECT_TRUE(platform::ValidInterfaceName(good)) << good;
    for (const char* bad : {"", ".", "..", "abcdefghijklmnop", "eth0:1", "a@b", "a/b", "a b",
                            "eth0\n", "$(id)", "a;b"})
        EXPECT_FALSE(platform::ValidInterfaceName(bad)) << bad;
}

// Starts the helper directly, without pkexec and outside a test namespace, so it is only for
// command lines that must be refused before anything is changed.
int RunHelper(std::vector<std::string> args) {
    args.insert(args.begin(), QX_BIN_DIR "/qx-recovery-net-helper");
    return test::RunCommand(args, true);
}

// It runs privileged: anything but "add|remove IFNAME" is refused before it acts.
TEST(NetHelper, RefusesEveryOtherCommandLine) {
    // Too few and too many words, a verb in capitals, a verb that is not known, and names that
    // ValidInterfaceName refuses. A bad name must end as a usage error too, before any interface
    // is looked up.
    const std::vector<std::vector<std::string>> refused = {
        {},
        {"add"},
        {"add", "qxv0", "192.168.0.5/24"},
        {"ADD", "qxv0"},
        {"del", "qxv0"},
        {"--help"},
        {"add", "../../etc"},
        {"add", "qxv0:1"},
        {"remove", ""},
        {"add", "abcdefghijklmnop"},
    };
    for (const auto& args : refused) {
        std::string line;
        // The brackets make an empty argument visible: {"remove", ""} is shown as [remove][].
        for (const auto& a : args)
            line += "[" + a + "]";
        EXPECT_EQ(RunHelper(args), kHelperUsage) << line;
    }
}

// In a namespace of its own: add, add again, remove, remove again, and a missing interface.
TEST(NetHelper, AddsAndRemovesOnlyTheComputerAddress) {
    if (std::string why = test::NetnsPair::Unavailable(); !why.empty())
        GTEST_SKIP() << "SKIPPED: the helper in a network namespace not run: " << why;
    test::NetnsPair net;
    ASSERT_TRUE(net.Ok()) << net.Error();
    // The first add must find the address missing, otherwise it would report kHelperNothingToDo
    // instead of kHelperDone.
    ASSERT_TRUE(net.RemovePcAddresses());
    // Runs the helper inside the namespace of the test's computer side, so the computer's real
    // interfaces stay out of its reach.
    auto in_pc = [&](std::vector<std::string> args) {
        args.insert(args.begin(),
                    {"ip", "netns", "exec", net.Pc(), QX_BIN_DIR "/qx-recovery-net-helper"});
        return test::RunCommand(args, true);
    };
    auto has_address = [&] {
        bool has = false;
        net.RunInPc([&] {
            for (const auto& i : platform::ListNetworkInterfaces())
                for (const auto& a : i.ipv4)
                    has = has || (i.name == "qxv0" && platform::FormatNet(a) == "192.168.0.99/24");
        });
        return has;
    };
    // Each step relies on the state the one before it left. Repeating an add or a remove is no
    // error but has its own status, so a caller can tell whether something was changed.
    EXPECT_EQ(in_pc({"add", "qxv0"}), kHelperDone);
    EXPECT_TRUE(has_address());
    EXPECT_EQ(in_pc({"add", "qxv0"}), kHelperNothingToDo);
    EXPECT_EQ(in_pc({"remove", "qxv0"}), kHelperDone);
    EXPECT_FALSE(has_address());
    EXPECT_EQ(in_pc({"remove", "qxv0"}), kHelperNothingToDo);
    // The name is well formed, so this is not a usage error; the interface just does not exist.
    EXPECT_EQ(in_pc({"add", "qxnone0"}), kHelperNoSuchInterface);
}

// It runs as root for any caller: loopback, a port that is down, and an address somebody else
// set are never its to change.
TEST(NetHelper, ChangesOnlyAPortThatIsUpAndRemovesOnlyWhatItAdded) {
    if (std::string why = test::NetnsPair::Unavailable(); !why.empty())
        GTEST_SKIP() << "SKIPPED: the helper in a network namespace not run: " << why;
    test::NetnsPair net;
    ASSERT_TRUE(net.Ok()) << net.Error();
    ASSERT_TRUE(net.RemovePcAddresses());
    auto in_pc = [&](std::vector<std::string> args) {
        args.insert(args.begin(),
                    {"ip", "netns", "exec", net.Pc(), QX_BIN_DIR "/qx-recovery-net-helper"});
        return test::RunCommand(args, true);
    };
    // Changes the namespace with the ip tool, past the helper, to play the part of somebody else
    // who sets up the port.
    auto ip = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"ip", "-n", net.Pc()});
        return test::RunCommand(args, true);
    };
    // Takes the name, unlike the one in the test above, because loopback has to be looked at as
    // well.
    auto has_address = [&](const std::string& name) {
        bool has = false;
        net.RunInPc([&] {
            for (const auto& i : platform::ListNetworkInterfaces())
                for (const auto& a : i.ipv4)
                    has = has || (i.name == name && platform::FormatNet(a) == "192.168.0.99/24");
        });
        return has;
    };
    EXPECT_EQ(in_pc({"add", "lo"}), kHelperRefused);
    EXPECT_FALSE(has_address("lo"));
    EXPECT_EQ(in_pc({"remove", "lo"}), kHelperRefused);

    // Set by hand: neither removed, nor taken over by an add that found it there.
    ASSERT_EQ(ip({"address", "add", "192.168.0.99/24", "dev", "qxv0"}), 0);
    EXPECT_EQ(in_pc({"remove", "qxv0"}), kHelperRefused);
    EXPECT_TRUE(has_address("qxv0"));
    // The add finds the address and must not note it as its own. If it did, the next remove would
    // take away what was set by hand, which the two checks after it would show.
    EXPECT_EQ(in_pc({"add", "qxv0"}), kHelperNothingToDo);
    EXPECT_EQ(in_pc({"remove", "qxv0"}), kHelperRefused);
    EXPECT_TRUE(has_address("qxv0"));
    // Without this the address would still be there, and the check after the refused add on the
    // port that is down could not show that nothing was added.
    ASSERT_EQ(ip({"address", "del", "192.168.0.99/24", "dev", "qxv0"}), 0);

    ASSERT_EQ(ip({"link", "set", "qxv0", "down"}), 0);
    EXPECT_EQ(in_pc({"add", "qxv0"}), kHelperRefused);
    EXPECT_FALSE(has_address("qxv0"));
    ASSERT_EQ(ip({"link", "set", "qxv0", "up"}), 0);
}

// The test guard comes from the option the program passes, never from the environment: the
// suite's QX_TEST_NETWORK_GUARD=1 (this process has it) does not stop the helper, the option
// does, on a port not named like the suite's own.
TEST(NetHelper, TheTestGuardIsAnOptionNotTheEnvironment) {
    if (std::string why = test::NetnsPair::Unavailable(); !why.empty())
        GTEST_SKIP() << "SKIPPED: the helper in a network namespace not run: " << why;
    // If the variable were not set, a helper that did obey the environment would pass the first
    // add below and the test would prove nothing.
    ASSERT_NE(std::getenv("QX_TEST_NETWORK_GUARD"), nullptr);
    test::NetnsPair net;
    ASSERT_TRUE(net.Ok()) << net.Error();
    // Inside the test's own namespace, so changing it is safe; only the name is "real".
    ASSERT_EQ(test::RunCommand({"ip", "-n", net.Pc(), "link", "add", "gd0", "type", "veth", "peer",
                                "name", "gd1"}),
              0);
    // The port has to be up, since the helper refuses one that is down and the adds below would
    // then fail for the wrong reason.
    ASSERT_EQ(test::RunCommand({"ip", "-n", net.Pc(), "link", "set", "gd0", "up"}), 0);
    auto in_pc = [&](std::vector<std::string> args) {
        args.insert(args.begin(),
                    {"ip", "netns", "exec", net.Pc(), QX_BIN_DIR "/qx-recovery-net-helper"});
        return test::RunCommand(args, true);
    };
    EXPECT_EQ(in_pc({"add", "gd0"}), kHelperDone);
    EXPECT_EQ(in_pc({"remove", "gd0"}), kHelperDone);
    // The guard ends it before any change, and before it records one (RunCommand: -1 for a
    // process ended by a signal).
    auto records = [] {
        // Counts the entries whose name ends in ".gd0". With the error code given, a folder that
        // does not exist yields an empty walk and so 0, not an exception.
        size_t n = 0;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator("/run/qx-recovery-net-helper", ec))
            n += e.path().extension() == ".gd0";
        return n;
    };
    // The count is compared with the one before and not with 0, so a record already there for
    // another reason does not matter.
    const size_t before = records();
    EXPECT_EQ(in_pc({"--test-network-guard", "add", "gd0"}), -1);
    EXPECT_EQ(records(), before);
    // The guard lets the suite's own port name through. The address was not removed from qxv0 in
    // this test, so there is nothing left to add.
    EXPECT_EQ(in_pc({"--test-network-guard", "add", "qxv0"}), kHelperNothingToDo);
    EXPECT_EQ(in_pc({"--test-network-guard"}), kHelperUsage);
    // The option counts only as the first word. After the verb it is one word too many, so the
    // line is refused as a usage error and not run without the guard.
    EXPECT_EQ(in_pc({"add", "--test-network-guard", "gd0"}), kHelperUsage);
}

}  // namespace
