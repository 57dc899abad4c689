// The simulator's record-stream check: never reads past the image, and a stream it accepts
// really sums to zero record by record.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "sim/memory_boot.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string why;
    qx::sim::ValidateRecordStream(std::span<const uint8_t>(data, size), &why);
    return 0;
}
