#pragma once
// Finding the gateway at its reset: a 16-byte request broadcast from every local IPv4 address,
// until a valid answer names the gateway's address.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qx {

extern std::atomic<int> StopDiscovery;       // 1 at start; set to stop a running discovery
extern std::atomic<uint32_t> FoundAddress;   // network byte order; never cleared

inline constexpr uint32_t kResetFailed = 100;   // a socket call failed: start again
inline constexpr uint32_t kResetStopped = 0;    // stopped without an answer

// Stands for the synchronous WM_RESET_DETECTED: called once per run, on the discovery thread,
// and returns only when the page has handled the report (100, 0, or the address).
using ResetReport = std::function<void(uint32_t report)>;

// The worker routine. Reports exactly once.
void DiscoverGateway(const ResetReport& report);

// Seams (defaults: port 5035, 255.255.255.255, the computer's IPv4 interface addresses).
void SetDiscoveryPort(uint16_t port);
void SetBroadcastAddress(uint32_t address_network_order);
// Empty: list the interfaces. Otherwise these dotted addresses, in order.
void SetLocalAddresses(std::vector<std::string> addresses);

// Up to five IPv4 addresses of interfaces that are up and not loopback, in the system's
// order (network byte order).
std::vector<uint32_t> ListLocalAddresses();

void BuildDiscoveryRequest(uint8_t out[16]);
// The address (network order) of a valid answer, 0 when the datagram is not one.
uint32_t ParseDiscoveryAnswer(const uint8_t* data, size_t length);

void ResetDiscoveryState();  // tests

}  // namespace qx
