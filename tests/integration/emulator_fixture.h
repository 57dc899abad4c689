#pragma once
// Runs the shipped flash writer, exactly as the image builder packs it, on the emulated gateway.
#include <cstring>
#include <string>
#include <vector>

#include "image/boot_image.h"
#include "image/flashwriter/flash_writer_layout.h"
#include "sim/emulator/emulated_gateway.h"
#include "sim/emulator/nor_flash.h"

namespace qx::test {

inline constexpr uint32_t kRangeTextAt = QX_FW_RANGE_TEXT_ADDRESS - QX_FW_LOAD_ADDRESS;
inline constexpr uint32_t kDataAt = QX_FW_DATA_AREA_ADDRESS - QX_FW_LOAD_ADDRESS;

inline uint32_t Le32(const uint8_t* at) {
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

// The data record of an image built by BuildBootImage, as the boot loader loads it.
inline sim::LoadSegment RecordOf(const uint8_t* image) {
    const uint32_t length = Le32(image + 4);
    return {Le32(image + 8), std::vector<uint8_t>(image + 12, image + 12 + length)};
}

struct WriterRun {
    sim::GatewayRunResult result;
    sim::NorFlash flash;
};

// range: the 22 RangeText bytes as they stand in the image (shorter texts are NUL-padded).
inline WriterRun RunWriter(const sim::LoadSegment& record, const std::string& range,
                           const sim::NorFlashConfig& flash_config,
                           const std::vector<uint8_t>* flash_fill = nullptr) {
    sim::LoadSegment patched = record;
    std::memset(patched.bytes.data() + kRangeTextAt, 0, QX_FW_RANGE_TEXT_SIZE);
    std::memcpy(patched.bytes.data() + kRangeTextAt, range.data(),
                std::min<size_t>(range.size(), QX_FW_RANGE_TEXT_SIZE));
    WriterRun run{{}, sim::NorFlash(flash_config)};
    if (flash_fill)
        run.flash.Data() = *flash_fill;
    sim::GatewayRunConfig config;
    config.sector_double = flash_config.sector_double;
    config.timeout_ms = 120000;
    run.result = sim::RunOnEmulatedGateway({patched}, QX_FW_ENTRY_ADDRESS, run.flash, config);
    return run;
}

}  // namespace qx::test
