/*
 * Runs a program on a unicorn MIPS machine built for that one call and reports how it ended.
 * RunOnEmulatedGateway maps RAM, flash and the register page, plants the boot routines, copies the
 * segments in, adds the hooks and starts the processor. From then on control comes back only
 * through callbacks, which share one Run by way of unicorn's user pointer. Flash accesses are
 * passed on to the NorFlash, while prints, faults and the hand-back are gathered in the Run's
 * result. The Run must therefore outlive the engine.
 */
#include "sim/emulator/emulated_gateway.h"

#include <unicorn/unicorn.h>

#include <cstdio>
#include <memory>

#include "image/flashwriter/flash_writer_layout.h"
#include "sim/emulator/console_format.h"

namespace qx::sim {
namespace {

// unicorn maps kseg0 and kseg1 onto the same physical memory, as the processor does, so the
// boot loader's addresses 0x900004xx lie in the flash like the real boot loader. Its two
// routines are a small ROM overlay that answers 32-bit reads (fetches and the return vector's
// load) in the flash's first page; the flash writer itself only ever makes 16-bit accesses
// there. The print routine returns at once (its hook has printed) and the return routine is
// where its hook ends the run.
constexpr uint32_t kBootRomFirst = 0x400;
constexpr uint32_t kBootRomEnd = 0x800;
constexpr uint32_t kPrintRoutine = QX_BOOT_PRINT_ADDRESS;
constexpr uint32_t kReturnVector = QX_BOOT_RETURN_VECTOR;
constexpr uint32_t kReturnRoutine = 0x90000600;
// uc_emu_start needs an address to stop at. This one lies in the flash's first page but outside
// the overlay; the normal end is OnReturn stopping the engine.
constexpr uint32_t kNeverReached = 0x90000FFC;
constexpr uint32_t kInsnJrRa = 0x03E00008;
constexpr uint32_t kInsnNop = 0x00000000;
// beq zero, zero with offset -1, counted in instructions from the delay slot, so it lands on
// itself.
constexpr uint32_t kInsnBranchSelf = 0x1000FFFF;

constexpr uint32_t kFlashBase = QX_FLASH_UNCACHED_BASE;
constexpr uint32_t kFlashCodePage = 0x1000;
// Mapping works on whole pages and callbacks get offsets from the start of their region, so the
// address is split: 0xA8610810 becomes page 0xA8610000 and offset 0x810.
constexpr uint32_t kRegisterPage = QX_SECTOR_DOUBLE_REGISTER & ~0xFFFu;
constexpr uint32_t kRegisterOffset = QX_SECTOR_DOUBLE_REGISTER & 0xFFFu;

constexpr uint32_t kDataAreaEnd = QX_FW_DATA_AREA_ADDRESS + QX_FW_DATA_AREA_SIZE;
constexpr uint32_t kDataAreaGuard = 12;  // the record's closing zero bytes: nothing reads them
// Bounds ReadText when the guest's string has no NUL.
constexpr size_t kMaxText = 1024;

// State shared by the callbacks of one run. rom holds only offsets 0x400 to 0x7FF of the flash's
// first page, so its index 0 stands for offset 0x400.
struct Run {
    NorFlash* flash = nullptr;
    std::vector<uint8_t> rom = std::vector<uint8_t>(kBootRomEnd - kBootRomFirst, 0);
    bool sector_double = false;
    GatewayRunResult result;
};

struct UcCloser {
    void operator()(uc_engine* uc) const { uc_close(uc); }
};

// Stores the value low byte first, the order in which FlashRead puts it together again. Nothing
// checks the range: at + 3 must lie inside the page.
void Put32(std::vector<uint8_t>& page, uint32_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        page[at + i] = uint8_t(value >> (8 * i));
}

uint32_t Reg(uc_engine* uc, int reg) {
    uint32_t value = 0;
    uc_reg_read(uc, reg, &value);
    return value;
}

// Reads byte by byte, so that a string ending just before unmapped memory still comes out whole.
// An unreadable address ends the text there, without an error.
std::string ReadText(uc_engine* uc, uint32_t address) {
    std::string text;
    for (size_t i = 0; i < kMaxText; ++i) {
        char c = 0;
        if (uc_mem_read(uc, address + i, &c, 1) != UC_ERR_OK || c == 0)
            break;
        text += c;
    }
    return text;
}

// Serves the first flash page directly and the rest through FlashReadUpper, with offset counted
// from the start of the flash.
uint64_t FlashRead(uc_engine*, uint64_t offset, unsigned size, void* user) {
    Run& run = *static_cast<Run*>(user);
    NorFlash& flash = *run.flash;
    // Tested before the overlay, so 16-bit reads at 0x400 to 0x7FF still reach the chip.
    if (size == 2)
        return flash.Read(uint32_t(offset));
    // The whole word must fit in the overlay: 0x7FC is the last offset taken. These reads bypass
    // the chip, so fetching boot code does not use up status reads of a running operation.
    if (size == 4 && offset >= kBootRomFirst && offset + 4 <= kBootRomEnd) {
        const uint8_t* at = run.rom.data() + (offset - kBootRomFirst);
        return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 |
               uint32_t(at[3]) << 24;
    }
    flash.CountBadAccess();
    // Other sizes are counted but still answered from 16-bit reads. A byte at offset 5 is the high
    // half of the word at 4. A 32-bit read makes two chip reads and so advances a busy operation
    // by two polls.
    const uint16_t word = flash.Read(uint32_t(offset) & ~1u);
    if (size == 1)
        return (offset & 1) ? word >> 8 : word & 0xFF;
    return word | uint32_t(flash.Read((uint32_t(offset) + 2) & ~1u)) << 16;
}

void FlashWrite(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
    NorFlash& flash = *static_cast<Run*>(user)->flash;
    // A write of another size is counted and dropped, so it cannot move the chip's command
    // sequence on.
    if (size != 2) {
        flash.CountBadAccess();
        return;
    }
    flash.Write(uint32_t(offset), uint16_t(value));
}

// The flash is two regions because only its first page may hold code, and unicorn counts a
// region's offsets from its own start.
uint64_t FlashReadUpper(uc_engine* uc, uint64_t offset, unsigned size, void* user) {
    return FlashRead(uc, offset + kFlashCodePage, size, user);
}

// Without the added page size, a write at flash offset 0x1AAA would arrive as 0xAAA and pass for
// an unlock cycle.
void FlashWriteUpper(uc_engine* uc, uint64_t offset, unsigned size, uint64_t value, void* user) {
    FlashWrite(uc, offset + kFlashCodePage, size, value, user);
}

// Only an access starting exactly at the register sees the bit; the rest of the page reads as 0.
uint64_t RegisterRead(uc_engine*, uint64_t offset, unsigned, void* user) {
    if (offset != kRegisterOffset)
        return 0;
    return static_cast<Run*>(user)->sector_double ? QX_SECTOR_DOUBLE_BIT : 0;
}

// Nothing is stored and the run goes on, so a result can have both handed_back and an error text.
void RegisterWrite(uc_engine*, uint64_t offset, unsigned, uint64_t, void* user) {
    Run& run = *static_cast<Run*>(user);
    char text[64];
    std::snprintf(text, sizeof text, "write to register page offset 0x%llx; ",
                  static_cast<unsigned long long>(offset));
    run.result.error += text;
}

// Runs before the routine's first instruction, while the argument registers still hold the
// caller's values: the format address in a0, its arguments in a1 to a3. Wrong t2 or t3 is counted,
// but the text is printed all the same. The planted jr ra then takes the program back.
void OnPrint(uc_engine* uc, uint64_t, uint32_t, void* user) {
    Run& run = *static_cast<Run*>(user);
    if (Reg(uc, UC_MIPS_REG_T2) != QX_BOOT_PRINT_T2 || Reg(uc, UC_MIPS_REG_T3) != QX_BOOT_PRINT_T3)
        ++run.result.print_violations;
    const uint32_t args[3] = {Reg(uc, UC_MIPS_REG_A1), Reg(uc, UC_MIPS_REG_A2),
                              Reg(uc, UC_MIPS_REG_A3)};
    run.result.console += FormatConsole(ReadText(uc, Reg(uc, UC_MIPS_REG_A0)), args,
                                        [uc](uint32_t at) { return ReadText(uc, at); });
}

void OnReturn(uc_engine* uc, uint64_t, uint32_t, void* user) {
    Run& run = *static_cast<Run*>(user);
    run.result.handed_back = true;
    run.result.result = int32_t(Reg(uc, UC_MIPS_REG_A0));
    // Without this stop the processor would spin on the branch-to-self until the time limit, or
    // forever when there is none.
    uc_emu_stop(uc);
}

// Adds one per hooked read, whatever its size; the read itself goes ahead.
void OnGuardRead(uc_engine*, uc_mem_type, uint64_t, int, int64_t, void* user) {
    ++static_cast<Run*>(user)->result.data_overreads;
}

// size is in bytes and a MIPS32 instruction takes 4, so a block of 24 bytes adds 6. The block is
// counted on entry, even if it is left early.
void OnBlock(uc_engine*, uint64_t, uint32_t size, void* user) {
    static_cast<Run*>(user)->result.instructions += size / 4;
}

bool OnInvalid(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* user) {
    Run& run = *static_cast<Run*>(user);
    const char* kind = type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT   ? "write"
                       : type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT ? "fetch"
                                                                                    : "read";
    char text[96];
    std::snprintf(text, sizeof text, "%s of %d bytes at unmapped 0x%08llx; ", kind, size,
                  static_cast<unsigned long long>(address));
    run.result.error += text;
    // false tells unicorn that the access was not repaired, which makes uc_emu_start return an
    // error.
    return false;
}

}  // namespace

// Each setup step must succeed before the next. A failure returns at once with the reason in
// error, handed_back false and result still -1.
GatewayRunResult RunOnEmulatedGateway(const std::vector<LoadSegment>& segments, uint32_t entry,
                                      NorFlash& flash, const GatewayRunConfig& config) {
    Run run;
    run.flash = &flash;
    run.sector_double = config.sector_double;
    // Appends to the error text, so what the callbacks noted earlier stays in front.
    auto fail = [&](const char* what, uc_err err) {
        run.result.error += std::string(what) + ": " + uc_strerror(err);
        return run.result;
    };

    uc_engine* raw = nullptr;
    uc_err err = uc_open(UC_ARCH_MIPS, uc_mode(UC_MODE_MIPS32 | UC_MODE_LITTLE_ENDIAN), &raw);
    if (err != UC_ERR_OK)
        return fail("uc_open", err);
    // Declared after run, so the engine is closed before the Run its callbacks point to is
    // destroyed.
    std::unique_ptr<uc_engine, UcCloser> uc(raw);

    if ((err = uc_mem_map(uc.get(), kRamBase, kRamSize, UC_PROT_ALL)) != UC_ERR_OK)
        return fail("map RAM", err);
    if ((err = uc_mmio_map(uc.get(), kFlashBase, kFlashCodePage, FlashRead, &run, FlashWrite,
                           &run)) != UC_ERR_OK ||
        (err = uc_mmio_map(uc.get(), kFlashBase + kFlashCodePage, kNorFlashSize - kFlashCodePage,
                           FlashReadUpper, &run, FlashWriteUpper, &run)) != UC_ERR_OK)
        return fail("map flash", err);
    // MMIO regions are mapped without execute permission, and the program has to fetch the boot
    // routines from this page.
    if ((err = uc_mem_protect(uc.get(), kFlashBase, kFlashCodePage, UC_PROT_ALL)) != UC_ERR_OK)
        return fail("make the boot loader's page executable", err);
    if ((err = uc_mmio_map(uc.get(), kRegisterPage, 0x1000, RegisterRead, &run, RegisterWrite,
                           &run)) != UC_ERR_OK)
        return fail("map register page", err);

    // Turns a boot address into an index into the overlay: 0x90000600 gives 0x600 - 0x400 = 0x200.
    auto rom = [&](uint32_t address) { return (address & 0xFFF) - kBootRomFirst; };
    Put32(run.rom, rom(kPrintRoutine), kInsnJrRa);
    // The delay slot of jr ra, which the processor executes before the jump takes effect.
    Put32(run.rom, rom(kPrintRoutine) + 4, kInsnNop);
    // The vector holds the routine's address, not an instruction: the program loads this word and
    // jumps to it.
    Put32(run.rom, rom(kReturnVector), kReturnRoutine);
    Put32(run.rom, rom(kReturnRoutine), kInsnBranchSelf);
    Put32(run.rom, rom(kReturnRoutine) + 4, kInsnNop);

    for (const LoadSegment& s : segments) {
        // The size is checked first so that the subtraction cannot wrap, and no sum is formed that
        // could overflow. With 0x20 bytes at 0x943FFFF0, 0x3FFFF0 exceeds 0x3FFFE0 and the segment
        // is refused.
        if (s.address < kRamBase || s.bytes.size() > kRamSize ||
            s.address - kRamBase > kRamSize - s.bytes.size()) {
            run.result.error = "record outside RAM";
            return run.result;
        }
        if ((err = uc_mem_write(uc.get(), s.address, s.bytes.data(), s.bytes.size())) != UC_ERR_OK)
            return fail("load record", err);
    }

    // One handle is reused for all hooks because none is removed singly; they go with the engine.
    uc_hook hook;
    if ((err = uc_hook_add(uc.get(), &hook, UC_HOOK_CODE, reinterpret_cast<void*>(OnPrint), &run,
                           kPrintRoutine, kPrintRoutine)) != UC_ERR_OK)
        return fail("hook print", err);
    if ((err = uc_hook_add(uc.get(), &hook, UC_HOOK_CODE, reinterpret_cast<void*>(OnReturn), &run,
                           kReturnRoutine, kReturnRoutine)) != UC_ERR_OK)
        return fail("hook return", err);
    // The end address is inclusive, hence the - 1.
    if ((err = uc_hook_add(uc.get(), &hook, UC_HOOK_MEM_READ, reinterpret_cast<void*>(OnGuardRead),
                           &run, kDataAreaEnd, kDataAreaEnd + kDataAreaGuard - 1)) != UC_ERR_OK)
        return fail("hook data area guard", err);
    // A begin above the end (1, 0) is unicorn's way of asking for all addresses.
    if ((err = uc_hook_add(uc.get(), &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(OnInvalid),
                           &run, 1, 0)) != UC_ERR_OK)
        return fail("hook invalid access", err);
    if (config.count_instructions &&
        (err = uc_hook_add(uc.get(), &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(OnBlock), &run,
                           1, 0)) != UC_ERR_OK)
        return fail("hook blocks", err);

    // unicorn takes the limit in microseconds, so 250 ms becomes 250000, and 0 stays "no limit".
    // The last 0 sets no instruction limit.
    err = uc_emu_start(uc.get(), entry, kNeverReached, config.timeout_ms * 1000, 0);
    if (err != UC_ERR_OK) {
        char where[32];
        std::snprintf(where, sizeof where, " at pc 0x%08x", Reg(uc.get(), UC_MIPS_REG_PC));
        // Called only for its text; its return value is dropped because the program counter still
        // has to be appended.
        fail("emulation stopped", err);
        run.result.error += where;
        return run.result;
    }
    // unicorn also returns UC_ERR_OK when the time runs out, so only handed_back tells that case
    // from a proper end.
    if (!run.result.handed_back)
        run.result.error += "no hand-back within the time limit";
    return run.result;
}

}  // namespace qx::sim
