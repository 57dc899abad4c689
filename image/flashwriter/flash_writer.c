/* FlashWriter: the gateway-side program of the memory boot image.
 *
 * Loaded by the boot loader at 0x94030000 together with the firmware bytes that follow it in the
 * data area (0x94030974, at most 3,342,336 bytes), started at 0x94030650 (start.S). It erases the
 * flash range named by RangeText ("0xSSSSSSSS,0xEEEEEEEE", cached addresses 0x90000000 onwards,
 * end exclusive), programs it byte by byte from the data area, prints its progress through the
 * boot loader's console routine and hands back to the routine whose address is stored at
 * 0x90000520 with 0 (done) or -1 (failed) in a0.
 *
 * Reads: RangeText, the data area, bit 1 of the word at 0xA8610810 (doubles every sector size).
 * Writes: the NOR flash through its uncached alias 0xB0000000, 16-bit accesses and AMD commands
 * only; WritePermission; the scratch word at 0x94360980; its stack below 0x94365A00.
 *
 * Before it erases anything it refuses every range that could reach the boot loader's 64 KiB,
 * leave the flash window or take bytes from beyond the data area (result -1 each time):
 *   no comma at index 10                                   "Wrong Flash address\n"
 *   start from 0x90000000 to 0x90010000                    "Flash area belong to Bootload\n"
 *   end below start, or longer than the data area          "Wrong Flash address\n"
 *   first byte outside the flash window                    "Invalid flash address %x\n"
 *   last byte outside the flash window                     "invalid flash address %x\n"
 *   first sector, after alignment (doubled or not), inside the boot loader, whatever alias the
 *   range was written in                                   "Flash area belong to Bootload\n"
 * An empty range touches nothing and succeeds. */
#include "flash_writer_layout.h"

typedef unsigned int u32;
typedef unsigned short u16;
typedef unsigned char u8;

/* Status values of PollStatus. */
#define STATUS_DONE 0u
#define STATUS_CHIP_FAILED 0x20u
#define STATUS_POLL_LIMIT 0xEEEE0001u

/* Poll limits are counts of status reads, not times. */
#define ERASE_POLL_LIMIT 625000000u
#define PROGRAM_POLL_LIMIT 625000u
#define PROGRESS_STEP 65536u

/* AMD command set in 16-bit mode: byte offsets from the flash base and command words. */
#define UNLOCK_OFFSET_1 0xAAAu
#define UNLOCK_OFFSET_2 0x554u
#define UNLOCK_WORD_1 0x00AAu
#define UNLOCK_WORD_2 0x0055u
#define CMD_ERASE_SETUP 0x0080u
#define CMD_SECTOR_ERASE 0x0030u
#define CMD_WORD_PROGRAM 0x00A0u
#define CMD_RESET 0x00F0u
#define ERASED_WORD 0xFFFFu

#define FLASH16(address) (*(volatile u16*)(address))
#define DATA_AREA ((const volatile u8*)QX_FW_DATA_AREA_ADDRESS)
#define SCRATCH ((volatile u16*)QX_FW_SCRATCH_ADDRESS)

void BootPrint(const char* format, u32 a1, u32 a2, u32 a3);
int FlashWriterMain(void);

/* ProgramByte writes only while this is set; the image carries it as 0. */
volatile u32 WritePermission __attribute__((section(".data.write_permission"), used)) = 0;

/* Replaced by the image builder with the boot loader's mtd0 value. */
char RangeText[QX_FW_RANGE_TEXT_SIZE] __attribute__((section(".data.range_text"), used)) =
    "0x900d0000,0x903e0000";

static const char kWrongAddress[] = "Wrong Flash address\n";
static const char kBootLoaderArea[] = "Flash area belong to Bootload\n";
static const char kInvalidFirst[] = "Invalid flash address %x\n";
static const char kInvalidLater[] = "invalid flash address %x\n";

static void Print(const char* text) {
    BootPrint(text, 0, 0, 0);
}

static u32 Uncached(u32 address) {
    return (address & 0x1FFFFFFFu) | 0xA0000000u;
}

static u32 HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return (u32)(c - '0');
    if (c >= 'a' && c <= 'f')
        return (u32)(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return (u32)(c - 'A' + 10);
    return 0;
}

static u32 ParseHex8(const char* text) {
    u32 value = 0;
    int i;
    for (i = 0; i < 8; ++i)
        value = (value << 4) | HexDigit(text[i]);
    return value;
}

static u32 SectorSize(u32 address) {
    u32 offset = Uncached(address) - QX_FLASH_UNCACHED_BASE;
    u32 size;
    if (offset > QX_FLASH_SIZE - 1)
        return 0;
    if (offset < 0x4000u)
        size = 0x4000u;
    else if (offset < 0x8000u)
        size = 0x2000u;
    else if (offset < 0x10000u)
        size = 0x8000u;
    else
        size = 0x10000u;
    if (*(volatile u32*)QX_SECTOR_DOUBLE_REGISTER & QX_SECTOR_DOUBLE_BIT)
        size <<= 1;
    return size;
}

static void Unlock(void) {
    FLASH16(QX_FLASH_UNCACHED_BASE + UNLOCK_OFFSET_1) = UNLOCK_WORD_1;
    FLASH16(QX_FLASH_UNCACHED_BASE + UNLOCK_OFFSET_2) = UNLOCK_WORD_2;
}

static void SectorEraseCycle(u32 sector) {
    Unlock();
    FLASH16(QX_FLASH_UNCACHED_BASE + UNLOCK_OFFSET_1) = CMD_ERASE_SETUP;
    Unlock();
    FLASH16(sector) = CMD_SECTOR_ERASE;
}

static void WordProgramCycle(u32 word_address, u16 word) {
    Unlock();
    FLASH16(QX_FLASH_UNCACHED_BASE + UNLOCK_OFFSET_1) = CMD_WORD_PROGRAM;
    FLASH16(word_address) = word;
}

static void ResetToReading(u32 address) {
    FLASH16(address) = CMD_RESET;
}

static u32 PollStatus(u32 address, u32 expected, u32 limit) {
    u32 count = 1;
    u32 word;
    (void)FLASH16(address);
    for (;;) {
        if (count > limit) {
            ResetToReading(address);
            return STATUS_POLL_LIMIT;
        }
        word = FLASH16(address);
        if (word == expected)
            return STATUS_DONE;
        if ((word & 0x80u) == (expected & 0x80u) || (word & 0x20u) == 0) {
            ++count;
            continue;
        }
        if (FLASH16(address) == expected)
            return STATUS_DONE;
        ResetToReading(address);
        return STATUS_CHIP_FAILED;
    }
}

static void ReportStatus(const char* name, u32 status) {
    if (status != STATUS_DONE)
        BootPrint("Flash '%s' operation Failed: sts=%08x\n", (u32)name, status, 0);
}

static int EraseRange(u32 start, u32 length, int verbose) {
    u32 size, first, last, current, status;
    WritePermission = 0;
    if (length == 0)
        return 0;
    size = SectorSize(start);
    if (size == 0) {
        BootPrint(kInvalidFirst, start, 0, 0);
        return 0;
    }
    first = start & ~(size - 1);
    last = start + length - 1;
    size = SectorSize(last);
    if (size == 0) {
        BootPrint(kInvalidLater, last, 0, 0);
        return 0;
    }
    last |= size - 1;
    if (verbose)
        BootPrint("FlashEraseBlock(%08x,%08x);\n", first, last, 0);
    current = first;
    while (current < last) {
        SectorEraseCycle(current);
        status = PollStatus(current, ERASED_WORD, ERASE_POLL_LIMIT);
        ReportStatus("Erase Block", status);
        if (verbose)
            Print(".");
        size = SectorSize(current);
        if (size == 0) {
            if (verbose)
                BootPrint(kInvalidLater, current, 0, 0);
            return 0;
        }
        current += size;
        if (current >= last)
            return status == STATUS_DONE;
        if (status != STATUS_DONE)
            return 0;
    }
    return 1;
}

static int EnableWrites(u32 address) {
    WritePermission = 0;
    if (SectorSize(address) == 0)
        return 0;
    WritePermission = 1;
    return 1;
}

static int DisableWrites(void) {
    if (!WritePermission)
        return 0;
    WritePermission = 0;
    return 1;
}

static int ProgramByte(u32 address, u8 value) {
    u32 word_address = address & ~1u;
    u32 status;
    if (!WritePermission)
        return 0;
    *SCRATCH = FLASH16(word_address);
    if (address & 1u)
        *SCRATCH = (u16)((*SCRATCH & 0x00FFu) | ((u32)value << 8));
    else
        *SCRATCH = (u16)((*SCRATCH & 0xFF00u) | value);
    WordProgramCycle(word_address, *SCRATCH);
    status = PollStatus(word_address, *SCRATCH, PROGRAM_POLL_LIMIT);
    ReportStatus("Write Byte", status);
    return status == STATUS_DONE;
}

/* The checks that keep the boot loader, the rest of the address space and whatever lies behind
 * the data area out of reach; see the table at the top. */
static int RangeIsSafe(u32 start, u32 end, u32 base) {
    u32 length = end - start;
    u32 size;
    if (end < start || length > QX_FW_DATA_AREA_SIZE) {
        Print(kWrongAddress);
        return 0;
    }
    if (length == 0)
        return 1;
    size = SectorSize(base);
    if (size == 0) {
        BootPrint(kInvalidFirst, base, 0, 0);
        return 0;
    }
    if (SectorSize(base + length - 1) == 0) {
        BootPrint(kInvalidLater, base + length - 1, 0, 0);
        return 0;
    }
    if ((base & ~(size - 1)) - QX_FLASH_UNCACHED_BASE < QX_BOOT_LOADER_SIZE) {
        Print(kBootLoaderArea);
        return 0;
    }
    return 1;
}

int FlashWriterMain(void) {
    u32 start, end, length, base, i;
    u32 progress = 0;

    Print("\nStart to erase.\n");
    if (RangeText[10] != ',') {
        Print(kWrongAddress);
        return -1;
    }
    start = ParseHex8(RangeText + 2);
    end = ParseHex8(RangeText + 13);
    if (start - QX_FLASH_CACHED_BASE <= QX_BOOT_LOADER_SIZE) {
        Print(kBootLoaderArea);
        return -1;
    }
    length = end - start;
    base = Uncached(start);
    if (!RangeIsSafe(start, end, base))
        return -1;

    /* A failed erase needs no answer here: every programmed word is verified by its poll. */
    EraseRange(base, length, 1);
    Print("\nUpload to FLASH.\n");
    EnableWrites(base);
    for (i = 0; i < length; ++i) {
        if (!ProgramByte(base + i, DATA_AREA[i]))
            return -1;
        if (progress > PROGRESS_STEP) {
            Print(".");
            progress = 1;
        } else {
            ++progress;
        }
    }
    DisableWrites();
    Print(".\nUpload is done!\n");
    return 0;
}
