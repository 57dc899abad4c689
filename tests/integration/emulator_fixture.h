#pragma once
// Runs the shipped flash writer, exactly as the image builder packs it, on the emulated gateway.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "image/boot_image.h"
#include "image/flashwriter/flash_writer_layout.h"
#include "link/link_state.h"
#include "sim/emulator/emulated_gateway.h"
#include "sim/emulator/nor_flash.h"

namespace qx::test {

inline uint32_t Le32(const uint8_t* at) {
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

// The data record of an image built by BuildBootImage, as the boot loader loads it.
struct Record {
    uint32_t address = 0;
    std::vector<uint8_t> bytes;
    sim::LoadSegment Segment() const { return {address, bytes}; }
};

inline Record RecordOf(const uint8_t* image) {
    const uint32_t length = Le32(image + 4);
    return {Le32(image + 8), std::vector<uint8_t>(image + 12, image + 12 + length)};
}

// The record of the boot image that BuildBootImage makes for this firmware (no mtd0 line, so
// the default RangeText), written through a file as the wizard would read it. Empty on failure.
inline Record BootRecordFor(const std::vector<uint8_t>& firmware, const std::string& tag) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("qx_emulator_" + tag + "_" + std::to_string(::getpid()) + ".img");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(firmware.data()), long(firmware.size()));
    BootMtd0Line[0] = 0;
    const int size = BuildBootImage(BootImageBuffer, BootMtd0Line, path.c_str());
    std::filesystem::remove(path);
    return size == kBootImageSize ? RecordOf(BootImageBuffer) : Record{};
}

struct WriterRun {
    sim::GatewayRunResult result;
    sim::NorFlash flash;
};

// range: the 22 RangeText bytes as they stand in the image (shorter texts are NUL-padded). They
// are loaded over the record's own RangeText, as a second record would be.
inline WriterRun RunWriter(const Record& record, const std::string& range,
                           const sim::NorFlashConfig& flash_config,
                           const std::vector<uint8_t>* flash_fill = nullptr) {
    std::vector<uint8_t> text(QX_FW_RANGE_TEXT_SIZE, 0);
    std::memcpy(text.data(), range.data(), std::min<size_t>(range.size(), text.size()));
    WriterRun run{{}, sim::NorFlash(flash_config)};
    if (flash_fill)
        run.flash.Data() = *flash_fill;
    sim::GatewayRunConfig config;
    config.sector_double = flash_config.sector_double;
    config.timeout_ms = 120000;
    run.result = sim::RunOnEmulatedGateway({record.Segment(), {QX_FW_RANGE_TEXT_ADDRESS, text}},
                                           QX_FW_ENTRY_ADDRESS, run.flash, config);
    return run;
}

}  // namespace qx::test
