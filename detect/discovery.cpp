#include "detect/discovery.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>

#include "link/pump_wait.h"
#include "platform/debug_output.h"
#include "platform/network_guard.h"
#include "platform/shutdown.h"
#include "platform/socket.h"
#include "platform/time_scale.h"

namespace qx {

std::atomic<int> StopDiscovery{1};
std::atomic<uint32_t> FoundAddress{0};

namespace {

using Clock = std::chrono::steady_clock;
using platform::Socket;

constexpr uint8_t kMagic[4] = {0x00, 0x00, 0x16, 0x02};  // 5634, big-endian
constexpr uint32_t kTypeRequest = 1;
constexpr uint32_t kTypeAnswer = 2;
constexpr size_t kAddressEnd = 12;  // magic, type, address
constexpr int kMaxQueuedRequests = 64;

std::atomic<uint16_t> g_port{kDiscoveryPort};
std::atomic<uint32_t> g_broadcast{0xFFFFFFFFu};
std::mutex g_local_mutex;
std::vector<std::string> g_local_addresses;

uint32_t ReadLe32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

bool IsRequest(const uint8_t* data, size_t length) {
    return length >= 8 && std::memcmp(data, kMagic, sizeof kMagic) == 0 &&
           ReadLe32(data + 4) == kTypeRequest;
}

// The addresses this run binds to; false when they cannot be listed or a given one is no
// IPv4 address.
bool AddressesForRun(std::vector<uint32_t>* out) {
    std::vector<std::string> given;
    {
        std::lock_guard lock(g_local_mutex);
        given = g_local_addresses;
    }
    if (given.empty()) {
        *out = ListLocalAddresses();
        return true;
    }
    for (const auto& text : given) {
        in_addr a{};
        if (inet_pton(AF_INET, text.c_str(), &a) != 1)
            return false;
        out->push_back(a.s_addr);
    }
    return true;
}

// The sockets of one run: one per local address, plus a listener for answers broadcast to
// 255.255.255.255, which a socket bound to a unicast address never sees on Linux. The
// listener is bound to the broadcast address rather than the wildcard so that it cannot take
// unicast datagrams meant for a gateway service on the same host.
class RunSockets {
  public:
    ~RunSockets() { Close(); }

    // 1 when the socket for this address is ready to send broadcasts.
    int Open(uint32_t address, uint16_t port) {
        Socket s = platform::UdpSocket();
        if (s == platform::kNoSocket)
            return 0;
        DiscoverySockets.push_back(s);
        if (!platform::SetIntOption(s, SOL_SOCKET, SO_REUSEADDR, 1))
            return 0;
        sockaddr_in local = platform::MakeAddress(address, port);
        if (bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
            return 0;
        return platform::SetIntOption(s, SOL_SOCKET, SO_BROADCAST, 1);
    }

    // Without the listener, unicast answers are still found; so its failure only costs the
    // broadcast form and is not a reason to start again.
    void OpenBroadcastListener(uint16_t port) {
        Socket s = platform::UdpSocket();
        if (s == platform::kNoSocket)
            return;
        sockaddr_in at = platform::MakeAddress(htonl(INADDR_BROADCAST), port);
        if (!platform::SetIntOption(s, SOL_SOCKET, SO_REUSEADDR, 1) ||
            bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
            platform::DebugOutput("discovery: no listener for broadcast answers");
            platform::CloseSocket(s);
            return;
        }
        m_listener = s;
    }

    // The listener also hears every request broadcast on the link, this run's own among
    // them. Those are dropped here so that they do not end the wait, which would hold back
    // an answer arriving right behind them by a whole cycle. False when nothing else is
    // queued on the listener.
    bool ListenerHasMoreThanRequests() const {
        uint8_t head[kDiscoveryDatagramSize];
        for (int i = 0; i < kMaxQueuedRequests; ++i) {
            long n = recv(m_listener, head, sizeof head, MSG_PEEK | MSG_DONTWAIT);
            if (n < 0)
                return false;
            if (!IsRequest(head, static_cast<size_t>(n)))
                return true;
            recv(m_listener, head, sizeof head, MSG_DONTWAIT);
        }
        return recv(m_listener, head, sizeof head, MSG_PEEK | MSG_DONTWAIT) >= 0;
    }
    bool HasListener() const { return m_listener != platform::kNoSocket; }

    // Every socket that is read: the per-address ones in order, then the listener.
    std::vector<Socket> Readable() const {
        std::vector<Socket> all = DiscoverySockets;
        if (m_listener != platform::kNoSocket)
            all.push_back(m_listener);
        return all;
    }

    void Close() {
        for (Socket s : DiscoverySockets)
            platform::CloseSocket(s);
        DiscoverySockets.clear();
        platform::CloseSocket(m_listener);
        m_listener = platform::kNoSocket;
    }

    std::vector<Socket> DiscoverySockets;

  private:
    Socket m_listener = platform::kNoSocket;
};

// 1 when the request went out from every per-address socket.
int SendRequests(const RunSockets& sockets, const sockaddr_in& to, const uint8_t* request) {
    platform::GuardTestAddress(to.sin_addr.s_addr, "the discovery request");
    for (Socket s : sockets.DiscoverySockets) {
        sockaddr_in from{};
        if (platform::LocalAddress(s, &from))
            platform::GuardTestAddress(from.sin_addr.s_addr, "the discovery request's source");
        long n = sendto(s, request, kDiscoveryDatagramSize, MSG_NOSIGNAL,
                        reinterpret_cast<const sockaddr*>(&to), sizeof to);
        if (n != static_cast<long>(kDiscoveryDatagramSize))
            return 0;
    }
    return 1;
}

enum class CycleWait { kReadable, kNothing, kFailed, kCancelled };

// StopDiscovery, or the caller's own stop request.
struct StopRequest {
    const std::atomic<int>* also;
    bool operator()() const {
        return StopDiscovery.load() != 0 || (also != nullptr && also->load() != 0);
    }
};

// The cycle's wait for any readable socket. While nothing arrives the request goes out again
// every resend interval; a stop request ends the wait within one interval instead of after
// the full wait.
CycleWait WaitForAnswer(const RunSockets& sockets, const std::vector<Socket>& readable,
                        std::span<bool> ready, const sockaddr_in& to, const uint8_t* request,
                        const StopRequest& stopped) {
    const auto resend = std::chrono::milliseconds(
        std::max<int64_t>(platform::ScaledMs(kDiscoveryResendMs), kDiscoveryMinResendMs));
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(platform::ScaledMs(kDiscoveryWaitMs));
    auto next_send = Clock::now() + resend;
    for (;;) {
        const auto now = Clock::now();
        if (now >= deadline || stopped())
            return CycleWait::kNothing;
        if (now >= next_send) {
            if (!SendRequests(sockets, to, request))
                return CycleWait::kFailed;
            next_send = now + resend;
        }
        const auto until = std::min(deadline, next_send);
        const int64_t timeout =
            std::max<int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(until - now).count());
        switch (platform::WaitReadableAny(readable, ready, timeout)) {
            case platform::Wait::kReady:
                if (sockets.HasListener() && ready.back())
                    ready.back() = sockets.ListenerHasMoreThanRequests();
                if (std::find(ready.begin(), ready.end(), true) != ready.end())
                    return CycleWait::kReadable;
                break;
            case platform::Wait::kError:
                return CycleWait::kFailed;
            case platform::Wait::kCancelled:
                return CycleWait::kCancelled;
            case platform::Wait::kTimeout:
                break;
        }
    }
}

}  // namespace

void SetDiscoveryPort(uint16_t port) {
    g_port.store(port);
}
uint16_t DiscoveryPort() {
    return g_port.load();
}
void SetBroadcastAddress(uint32_t address_network_order) {
    g_broadcast.store(address_network_order);
}
uint32_t BroadcastAddress() {
    return g_broadcast.load();
}

void SetLocalAddresses(std::vector<std::string> addresses) {
    std::lock_guard lock(g_local_mutex);
    g_local_addresses = std::move(addresses);
}

std::vector<uint32_t> SelectLocalAddresses(const ifaddrs* list) {
    std::vector<uint32_t> out;
    for (const ifaddrs* i = list; i != nullptr && out.size() < kMaxDiscoverySockets;
         i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET)
            continue;
        if ((i->ifa_flags & IFF_UP) == 0 || (i->ifa_flags & IFF_LOOPBACK) != 0)
            continue;
        out.push_back(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
    }
    return out;
}

std::vector<uint32_t> ListLocalAddresses() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return {};
    std::vector<uint32_t> out = SelectLocalAddresses(list);
    freeifaddrs(list);
    return out;
}

void BuildDiscoveryRequest(uint8_t out[16]) {
    std::memset(out, 0, kDiscoveryDatagramSize);
    std::memcpy(out, kMagic, sizeof kMagic);
    out[4] = kTypeRequest;
}

int IsDiscoveryAnswer(const uint8_t* data, size_t length) {
    // Bytes the datagram does not have read as zero.
    uint8_t buffer[kDiscoveryDatagramSize] = {};
    if (length > 0)
        std::memcpy(buffer, data, std::min(length, kDiscoveryDatagramSize));
    return std::memcmp(buffer, kMagic, sizeof kMagic) == 0 && ReadLe32(buffer + 4) == kTypeAnswer
               ? 1
               : 0;
}

uint32_t ParseDiscoveryAnswer(const uint8_t* data, size_t length) {
    // An answer cut short inside its address field names no gateway: its missing bytes would
    // make up an address nobody sent.
    if (length < kAddressEnd || !IsDiscoveryAnswer(data, length))
        return 0;
    return htonl(ReadLe32(data + 8));
}

void DiscoverGateway(const ResetReport& report, const std::atomic<int>* also_stop) {
    StopDiscovery.store(0);
    const StopRequest stopped{also_stop};
    RunSockets sockets;
    // Sockets are closed before the report: the page may start the next run from inside it,
    // and a socket of this run left bound to the same address and port could take its answer.
    auto finish = [&](uint32_t value) {
        sockets.Close();
        report(value);
    };

    std::vector<uint32_t> addresses;
    if (!AddressesForRun(&addresses) || addresses.empty()) {
        // Without any address there is nothing to wait on; a wait on no sockets would only
        // time out, so say so at once.
        return finish(kResetFailed);
    }
    const uint16_t port = DiscoveryPort();
    for (size_t i = 0; i < addresses.size() && i < kMaxDiscoverySockets; ++i) {
        if (stopped())
            break;
        if (!sockets.Open(addresses[i], port))
            return finish(kResetFailed);
    }
    sockets.OpenBroadcastListener(port);

    const sockaddr_in to = platform::MakeAddress(BroadcastAddress(), port);
    uint8_t request[kDiscoveryDatagramSize];
    BuildDiscoveryRequest(request);

    if (FoundAddress.load() != 0)
        return finish(FoundAddress.load());

    const std::vector<Socket> readable = sockets.Readable();
    std::unique_ptr<bool[]> ready_flags(new bool[readable.size()]());
    const std::span<bool> ready(ready_flags.get(), readable.size());
    uint8_t buffer[kDiscoveryDatagramSize];
    for (;;) {
        if (stopped() || platform::ShutdownRequested()) {
            return finish(kResetStopped);
        }
        if (!SendRequests(sockets, to, request))
            return finish(kResetFailed);
        std::fill(ready.begin(), ready.end(), false);
        switch (WaitForAnswer(sockets, readable, ready, to, request, stopped)) {
            case CycleWait::kFailed:
                return finish(kResetFailed);
            case CycleWait::kCancelled:
                return finish(kResetStopped);
            case CycleWait::kNothing:
            case CycleWait::kReadable:
                break;
        }
        for (size_t i = 0; i < readable.size(); ++i) {
            if (stopped())
                break;
            if (!ready[i])
                continue;
            // Only this datagram's own bytes count: a short one must not borrow an address
            // that an earlier datagram of the same cycle left in the buffer.
            // Never waits: a blocking receive on a socket that holds nothing after all would
            // keep the run from every stop request.
            long n = platform::ReceiveQueued(readable[i], buffer, sizeof buffer);
            if (n < 0)
                return finish(kResetFailed);
            if (n == 0)
                continue;
            const size_t length = static_cast<size_t>(n);
            if (IsDiscoveryAnswer(buffer, length)) {
                FoundAddress.store(ParseDiscoveryAnswer(buffer, length));
                break;
            }
        }
        PumpWait(100);
        if (FoundAddress.load() != 0)
            return finish(FoundAddress.load());
    }
}

void ResetDiscoveryState() {
    StopDiscovery.store(1);
    FoundAddress.store(0);
    SetDiscoveryPort(kDiscoveryPort);
    SetBroadcastAddress(0xFFFFFFFFu);
    SetLocalAddresses({});
}

}  // namespace qx
