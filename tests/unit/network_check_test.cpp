// The network check before the reset wait, the choice of the interface to set up, and the
// privileged helper's refusal of anything but "add|remove IFNAME".
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "detect/network_check.h"
#include "netsetup/address_setup.h"
#include "platform/network_interfaces.h"
#include "tests/e2e/discovery_netns_env.h"
#include "tests/support/udp_helpers.h"

using namespace qx;
using qx::test::Ip;

namespace {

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
        EXPECT_EQ(check.text.empty(), c.verdict == NetworkVerdict::kReady) << check.text;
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
        if (std::string(device) != kGatewayAddressText) {
            EXPECT_EQ(advice.find(kGatewayAddressText), std::string::npos) << advice;
        }
    }
}

// A static profile made as Step 1 says (gateway 192.168.0.1) gives the cable port the default
// route, which takes the internet away from a laptop's Wi-Fi: the check warns, and goes on.
TEST(NetworkCheck, WarnsWhenTheCablePortCarriesTheDefaultRouteWhileAnotherInterfaceIsUp) {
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
    const std::vector<platform::NetworkInterface> list = {kWired, kOtherHost, spare};
    EXPECT_NE(SetupWarning(list, "eth0").find("default route"), std::string::npos);
    EXPECT_NE(SetupWarning(list, "usb0").find("already has an address in 192.168.0.0/24"),
              std::string::npos);
    EXPECT_EQ(SetupWarning(list, "eth3"), "");
}

TEST(NetworkSetup, InterfaceNames) {
    for (const char* good : {"eth0", "enp3s0", "wlp2s0", "br-1a2b", "veth_x.10", "abcdefghijklmno"})
        EXPECT_TRUE(platform::ValidInterfaceName(good)) << good;
    for (const char* bad : {"", ".", "..", "abcdefghijklmnop", "eth0:1", "a@b", "a/b", "a b",
                            "eth0\n", "$(id)", "a;b"})
        EXPECT_FALSE(platform::ValidInterfaceName(bad)) << bad;
}

int RunHelper(std::vector<std::string> args) {
    args.insert(args.begin(), QX_BIN_DIR "/qx-recovery-net-helper");
    return test::RunCommand(args, true);
}

// It runs privileged: anything but "add|remove IFNAME" is refused before it acts.
TEST(NetHelper, RefusesEveryOtherCommandLine) {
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
    ASSERT_TRUE(net.RemovePcAddresses());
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
    EXPECT_EQ(in_pc({"add", "qxv0"}), kHelperDone);
    EXPECT_TRUE(has_address());
    EXPECT_EQ(in_pc({"add", "qxv0"}), kHelperNothingToDo);
    EXPECT_EQ(in_pc({"remove", "qxv0"}), kHelperDone);
    EXPECT_FALSE(has_address());
    EXPECT_EQ(in_pc({"remove", "qxv0"}), kHelperNothingToDo);
    EXPECT_EQ(in_pc({"add", "qxnone0"}), kHelperNoSuchInterface);
}

}  // namespace
