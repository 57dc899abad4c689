#include "detect/discovery.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>

#include "detect/network_check.h"
#include "platform/debug_output.h"
#include "platform/network_guard.h"
#include "platform/network_interfaces.h"
#include "platform/pump_wait.h"
#include "platform/shutdown.h"
#include "platform/socket.h"
#include "platform/time_scale.h"

namespace qx {

namespace {
DiscoveryState g_discovery;
}  // namespace

DiscoveryState& Discovery() {
    return g_discovery;
}
std::atomic<int>& StopDiscovery = g_discovery.stop;
std::atomic<uint32_t>& FoundAddress = g_discovery.found;

DiscoverySeams DiscoveryState::Seams() const {
    std::lock_guard lock(m_mutex);
    return m_seams;
}

void DiscoveryState::Reset() {
    {
        std::lock_guard lock(m_mutex);
        m_seams = DiscoverySeams{};
    }
    stop.store(1);
    found.store(0);
}

std::string Describe(const ResetReport& report) {
    switch (report.outcome) {
        case kResetFound:
            return "found " + platform::Dotted(report.address);
        case kResetFailed:
            return "failed (100)";
        case kResetStopped:
            break;
    }
    return "stopped (0)";
}

namespace {

using Clock = std::chrono::steady_clock;
using platform::Socket;

constexpr uint8_t kMagic[4] = {0x00, 0x00, 0x16, 0x02};  // 5634, big-endian
constexpr uint32_t kTypeRequest = 1;
constexpr uint32_t kTypeAnswer = 2;
constexpr size_t kAddressEnd = 12;  // magic, type, address

uint32_t ReadLe32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

bool IsRequest(const uint8_t* data, size_t length) {
    return length >= 8 && std::memcmp(data, kMagic, sizeof kMagic) == 0 &&
           ReadLe32(data + 4) == kTypeRequest;
}

// The addresses this run binds to; false when they cannot be listed or a given one is no
// IPv4 address. *given_seam: they were given (SetLocalAddresses) rather than chosen.
bool AddressesForRun(const std::vector<platform::NetworkInterface>& interfaces,
                     const DiscoverySeams& seams, std::vector<uint32_t>* out, bool* given_seam) {
    const std::vector<std::string>& given = seams.local_addresses;
    *given_seam = !given.empty();
    if (given.empty()) {
        *out = SelectLocalAddresses(interfaces, seams.interface_name);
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

// One socket of a run and the interface a datagram on it came in on when the system does not
// say (a socket bound to an interface's address hears only that interface where the system
// keeps addresses to their interfaces; 0 for the broadcast listeners).
struct RunSocket {
    Socket socket = platform::kNoSocket;
    unsigned home = 0;
    bool listener = false;
};

// The sockets of one run: one per local address, plus listeners for answers broadcast to
// 255.255.255.255 and to each interface's own subnet broadcast address, which a socket bound
// to a unicast address never sees on Linux. The listeners are bound to those broadcast
// addresses rather than the wildcard so that they cannot take unicast datagrams meant for a
// gateway service on the same host. Every socket reports the interface a datagram came in on.
class RunSockets {
  public:
    ~RunSockets() { Close(); }

    // 1 when the socket for this address is ready to send broadcasts. The address is this
    // run's alone: no other socket may bind beside it and take the answers (the system's
    // default where there is nothing to set, SO_EXCLUSIVEADDRUSE on Windows).
    int Open(uint32_t address, uint16_t port, unsigned home) {
        Socket s = platform::UdpSocket();
        if (s == platform::kNoSocket)
            return 0;
        m_sockets.push_back(RunSocket{s, home, false});
        if (!platform::SetOption(s, platform::SocketOption::kExclusiveAddress, true))
            return 0;
        if (!platform::Bind(s, platform::MakeAddress(address, port)))
            return 0;
        platform::EnableArrivalInterface(s);
        return platform::SetOption(s, platform::SocketOption::kBroadcast, true);
    }

    // Without a listener, unicast answers are still found; so its failure only costs that
    // broadcast form and is not a reason to start again. A broadcast is delivered to every
    // socket bound to it, so sharing the address here lets nobody take it away.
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
        m_sockets.push_back(RunSocket{s, 0, true});
    }

    const std::vector<RunSocket>& All() const { return m_sockets; }

    // The per-address sockets, in order, which send the requests.
    std::vector<Socket> Senders() const {
        std::vector<Socket> out;
        for (const auto& r : m_sockets)
            if (!r.listener)
                out.push_back(r.socket);
        return out;
    }

    void Close() {
        for (const auto& r : m_sockets)
            platform::CloseSocket(r.socket);
        m_sockets.clear();
    }

  private:
    std::vector<RunSocket> m_sockets;
};

// 1 when the request went out from every per-address socket.
int SendRequests(const RunSockets& sockets, const platform::Endpoint& to, const uint8_t* request) {
    platform::GuardTestAddress(to.address, "the discovery request");
    for (Socket s : sockets.Senders()) {
        platform::Endpoint from;
        if (platform::LocalAddress(s, &from))
            platform::GuardTestAddress(from.address, "the discovery request's source");
        long n = platform::SendTo(s, request, kDiscoveryDatagramSize, to);
        if (n != static_cast<long>(kDiscoveryDatagramSize))
            return 0;
    }
    return 1;
}

const platform::NetworkInterface* FindInterface(const std::vector<platform::NetworkInterface>& list,
                                                unsigned index) {
    for (const auto& i : list)
        if (index != 0 && i.index == index)
            return &i;
    return nullptr;
}

bool IsLoopbackAddress(uint32_t network_order) {
    return (platform::NetToHost32(network_order) >> 24) == 127;
}

bool Contains(const std::vector<uint32_t>& list, uint32_t value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// The nets of an interface on which the run sends and listens: those that carry one of its
// addresses (over the loopback seam, a loopback net that holds one).
std::vector<platform::Ipv4Net> RunNets(const platform::NetworkInterface& i,
                                       const DiscoveryScope& scope) {
    std::vector<platform::Ipv4Net> out;
    for (const auto& net : i.ipv4) {
        bool ours = Contains(scope.addresses, net.address);
        for (uint32_t a : scope.addresses) {
            ours = ours || (scope.loopback_seam && i.loopback &&
                            platform::InSubnet(a, net.address, net.prefix));
        }
        if (ours)
            out.push_back(net);
    }
    return out;
}

// Why datagrams were ignored, at a bounded rate: the first few of each second one by one, the
// rest as a count.
class IgnoredLog {
  public:
    ~IgnoredLog() { Flush(); }

    void Note(const platform::DatagramOrigin& origin, const std::string& why) {
        const auto now = Clock::now();
        if (m_shown == 0 || now - m_window >= std::chrono::seconds(1)) {
            Flush();
            m_window = now;
            m_shown = 0;
        }
        if (m_shown < kIgnoredLinesPerSecond) {
            ++m_shown;
            platform::DebugOutput(
                platform::LogCategory::Discovery,
                "ignored a datagram from " + platform::Dotted(origin.source) + ": " + why);
        } else {
            ++m_hidden;
        }
    }

    void Flush() {
        if (m_hidden == 0)
            return;
        platform::DebugOutput(
            platform::LogCategory::Discovery,
            "ignored " + std::to_string(m_hidden) + " more datagrams (not logged one by one)");
        m_hidden = 0;
    }

  private:
    Clock::time_point m_window{};
    int m_shown = 0;
    long m_hidden = 0;
};

// Everything one run works with, which each of its steps receives, and which goes with it:
// the sockets, what it knows of the computer, where its requests go and what they say, the
// log of what it ignored, and the flags of the sockets a wait found readable.
struct RunState {
    explicit RunState(DiscoveryState& state) : shared(state), seams(state.Seams()) {}

    // The one stop (StopDiscovery), or the process's shutdown request, which ends every wait.
    bool Stopped() const { return shared.stop.load() != 0 || platform::ShutdownRequested(); }

    DiscoveryState& shared;
    const DiscoverySeams seams;
    RunSockets sockets;
    DiscoveryScope scope;
    IgnoredLog ignored;
    platform::Endpoint to;
    uint8_t request[kDiscoveryDatagramSize] = {};
    std::unique_ptr<bool[]> ready_flags;
    std::span<bool> ready;
};

enum class Drained { kFound, kIgnored, kOnlyRequests, kFailed };

// Reads everything queued on one socket (at most kMaxDatagramsPerWake). Requests, this run's
// own among them, are dropped without a word; everything else that is no accepted answer is
// logged. On kFound, *found holds the gateway's address.
Drained DrainSocket(const RunSocket& from, RunState& run, uint32_t* found) {
    const DiscoveryScope& scope = run.scope;
    IgnoredLog& log = run.ignored;
    Drained result = Drained::kOnlyRequests;
    uint8_t buffer[kDiscoveryDatagramSize];
    for (int i = 0; i < kMaxDatagramsPerWake; ++i) {
        // Only this datagram's own bytes count: a short one must not borrow an address that
        // an earlier datagram left in the buffer. Never waits: a blocking receive on a socket
        // that holds nothing after all would keep the run from every stop request.
        platform::DatagramOrigin origin;
        const long n = platform::ReceiveQueuedFrom(from.socket, buffer, sizeof buffer, &origin);
        if (n < 0)
            return Drained::kFailed;
        if (n == 0)
            break;
        const size_t length = static_cast<size_t>(n);
        if (IsRequest(buffer, length))
            continue;
        result = Drained::kIgnored;
        if (!IsDiscoveryAnswer(buffer, length)) {
            log.Note(origin, "it is no discovery answer");
            continue;
        }
        if (length < kAddressEnd) {
            log.Note(origin, "it ends before its address does");
            continue;
        }
        const uint32_t announced = ParseDiscoveryAnswer(buffer, length);
        // An index the interface list does not know (wine reports the host's own) tells
        // nothing: the interface of the socket's own address stands in for it then.
        const unsigned arrival =
            origin.interface_index != 0 &&
                    FindInterface(scope.interfaces, origin.interface_index) != nullptr
                ? origin.interface_index
                : from.home;
        if (const char* why = JudgeAnswer(announced, origin.source, arrival, scope)) {
            log.Note(origin, std::string(why) + " (" + platform::Dotted(announced) + ")");
            continue;
        }
        platform::DebugOutput(platform::LogCategory::Discovery,
                              "the gateway at " + platform::Dotted(announced) + " answered from " +
                                  platform::Dotted(origin.source));
        *found = announced;
        return Drained::kFound;
    }
    return result;
}

// Every socket that the wait found readable, read empty.
Drained DrainReady(RunState& run, uint32_t* found) {
    Drained result = Drained::kOnlyRequests;
    const std::vector<RunSocket>& all = run.sockets.All();
    for (size_t i = 0; i < all.size() && i < run.ready.size(); ++i) {
        if (!run.ready[i])
            continue;
        switch (DrainSocket(all[i], run, found)) {
            case Drained::kFound:
                return Drained::kFound;
            case Drained::kFailed:
                return Drained::kFailed;
            case Drained::kIgnored:
                result = Drained::kIgnored;
                break;
            case Drained::kOnlyRequests:
                break;
        }
    }
    return result;
}

// What is queued before the first request went out cannot be an answer to it: whoever sent it,
// it must not redirect the run.
void DropEarlyDatagrams(RunState& run) {
    uint8_t buffer[kDiscoveryDatagramSize];
    for (const auto& r : run.sockets.All()) {
        platform::DatagramOrigin origin;
        for (int i = 0; i < kMaxDatagramsPerWake; ++i) {
            const long n = platform::ReceiveQueuedFrom(r.socket, buffer, sizeof buffer, &origin);
            if (n <= 0)
                break;
            if (!IsRequest(buffer, static_cast<size_t>(n)))
                run.ignored.Note(origin, "it arrived before the first request went out");
        }
    }
}

enum class CycleWait { kFound, kIgnored, kNothing, kFailed, kCancelled };

// The cycle's wait for an answer. While nothing arrives the request goes out again every
// resend interval; a stop request ends the wait within one interval instead of after the full
// wait. Each wake-up reads every queued datagram; requests alone (this run's own, heard by the
// listeners) do not end the wait, anything else does.
CycleWait WaitForAnswer(RunState& run, uint32_t* found) {
    const auto resend = std::chrono::milliseconds(
        std::max<int64_t>(platform::ScaledMs(kDiscoveryResendMs), kDiscoveryMinResendMs));
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(platform::ScaledMs(kDiscoveryWaitMs));
    auto next_send = Clock::now() + resend;
    std::vector<Socket> readable;
    for (const auto& r : run.sockets.All())
        readable.push_back(r.socket);
    for (;;) {
        const auto now = Clock::now();
        if (now >= deadline || run.Stopped())
            return CycleWait::kNothing;
        if (now >= next_send) {
            if (!SendRequests(run.sockets, run.to, run.request))
                return CycleWait::kFailed;
            next_send = now + resend;
        }
        const auto until = std::min(deadline, next_send);
        const int64_t timeout =
            std::max<int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(until - now).count());
        std::fill(run.ready.begin(), run.ready.end(), false);
        switch (platform::WaitReadableAny(readable, run.ready, timeout)) {
            case platform::Wait::kReady:
                switch (DrainReady(run, found)) {
                    case Drained::kFound:
                        return CycleWait::kFound;
                    case Drained::kFailed:
                        return CycleWait::kFailed;
                    case Drained::kIgnored:
                        return CycleWait::kIgnored;
                    case Drained::kOnlyRequests:
                        break;
                }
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
    g_discovery.ChangeSeams([port](DiscoverySeams& s) { s.port = port; });
}
uint16_t DiscoveryPort() {
    return g_discovery.Seams().port;
}
void SetBroadcastAddress(uint32_t address_network_order) {
    g_discovery.ChangeSeams(
        [address_network_order](DiscoverySeams& s) { s.broadcast = address_network_order; });
}
uint32_t BroadcastAddress() {
    return g_discovery.Seams().broadcast;
}

void SetLocalAddresses(std::vector<std::string> addresses) {
    g_discovery.ChangeSeams([&](DiscoverySeams& s) { s.local_addresses = std::move(addresses); });
}

void SetDiscoveryInterface(std::string name) {
    g_discovery.ChangeSeams([&](DiscoverySeams& s) { s.interface_name = std::move(name); });
}

std::string DiscoveryInterface() {
    return g_discovery.Seams().interface_name;
}

std::vector<uint32_t> SelectLocalAddresses(const std::vector<platform::NetworkInterface>& list,
                                           const std::string& only_interface) {
    std::vector<uint32_t> out;
    for (const auto& i : list) {
        if (!i.up || i.loopback || (!only_interface.empty() && i.name != only_interface))
            continue;
        for (const auto& net : i.ipv4) {
            if (out.size() < kMaxDiscoverySockets &&
                platform::InSubnet(net.address, RecoverySubnet(), kRecoveryPrefix)) {
                out.push_back(net.address);
            }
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

unsigned HomeInterface(const std::vector<platform::NetworkInterface>& list, uint32_t address) {
    for (const auto& i : list)
        for (const auto& net : i.ipv4)
            if (net.address == address)
                return i.index;
    for (const auto& i : list)
        for (const auto& net : i.ipv4)
            if (i.loopback && platform::InSubnet(address, net.address, net.prefix))
                return i.index;
    return 0;
}

const char* JudgeAnswer(uint32_t announced, uint32_t source, unsigned arrival_index,
                        const DiscoveryScope& scope) {
    const uint32_t host = platform::NetToHost32(announced);
    if (host == 0)
        return "it names no address (0.0.0.0)";
    if (host == 0xFFFFFFFFu)
        return "it names the broadcast address";
    if ((host >> 28) == 0xE)
        return "it names a multicast address";
    const platform::NetworkInterface* arrival = FindInterface(scope.interfaces, arrival_index);
    if (arrival != nullptr) {
        for (const auto& net : arrival->ipv4) {
            const bool directed = net.prefix < 31 &&
                                  (announced | platform::PrefixMask(net.prefix)) == 0xFFFFFFFFu &&
                                  platform::InSubnet(announced, net.address, net.prefix);
            if (announced == net.broadcast || directed)
                return "it names the subnet's broadcast address";
        }
    }
    // The gateway answers from the address it names; whoever names another address may be
    // anyone.
    if (source != announced)
        return "it came from another address than the one it names";
    // A loopback address only ever names a gateway on this computer: the tests' and the demo's
    // simulator, whose answer then comes over loopback too.
    if (IsLoopbackAddress(announced)) {
        if (!scope.loopback_seam)
            return "it names a loopback address";
        if (arrival != nullptr && !arrival->loopback)
            return "it names a loopback address but came over the network";
        // It came from a loopback address (checked above), which nothing outside this computer
        // can send from: where the system did not say, it came in on loopback.
        for (size_t i = 0; arrival == nullptr && i < scope.interfaces.size(); ++i)
            if (scope.interfaces[i].loopback)
                arrival = &scope.interfaces[i];
    }
    // Only a program on this computer can answer from one of its addresses.
    bool own = Contains(scope.addresses, announced);
    for (const auto& i : scope.interfaces)
        for (const auto& net : i.ipv4)
            own = own || (net.address == announced &&
                          !(scope.loopback_seam && IsLoopbackAddress(announced)));
    if (own)
        return "it names an address of this computer";
    const std::vector<platform::Ipv4Net> nets =
        arrival != nullptr ? RunNets(*arrival, scope) : std::vector<platform::Ipv4Net>{};
    if (nets.empty())
        return "it came in on an interface that discovery does not use";
    for (const auto& net : nets)
        if (platform::InSubnet(announced, net.address, net.prefix))
            return nullptr;
    return "it lies outside the subnet of the interface it came in on";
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

void DiscoverGateway(const ResetReportHandler& report, StopAtStart at_start,
                     DiscoveryState& state) {
    if (at_start == StopAtStart::kClear)
        state.stop.store(0);
    RunState run(state);
    // Sockets are closed before the report: the page may start the next run from inside it,
    // and a socket of this run left bound to the same address and port could take its answer.
    auto finish = [&](const ResetReport& value) {
        run.sockets.Close();
        run.ignored.Flush();
        report(value);
    };

    DiscoveryScope& scope = run.scope;
    scope.interfaces = platform::ListNetworkInterfaces();
    if (!AddressesForRun(scope.interfaces, run.seams, &scope.addresses, &scope.loopback_seam) ||
        scope.addresses.empty()) {
        // Without any address there is nothing to wait on; a wait on no sockets would only
        // time out, so say so at once.
        return finish(ResetReport::Failed());
    }
    if (scope.addresses.size() > kMaxDiscoverySockets)
        scope.addresses.resize(kMaxDiscoverySockets);
    const uint16_t port = run.seams.port;
    for (uint32_t address : scope.addresses) {
        if (run.Stopped())
            break;
        if (!run.sockets.Open(address, port, HomeInterface(scope.interfaces, address)))
            return finish(ResetReport::Failed());
    }
    // Where a socket bound to an interface's address hears that interface's broadcasts as well,
    // the per-address sockets hear them already (and broadcast addresses cannot be bound).
    if (!platform::BoundSocketsHearBroadcasts()) {
        run.sockets.OpenBroadcastListener(platform::kLimitedBroadcast, port);
        for (uint32_t broadcast : SubnetBroadcasts(scope.interfaces, scope.addresses))
            run.sockets.OpenBroadcastListener(broadcast, port);
    }

    run.to = platform::MakeAddress(run.seams.broadcast, port);
    BuildDiscoveryRequest(run.request);

    if (const uint32_t earlier = state.found.load(); earlier != 0)
        return finish(ResetReport::Found(earlier));

    run.ready_flags.reset(new bool[run.sockets.All().size()]());
    run.ready = std::span<bool>(run.ready_flags.get(), run.sockets.All().size());
    if (run.seams.before_first_request)
        run.seams.before_first_request();
    DropEarlyDatagrams(run);
    for (;;) {
        if (run.Stopped())
            return finish(ResetReport::Stopped());
        if (!SendRequests(run.sockets, run.to, run.request))
            return finish(ResetReport::Failed());
        uint32_t found = 0;
        switch (WaitForAnswer(run, &found)) {
            case CycleWait::kFailed:
                return finish(ResetReport::Failed());
            case CycleWait::kCancelled:
                return finish(ResetReport::Stopped());
            case CycleWait::kFound:
                state.found.store(found);
                break;
            case CycleWait::kIgnored:
            case CycleWait::kNothing:
                break;
        }
        PumpWait(100);
        if (const uint32_t address = state.found.load(); address != 0)
            return finish(ResetReport::Found(address));
    }
}

void SetBeforeFirstRequestHook(std::function<void()> hook) {
    g_discovery.ChangeSeams([&](DiscoverySeams& s) { s.before_first_request = std::move(hook); });
}

void ClearDiscoveryState() {
    g_discovery.Reset();
}

}  // namespace qx
