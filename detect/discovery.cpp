#include "detect/discovery.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>

#include "platform/debug_output.h"
#include "platform/network_guard.h"
#include "platform/network_interfaces.h"
#include "platform/pump_wait.h"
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
std::string g_interface;
std::function<void()> g_before_first_request;

uint32_t ReadLe32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

bool IsRequest(const uint8_t* data, size_t length) {
    return length >= 8 && std::memcmp(data, kMagic, sizeof kMagic) == 0 &&
           ReadLe32(data + 4) == kTypeRequest;
}

// The addresses this run binds to; false when they cannot be listed or a given one is no
// IPv4 address.
bool AddressesForRun(const std::vector<platform::NetworkInterface>& interfaces,
                     std::vector<uint32_t>* out) {
    std::vector<std::string> given;
    {
        std::lock_guard lock(g_local_mutex);
        given = g_local_addresses;
    }
    if (given.empty()) {
        *out = SelectLocalAddresses(interfaces, DiscoveryInterface());
        return true;
    }
    for (const auto& text : given) {
        uint32_t a = 0;
        if (!platform::ParseDotted(text.c_str(), &a))
            return false;
        out->push_back(a);
    }
    return true;
}

// The sockets of one run: one per local address, plus listeners for answers broadcast to
// 255.255.255.255 and to each interface's own subnet broadcast address, which a socket bound
// to a unicast address never sees on Linux. The listeners are bound to those broadcast
// addresses rather than the wildcard so that they cannot take unicast datagrams meant for a
// gateway service on the same host. Every socket reports the interface a datagram came in on.
class RunSockets {
  public:
    ~RunSockets() { Close(); }

    // 1 when the socket for this address is ready to send broadcasts.
    int Open(uint32_t address, uint16_t port) {
        Socket s = platform::UdpSocket();
        if (s == platform::kNoSocket)
            return 0;
        DiscoverySockets.push_back(s);
        if (!platform::SetOption(s, platform::SocketOption::kReuseAddress, true))
            return 0;
        if (!platform::Bind(s, platform::MakeAddress(address, port)))
            return 0;
        platform::EnableArrivalInterface(s);
        return platform::SetOption(s, platform::SocketOption::kBroadcast, true);
    }

    // Without a listener, unicast answers are still found; so its failure only costs that
    // broadcast form and is not a reason to start again.
    void OpenBroadcastListener(uint32_t address, uint16_t port) {
        Socket s = platform::UdpSocket();
        if (s == platform::kNoSocket)
            return;
        if (!platform::SetOption(s, platform::SocketOption::kReuseAddress, true) ||
            !platform::Bind(s, platform::MakeAddress(address, port))) {
            platform::DebugOutput(
                platform::LogCategory::Discovery,
                "no listener for answers broadcast to " + platform::Dotted(address));
            platform::CloseSocket(s);
            return;
        }
        platform::EnableArrivalInterface(s);
        m_listeners.push_back(s);
    }

    // A listener also hears every request broadcast on the link, this run's own among them.
    // Those are dropped here so that they do not end the wait, which would hold back an
    // answer arriving right behind them by a whole cycle. False when nothing else is queued.
    static bool HasMoreThanRequests(Socket listener) {
        uint8_t head[kDiscoveryDatagramSize];
        for (int i = 0; i < kMaxQueuedRequests; ++i) {
            long n = platform::PeekQueued(listener, head, sizeof head);
            if (n < 0)
                return false;
            if (!IsRequest(head, static_cast<size_t>(n)))
                return true;
            platform::ReceiveQueued(listener, head, sizeof head);
        }
        return platform::PeekQueued(listener, head, sizeof head) >= 0;
    }
    size_t ListenerCount() const { return m_listeners.size(); }

    // Every socket that is read: the per-address ones in order, then the listeners.
    std::vector<Socket> Readable() const {
        std::vector<Socket> all = DiscoverySockets;
        all.insert(all.end(), m_listeners.begin(), m_listeners.end());
        return all;
    }

    void Close() {
        for (Socket s : DiscoverySockets)
            platform::CloseSocket(s);
        DiscoverySockets.clear();
        for (Socket s : m_listeners)
            platform::CloseSocket(s);
        m_listeners.clear();
    }

    std::vector<Socket> DiscoverySockets;

  private:
    std::vector<Socket> m_listeners;
};

// 1 when the request went out from every per-address socket.
int SendRequests(const RunSockets& sockets, const platform::Endpoint& to, const uint8_t* request) {
    platform::GuardTestAddress(to.address, "the discovery request");
    for (Socket s : sockets.DiscoverySockets) {
        platform::Endpoint from;
        if (platform::LocalAddress(s, &from))
            platform::GuardTestAddress(from.address, "the discovery request's source");
        long n = platform::SendTo(s, request, kDiscoveryDatagramSize, to);
        if (n != static_cast<long>(kDiscoveryDatagramSize))
            return 0;
    }
    return 1;
}

// The addresses of the interface a datagram came in on.
std::vector<platform::Ipv4Net> ArrivalNets(const std::vector<platform::NetworkInterface>& list,
                                           unsigned index) {
    for (const auto& i : list)
        if (index != 0 && i.index == index)
            return i.ipv4;
    return {};
}

void LogIgnored(const platform::DatagramOrigin& origin, const std::string& why) {
    platform::DebugOutput(
        platform::LogCategory::Discovery,
        "ignored a datagram from " + platform::Dotted(origin.source) + ": " + why);
}

// What is queued before the first request went out cannot be an answer to it: whoever sent it,
// it must not redirect the run.
void DropEarlyDatagrams(const std::vector<Socket>& readable) {
    uint8_t buffer[kDiscoveryDatagramSize];
    for (Socket s : readable) {
        platform::DatagramOrigin origin;
        for (int i = 0; i < kMaxQueuedRequests; ++i) {
            const long n = platform::ReceiveQueuedFrom(s, buffer, sizeof buffer, &origin);
            if (n <= 0)
                break;
            if (!IsRequest(buffer, static_cast<size_t>(n)))
                LogIgnored(origin, "it arrived before the first request went out");
        }
    }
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
                        std::span<bool> ready, const platform::Endpoint& to, const uint8_t* request,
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
                for (size_t i = readable.size() - sockets.ListenerCount(); i < readable.size();
                     ++i) {
                    if (ready[i])
                        ready[i] = RunSockets::HasMoreThanRequests(readable[i]);
                }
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

void SetDiscoveryInterface(std::string name) {
    std::lock_guard lock(g_local_mutex);
    g_interface = std::move(name);
}

std::string DiscoveryInterface() {
    std::lock_guard lock(g_local_mutex);
    return g_interface;
}

std::vector<uint32_t> SelectLocalAddresses(const std::vector<platform::NetworkInterface>& list,
                                           const std::string& only_interface) {
    std::vector<uint32_t> out;
    for (const auto& i : list) {
        if (!i.up || i.loopback || (!only_interface.empty() && i.name != only_interface))
            continue;
        for (const auto& net : i.ipv4) {
            if (out.size() < kMaxDiscoverySockets)
                out.push_back(net.address);
        }
    }
    return out;
}

std::vector<uint32_t> ListLocalAddresses() {
    return SelectLocalAddresses(platform::ListNetworkInterfaces(), DiscoveryInterface());
}

std::vector<uint32_t> SubnetBroadcasts(const std::vector<platform::NetworkInterface>& list,
                                       const std::vector<uint32_t>& local_addresses) {
    std::vector<uint32_t> out;
    for (const auto& i : list) {
        for (const auto& net : i.ipv4) {
            const bool used = std::find(local_addresses.begin(), local_addresses.end(),
                                        net.address) != local_addresses.end();
            if (used && net.broadcast != 0 && net.broadcast != platform::kLimitedBroadcast &&
                std::find(out.begin(), out.end(), net.broadcast) == out.end()) {
                out.push_back(net.broadcast);
            }
        }
    }
    return out;
}

const char* JudgeAnswer(uint32_t announced, uint32_t source,
                        const std::vector<platform::Ipv4Net>& arrival) {
    const uint32_t host = platform::NetToHost32(announced);
    const auto is_loopback = [](uint32_t network_order) {
        return (platform::NetToHost32(network_order) >> 24) == 127;
    };
    if (host == 0)
        return "it names no address (0.0.0.0)";
    if (host == 0xFFFFFFFFu)
        return "it names the broadcast address";
    if ((host >> 28) == 0xE)
        return "it names a multicast address";
    // A loopback address only ever names a gateway on this computer: the tests' and the demo's
    // simulator, whose answer then comes over loopback too.
    if (is_loopback(announced) && !is_loopback(source))
        return "it names a loopback address but came over the network";
    for (const auto& net : arrival) {
        const bool directed = net.prefix < 31 &&
                              (announced | platform::PrefixMask(net.prefix)) == 0xFFFFFFFFu &&
                              platform::InSubnet(announced, net.address, net.prefix);
        if (announced == net.broadcast || directed)
            return "it names the subnet's broadcast address";
    }
    if (source == announced)
        return nullptr;
    for (const auto& net : arrival) {
        if (platform::InSubnet(source, net.address, net.prefix))
            return nullptr;
    }
    return "it came from an address that is neither the one it names nor in the subnet of the "
           "interface it arrived on";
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
    return platform::HostToNet32(ReadLe32(data + 8));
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

    const std::vector<platform::NetworkInterface> interfaces = platform::ListNetworkInterfaces();
    std::vector<uint32_t> addresses;
    if (!AddressesForRun(interfaces, &addresses) || addresses.empty()) {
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
    if (addresses.size() > kMaxDiscoverySockets)
        addresses.resize(kMaxDiscoverySockets);
    // Where a socket bound to an interface's address hears that interface's broadcasts as well,
    // the per-address sockets hear them already (and broadcast addresses cannot be bound).
    if (!platform::BoundSocketsHearBroadcasts()) {
        sockets.OpenBroadcastListener(platform::kLimitedBroadcast, port);
        for (uint32_t broadcast : SubnetBroadcasts(interfaces, addresses))
            sockets.OpenBroadcastListener(broadcast, port);
    }

    const platform::Endpoint to = platform::MakeAddress(BroadcastAddress(), port);
    uint8_t request[kDiscoveryDatagramSize];
    BuildDiscoveryRequest(request);

    if (FoundAddress.load() != 0)
        return finish(FoundAddress.load());

    const std::vector<Socket> readable = sockets.Readable();
    std::unique_ptr<bool[]> ready_flags(new bool[readable.size()]());
    const std::span<bool> ready(ready_flags.get(), readable.size());
    uint8_t buffer[kDiscoveryDatagramSize];
    {
        std::function<void()> hook;
        {
            std::lock_guard lock(g_local_mutex);
            hook = g_before_first_request;
        }
        if (hook)
            hook();
    }
    DropEarlyDatagrams(readable);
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
            platform::DatagramOrigin origin;
            long n = platform::ReceiveQueuedFrom(readable[i], buffer, sizeof buffer, &origin);
            if (n < 0)
                return finish(kResetFailed);
            if (n == 0)
                continue;
            const size_t length = static_cast<size_t>(n);
            if (!IsDiscoveryAnswer(buffer, length))
                continue;
            if (length < kAddressEnd) {
                LogIgnored(origin, "it ends before its address does");
                continue;
            }
            const uint32_t announced = ParseDiscoveryAnswer(buffer, length);
            if (const char* why = JudgeAnswer(announced, origin.source,
                                              ArrivalNets(interfaces, origin.interface_index))) {
                LogIgnored(origin, std::string(why) + " (" + platform::Dotted(announced) + ")");
                continue;
            }
            platform::DebugOutput(platform::LogCategory::Discovery,
                                  "the gateway at " + platform::Dotted(announced) +
                                      " answered from " + platform::Dotted(origin.source));
            FoundAddress.store(announced);
            break;
        }
        PumpWait(100);
        if (FoundAddress.load() != 0)
            return finish(FoundAddress.load());
    }
}

void SetBeforeFirstRequestHook(std::function<void()> hook) {
    std::lock_guard lock(g_local_mutex);
    g_before_first_request = std::move(hook);
}

void ResetDiscoveryState() {
    StopDiscovery.store(1);
    FoundAddress.store(0);
    SetDiscoveryPort(kDiscoveryPort);
    SetBroadcastAddress(0xFFFFFFFFu);
    SetLocalAddresses({});
    SetDiscoveryInterface({});
    SetBeforeFirstRequestHook(nullptr);
}

}  // namespace qx
