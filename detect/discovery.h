#pragma once
// Finding the gateway at its reset: a 16-byte request broadcast from the computer's addresses
// in the gateway's subnet, until an answer from the gateway itself names its address.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/network_interfaces.h"

namespace qx {

extern std::atomic<int> StopDiscovery;      // 1 at start; set to stop a running discovery
extern std::atomic<uint32_t> FoundAddress;  // network byte order; never cleared

inline constexpr uint32_t kResetFailed = 100;  // a socket call failed: start again
inline constexpr uint32_t kResetStopped = 0;   // stopped without an answer

inline constexpr uint16_t kDiscoveryPort = 5035;
inline constexpr size_t kDiscoveryDatagramSize = 16;
inline constexpr int kMaxDiscoverySockets = 5;

// One cycle waits this long (scaled) for an answer...
inline constexpr uint32_t kDiscoveryWaitMs = 10000;
// ...and sends the request again this often (scaled, at least kDiscoveryMinResendMs) while
// nothing arrives, so that a gateway that starts listening mid-cycle is asked at once.
inline constexpr uint32_t kDiscoveryResendMs = 100;
inline constexpr uint32_t kDiscoveryMinResendMs = 10;

// Stands for the synchronous WM_RESET_DETECTED: called once per run, on the discovery thread,
// and returns only when the page has handled the report (100, 0, or the address).
using ResetReport = std::function<void(uint32_t report)>;

// The worker routine. Reports exactly once, and closes its sockets before it reports.
// also_stop, when given, is a stop request of the caller's own, obeyed like StopDiscovery.
// Every run clears StopDiscovery when its thread gets going, so a stop set just before that
// would be lost; a flag that no run clears cannot be.
void DiscoverGateway(const ResetReport& report, const std::atomic<int>* also_stop = nullptr);

// Seams (defaults: port 5035, 255.255.255.255, the computer's IPv4 interface addresses).
void SetDiscoveryPort(uint16_t port);
uint16_t DiscoveryPort();
void SetBroadcastAddress(uint32_t address_network_order);
uint32_t BroadcastAddress();
// Empty: list the interfaces. Otherwise these dotted addresses, in order (at most five used),
// whatever their subnet: the loopback seam of the tests and the demo.
void SetLocalAddresses(std::vector<std::string> addresses);

// Only this interface's addresses are used (--interface); empty: every interface that is up.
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

void ResetDiscoveryState();  // tests
// Tests: called on the discovery thread once the sockets are bound, before the first request.
void SetBeforeFirstRequestHook(std::function<void()> hook);

}  // namespace qx
