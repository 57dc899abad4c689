#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "detect/discovery.h"
#include "platform/debug_output.h"
#include "platform/shutdown.h"
#include "platform/socket.h"
#include "platform/time_scale.h"
#include "recovery/gateway_search.h"
#include "tests/support/discovery_seams.h"

using namespace std::chrono;
using namespace qx;
using namespace qx::test;

namespace {

using Bytes = std::vector<uint8_t>;

}  // namespace

namespace qx {
// What a failed expectation prints.
void PrintTo(const ResetReport& report, std::ostream* out) {
    *out << Describe(report);
}
}  // namespace qx

namespace {

// An answer datagram with the given address field; the last four bytes are not examined.
Bytes Answer(std::array<uint8_t, 4> f) {
    return {0x00, 0x00, 0x16, 0x02, 0x02, 0x00, 0x00, 0x00,
            f[0], f[1], f[2], f[3], 0xEE, 0xEE, 0xEE, 0xEE};
}

TEST(DiscoveryDatagram, RequestBytes) {
    uint8_t request[16];
    std::memset(request, 0xAA, sizeof request);
    BuildDiscoveryRequest(request);
    const Bytes expected = {0x00, 0x00, 0x16, 0x02, 0x01, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(Bytes(request, request + 16), expected);
}

TEST(DiscoveryDatagram, AnswerTable) {
    uint8_t request[16];
    BuildDiscoveryRequest(request);
    struct Case {
        const char* what;
        Bytes datagram;
        int is_answer;
        const char* address;  // dotted, or nullptr for a zero result
    } cases[] = {
        {"the example answer", Answer({0x01, 0x00, 0xA8, 0xC0}), 1, "192.168.0.1"},
        {"the longest dotted form", Answer({0xFF, 0xFE, 0xFD, 0xFC}), 1, "252.253.254.255"},
        {"our own request coming back", Bytes(request, request + 16), 0, nullptr},
        {"zero address: an answer that names nobody", Answer({0, 0, 0, 0}), 1, nullptr},
        {"magic in the wrong byte order",
         {0x02, 0x16, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0xA8, 0xC0},
         0,
         nullptr},
        {"type 2 written big-endian",
         {0x00, 0x00, 0x16, 0x02, 0x00, 0x00, 0x00, 0x02, 0x01, 0x00, 0xA8, 0xC0},
         0,
         nullptr},
        {"type 3",
         {0x00, 0x00, 0x16, 0x02, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0xA8, 0xC0},
         0,
         nullptr},
        {"short: magic and type only",
         {0x00, 0x00, 0x16, 0x02, 0x02, 0x00, 0x00, 0x00},
         1,
         nullptr},
        {"short: an address one byte short names nobody",
         {0x00, 0x00, 0x16, 0x02, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0xA8},
         1,
         nullptr},
        {"twelve bytes: the address is complete",
         {0x00, 0x00, 0x16, 0x02, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0xA8, 0xC0},
         1,
         "192.168.0.1"},
        {"short: part of the magic", {0x00, 0x00, 0x16}, 0, nullptr},
        {"empty", {}, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(IsDiscoveryAnswer(c.datagram.data(), c.datagram.size()), c.is_answer);
        const uint32_t got = ParseDiscoveryAnswer(c.datagram.data(), c.datagram.size());
        if (c.address == nullptr) {
            EXPECT_EQ(got, 0u) << Dotted(got);
        } else {
            EXPECT_EQ(Dotted(got), c.address);
            EXPECT_EQ(got, Ip(c.address));
        }
    }
}

TEST(DiscoveryDatagram, OnlyTheFirstSixteenBytesCount) {
    Bytes long_answer = Answer({0x01, 0x00, 0xA8, 0xC0});
    long_answer.resize(64, 0x55);
    EXPECT_EQ(Dotted(ParseDiscoveryAnswer(long_answer.data(), long_answer.size())), "192.168.0.1");
}

platform::NetworkInterface Interface(const char* name, bool up, bool loopback,
                                     std::vector<platform::Ipv4Net> nets) {
    platform::NetworkInterface i;
    i.name = name;
    i.up = up;
    i.carrier = up;
    i.loopback = loopback;
    i.ipv4 = std::move(nets);
    return i;
}

platform::Ipv4Net Net(const char* address, int prefix, const char* broadcast = nullptr) {
    return {Ip(address), prefix, broadcast != nullptr ? Ip(broadcast) : 0u};
}

std::vector<std::string> DottedList(const std::vector<uint32_t>& addresses) {
    std::vector<std::string> out;
    for (uint32_t a : addresses)
        out.push_back(Dotted(a));
    return out;
}

TEST(DiscoveryLocalAddresses, UpNotLoopbackInOrderAtMostFiveOfTheNamedInterface) {
    using platform::Ipv4Net;
    const auto lo = Interface("lo", true, true, {Net("127.0.0.1", 8)});
    struct Case {
        const char* what;
        std::vector<platform::NetworkInterface> interfaces;
        std::string only;
        std::vector<std::string> expected;
    } cases[] = {
        {"none at all", {}, "", {}},
        {"only loopback", {lo}, "", {}},
        {"loopback, a down one, one without IPv4 and one that counts",
         {lo, Interface("eth1", false, false, {Net("10.9.9.9", 8)}),
          Interface("wlan0", true, false, {}),
          Interface("eth0", true, false, {Net("192.168.0.99", 24)})},
         "",
         {"192.168.0.99"}},
        {"seven addresses in the subnet: the first five in the system's order",
         {Interface("a", true, false, {Net("192.168.0.99", 24), Net("192.168.0.98", 24)}), lo,
          Interface("c", true, false, {Net("192.168.0.97", 24)}),
          Interface("d", true, false, {Net("172.16.1.1", 16), Net("192.168.0.96", 24)}),
          Interface("f", true, false, {Net("192.168.0.95", 24), Net("192.168.0.94", 24)})},
         "",
         {"192.168.0.99", "192.168.0.98", "192.168.0.97", "192.168.0.96", "192.168.0.95"}},
        {"only addresses in 192.168.0.0/24: an uplink, a neighbouring subnet and a second "
         "address of the cable port are left out",
         {Interface("wlan0", true, false, {Net("10.77.0.2", 24)}),
          Interface("eth0", true, false, {Net("10.5.0.2", 24), Net("192.168.0.99", 24)}),
          Interface("eth1", true, false, {Net("192.168.1.5", 24), Net("192.167.255.99", 24)})},
         "",
         {"192.168.0.99"}},
        {"--interface: only that one's addresses",
         {Interface("a", true, false, {Net("10.0.0.7", 8)}),
          Interface("b", true, false, {Net("192.168.0.99", 24), Net("192.168.0.98", 24)})},
         "b",
         {"192.168.0.99", "192.168.0.98"}},
        {"--interface naming one that is down",
         {Interface("b", false, false, {Net("192.168.0.99", 24)})},
         "b",
         {}},
        {"--interface naming the uplink",
         {Interface("a", true, false, {Net("10.77.0.2", 24)}),
          Interface("b", true, false, {Net("192.168.0.99", 24)})},
         "a",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(DottedList(SelectLocalAddresses(c.interfaces, c.only)), c.expected);
    }
}

TEST(DiscoveryLocalAddresses, ListensOnTheSubnetBroadcastOfEachUsedInterfaceOnce) {
    const std::vector<platform::NetworkInterface> list = {
        Interface("eth0", true, false,
                  {Net("192.168.0.99", 24, "192.168.0.255"),
                   Net("192.168.0.98", 24, "192.168.0.255"), Net("10.1.0.5", 16, "10.1.255.255")}),
        Interface("ppp0", true, false, {Net("100.64.0.1", 32)}),
        Interface("eth1", true, false, {Net("172.16.0.1", 12, "172.31.255.255")}),
        Interface("eth2", true, false, {Net("10.2.0.1", 8, "255.255.255.255")})};
    EXPECT_EQ(
        DottedList(SubnetBroadcasts(list, {Ip("192.168.0.99"), Ip("192.168.0.98"), Ip("10.1.0.5"),
                                           Ip("100.64.0.1"), Ip("10.2.0.1")})),
        (std::vector<std::string>{"192.168.0.255", "10.1.255.255"}));
}

platform::NetworkInterface Indexed(platform::NetworkInterface i, unsigned index) {
    i.index = index;
    return i;
}

// A computer with its cable port (eth0: 192.168.0.99/24, and a second address beside it), an
// uplink (wlan0) and a second port in the same subnet that --interface left out (eth1).
const std::vector<platform::NetworkInterface> kComputer = {
    Indexed(Interface("lo", true, true, {Net("127.0.0.1", 8)}), 1),
    Indexed(Interface("eth0", true, false,
                      {Net("192.168.0.99", 24, "192.168.0.255"), Net("10.5.0.2", 24)}),
            2),
    Indexed(Interface("wlan0", true, false, {Net("10.77.0.2", 24, "10.77.0.255")}), 3),
    Indexed(Interface("eth1", true, false, {Net("192.168.0.50", 24, "192.168.0.255")}), 4)};

TEST(DiscoveryAnswerSource, OnlyTheGatewayItselfOnTheCablePortsSubnetRedirectsTheRun) {
    const DiscoveryScope cable{kComputer, {Ip("192.168.0.99")}, false};
    const DiscoveryScope seam{kComputer, {Ip("127.0.1.1")}, true};
    const DiscoveryScope wide{
        {Indexed(Interface("eth0", true, false, {Net("192.168.0.99", 16)}), 2)},
        {Ip("192.168.0.99")},
        false};
    constexpr unsigned kLo = 1, kEth0 = 2, kWlan0 = 3, kEth1 = 4;
    struct Case {
        const char* what;
        const char* announced;
        const char* source;
        unsigned arrival;
        const DiscoveryScope* scope;
        bool accepted;
    } cases[] = {
        {"the gateway itself on the cable port", "192.168.0.1", "192.168.0.1", kEth0, &cable, true},
        {"another host of the subnet names the gateway", "192.168.0.1", "192.168.0.7", kEth0,
         &cable, false},
        {"a host on the uplink names itself", "10.77.0.1", "10.77.0.1", kWlan0, &cable, false},
        {"the gateway's address, but on the uplink", "192.168.0.1", "192.168.0.1", kWlan0, &cable,
         false},
        {"on a port in the subnet that the run does not use", "192.168.0.1", "192.168.0.1", kEth1,
         &cable, false},
        {"in the cable port's other subnet", "10.5.0.1", "10.5.0.1", kEth0, &cable, false},
        {"beyond every subnet of the cable port", "10.9.8.7", "10.9.8.7", kEth0, &cable, false},
        {"the system did not say where it came in", "192.168.0.1", "192.168.0.1", 0, &cable, false},
        {"the cable port's own address, sent on this computer", "192.168.0.99", "192.168.0.99", kLo,
         &cable, false},
        {"the cable port's own address, on the cable port", "192.168.0.99", "192.168.0.99", kEth0,
         &cable, false},
        {"the uplink's own address", "10.77.0.2", "10.77.0.2", kLo, &cable, false},
        {"another port's own address in the subnet", "192.168.0.50", "192.168.0.50", kEth0, &cable,
         false},
        {"a wider prefix on the cable port", "192.168.3.4", "192.168.3.4", kEth0, &wide, true},
        {"0.0.0.0", "0.0.0.0", "0.0.0.0", kEth0, &cable, false},
        {"the limited broadcast", "255.255.255.255", "255.255.255.255", kEth0, &cable, false},
        {"the subnet's broadcast", "192.168.0.255", "192.168.0.255", kEth0, &cable, false},
        {"multicast", "224.0.0.1", "224.0.0.1", kEth0, &cable, false},
        {"multicast, top of the range", "239.255.255.250", "239.255.255.250", kEth0, &cable, false},
        {"loopback without the seam", "127.0.0.2", "127.0.0.2", kLo, &cable, false},
        {"loopback over the seam (the simulator on this computer)", "127.0.0.2", "127.0.0.2", kLo,
         &seam, true},
        {"loopback's listed address over the seam", "127.0.0.1", "127.0.0.1", kLo, &seam, true},
        {"the seam's own local address", "127.0.1.1", "127.0.1.1", kLo, &seam, false},
        {"over the seam, naming a LAN gateway", "192.168.0.1", "127.0.0.2", kLo, &seam, false},
        {"loopback named over the network", "127.0.0.2", "127.0.0.2", kEth0, &seam, false},
        {"loopback over the seam, the system did not say where", "127.0.0.2", "127.0.0.2", 0, &seam,
         true},
        {"loopback without the seam, the system did not say where", "127.0.0.2", "127.0.0.2", 0,
         &cable, false},
        {"the directed broadcast of loopback's subnet", "127.255.255.255", "127.255.255.255", kLo,
         &seam, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const char* why = JudgeAnswer(Ip(c.announced), Ip(c.source), c.arrival, *c.scope);
        EXPECT_EQ(why == nullptr, c.accepted) << (why ? why : "accepted");
    }
}

TEST(DiscoveryAnswerSource, ASocketsHomeIsTheInterfaceThatHoldsItsAddress) {
    const struct {
        const char* address;
        unsigned home;
    } cases[] = {{"192.168.0.99", 2}, {"10.5.0.2", 2},  {"10.77.0.2", 3},
                 {"127.0.0.1", 1},    {"127.0.1.1", 1}, {"203.0.113.5", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(HomeInterface(kComputer, Ip(c.address)), c.home) << c.address;
}

// A gateway on loopback: it receives the requests (sent to its own address through the
// broadcast seam), records where they came from, and answers each one it is given a datagram
// for, by unicast to the sender.
// Everything discovery keeps beyond a run goes back to the program's start with one reset, so
// that no case sees what an earlier one left.
TEST(DiscoveryState, OneResetPutsEveryPartBack) {
    DiscoveryState state;
    state.ChangeSeams([](DiscoverySeams& s) {
        s.port = 40000;
        s.broadcast = Ip("127.0.0.2");
        s.local_addresses = {"127.0.1.1"};
        s.interface_name = "qxv0";
        s.before_first_request = [] {};
    });
    state.stop.store(0);
    state.found.store(Ip("192.168.0.1"));
    state.Reset();
    const DiscoverySeams seams = state.Seams();
    EXPECT_EQ(seams.port, kDiscoveryPort);
    EXPECT_EQ(seams.broadcast, platform::kLimitedBroadcast);
    EXPECT_TRUE(seams.local_addresses.empty());
    EXPECT_EQ(seams.interface_name, "");
    EXPECT_FALSE(seams.before_first_request);
    EXPECT_EQ(state.stop.load(), 1);
    EXPECT_EQ(state.found.load(), 0u);
}

// The program-wide names and setters are the one instance's.
TEST(DiscoveryState, TheProgramsNamesAreTheOneInstances) {
    ClearDiscoveryState();
    SetDiscoveryPort(40001);
    SetDiscoveryInterface("qxv0");
    EXPECT_EQ(&StopDiscovery, &Discovery().stop);
    EXPECT_EQ(&FoundAddress, &Discovery().found);
    EXPECT_EQ(Discovery().Seams().port, 40001);
    EXPECT_EQ(DiscoveryInterface(), "qxv0");
    ClearDiscoveryState();
    EXPECT_EQ(DiscoveryPort(), kDiscoveryPort);
    EXPECT_EQ(DiscoveryInterface(), "");
}

// 100.0.0.0 is the number 100 in network order, the value a failed run once reported: a report
// names an outcome and an address apart, so that such a gateway is found, not searched again.
TEST(DiscoveryReport, AnAddressNeverReadsAsAnOutcome) {
    const uint32_t hundred = Ip("100.0.0.0");
    ASSERT_EQ(hundred, 100u);
    const ResetReport found = ResetReport::Found(hundred);
    EXPECT_EQ(found, kResetFound);
    EXPECT_FALSE(found == kResetFailed);
    EXPECT_EQ(Describe(found), "found 100.0.0.0");
    EXPECT_EQ(DecideSearchStep(found, false, true), SearchStep::kFound);
    // And the outcomes carry no address that could be taken for a gateway.
    EXPECT_EQ(ResetReport::Failed().address, 0u);
    EXPECT_EQ(ResetReport::Stopped().address, 0u);
    EXPECT_FALSE(ResetReport::Failed() == ResetReport::Stopped());
}

TEST(GatewaySearch, WhatFollowsEachReport) {
    const ResetReport gateway = ResetReport::Found(Ip("192.168.0.1"));
    struct Case {
        const char* what;
        ResetReport report;
        bool stopped;
        bool address_present;
        SearchStep step;
    } cases[] = {
        {"found", gateway, false, true, SearchStep::kFound},
        {"found just after the limit stopped the search", gateway, true, true, SearchStep::kFound},
        {"found while the address is gone", gateway, false, false, SearchStep::kFound},
        {"a socket call failed", ResetReport::Failed(), false, true, SearchStep::kRunAgain},
        {"a socket call failed after the stop", ResetReport::Failed(), true, true,
         SearchStep::kGiveUp},
        {"a socket call failed without the address", ResetReport::Failed(), false, false,
         SearchStep::kAwaitAddress},
        {"failed without the address, after the stop", ResetReport::Failed(), true, false,
         SearchStep::kGiveUp},
        {"stopped", ResetReport::Stopped(), true, true, SearchStep::kGiveUp},
        {"stopped by a shutdown, the flag still clear", ResetReport::Stopped(), false, true,
         SearchStep::kGiveUp},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(DecideSearchStep(c.report, c.stopped, c.address_present), c.step);
    }
}

class GatewaySearchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::ClearShutdown();
        platform::SetTimeScale(0.01);
        platform::SetDebugSink([this](std::string_view line) {
            std::lock_guard lock(m_mutex);
            m_lines.emplace_back(line);
        });
        platform::EnableDebugOutput(true);
    }
    void TearDown() override {
        platform::SetDebugSink(nullptr);
        platform::EnableDebugOutput(false);
        platform::SetTimeScale(1.0);
        platform::ClearShutdown();
    }
    int Restarts() {
        std::lock_guard lock(m_mutex);
        int n = 0;
        for (const auto& line : m_lines)
            n += line == "a socket call of discovery failed; started again" ? 1 : 0;
        return n;
    }
    DiscoveryState m_state;
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// The step decides and also acts: a restart is logged and the stop left clear; a search that
// gives up leaves the stop set, so that no run started after it can go on.
TEST_F(GatewaySearchTest, TheStepKeepsTheStopAndTheLogInLine) {
    GatewaySearch search(std::nullopt, m_state);
    search.Begin();
    EXPECT_EQ(m_state.stop.load(), 0);
    EXPECT_EQ(search.NextStep(ResetReport::Failed()), SearchStep::kRunAgain);
    EXPECT_EQ(m_state.stop.load(), 0);
    EXPECT_EQ(Restarts(), 1);

    // A shutdown ends the runs with "stopped" but leaves the flag alone; the search over, the
    // flag reads stopped as well.
    platform::RequestShutdown();
    EXPECT_TRUE(search.Stopped());
    EXPECT_EQ(search.NextStep(ResetReport::Failed()), SearchStep::kGiveUp);
    EXPECT_EQ(m_state.stop.load(), 1);
    platform::ClearShutdown();

    search.Begin();
    EXPECT_EQ(search.NextStep(ResetReport::Stopped()), SearchStep::kGiveUp);
    EXPECT_EQ(m_state.stop.load(), 1);

    search.Begin();
    search.Stop();
    EXPECT_EQ(search.NextStep(ResetReport::Failed()), SearchStep::kGiveUp);
    EXPECT_EQ(Restarts(), 1);

    // A found gateway leaves the stop to whoever ends the program (the main dialog).
    search.Begin();
    EXPECT_EQ(search.NextStep(ResetReport::Found(Ip("192.168.0.1"))), SearchStep::kFound);
    EXPECT_EQ(m_state.stop.load(), 0);
}

// Without its recovery address nobody can answer. The page is told to wait for it (its notices
// start the next run); the console's search, which may block, waits for it itself, up to its
// deadline and no longer than the search goes on, and then runs again.
TEST_F(GatewaySearchTest, ALostAddressIsWaitedForInsteadOfSearchedWithout) {
    bool present = false;
    std::vector<milliseconds> waits;
    const RecoveryAddressHooks hooks{[&] { return present; },
                                     [&](milliseconds bound, const std::function<bool()>& stop) {
                                         waits.push_back(bound);
                                         EXPECT_FALSE(stop());
                                         m_state.stop.store(1);
                                         EXPECT_TRUE(stop())
                                             << "the wait does not end with the search";
                                         m_state.stop.store(0);
                                         present = true;
                                         return true;
                                     }};
    GatewaySearch page(std::nullopt, m_state, hooks);
    page.Begin();
    EXPECT_EQ(page.NextStep(ResetReport::Failed()), SearchStep::kAwaitAddress);
    EXPECT_TRUE(waits.empty());
    EXPECT_EQ(Restarts(), 0);
    EXPECT_EQ(m_state.stop.load(), 0);

    GatewaySearch console(GatewaySearch::Clock::now() + hours(1), m_state, hooks);
    console.Begin();
    EXPECT_EQ(console.NextStep(ResetReport::Failed()), SearchStep::kRunAgain);
    ASSERT_EQ(waits.size(), 1u);
    EXPECT_GT(waits[0], minutes(59));
    EXPECT_LE(waits[0], hours(1));
    EXPECT_EQ(Restarts(), 1);
}

// The console's search ends at its deadline, however many runs failed before it.
TEST_F(GatewaySearchTest, ADeadlineEndsTheSearch) {
    GatewaySearch past(GatewaySearch::Clock::now() - seconds(1), m_state);
    past.Begin();
    EXPECT_TRUE(past.Stopped());
    EXPECT_EQ(past.NextStep(ResetReport::Failed()), SearchStep::kGiveUp);
    EXPECT_EQ(m_state.stop.load(), 1);

    GatewaySearch ahead(GatewaySearch::Clock::now() + hours(1), m_state);
    ahead.Begin();
    EXPECT_FALSE(ahead.Stopped());
    EXPECT_EQ(ahead.NextStep(ResetReport::Failed()), SearchStep::kRunAgain);
}

class FakeGateway {
  public:
    FakeGateway(const char* address, uint16_t port) {
        m_socket = platform::UdpSocket();
        platform::SetOption(m_socket, platform::SocketOption::kReuseAddress, true);
        m_bound = platform::Bind(m_socket, platform::MakeAddress(Ip(address), port)) == 1;
        m_thread = std::thread([this] { Serve(); });
    }
    ~FakeGateway() {
        m_stop = true;
        m_thread.join();
        platform::CloseSocket(m_socket);
    }
    bool Bound() const { return m_bound; }

    // Datagrams to answer with (an empty one too), one per request, in order; after them
    // requests go unanswered.
    void QueueAnswers(std::vector<Bytes> answers) {
        std::lock_guard lock(m_mutex);
        m_answers = std::move(answers);
    }
    // Requests are ignored until this many have arrived (a gateway still powering up).
    void IgnoreFirst(int count) { m_ignore = count; }
    // Before its first answer the gateway sends `count` copies of junk (a flood that reaches
    // the computer just ahead of the answer); after its queued answers it answers every
    // request with `always`, when given.
    void FloodBeforeFirstAnswer(Bytes junk, int count) {
        std::lock_guard lock(m_mutex);
        m_junk = std::move(junk);
        m_junk_count = count;
    }
    void AnswerEveryRequestWith(Bytes always) {
        std::lock_guard lock(m_mutex);
        m_always = std::move(always);
    }

    int Requests() const { return m_requests; }
    std::set<std::string> Senders() const {
        std::lock_guard lock(m_mutex);
        return m_senders;
    }

  private:
    void Serve() {
        const auto end = steady_clock::now() + seconds(30);
        while (!m_stop && steady_clock::now() < end) {
            if (platform::WaitReadable(m_socket, 20) != platform::Wait::kReady)
                continue;
            uint8_t buf[64];
            platform::DatagramOrigin from;
            long n = platform::ReceiveQueuedFrom(m_socket, buf, sizeof buf, &from);
            if (n != 16)
                continue;
            Bytes answer;
            bool answering = false;
            {
                std::lock_guard lock(m_mutex);
                m_senders.insert(Dotted(from.source));
                const int index = m_requests++ - m_ignore;
                if (index >= 0 && index < static_cast<int>(m_answers.size())) {
                    answer = m_answers[index];
                    answering = true;
                } else if (index >= 0 && !m_always.empty()) {
                    answer = m_always;
                    answering = true;
                }
                if (answering) {
                    for (; m_junk_count > 0; --m_junk_count) {
                        platform::SendTo(m_socket, m_junk.data(), m_junk.size(),
                                         platform::MakeAddress(from.source, from.port));
                    }
                }
            }
            if (answering) {
                platform::SendTo(m_socket, answer.data(), answer.size(),
                                 platform::MakeAddress(from.source, from.port));
            }
        }
    }

    platform::Socket m_socket = platform::kNoSocket;
    bool m_bound = false;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_requests{0};
    std::atomic<int> m_ignore{0};
    mutable std::mutex m_mutex;
    std::vector<Bytes> m_answers;
    Bytes m_always;
    Bytes m_junk;
    int m_junk_count = 0;
    std::set<std::string> m_senders;
    std::thread m_thread;
};

// One discovery run on its own thread, its report caught; the destructor makes sure the
// thread ends even when a case fails, and that the run reported exactly once.
class DiscoveryThread {
  public:
    // at_report runs inside the report, where the page may already start the next run.
    explicit DiscoveryThread(std::function<void()> at_report = nullptr,
                             StopAtStart at_start = StopAtStart::kClear,
                             DiscoveryState& state = Discovery())
        : m_at_report(std::move(at_report)) {
        m_future = m_promise.get_future().share();
        m_thread = std::thread([this, at_start, &state] {
            DiscoverGateway(
                [this](const ResetReport& report) {
                    if (m_at_report)
                        m_at_report();
                    if (m_reports++ == 0)
                        m_promise.set_value(report);
                },
                at_start, state);
        });
    }
    ~DiscoveryThread() {
        if (!Reported()) {
            StopDiscovery.store(1);
            platform::RequestShutdown();
        }
        m_thread.join();
        EXPECT_EQ(m_reports.load(), 1);
    }
    // The report, or nothing when none came within the bound.
    std::optional<ResetReport> Report(seconds bound = seconds(10)) {
        if (m_future.wait_for(bound) != std::future_status::ready)
            return std::nullopt;
        return m_future.get();
    }
    bool Reported() const { return m_future.wait_for(seconds(0)) == std::future_status::ready; }

  private:
    std::function<void()> m_at_report;
    std::promise<ResetReport> m_promise;
    std::shared_future<ResetReport> m_future;
    std::atomic<int> m_reports{0};
    std::thread m_thread;
};

// Binding without SO_REUSEADDR succeeds only when no discovery socket is left on that address.
bool PortFree(const char* address, uint16_t port) {
    const platform::Socket s = platform::UdpSocket();
    const bool ok = platform::Bind(s, platform::MakeAddress(Ip(address), port)) == 1;
    platform::CloseSocket(s);
    return ok;
}

constexpr const char* kGateway = "127.0.0.2";
constexpr const char* kLocal = "127.0.1.1";
// The fake gateway names itself, as the boot loader does.
const Bytes kGatewayAnswer = Answer({0x02, 0x00, 0x00, 0x7F});

class DiscoveryRun : public ::testing::Test {
  protected:
    void SetUp() override {
        // Requests go to the fake gateway's own address.
        m_port = UseLoopbackDiscovery(kLocal, kGateway);
        platform::SetTimeScale(0.01);
    }
    void TearDown() override { EndLoopbackDiscovery(); }
    uint16_t m_port = 0;
};

TEST_F(DiscoveryRun, UnicastAnswerIsReportedAndSocketsAreClosed) {
    FakeGateway gateway(kGateway, m_port);
    ASSERT_TRUE(gateway.Bound());
    gateway.QueueAnswers({kGatewayAnswer});
    std::atomic<bool> closed_at_report{false};
    DiscoveryThread run([&] {
        closed_at_report = PortFree(kLocal, m_port) && PortFree("255.255.255.255", m_port);
    });
    auto report = run.Report();
    ASSERT_TRUE(report);
    EXPECT_EQ(Dotted(report->address), kGateway);
    EXPECT_EQ(FoundAddress.load(), report->address);
    EXPECT_EQ(StopDiscovery.load(), 0);
    EXPECT_TRUE(closed_at_report);
}

TEST_F(DiscoveryRun, DatagramsThatAreNoAnswerKeepTheSearchGoing) {
    uint8_t request[16];
    BuildDiscoveryRequest(request);
    struct Case {
        const char* what;
        Bytes first;
    } cases[] = {
        {"zero address", Answer({0, 0, 0, 0})},
        {"wrong magic", {0x00, 0x00, 0x16, 0x03, 0x02, 0, 0, 0, 0x09, 0x09, 0x09, 0x09}},
        {"a request", Bytes(request, request + 16)},
        {"short by one byte", {0x00, 0x00, 0x16, 0x02, 0x02, 0x00, 0x00, 0x00, 0x07, 0x00, 0xA8}},
        {"names the broadcast address", Answer({0xFF, 0xFF, 0xFF, 0xFF})},
        {"names a multicast address", Answer({0x01, 0x00, 0x00, 0xE0})},
        {"names loopback's directed broadcast", Answer({0xFF, 0xFF, 0xFF, 0x7F})},
        {"empty", {}},
        {"names another address than its sender's", Answer({0x03, 0x00, 0x00, 0x7F})},
        {"names a LAN gateway over loopback", Answer({0x01, 0x00, 0xA8, 0xC0})},
        {"names this computer's own discovery address", Answer({0x01, 0x01, 0x00, 0x7F})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FoundAddress.store(0);
        FakeGateway gateway(kGateway, m_port);
        ASSERT_TRUE(gateway.Bound());
        gateway.QueueAnswers({c.first, kGatewayAnswer});
        DiscoveryThread run;
        auto report = run.Report();
        ASSERT_TRUE(report);
        EXPECT_EQ(Dotted(report->address), kGateway);
        EXPECT_GE(gateway.Requests(), 2);
    }
}

// A datagram that is already queued when the first request goes out answers nothing: it must
// not redirect the run (and with it the credential and the images) to the address it names.
TEST_F(DiscoveryRun, AnAnswerQueuedBeforeTheFirstRequestIsIgnored) {
    FakeGateway gateway(kGateway, m_port);
    ASSERT_TRUE(gateway.Bound());
    gateway.QueueAnswers({kGatewayAnswer});
    const uint16_t port = m_port;
    SetBeforeFirstRequestHook([port] {
        // From the address it names: only its timing gives it away.
        const Bytes forged = Answer({0x03, 0x00, 0x00, 0x7F});  // 127.0.0.3
        const platform::Socket s = platform::UdpSocket();
        platform::Bind(s, platform::MakeAddress(Ip("127.0.0.3"), 0));
        platform::SendTo(s, forged.data(), forged.size(), platform::MakeAddress(Ip(kLocal), port));
        platform::CloseSocket(s);
        std::this_thread::sleep_for(20ms);  // queued on the run's socket by now
    });
    DiscoveryThread run;
    auto report = run.Report();
    ASSERT_TRUE(report);
    EXPECT_EQ(Dotted(report->address), kGateway);
}

// Another program (of any user) that binds beside the run's socket, asking to share the
// address, could be handed the gateway's answer instead of the run.
TEST_F(DiscoveryRun, NoOtherSocketCanBindBesideTheRunsOwn) {
    FakeGateway gateway(kGateway, m_port);
    ASSERT_TRUE(gateway.Bound());
    gateway.QueueAnswers({kGatewayAnswer});
    const uint16_t port = m_port;
    std::vector<std::string> bound_beside;
    SetBeforeFirstRequestHook([&, port] {
        for (const char* at : {kLocal, "0.0.0.0"}) {
            const platform::Socket s = platform::UdpSocket();
            platform::SetOption(s, platform::SocketOption::kReuseAddress, true);
            if (platform::Bind(s, platform::MakeAddress(Ip(at), port)) == 1)
                bound_beside.push_back(at);
            platform::CloseSocket(s);
        }
    });
    DiscoveryThread run;
    auto report = run.Report();
    ASSERT_TRUE(report);
    EXPECT_EQ(Dotted(report->address), kGateway);
    EXPECT_EQ(bound_beside, std::vector<std::string>{});
}

// Hundreds of ignored datagrams queued just ahead of the answer: every wake-up reads all that
// is queued, so the answer is found within a few cycles instead of one datagram a cycle; and
// the ignored ones are logged at a bounded rate. At the real pace, where a cycle ends with a
// 100 ms pause, reading one datagram a cycle would need well over the 20 requests allowed.
TEST_F(DiscoveryRun, AFloodOfIgnoredDatagramsDoesNotHoldBackTheAnswer) {
    platform::SetTimeScale(1.0);
    constexpr int kFlood = 150;
    constexpr int kRequestsAllowed = 20;
    std::mutex mutex;
    std::vector<std::string> lines;
    platform::SetDebugSink([&](std::string_view line) {
        std::lock_guard lock(mutex);
        lines.emplace_back(line);
    });
    platform::EnableDebugOutput(true);
    FakeGateway gateway(kGateway, m_port);
    ASSERT_TRUE(gateway.Bound());
    // Names nobody: ignored, by the old rules and the new.
    gateway.FloodBeforeFirstAnswer(Answer({0, 0, 0, 0}), kFlood);
    gateway.AnswerEveryRequestWith(kGatewayAnswer);
    const auto start = steady_clock::now();
    std::optional<ResetReport> report;
    {
        DiscoveryThread run;
        for (int i = 0; i < 1000 && !run.Reported() && gateway.Requests() < kRequestsAllowed; ++i)
            std::this_thread::sleep_for(5ms);
        if (!run.Reported())
            StopDiscovery.store(1);
        report = run.Report();
    }
    const double took_s = duration<double>(steady_clock::now() - start).count();
    platform::SetDebugSink(nullptr);
    platform::EnableDebugOutput(false);
    std::printf(
        "[ figure ] %d ignored datagrams ahead of the answer: found after %d requests, "
        "%.0f ms\n",
        kFlood, gateway.Requests(), took_s * 1000);
    ASSERT_TRUE(report);
    EXPECT_EQ(Dotted(report->address), kGateway) << "requests sent: " << gateway.Requests();

    std::lock_guard lock(mutex);
    int one_by_one = 0;
    long counted = 0;
    for (const auto& line : lines) {
        if (line.rfind("ignored a datagram from 127.0.0.2: it names no address", 0) == 0)
            ++one_by_one;
        if (line.rfind("ignored ", 0) == 0 && line.find(" more datagrams") != std::string::npos)
            counted += std::stol(line.substr(8));
    }
    EXPECT_GE(one_by_one, 1);
    EXPECT_LE(one_by_one, kIgnoredLinesPerSecond * (static_cast<int>(took_s) + 1));
    EXPECT_GT(counted, 0) << "the datagrams not logged one by one are not counted";
    EXPECT_LE(one_by_one + counted, kFlood);
}

// A program on this computer answers from the run's own address, naming it: ignored, and the
// real gateway, answering later, is found.
TEST_F(DiscoveryRun, AnAnswerFromThisComputersOwnAddressIsIgnored) {
    FakeGateway gateway(kGateway, m_port);
    ASSERT_TRUE(gateway.Bound());
    gateway.IgnoreFirst(5);
    gateway.QueueAnswers({kGatewayAnswer});
    std::atomic<bool> stop{false};
    const uint16_t port = m_port;
    std::thread local_sender([&, port] {
        const Bytes own = Answer({0x01, 0x01, 0x00, 0x7F});  // 127.0.1.1, the run's address
        const platform::Socket s = platform::UdpSocket();
        platform::Bind(s, platform::MakeAddress(Ip(kLocal), 0));
        for (int i = 0; i < 500 && !stop; ++i) {
            platform::SendTo(s, own.data(), own.size(), platform::MakeAddress(Ip(kLocal), port));
            std::this_thread::sleep_for(2ms);
        }
        platform::CloseSocket(s);
    });
    std::optional<ResetReport> report;
    {
        DiscoveryThread run;
        report = run.Report();
    }
    stop = true;
    local_sender.join();
    ASSERT_TRUE(report);
    EXPECT_EQ(Dotted(report->address), kGateway);
}

TEST_F(DiscoveryRun, SevenLocalAddressesUseTheFirstFive) {
    SetLocalAddresses({"127.0.1.1", "127.0.1.2", "127.0.1.3", "127.0.1.4", "127.0.1.5", "127.0.1.6",
                       "127.0.1.7"});
    FakeGateway gateway(kGateway, m_port);
    ASSERT_TRUE(gateway.Bound());
    DiscoveryThread run;
    // Several rounds of requests, then stop.
    for (int i = 0; i < 200 && gateway.Requests() < 20; ++i)
        std::this_thread::sleep_for(10ms);
    StopDiscovery.store(1);
    auto report = run.Report();
    ASSERT_TRUE(report);
    EXPECT_EQ(*report, kResetStopped);
    EXPECT_EQ(gateway.Senders(), (std::set<std::string>{"127.0.1.1", "127.0.1.2", "127.0.1.3",
                                                        "127.0.1.4", "127.0.1.5"}));
    for (const char* a : {"127.0.1.1", "127.0.1.5"})
        EXPECT_TRUE(PortFree(a, m_port)) << a;
}

TEST_F(DiscoveryRun, SocketFailuresReport100) {
    struct Case {
        const char* what;
        std::vector<std::string> addresses;
    } cases[] = {
        {"not an IPv4 address", {"192.168.0.999"}},
        {"an address this computer does not have", {"203.0.113.5"}},
        {"the second one fails after the first was bound", {kLocal, "203.0.113.6"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetLocalAddresses(c.addresses);
        std::atomic<bool> closed_at_report{false};
        DiscoveryThread run([&] { closed_at_report = PortFree(kLocal, m_port); });
        auto report = run.Report();
        ASSERT_TRUE(report);
        EXPECT_EQ(*report, kResetFailed);
        EXPECT_EQ(StopDiscovery.load(), 0);
        EXPECT_TRUE(closed_at_report);
    }
}

TEST_F(DiscoveryRun, StopDuringTheWaitReportsZero) {
    platform::SetTimeScale(1.0);  // a real ten-second wait, so the stop lands inside it
    FakeGateway gateway(kGateway, m_port);
    ASSERT_TRUE(gateway.Bound());
    DiscoveryThread run;
    for (int i = 0; i < 200 && gateway.Requests() < 1; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_GE(gateway.Requests(), 1);
    EXPECT_FALSE(run.Reported());
    StopDiscovery.store(1);
    auto report = run.Report(seconds(9));
    ASSERT_TRUE(report) << "no report before the ten-second wait ran out";
    EXPECT_EQ(*report, kResetStopped);
    EXPECT_EQ(FoundAddress.load(), 0u);
}

// A search's run leaves the stop as it finds it: a stop set just before a run's thread gets
// going is not lost.
TEST_F(DiscoveryRun, ASearchsRunDoesNotClearTheStop) {
    platform::SetTimeScale(1.0);
    FakeGateway gateway(kGateway, m_port);
    ASSERT_TRUE(gateway.Bound());
    StopDiscovery.store(1);
    DiscoveryThread run(nullptr, StopAtStart::kKeep);
    auto report = run.Report(seconds(9));
    ASSERT_TRUE(report);
    EXPECT_EQ(*report, kResetStopped);
    EXPECT_EQ(gateway.Requests(), 0);
}

TEST_F(DiscoveryRun, ShutdownDuringTheWaitReportsZero) {
    platform::SetTimeScale(1.0);
    FakeGateway gateway(kGateway, m_port);
    DiscoveryThread run;
    for (int i = 0; i < 200 && gateway.Requests() < 1; ++i)
        std::this_thread::sleep_for(10ms);
    platform::RequestShutdown();
    auto report = run.Report(seconds(9));
    ASSERT_TRUE(report);
    EXPECT_EQ(*report, kResetStopped);
}

TEST_F(DiscoveryRun, GatewayThatStartsListeningMidCycleIsAskedAgain) {
    platform::SetTimeScale(1.0);  // one cycle waits ten seconds
    FakeGateway gateway(kGateway, m_port);
    ASSERT_TRUE(gateway.Bound());
    gateway.IgnoreFirst(3);
    gateway.QueueAnswers({kGatewayAnswer});
    DiscoveryThread run;
    auto report = run.Report(seconds(8));
    ASSERT_TRUE(report) << "the request was not sent again within the cycle's wait";
    EXPECT_EQ(Dotted(report->address), kGateway);
}

TEST_F(DiscoveryRun, SecondRunReportsTheFoundAddressWithoutAsking) {
    FakeGateway gateway(kGateway, m_port);
    ASSERT_TRUE(gateway.Bound());
    gateway.QueueAnswers({kGatewayAnswer});
    ResetReport first;
    {
        DiscoveryThread run;
        auto report = run.Report();
        ASSERT_TRUE(report);
        first = *report;
    }
    const int asked = gateway.Requests();
    StopDiscovery.store(1);
    DiscoveryThread again;
    auto report = again.Report();
    ASSERT_TRUE(report);
    EXPECT_EQ(*report, first);
    EXPECT_EQ(Dotted(report->address), kGateway);
    EXPECT_EQ(StopDiscovery.load(), 0);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(gateway.Requests(), asked);
    EXPECT_TRUE(PortFree(kLocal, m_port));
}

// A stop given after the search began holds for its runs, also for one whose thread only gets
// going afterwards.
TEST_F(DiscoveryRun, AStopAfterTheSearchBeganHoldsForItsNextRun) {
    platform::SetTimeScale(1.0);
    FakeGateway gateway(kGateway, m_port);
    ASSERT_TRUE(gateway.Bound());
    GatewaySearch search;
    search.Begin();
    search.Stop();
    std::promise<ResetReport> reported;
    std::thread run([&] { search.Run([&](const ResetReport& r) { reported.set_value(r); }); });
    auto future = reported.get_future();
    const bool in_time = future.wait_for(seconds(9)) == std::future_status::ready;
    if (!in_time)
        platform::RequestShutdown();
    run.join();
    ASSERT_TRUE(in_time);
    EXPECT_EQ(future.get(), kResetStopped);
    EXPECT_EQ(gateway.Requests(), 0);
}

// A run keeps to the state it is given: a fresh one knows no gateway found earlier in the
// process, and what it finds stays in it.
TEST_F(DiscoveryRun, ARunKeepsToTheStateItIsGiven) {
    FakeGateway gateway(kGateway, m_port);
    ASSERT_TRUE(gateway.Bound());
    gateway.QueueAnswers({kGatewayAnswer});
    FoundAddress.store(Ip("127.0.0.9"));
    DiscoveryState fresh;
    fresh.ChangeSeams([&](DiscoverySeams& s) { s = Discovery().Seams(); });
    StopDiscovery.store(1);
    {
        DiscoveryThread run(nullptr, StopAtStart::kClear, fresh);
        auto report = run.Report();
        ASSERT_TRUE(report);
        EXPECT_EQ(*report, ResetReport::Found(Ip(kGateway)));
    }
    EXPECT_GE(gateway.Requests(), 1);
    EXPECT_EQ(fresh.found.load(), Ip(kGateway));
    EXPECT_EQ(fresh.stop.load(), 0);
    EXPECT_EQ(FoundAddress.load(), Ip("127.0.0.9"));
    EXPECT_EQ(StopDiscovery.load(), 1);
}

}  // namespace
