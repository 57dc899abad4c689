#pragma once
// The boot loader's answer to discovery: a 16-byte request (magic 00 00 16 02, type 1) is
// answered with magic, type 2 and the announced IPv4 address, little-endian.
#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/socket.h"
#include "sim/fault_plan.h"

namespace qx::sim {

inline constexpr size_t kDiscoveryDatagram = 16;

// Whether a datagram is a discovery request: exactly 16 bytes, the magic, type 1 and eight zero
// bytes. Lenient: the magic and the type of a datagram of at least 8 bytes; the rest is not
// examined.
bool IsDiscoveryRequest(std::span<const uint8_t> datagram, bool lenient = false);
// The answer announcing address (network byte order), shaped by a discovery fault if given.
std::vector<uint8_t> DiscoveryAnswer(uint32_t address, const FaultRule* fault);

struct DiscoveryConfig {
    std::string bind_address = "0.0.0.0";
    uint16_t port = 5035;
    std::string announce = "127.0.0.1";
    bool answer_broadcast = false;
    std::string broadcast_address = "255.255.255.255";
    int64_t answer_after_ms = 0;  // already scaled
    bool lenient = false;         // IsDiscoveryRequest's lenient form
};

class DiscoveryResponder {
  public:
    ~DiscoveryResponder();
    int Open(const DiscoveryConfig& config, std::string* why);
    uint16_t Port() const { return m_port; }
    // Answers until shutdown is requested.
    void Run(FaultPlan* faults);

  private:
    DiscoveryConfig m_config;
    platform::Socket m_socket = platform::kNoSocket;
    uint16_t m_port = 0;
    uint32_t m_announce = 0;
    uint32_t m_broadcast = 0;
    std::chrono::steady_clock::time_point m_start;
};

}  // namespace qx::sim
