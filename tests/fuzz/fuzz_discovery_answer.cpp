// The discovery answer parser: only a datagram with the magic and type 2 yields an address.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "detect/discovery.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint32_t address = qx::ParseDiscoveryAnswer(data, size);
    if (address != 0) {
        if (size < 9) std::abort();  // bytes a short datagram lacks read as zero
        if (data[0] != 0 || data[1] != 0 || data[2] != 0x16 || data[3] != 0x02) std::abort();
        if (data[4] != 2 || data[5] != 0 || data[6] != 0 || data[7] != 0) std::abort();
    }
    return 0;
}
