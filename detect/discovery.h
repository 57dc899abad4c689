#pragma once
// Finding the gateway at its reset: a 16-byte request broadcast from the computer's addresses
// in the gateway's subnet, until an answer from the gateway itself names its address.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/network_interfaces.h"
#include "platform/socket.h"

namespace qx {

inline constexpr uint16_t kDiscoveryPort = 5035;
inline constexpr size_t kDiscoveryDatagramSize = 16;
inline constexpr int kMaxDiscoverySockets = 5;

// One cycle waits this long (scaled) for an answer...
inline constexpr uint32_t kDiscoveryWaitMs = 10000;
// ...and sends the request again this often (scaled, at least kDiscoveryMinResendMs) while
// nothing arrives, so that a gateway that starts listening mid-cycle is asked at once.
inline constexpr uint32_t kDiscoveryResendMs = 100;
inline constexpr uint32_t kDiscoveryMinResendMs = 10;

// How a run ended. The names are the report's values as the page knows them: kResetFailed
// (100) a socket call failed, start again; kResetStopped (0) stopped without an answer.
enum class ResetOutcome : uint8_t { kFound, kFailed, kStopped };
inline constexpr ResetOutcome kResetFound = ResetOutcome::kFound;
inline constexpr ResetOutcome kResetFailed = ResetOutcome::kFailed;
inline constexpr ResetOutcome kResetStopped = ResetOutcome::kStopped;

// A run's report: how it ended and, when it found the gateway, the gateway's address. Kept
// apart so that no address can read as an outcome (100.0.0.0 is 100 in network order).
struct ResetReport {
    ResetOutcome outcome = kResetStopped;
    uint32_t address = 0;  // network byte order; the gateway's for kResetFound, else 0

    static ResetReport Found(uint32_t address_network_order) {
        return {kResetFound, address_network_order};
    }
    static ResetReport Failed() { return {kResetFailed, 0}; }
    static ResetReport Stopped() { return {kResetStopped, 0}; }

    bool operator==(ResetOutcome o) const { return outcome == o; }
    bool operator==(const ResetReport&) const = default;
};
// "found 192.168.0.1", "failed (100)", "stopped (0)": for logs and test messages.
std::string Describe(const ResetReport& report);

// Stands for the synchronous WM_RESET_DETECTED: called once per run, on the discovery thread,
// and returns only when the page has handled the report.
using ResetReportHandler = std::function<void(const ResetReport& report)>;

// What discovery's runs are given to work with (defaults: port 5035, 255.255.255.255, the
// computer's IPv4 interface addresses).
struct DiscoverySeams {
    uint16_t port = kDiscoveryPort;
    uint32_t broadcast = platform::kLimitedBroadcast;  // network byte order
    // Empty: the interfaces' addresses. Otherwise these dotted addresses, in order (at most
    // five used), whatever their subnet: the loopback seam of the tests and the demo.
    std::vector<std::string> local_addresses;
    // Only this interface's addresses are used (--interface); empty: every interface that is up.
    std::string interface_name;
    // Tests: called on the discovery thread once the sockets are bound, before the first request.
    std::function<void()> before_first_request;
};

// Everything discovery keeps beyond one run: the one stop, the address found, the seams. What
// one run works with (its sockets, scope, request and the counters of its ignored-datagram
// log) is that run's own and goes with it (RunState in discovery.cpp).
struct DiscoveryState {
    // StopDiscovery: 1 at start; set to stop a running discovery. The only stop a run obeys
    // besides the process's shutdown request.
    std::atomic<int> stop{1};
    // FoundAddress: network byte order; never cleared.
    std::atomic<uint32_t> found{0};

    // A copy of the seams, taken under their lock; ChangeSeams changes them under it.
    DiscoverySeams Seams() const;
    template <class Change>
    void ChangeSeams(Change change) {
        std::lock_guard lock(m_mutex);
        change(m_seams);
    }
    // Back to the state at program start.
    void Reset();

  private:
    mutable std::mutex m_mutex;
    DiscoverySeams m_seams;
};

// The program's one instance, and the names the rest of the program knows its flags by.
DiscoveryState& Discovery();
extern std::atomic<int>& StopDiscovery;
extern std::atomic<uint32_t>& FoundAddress;

// Whether a run clears the stop as it gets going (a run started on its own) or leaves it as it
// finds it (the runs of a search, recovery/gateway_search.h, which lifts the stop once before
// its first run, so that a stop given since holds even when it came before a run's thread got
// going).
enum class StopAtStart { kClear, kKeep };

// The worker routine. Reports exactly once, and closes its sockets before it reports.
void DiscoverGateway(const ResetReportHandler& report, StopAtStart at_start = StopAtStart::kClear,
                     DiscoveryState& state = Discovery());

// The seams of Discovery(), which the front ends' options and the tests set.
void SetDiscoveryPort(uint16_t port);
uint16_t DiscoveryPort();
void SetBroadcastAddress(uint32_t address_network_order);
uint32_t BroadcastAddress();
void SetLocalAddresses(std::vector<std::string> addresses);

void SetDiscoveryInterface(std::string name);
std::string DiscoveryInterface();

// Up to five addresses in 192.168.0.0/24 of interfaces that are up and not loopback (of the
// one named by SetDiscoveryInterface when set), in the system's order (network byte order).
// Only there can the gateway's boot loader answer; a request sent, or an answer taken, on any
// other network (an uplink with the default route) would let a host there take the run.
std::vector<uint32_t> ListLocalAddresses();
// The same choice over a given interface list; only_interface empty: all of them.
std::vector<uint32_t> SelectLocalAddresses(const std::vector<platform::NetworkInterface>& list,
                                           const std::string& only_interface = {});
// The subnet broadcast addresses (ifa_broadaddr) of the interfaces that carry these local
// addresses, each once, 255.255.255.255 left out: answers sent there are heard as well.
std::vector<uint32_t> SubnetBroadcasts(const std::vector<platform::NetworkInterface>& list,
                                       const std::vector<uint32_t>& local_addresses);

// What a run knows when it judges an answer: the computer's interfaces, the local addresses it
// sends from and listens on, and whether they were given (SetLocalAddresses: the tests' and
// the demo's loopback seam) rather than chosen from the interfaces.
struct DiscoveryScope {
    std::vector<platform::NetworkInterface> interfaces;
    std::vector<uint32_t> addresses;
    bool loopback_seam = false;
};

// Whether an answer that names `announced`, sent from `source`, that came in on the interface
// with index arrival_index (0: unknown), may redirect the run: nullptr when it may, otherwise
// why not. It may only when it names a unicast address, was sent from that very address,
// arrived on an interface the run listens on, lies in the subnet of one of the run's addresses
// there, and is none of this computer's own addresses. A loopback address counts only over
// the loopback seam and when the answer came over a loopback interface.
const char* JudgeAnswer(uint32_t announced, uint32_t source, unsigned arrival_index,
                        const DiscoveryScope& scope);

// The index of the interface that holds a local address (a loopback one: whose subnet holds
// it), 0 when none does.
unsigned HomeInterface(const std::vector<platform::NetworkInterface>& list, uint32_t address);

// Ignored datagrams are logged with their reason, at most this many lines a second, and the
// rest counted in one line: a flood must neither fill the log nor slow the reading.
inline constexpr int kIgnoredLinesPerSecond = 5;
// At each wake-up every socket is read until nothing is queued, at most this many datagrams,
// so that a real answer queued behind ignored ones is found at once.
inline constexpr int kMaxDatagramsPerWake = 512;

void BuildDiscoveryRequest(uint8_t out[16]);
// 1 when the datagram carries the magic and the answer type (its address may still be zero).
// Bytes beyond length read as zero.
int IsDiscoveryAnswer(const uint8_t* data, size_t length);
// The address (network order) of a valid answer, 0 when the datagram is not one or ends
// before its address field does.
uint32_t ParseDiscoveryAnswer(const uint8_t* data, size_t length);

// Tests: Discovery().Reset(), a fresh state for the next case.
void ClearDiscoveryState();
// Tests: called on the discovery thread once the sockets are bound, before the first request.
void SetBeforeFirstRequestHook(std::function<void()> hook);

}  // namespace qx
