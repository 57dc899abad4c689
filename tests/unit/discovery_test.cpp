#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "detect/discovery.h"
#include "platform/shutdown.h"
#include "platform/time_scale.h"
#include "tests/support/discovery_seams.h"

using namespace std::chrono;
using namespace qx;
using namespace qx::test;

namespace {

using Bytes = std::vector<uint8_t>;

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
        {"short: an address cut after two bytes names nobody",
         {0x00, 0x00, 0x16, 0x02, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00},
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

// A fake interface list: entries of {name, flags, dotted IPv4 or nullptr for a non-IPv4 entry}.
class FakeInterfaces {
  public:
    struct Entry {
        const char* name;
        unsigned flags;
        const char* address;
    };
    explicit FakeInterfaces(std::vector<Entry> entries) : m_entries(std::move(entries)) {
        m_nodes.resize(m_entries.size());
        m_addresses.resize(m_entries.size());
        m_other.resize(m_entries.size());
        for (size_t i = 0; i < m_entries.size(); ++i) {
            ifaddrs& n = m_nodes[i];
            n.ifa_name = const_cast<char*>(m_entries[i].name);
            n.ifa_flags = m_entries[i].flags;
            if (m_entries[i].address != nullptr) {
                m_addresses[i].sin_family = AF_INET;
                m_addresses[i].sin_addr.s_addr = Ip(m_entries[i].address);
                n.ifa_addr = reinterpret_cast<sockaddr*>(&m_addresses[i]);
            } else {
                m_other[i].sa_family = AF_INET6;
                n.ifa_addr = &m_other[i];
            }
            n.ifa_next = i + 1 < m_entries.size() ? &m_nodes[i + 1] : nullptr;
        }
    }
    const ifaddrs* List() const { return m_nodes.empty() ? nullptr : &m_nodes[0]; }

  private:
    std::vector<Entry> m_entries;
    std::vector<ifaddrs> m_nodes;
    std::vector<sockaddr_in> m_addresses;
    std::vector<sockaddr> m_other;
};

TEST(DiscoveryLocalAddresses, UpNotLoopbackInOrderAtMostFive) {
    const unsigned up = IFF_UP | IFF_BROADCAST;
    struct Case {
        const char* what;
        std::vector<FakeInterfaces::Entry> interfaces;
        std::vector<const char*> expected;
    } cases[] = {
        {"none at all", {}, {}},
        {"only loopback", {{"lo", IFF_UP | IFF_LOOPBACK, "127.0.0.1"}}, {}},
        {"loopback, a down one, an IPv6 one and one that counts",
         {{"lo", IFF_UP | IFF_LOOPBACK, "127.0.0.1"},
          {"eth1", IFF_BROADCAST, "10.9.9.9"},
          {"eth0", up, nullptr},
          {"eth0", up, "192.168.0.99"}},
         {"192.168.0.99"}},
        {"seven addresses: the first five in the system's order",
         {{"a", up, "192.168.0.99"},
          {"b", up, "10.0.0.7"},
          {"lo", IFF_UP | IFF_LOOPBACK, "127.0.0.1"},
          {"c", up, "10.0.0.3"},
          {"d", up, "172.16.1.1"},
          {"e", up, "192.168.1.5"},
          {"f", up, "192.168.2.5"},
          {"g", up, "192.168.3.5"}},
         {"192.168.0.99", "10.0.0.7", "10.0.0.3", "172.16.1.1", "192.168.1.5"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeInterfaces fake(c.interfaces);
        std::vector<std::string> got;
        for (uint32_t a : SelectLocalAddresses(fake.List()))
            got.push_back(Dotted(a));
        EXPECT_EQ(got, std::vector<std::string>(c.expected.begin(), c.expected.end()));
    }
}

// A gateway on loopback: it receives the requests (sent to its own address through the
// broadcast seam), records where they came from, and answers each one it is given a datagram
// for, by unicast to the sender.
class FakeGateway {
  public:
    FakeGateway(const char* address, uint16_t port) {
        m_socket = socket(AF_INET, SOCK_DGRAM, 0);
        int on = 1;
        setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = Ip(address);
        m_bound = bind(m_socket, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        m_thread = std::thread([this] { Serve(); });
    }
    ~FakeGateway() {
        m_stop = true;
        m_thread.join();
        close(m_socket);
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

    int Requests() const { return m_requests; }
    std::set<std::string> Senders() const {
        std::lock_guard lock(m_mutex);
        return m_senders;
    }

  private:
    void Serve() {
        const auto end = steady_clock::now() + seconds(30);
        while (!m_stop && steady_clock::now() < end) {
            pollfd p{m_socket, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            uint8_t buf[64];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            long n =
                recvfrom(m_socket, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n != 16)
                continue;
            Bytes answer;
            bool answering = false;
            {
                std::lock_guard lock(m_mutex);
                m_senders.insert(Dotted(from.sin_addr.s_addr));
                const int index = m_requests++ - m_ignore;
                if (index >= 0 && index < static_cast<int>(m_answers.size())) {
                    answer = m_answers[index];
                    answering = true;
                }
            }
            if (answering) {
                sendto(m_socket, answer.data(), answer.size(), 0,
                       reinterpret_cast<sockaddr*>(&from), len);
            }
        }
    }

    int m_socket = -1;
    bool m_bound = false;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_requests{0};
    std::atomic<int> m_ignore{0};
    mutable std::mutex m_mutex;
    std::vector<Bytes> m_answers;
    std::set<std::string> m_senders;
    std::thread m_thread;
};

// One discovery run on its own thread, its report caught; the destructor makes sure the
// thread ends even when a case fails, and that the run reported exactly once.
class DiscoveryThread {
  public:
    // at_report runs inside the report, where the page may already start the next run.
    explicit DiscoveryThread(std::function<void()> at_report = nullptr,
                             const std::atomic<int>* also_stop = nullptr)
        : m_at_report(std::move(at_report)) {
        m_future = m_promise.get_future().share();
        m_thread = std::thread([this, also_stop] {
            DiscoverGateway(
                [this](uint32_t report) {
                    if (m_at_report)
                        m_at_report();
                    if (m_reports++ == 0)
                        m_promise.set_value(report);
                },
                also_stop);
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
    std::optional<uint32_t> Report(seconds bound = seconds(10)) {
        if (m_future.wait_for(bound) != std::future_status::ready)
            return std::nullopt;
        return m_future.get();
    }
    bool Reported() const { return m_future.wait_for(seconds(0)) == std::future_status::ready; }

  private:
    std::function<void()> m_at_report;
    std::promise<uint32_t> m_promise;
    std::shared_future<uint32_t> m_future;
    std::atomic<int> m_reports{0};
    std::thread m_thread;
};

// Binding without SO_REUSEADDR succeeds only when no discovery socket is left on that address.
bool PortFree(const char* address, uint16_t port) {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = Ip(address);
    bool ok = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

constexpr const char* kGateway = "127.0.0.2";
constexpr const char* kLocal = "127.0.1.1";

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
    gateway.QueueAnswers({Answer({0x01, 0x00, 0xA8, 0xC0})});
    std::atomic<bool> closed_at_report{false};
    DiscoveryThread run([&] {
        closed_at_report = PortFree(kLocal, m_port) && PortFree("255.255.255.255", m_port);
    });
    auto report = run.Report();
    ASSERT_TRUE(report);
    EXPECT_EQ(Dotted(*report), "192.168.0.1");
    EXPECT_EQ(FoundAddress.load(), *report);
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
        {"short", {0x00, 0x00, 0x16, 0x02, 0x02, 0x00, 0x00, 0x00, 0x07, 0x00}},
        {"empty", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FoundAddress.store(0);
        FakeGateway gateway(kGateway, m_port);
        ASSERT_TRUE(gateway.Bound());
        gateway.QueueAnswers({c.first, Answer({0x07, 0x00, 0xA8, 0xC0})});
        DiscoveryThread run;
        auto report = run.Report();
        ASSERT_TRUE(report);
        EXPECT_EQ(Dotted(*report), "192.168.0.7");
        EXPECT_GE(gateway.Requests(), 2);
    }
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

// A stop of the caller's own holds even though the run clears StopDiscovery as it starts:
// a stop set just before a run's thread gets going is not lost.
TEST_F(DiscoveryRun, TheCallersOwnStopIsNotClearedByTheRun) {
    platform::SetTimeScale(1.0);
    FakeGateway gateway(kGateway, m_port);
    ASSERT_TRUE(gateway.Bound());
    StopDiscovery.store(1);
    std::atomic<int> stop{1};
    DiscoveryThread run(nullptr, &stop);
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
    gateway.QueueAnswers({Answer({0x01, 0x00, 0xA8, 0xC0})});
    DiscoveryThread run;
    auto report = run.Report(seconds(8));
    ASSERT_TRUE(report) << "the request was not sent again within the cycle's wait";
    EXPECT_EQ(Dotted(*report), "192.168.0.1");
}

TEST_F(DiscoveryRun, SecondRunReportsTheFoundAddressWithoutAsking) {
    FakeGateway gateway(kGateway, m_port);
    ASSERT_TRUE(gateway.Bound());
    gateway.QueueAnswers({Answer({0x63, 0x00, 0xA8, 0xC0})});
    uint32_t first = 0;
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
    EXPECT_EQ(Dotted(*report), "192.168.0.99");
    EXPECT_EQ(StopDiscovery.load(), 0);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(gateway.Requests(), asked);
    EXPECT_TRUE(PortFree(kLocal, m_port));
}

}  // namespace
