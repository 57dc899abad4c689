// Figures for the memory boot path: the simulator's emulated run of the default range
// (3,211,264 bytes erased and programmed by the shipped flash writer), its wall time, and the
// MIPS instructions the writer executes per programmed byte.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "image/boot_image.h"
#include "image/flashwriter/flash_writer_layout.h"
#include "link/link_state.h"
#include "sim/emulator/emulated_gateway.h"
#include "sim/memory_boot.h"

namespace {

using Clock = std::chrono::steady_clock;
// Builds one boot image from pseudo-random firmware and times three memory boots of it. A further
// run then hands the image's record directly to the emulated gateway with instruction counting on,
// which keeps the cost of counting out of the wall times. Both parts read the image from the
// global BootImageBuffer, so it has to be built first and left unchanged until the end.
constexpr double kProgrammed = 3211264.0;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Assembles the bytes one by one, so neither host byte order nor alignment matters: 78 56 34 12
// gives 0x12345678. Each byte is widened first, as a shift by 24 could overflow a signed int.
uint32_t Le32(const uint8_t* at) {
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

}  // namespace

int main() {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("qx_bench_emulator_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::vector<uint8_t> firmware(QX_FW_DATA_AREA_SIZE);
    std::mt19937 random(5);
    for (auto& b : firmware)
        b = uint8_t(random());
    // The temporary stream closes at the end of this statement, so the file is complete before
    // BuildBootImage opens it.
    std::ofstream(dir / "firmware.img", std::ios::binary)
        .write(reinterpret_cast<const char*>(firmware.data()), long(firmware.size()));
    qx::BootMtd0Line[0] = 0;
    if (qx::BuildBootImage(qx::BootImageBuffer, qx::BootMtd0Line, (dir / "firmware.img").c_str()) !=
        qx::kBootImageSize) {
        std::fprintf(stderr, "could not build the image\n");
        return 1;
    }
    const std::span<const uint8_t> image(qx::BootImageBuffer, size_t(qx::kBootImageSize));

    int status = 0;
    for (int round = 0; round < 3; ++round) {
        // Each round starts without a flash.bin, so it cannot build on an earlier round's
        // contents.
        std::filesystem::remove(dir / "flash.bin");
        qx::sim::MemoryBootConfig config;
        config.flash_dir = dir;
        const auto start = Clock::now();
        const qx::sim::MemoryBootOutcome out = qx::sim::RunMemoryBoot(image, config);
        const double seconds = Seconds(start);
        std::printf(
            "simulator memory boot, default range, run %d: %.2f s wall (%.2f MB/s "
            "programmed), result %d\n",
            round + 1, seconds, kProgrammed / seconds / 1e6, out.program_result);
        if (out.program_result != 0)
            status = 1;
    }

    qx::sim::NorFlash flash{qx::sim::NorFlashConfig{}};
    qx::sim::GatewayRunConfig counting;
    counting.count_instructions = true;
    // The word at offset 4 is the payload's length and the payload starts at offset 12. The span
    // only views BootImageBuffer.
    const qx::sim::LoadSegment record{
        Le32(qx::BootImageBuffer + 8),
        std::span<const uint8_t>(qx::BootImageBuffer + 12, Le32(qx::BootImageBuffer + 4))};
    const auto start = Clock::now();
    const auto run = qx::sim::RunOnEmulatedGateway({record}, QX_FW_ENTRY_ADDRESS, flash, counting);
    std::printf(
        "instructions executed: %llu (%.1f per programmed byte; counted by block, "
        "%.2f s with counting on), result %d\n",
        static_cast<unsigned long long>(run.instructions), double(run.instructions) / kProgrammed,
        Seconds(start), run.result);
    std::filesystem::remove_all(dir);
    return status;
}
