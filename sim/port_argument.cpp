/*
 * Reads the address and port a client announces for its data connection, in the comma form and in
 * the delimited form. Both parsers take their numbers through Number and fill the target only
 * after everything has been accepted, so a refused text leaves it unchanged. The address ends up
 * in network byte order, the port in host order.
 */
#include "sim/port_argument.h"

#include <arpa/inet.h>

#include <string>

namespace qx::sim {
namespace {

// 1 to max_digits decimal digits, value <= max.
bool Number(std::string_view t, size_t max_digits, unsigned max, unsigned* out) {
    // The digit limit also keeps the sum below from overflowing: five digits reach 99999 at most.
    if (t.empty() || t.size() > max_digits)
        return false;
    unsigned v = 0;
    for (char c : t) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + unsigned(c - '0');
    }
    if (v > max)
        return false;
    *out = v;
    return true;
}

}  // namespace

int ParsePortArgument(std::string_view text, PortTarget* out, bool strict) {
    unsigned n[6];
    size_t at = 0;
    for (int i = 0; i < 6; ++i) {
        // The sixth number takes all the remaining text, so a seventh number or a trailing blank
        // lands in it and fails the digit check.
        size_t end = i < 5 ? text.find(',', at) : text.size();
        if (end == std::string_view::npos)
            return 0;
        const std::string_view number = text.substr(at, end - at);
        if (!Number(number, 3, 255, &n[i]))
            return 0;
        if (strict && number.size() > 1 && number.front() == '0')
            return 0;
        at = end + 1;
    }
    // High byte first: "127,0,0,1,8,73" gives 8 * 256 + 73 = 2121.
    const unsigned port = n[4] * 256 + n[5];
    if (port == 0)
        return 0;
    const uint32_t host = (n[0] << 24) | (n[1] << 16) | (n[2] << 8) | n[3];
    out->address = htonl(host);
    out->port = static_cast<uint16_t>(port);
    return 1;
}

int ParseEprtArgument(std::string_view text, PortTarget* out) {
    if (text.size() < 2)
        return 0;
    const char d = text.front();
    if (d < '!' || d > '~' || text.back() != d)
        return 0;
    std::string_view inner = text.substr(1, text.size() - 2);
    const auto a = inner.find(d);
    if (a == std::string_view::npos)
        return 0;
    const auto b = inner.find(d, a + 1);
    if (b == std::string_view::npos || inner.find(d, b + 1) != std::string_view::npos)
        return 0;
    if (inner.substr(0, a) != "1")
        return 0;
    std::string host(inner.substr(a + 1, b - a - 1));
    unsigned port = 0;
    // Leading zeros pass here, so "00080" is port 80.
    if (!Number(inner.substr(b + 1), 5, 65535, &port) || port == 0)
        return 0;
    in_addr addr{};
    if (host.size() > 15 || inet_pton(AF_INET, host.c_str(), &addr) != 1)
        return 0;
    out->address = addr.s_addr;
    out->port = static_cast<uint16_t>(port);
    return 1;
}

}  // namespace qx::sim
