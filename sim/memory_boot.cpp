/*
 * Carries a stored image from raw bytes to a run in the emulator and puts the results into the
 * flash folder. RunMemoryBoot saves the image, has ValidateRecordStream check it, turns fault
 * names into flash-model settings, splits the records into segments and an entry address, and runs
 * them against a flash filled from flash.bin. Afterwards the console text, the whole flash and its
 * mtd0 part are written out, so the next run starts from the flash this one left. A refused image
 * or fault name ends the call before flash.bin is touched.
 */
#include "sim/memory_boot.h"

#include <charconv>
#include <fstream>
#include <system_error>

#include "sim/emulator/emulated_gateway.h"
#include "sim/emulator/nor_flash.h"

namespace qx::sim {
namespace {

constexpr uint32_t kFlashPhysicalBase = 0x10000000;
constexpr uint32_t kDefaultStuckOffset = 0xD0000;  // first word of the default mtd0 range

// Reads a little-endian word without a bounds check; the caller must know that four bytes exist at
// that offset.
uint32_t Le32(std::span<const uint8_t> b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}

// Decimal, or hexadecimal after 0x: "16" and "0x10" both give 16. The whole text has to be used
// up, so "12k" fails, as does a value beyond 32 bits or a bare "0x".
bool ParseNumber(std::string_view text, uint32_t* value) {
    int base = 10;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
        base = 16;
    }
    if (text.empty())
        return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value, base);
    return ec == std::errc() && end == text.data() + text.size();
}

// "NAME", "NAME#N" (the Nth operation of its kind, from 1) or, for the stuck bit, "NAME=OFFSET".
bool ApplyFlashFault(std::string_view name, NorFaults* faults, std::string* why) {
    auto fail = [&](std::string text) {
        if (why)
            *why = std::move(text);
        return false;
    };
    std::string_view base = name;
    std::string_view argument;
    const size_t mark = name.find_first_of("#=");
    if (mark != std::string_view::npos) {
        base = name.substr(0, mark);
        argument = name.substr(mark + 1);
    }
    const bool counted = mark != std::string_view::npos && name[mark] == '#';
    // Without an argument the fault hits the first operation of its kind.
    uint32_t number = 1;
    if (mark != std::string_view::npos && !ParseNumber(argument, &number))
        return fail("bad number in flash fault '" + std::string(name) + "'");
    if (base == "flash-stuck-bit") {
        if (counted)
            return fail("flash-stuck-bit takes =OFFSET, not #N");
        faults->stuck_bit = true;
        // The number is 1 when no argument was given, which would be a wrong offset here, so the
        // default is chosen by the missing mark.
        faults->stuck_offset = mark == std::string_view::npos ? kDefaultStuckOffset : number;
        if (faults->stuck_offset >= kNorFlashSize)
            return fail("stuck-bit offset outside the flash");
        return true;
    }
    // Refuses "flash-erase-fail=2" for its mark and "flash-erase-fail#0" because operations count
    // from 1.
    if (mark != std::string_view::npos && (!counted || number == 0))
        return fail("flash fault '" + std::string(name) + "' takes #N with N from 1");
    if (base == "flash-erase-fail")
        faults->erase_fail_at = number;
    else if (base == "flash-program-fail")
        faults->program_fail_at = number;
    else if (base == "flash-erase-hang")
        faults->erase_hang_at = number;
    else if (base == "flash-program-hang")
        faults->program_hang_at = number;
    else
        return fail("unknown flash fault '" + std::string(name) + "'");
    return true;
}

// The boot loader's mtd0 value as a byte range of the flash; false when it names none.
bool Mtd0Range(const std::string& text, uint32_t* first, uint32_t* end) {
    const size_t comma = text.find(',');
    if (comma == std::string::npos)
        return false;
    uint32_t start = 0, stop = 0;
    if (!ParseNumber(std::string_view(text).substr(0, comma), &start) ||
        !ParseNumber(std::string_view(text).substr(comma + 1), &stop))
        return false;
    // Clearing the top three bits turns the boot loader's address into a physical one: 0x900d0000
    // becomes 0x100d0000, and less the base it is flash offset 0xD0000. The default end 0x903e0000
    // gives 0x3E0000 the same way.
    start = (start & 0x1FFFFFFF) - kFlashPhysicalBase;
    stop = (stop & 0x1FFFFFFF) - kFlashPhysicalBase;
    // An address below the flash base wraps round to a huge unsigned offset, so it fails one of
    // these two tests. The end is exclusive and may equal the flash size.
    if (start >= stop || stop > kNorFlashSize)
        return false;
    *first = start;
    *end = stop;
    return true;
}

void LoadFlash(const std::filesystem::path& path, std::vector<uint8_t>& data) {
    std::error_code ec;
    // With no file yet, or one of another size, the data stays as the flash model set it up.
    if (std::filesystem::file_size(path, ec) != data.size() || ec)
        return;
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(data.data()), std::streamsize(data.size()));
    // A read that broke off may have replaced part of the data; all bytes become 0xFF, the erased
    // state of NOR flash, rather than a mixture.
    if (!in)
        std::fill(data.begin(), data.end(), uint8_t(0xFF));
}

void WriteFile(const std::filesystem::path& path, const void* data, size_t size) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(static_cast<const char*>(data), std::streamsize(size));
}

}  // namespace

const std::vector<FlashFaultName>& FlashFaultNames() {
    static const std::vector<FlashFaultName> names = {
        {"flash-erase-fail[#N]", "the Nth sector erase (default 1st) ends with DQ5 set"},
        {"flash-program-fail[#N]", "the Nth word program (default 1st) ends with DQ5 set"},
        {"flash-erase-hang[#N]", "the Nth sector erase never completes (until reset)"},
        {"flash-program-hang[#N]", "the Nth word program never completes (until reset)"},
        {"flash-stuck-bit[=OFFSET]",
         "bit 0 of the word at flash byte OFFSET (default 0xD0000) never clears"},
    };
    return names;
}

bool IsFlashFault(std::string_view name, std::string* why) {
    // The settings are thrown away. Using the run's own parser means a name accepted here is also
    // accepted by RunMemoryBoot.
    NorFaults scratch;
    return ApplyFlashFault(name, &scratch, why);
}

bool ValidateRecordStream(std::span<const uint8_t> image, std::string* why) {
    auto fail = [&](const char* text) {
        if (why)
            *why = text;
        return false;
    };
    // The size is tested first because Le32 does not check bounds.
    if (image.size() < 4 || Le32(image, 0) != 0xFEEDFA42u)
        return fail("bad magic");
    // After the magic come records of length, address, data bytes and checksum, each number a
    // 32-bit word. A length of zero marks the end record, which has no data.
    size_t at = 4;
    for (;;) {
        // Here the offset never exceeds the image size, so the subtraction cannot wrap.
        if (image.size() - at < 8)
            return fail("truncated record header");
        const uint32_t length = Le32(image, at);
        const uint32_t address = Le32(image, at + 4);
        if (length == 0) {
            if (image.size() - at < 12)
                return fail("truncated end record");
            // The same zero-sum rule as for data records: with length 0, the address and the
            // checksum must cancel out.
            if (Le32(image, at + 8) != uint32_t(0u - address))
                return fail("bad end checksum");
            if (image.size() != at + 12)
                return fail("bytes after the end record");
            return true;
        }
        // The length is widened before adding: in 32 bits, 0xFFFFFFFF + 4 would wrap to 3 and a
        // far too long record would pass.
        if (image.size() - at - 8 < uint64_t(length) + 4)
            return fail("truncated record");
        // Length, address, every data byte and the stored checksum must add up to 0 modulo 2^32.
        // One byte 0x05 at address 0x100 gives 1 + 0x100 + 5 = 0x106, so the checksum has to be
        // 0xFFFFFEFA.
        uint32_t sum = length + address;
        for (size_t i = 0; i < length; ++i)
            sum += image[at + 8 + i];
        sum += Le32(image, at + 8 + length);
        if (sum != 0)
            return fail("bad record checksum");
        at += 8 + size_t(length) + 4;
    }
}

MemoryBootOutcome RunMemoryBoot(std::span<const uint8_t> image, const MemoryBootConfig& config) {
    MemoryBootOutcome out;
    std::error_code ec;
    std::filesystem::create_directories(config.flash_dir, ec);
    // Written ahead of the check, so that a refused image can be looked at too.
    WriteFile(config.flash_dir / "memory.bin", image.data(), image.size());
    if (!ValidateRecordStream(image, &out.error))
        return out;

    NorFlashConfig flash_config;
    flash_config.sector_double = config.sector_double;
    flash_config.erase_busy_reads = config.erase_busy_reads;
    flash_config.program_busy_reads = config.program_busy_reads;
    // All names fill the same settings, so different faults combine; when one name is repeated,
    // the later number wins.
    for (const std::string& name : config.faults) {
        if (!ApplyFlashFault(name, &flash_config.faults, &out.error))
            return out;
    }

    std::vector<LoadSegment> segments;
    uint32_t entry = 0;
    // Walks the records without bounds checks, which is sound only because ValidateRecordStream
    // accepted this same image above.
    for (size_t at = 4;;) {
        const uint32_t length = Le32(image, at);
        const uint32_t address = Le32(image, at + 4);
        if (length == 0) {
            // The address of the end record is where execution starts.
            entry = address;
            break;
        }
        segments.push_back({address, image.subspan(at + 8, length)});
        at += 8 + size_t(length) + 4;
    }

    NorFlash flash(flash_config);
    const std::filesystem::path flash_file = config.flash_dir / "flash.bin";
    LoadFlash(flash_file, flash.Data());

    GatewayRunConfig run_config;
    run_config.sector_double = config.sector_double;
    run_config.timeout_ms = config.timeout_ms;
    // Set before the run, so it stays true for a program that starts but never hands back.
    out.ran = true;
    const GatewayRunResult run = RunOnEmulatedGateway(segments, entry, flash, run_config);
    out.console = run.console;
    out.error = run.error;
    // A result counts only after a hand-back; a run that was abandoned reports -1.
    out.program_result = run.handed_back ? run.result : -1;

    WriteFile(config.flash_dir / "console.txt", out.console.data(), out.console.size());
    // Saved whatever the result was, so sectors a failed run erased or programmed stay that way
    // for the next one.
    WriteFile(flash_file, flash.Data().data(), flash.Data().size());
    uint32_t first = 0, end = 0;
    // If the range cannot be read, the mtd0 file is left as it is.
    if (Mtd0Range(config.mtd0_range, &first, &end))
        WriteFile(config.flash_dir / "mtd0", flash.Data().data() + first, end - first);
    return out;
}

}  // namespace qx::sim
