/*
 * Answers discovery datagrams over UDP until the wait on the socket is cancelled or fails. Open
 * must succeed before Run: it parses the addresses, binds the socket and starts the clock that Run
 * checks for the initial silence. Run then takes one datagram at a time through
 * IsDiscoveryRequest, the echo check and the fault plan, and sends what DiscoveryAnswer builds
 * either to the sender or to the broadcast address.
 */
#include "sim/discovery_responder.h"

#include "platform/network_guard.h"
#include "platform/network_interfaces.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

namespace qx::sim {
namespace {

constexpr uint8_t kMagic[4] = {0x00, 0x00, 0x16, 0x02};
constexpr uint8_t kTypeRequest[4] = {0x01, 0x00, 0x00, 0x00};
constexpr uint8_t kTypeAnswer[4] = {0x02, 0x00, 0x00, 0x00};

// A client fault is told once on stderr, not for every datagram of a flood.
void NoteMalformedRequest(size_t size) {
    static std::atomic<bool> told{false};
    // exchange returns the previous value, so just one caller sees false and prints, even if
    // several threads arrive together.
    if (!told.exchange(true)) {
        std::fprintf(stderr,
                     "qx-gateway-sim: a discovery request of %zu bytes, or with bytes 8 to 15 not "
                     "zero, is ignored\n",
                     size);
    }
}

}  // namespace

bool IsDiscoveryRequest(std::span<const uint8_t> d, bool lenient) {
    // The size test comes first because the comparisons below read eight bytes. A 12-byte datagram
    // passes here in the lenient form and fails in the strict one.
    if (lenient ? d.size() < 8 : d.size() != kDiscoveryDatagram)
        return false;
    if (std::memcmp(d.data(), kMagic, 4) != 0 || std::memcmp(d.data() + 4, kTypeRequest, 4) != 0)
        return false;
    return lenient || std::all_of(d.begin() + 8, d.end(), [](uint8_t b) { return b == 0; });
}

std::vector<uint8_t> DiscoveryAnswer(uint32_t address, const FaultRule* fault) {
    std::vector<uint8_t> a(kDiscoveryDatagram, 0);
    std::memcpy(a.data(), kMagic, 4);
    std::memcpy(a.data() + 4, kTypeAnswer, 4);
    const auto* net = reinterpret_cast<const uint8_t*>(&address);
    // a.b.c.d as a little-endian number: d c b a.
    for (int i = 0; i < 4; ++i)
        a[8 + i] = net[3 - i];
    if (fault == nullptr)
        return a;
    switch (fault->action) {
        case FaultAction::kWrongMagic:
            a[3] = 0x03;
            break;
        case FaultAction::kWrongType:
            a[4] = 0x01;
            break;
        case FaultAction::kZeroAddress:
            std::memset(a.data() + 8, 0, 4);
            break;
        case FaultAction::kShort:
            a.resize(kShortAnswerBytes);
            break;
        default:
            break;
    }
    return a;
}

DiscoveryResponder::~DiscoveryResponder() {
    platform::CloseSocket(m_socket);
}

// Returns 1 on success and 0 on failure, with the reason in why. If a step after the socket's
// creation fails, the socket stays in m_socket until the destructor closes it.
int DiscoveryResponder::Open(const DiscoveryConfig& config, std::string* why) {
    m_config = config;
    in_addr bind_at{}, announce{}, broadcast{};
    if (inet_pton(AF_INET, config.bind_address.c_str(), &bind_at) != 1 ||
        inet_pton(AF_INET, config.announce.c_str(), &announce) != 1 ||
        inet_pton(AF_INET, config.broadcast_address.c_str(), &broadcast) != 1) {
        *why = "bad discovery address";
        return 0;
    }
    m_announce = announce.s_addr;
    m_broadcast = broadcast.s_addr;
    m_socket = platform::UdpSocket();
    if (m_socket < 0) {
        *why = std::string("socket: ") + std::strerror(errno);
        return 0;
    }
    // The wizard binds its own sockets to the same port on the local addresses.
    platform::SetOption(m_socket, platform::SocketOption::kReuseAddress, true);
    if (config.answer_broadcast &&
        !platform::SetOption(m_socket, platform::SocketOption::kBroadcast, true)) {
        *why = std::string("SO_BROADCAST: ") + std::strerror(errno);
        return 0;
    }
    if (!platform::Bind(m_socket, platform::MakeAddress(bind_at.s_addr, config.port))) {
        *why = "cannot bind discovery to " + config.bind_address + ":" +
               std::to_string(config.port) + ": " + std::strerror(errno);
        return 0;
    }
    // The port is read back from the socket because a configured port of 0 lets the system choose
    // one; Port and broadcast answers use this value.
    platform::Endpoint bound;
    platform::LocalAddress(m_socket, &bound);
    m_port = bound.port;
    m_start = std::chrono::steady_clock::now();
    return 1;
}

void DiscoveryResponder::Run(FaultPlan* faults) {
    bool announced = false;
    std::vector<std::vector<uint8_t>> sent;  // each distinct answer, a handful at most
    for (;;) {
        const platform::Wait w = platform::WaitReadable(m_socket, -1);
        if (w == platform::Wait::kCancelled || w == platform::Wait::kError)
            return;
        if (w != platform::Wait::kReady)
            continue;
        // Larger than a strict request, so that an oversized datagram, cut to 64 bytes, still
        // fails the test for exactly 16.
        uint8_t buf[64];
        sockaddr_in from{};
        socklen_t from_len = sizeof from;
        const long n =
            recvfrom(m_socket, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
        if (n < 0 || !IsDiscoveryRequest({buf, static_cast<size_t>(n)}, m_config.lenient)) {
            // Right magic and type but refused by the strict form: this earns a note, while
            // unrelated traffic is dropped silently.
            if (n >= 0 && !m_config.lenient && IsDiscoveryRequest({buf, size_t(n)}, true))
                NoteMalformedRequest(static_cast<size_t>(n));
            continue;
        }
        // A broadcast answer comes back to us too; one shaped like a request (disc-wrong-type)
        // must not be answered, or the two would feed each other without end.
        const std::vector<uint8_t> received(buf, buf + n);
        if (std::find(sent.begin(), sent.end(), received) != sent.end())
            continue;
        // Requests in the silent period, counted from Open and not from Run, are dropped before
        // the fault plan is asked, so they use up no call to Reach.
        if (std::chrono::steady_clock::now() - m_start <
            std::chrono::milliseconds(m_config.answer_after_ms)) {
            continue;
        }
        const auto fault = faults->Reach("discovery");
        const auto answer = DiscoveryAnswer(m_announce, fault ? &*fault : nullptr);
        platform::Endpoint to{from.sin_addr.s_addr, ntohs(from.sin_port)};
        if (m_config.answer_broadcast)
            to = platform::MakeAddress(m_broadcast, m_port);
        platform::GuardTestAddress(to.address, "the simulated gateway's answer");
        platform::SendTo(m_socket, answer.data(), answer.size(), to);
        if (std::find(sent.begin(), sent.end(), answer) == sent.end())
            sent.push_back(answer);
        if (!announced) {
            std::fprintf(stderr, "qx-gateway-sim: first discovery answer sent to %s:%u\n",
                         platform::Dotted(to.address).c_str(), unsigned(to.port));
            announced = true;
        }
    }
}

}  // namespace qx::sim
