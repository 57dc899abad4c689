// The simulator's discovery answer, over loopback: the simulator listens on 127.0.0.2, the test
// asks from 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/integration/sim_process.h"

using namespace qx::test;

namespace {

using Bytes = std::vector<uint8_t>;

// Bytes 0 to 3 are the magic and byte 4 is the type: 1 asks, 2 answers. The tests below derive
// their faulty datagrams from this one by changing single bytes or the length.
const Bytes kRequest = {0x00, 0x00, 0x16, 0x02, 0x01, 0x00, 0x00, 0x00,
                        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// A UDP socket on 127.0.0.1 that asks the simulator and collects what comes back.
class Asker {
  public:
    // Port 0 lets the system choose a free port, which suits a plain asker. A test that wants to
    // hear broadcasts passes the simulator's own port.
    explicit Asker(uint16_t bind_port = 0, const char* bind_address = "127.0.0.1") {
        m_fd = socket(AF_INET, SOCK_DGRAM, 0);
        int on = 1;
        // Must be set before bind: it lets a listener take a UDP port that another socket has also
        // bound for sharing.
        setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // Without this option the system refuses to send to a broadcast address.
        setsockopt(m_fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(bind_port);
        inet_pton(AF_INET, bind_address, &a.sin_addr);
        // A constructor cannot report a failed bind by a return value, so the result is kept for
        // Bound.
        m_bound = bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Asker() { close(m_fd); }
    bool Bound() const { return m_bound; }

    void Ask(uint16_t port, const Bytes& datagram, const char* to_address = "127.0.0.2") {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        inet_pton(AF_INET, to_address, &to.sin_addr);
        // The socket is never connected, so it receives answers from whatever address they come.
        // An empty datagram is sent too, as a UDP packet without data.
        sendto(m_fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to),
               sizeof to);
    }
    // One datagram within timeout_ms; empty when none came.
    Bytes Answer(int timeout_ms) {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0)
            return {};
        // Larger than the 16 bytes of a proper answer, so one that is too long shows in its size
        // and is not cut to fit.
        uint8_t buf[64];
        const long n = recv(m_fd, buf, sizeof buf, 0);
        // A datagram of length zero also comes back as empty, the same as a timeout.
        return n > 0 ? Bytes(buf, buf + n) : Bytes{};
    }

  private:
    int m_fd = -1;
    bool m_bound = false;
};

std::vector<std::string> Options(std::vector<std::string> extra) {
    // Port 0 again lets the system choose, so simulators do not compete for a fixed port; the
    // tests ask DiscoveryPort for the number.
    std::vector<std::string> o = {"--discovery-bind", "127.0.0.2",  "--discovery-port", "0",
                                  "--announce",       "192.168.0.1"};
    o.insert(o.end(), extra.begin(), extra.end());
    return o;
}

TEST(SimDiscovery, AnswersEachFormOfTheDatagram) {
    struct Case {
        const char* fault;  // nullptr: none
        Bytes answer;
    } cases[] = {
        {nullptr, {0, 0, 0x16, 0x02, 2, 0, 0, 0, 0x01, 0x00, 0xA8, 0xC0, 0, 0, 0, 0}},
        {"disc-wrong-magic", {0, 0, 0x16, 0x03, 2, 0, 0, 0, 0x01, 0x00, 0xA8, 0xC0, 0, 0, 0, 0}},
        {"disc-wrong-type", {0, 0, 0x16, 0x02, 1, 0, 0, 0, 0x01, 0x00, 0xA8, 0xC0, 0, 0, 0, 0}},
        {"disc-zero-address", {0, 0, 0x16, 0x02, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"disc-short", {0, 0, 0x16, 0x02, 2, 0, 0, 0, 0x01, 0x00, 0xA8}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault ? c.fault : "no fault");
        SimProcess sim;
        ASSERT_TRUE(sim.Start(c.fault ? Options({"--fault", c.fault}) : Options({})));
        Asker asker;
        ASSERT_TRUE(asker.Bound());
        asker.Ask(sim.DiscoveryPort(), kRequest);
        EXPECT_EQ(asker.Answer(5000), c.answer);
    }
}

TEST(SimDiscovery, IgnoresWhatIsNotARequest) {
    SimProcess sim;
    ASSERT_TRUE(sim.Start(Options({})));
    Asker asker;
    Bytes answer_back = kRequest;
    // Type 2 turns the request into an answer; a simulator that replied to answers could keep a
    // conversation going with another one.
    answer_back[4] = 2;
    Bytes wrong_magic = kRequest;
    wrong_magic[2] = 0x17;
    for (const Bytes& d : {answer_back, wrong_magic, Bytes{0, 0, 0x16, 0x02, 1}, Bytes{}}) {
        asker.Ask(sim.DiscoveryPort(), d);
    }
    // One wait serves all four datagrams, as an answer to any of them would be queued on this
    // socket.
    EXPECT_TRUE(asker.Answer(300).empty());
    // Still answering after all that.
    asker.Ask(sim.DiscoveryPort(), kRequest);
    EXPECT_EQ(asker.Answer(5000).size(), 16u);
}

// The boot loader's request is exactly 16 bytes with the last eight zero; only --lenient takes
// any datagram that begins with the magic and the request type.
TEST(SimDiscovery, StrictAboutTheRequestsForm) {
    // Cuts the request or pads it with zeros to size, then sets one byte. An index past the end,
    // such as 99, changes nothing, so with(8, 99) tests the length alone and with(16, 8) the
    // content alone.
    auto with = [](size_t size, size_t nonzero_at) {
        Bytes d = kRequest;
        d.resize(size, 0);
        if (nonzero_at < d.size())
            d[nonzero_at] = 1;
        return d;
    };
    struct Case {
        const char* name;
        Bytes request;
        bool strict_answers;
    } cases[] = {
        {"the request", kRequest, true},         {"8 bytes", with(8, 99), false},
        {"15 bytes", with(15, 99), false},       {"17 bytes", with(17, 99), false},
        {"byte 8 not zero", with(16, 8), false}, {"byte 15 not zero", with(16, 15), false},
    };
    for (const bool lenient : {false, true}) {
        SCOPED_TRACE(lenient ? "lenient" : "strict");
        SimProcess sim;
        ASSERT_TRUE(sim.Start(lenient ? Options({"--lenient"}) : Options({})));
        Asker asker;
        ASSERT_TRUE(asker.Bound());
        for (const auto& c : cases) {
            asker.Ask(sim.DiscoveryPort(), c.request);
            const bool answered = c.strict_answers || lenient;
            // A long wait costs nothing where an answer is due, since Answer returns as soon as it
            // arrives. Where silence is expected the full time is spent, hence the short one.
            EXPECT_EQ(asker.Answer(answered ? 5000 : 300).size(), answered ? 16u : 0u) << c.name;
        }
    }
}

TEST(SimDiscovery, AnswersOnlyAfterItsPowerOnDelay) {
    SimProcess sim;
    ASSERT_TRUE(sim.Start(Options({"--answer-after", "1500"})));
    const auto started = std::chrono::steady_clock::now();
    Asker asker;
    asker.Ask(sim.DiscoveryPort(), kRequest);
    EXPECT_TRUE(asker.Answer(200).empty());
    Bytes answer;
    // Asks again each round, because requests sent during the delay get no answer. A hundred
    // rounds of 100 ms allow about ten seconds.
    for (int i = 0; i < 100 && answer.empty(); ++i) {
        asker.Ask(sim.DiscoveryPort(), kRequest);
        answer = asker.Answer(100);
    }
    ASSERT_EQ(answer.size(), 16u);
    // The clock was started after Start returned, when part of the 1500 ms may have passed, so the
    // bound is a looser 1000 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1000));
}

TEST(SimDiscovery, BroadcastAnswerReachesTheDiscoveryPort) {
    // The loopback broadcast address keeps this on the loopback interface.
    SimProcess sim;
    ASSERT_TRUE(sim.Start(Options({"--discovery-port", "0", "--answer-broadcast",
                                   "--broadcast-address", "127.255.255.255"})));
    Asker listener(sim.DiscoveryPort(), "0.0.0.0");
    ASSERT_TRUE(listener.Bound());
    Asker asker;
    asker.Ask(sim.DiscoveryPort(), kRequest);
    // The listener also hears requests sent to the wildcard port; skip anything not an answer.
    Bytes answer;
    for (int i = 0; i < 10; ++i) {
        answer = listener.Answer(2000);
        // The size is tested first so that byte 4 exists. An empty result from a timeout ends the
        // loop as well, and the size check below then fails.
        if (answer.size() < 8 || answer[4] == 2)
            break;
    }
    ASSERT_EQ(answer.size(), 16u);
    EXPECT_EQ(answer[4], 2);
    EXPECT_EQ(Bytes(answer.begin() + 8, answer.begin() + 12), (Bytes{0x01, 0x00, 0xA8, 0xC0}));
    EXPECT_TRUE(asker.Answer(200).empty()) << "a broadcast answer must not also go by unicast";
}

TEST(SimDiscovery, ItsOwnBroadcastAnswerShapedLikeARequestIsNotAnsweredAgain) {
    // Bound to the wildcard so that it hears its own broadcasts, which stay on loopback.
    SimProcess sim;
    ASSERT_TRUE(
        sim.Start({"--discovery-bind", "0.0.0.0", "--discovery-port", "0", "--answer-broadcast",
                   "--broadcast-address", "127.255.255.255", "--fault", "disc-wrong-type"}));
    Asker listener(sim.DiscoveryPort(), "0.0.0.0");
    ASSERT_TRUE(listener.Bound());
    // Sent to the broadcast address so that the simulator and this listener both receive the
    // request.
    listener.Ask(sim.DiscoveryPort(), kRequest, "127.255.255.255");
    int datagrams = 0;
    // Counts until 300 ms pass in silence. The limit of 1000 ends the test even if the simulator
    // keeps answering itself, since with "disc-wrong-type" its answer carries the request's type.
    for (int i = 0; i < 1000 && !listener.Answer(300).empty(); ++i)
        ++datagrams;
    // Our request and the one answer, not an endless exchange.
    EXPECT_EQ(datagrams, 2);
}

}  // namespace
