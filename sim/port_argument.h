#pragma once
// Strict parsers for the data-connection announcements a client sends.
#include <cstdint>
#include <string_view>

namespace qx::sim {

struct PortTarget {
    uint32_t address = 0;  // network byte order
    uint16_t port = 0;
};

// "h1,h2,h3,h4,p1,p2": six decimal numbers of 1 to 3 digits, each 0..255, nothing else; the port
// must not be 0. Strict: no number with a leading zero ("0" itself excepted), as the boot
// loader's clients print them. 1 on success.
int ParsePortArgument(std::string_view text, PortTarget* out, bool strict = true);

// "|1|a.b.c.d|port|" (any delimiter from '!' to '~', the same four times), IPv4 only. 1 on
// success.
int ParseEprtArgument(std::string_view text, PortTarget* out);

}  // namespace qx::sim
