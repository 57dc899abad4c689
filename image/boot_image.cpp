#include "image/boot_image.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "image/checked_file.h"
#include "image/cksum.h"
#include "image/flashwriter/flash_writer_layout.h"

namespace qx {

uint8_t BootImageBuffer[kBootImageBufferSize];

namespace {

constexpr uint8_t kFlashWriterBytes[] = {
#include "image/flashwriter/flash_writer_bytes.inc"
};

constexpr uint32_t kMagic = 0xFEEDFA42u;
constexpr uint32_t kLoadAddress = QX_FW_LOAD_ADDRESS;
constexpr uint32_t kEntryAddress = QX_FW_ENTRY_ADDRESS;
constexpr size_t kStubAreaSize = QX_FW_STUB_AREA_SIZE;
constexpr size_t kStubOffset = 12;                           // after magic, L and A
constexpr size_t kDataOffset = kStubOffset + kStubAreaSize;  // 0x980
static_assert(kDataOffset == kBootImageDataOffset);
constexpr size_t kRecordPadding = 12;  // zero bytes closing the record
constexpr size_t kRecordLength = kStubAreaSize + kDataAreaSize + kRecordPadding;
constexpr size_t kTailOffset = kDataOffset + kDataAreaSize;  // 0x330980, the padding starts it
constexpr size_t kTailSize = kRecordPadding + 4 + 12;        // padding, checksum, end record
constexpr size_t kChecksumOffset = kTailOffset + kRecordPadding;
constexpr size_t kTemplateSize = kDataOffset + kTailSize;
constexpr size_t kRangeTextOffset = kStubOffset + (QX_FW_RANGE_TEXT_ADDRESS - QX_FW_LOAD_ADDRESS);
constexpr size_t kRangeTextSize = QX_FW_RANGE_TEXT_SIZE;
constexpr size_t kWorkingBufferSize = 4194304;
constexpr char kDefaultRangeText[] = "0x900d0000,0x903e0000";

static_assert(sizeof(kFlashWriterBytes) <= kStubAreaSize, "flash writer outgrew the stub area");
static_assert(QX_FW_DATA_AREA_ADDRESS == QX_FW_LOAD_ADDRESS + QX_FW_STUB_AREA_SIZE);
static_assert(QX_FW_DATA_AREA_SIZE == kDataAreaSize);
static_assert(kTailOffset + kTailSize == size_t(kBootImageSize));
static_assert(kTemplateSize == 2460);

constexpr void Put32(std::array<uint8_t, kTemplateSize>& out, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out[at + i] = uint8_t(value >> (8 * i));
}

// Magic, L, A, the program padded to the stub area, then the tail that BuildBootImage moves
// behind the data area: the record's zero padding, a checksum slot and the end record.
constexpr std::array<uint8_t, kTemplateSize> MakeBootImageTemplate() {
    std::array<uint8_t, kTemplateSize> out{};
    Put32(out, 0, kMagic);
    Put32(out, 4, uint32_t(kRecordLength));
    Put32(out, 8, kLoadAddress);
    for (size_t i = 0; i < sizeof(kFlashWriterBytes); ++i)
        out[kStubOffset + i] = kFlashWriterBytes[i];
    const size_t end_record = kDataOffset + kRecordPadding + 4;
    Put32(out, end_record, 0);
    Put32(out, end_record + 4, kEntryAddress);
    Put32(out, end_record + 8, 0u - kEntryAddress);
    return out;
}

constexpr auto BootImageTemplate = MakeBootImageTemplate();

constexpr bool TemplateCarriesDefaultRange() {
    for (size_t i = 0; i < sizeof(kDefaultRangeText); ++i) {
        if (BootImageTemplate[kRangeTextOffset + i] != uint8_t(kDefaultRangeText[i]))
            return false;
    }
    return true;
}
static_assert(TemplateCarriesDefaultRange(), "RangeText is not where the image builder patches it");

uint32_t Get32(const uint8_t* at) {
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

void Store32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        at[i] = uint8_t(value >> (8 * i));
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// The boot loader's value follows "mtd0" and a run of spaces; the 22 bytes are taken as they
// stand and the program itself refuses a malformed range.
std::array<char, kRangeTextSize> RangeText(const char* mtd0_line) {
    std::array<char, kRangeTextSize> text{};
    if (mtd0_line == nullptr || std::strncmp(mtd0_line, "mtd0", 4) != 0) {
        std::memcpy(text.data(), kDefaultRangeText, sizeof kDefaultRangeText);
        return text;
    }
    size_t at = 4;
    while (at < 100 && mtd0_line[at] == ' ')
        ++at;
    std::memcpy(text.data(), mtd0_line + at, kRangeTextSize);
    return text;
}

void PatchRangeText(uint8_t* buffer, const char* mtd0_line) {
    const auto text = RangeText(mtd0_line);
    std::memcpy(buffer + kRangeTextOffset, text.data(), kRangeTextSize);
}

// As the flash writer's HexDigit: anything but a hexadecimal digit counts as 0.
uint32_t HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return uint32_t(c - '0');
    if (c >= 'a' && c <= 'f')
        return uint32_t(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return uint32_t(c - 'A' + 10);
    return 0;
}

uint32_t ParseHex8(const char* text) {
    uint32_t value = 0;
    for (int i = 0; i < 8; ++i)
        value = value << 4 | HexDigit(text[i]);
    return value;
}

}  // namespace

int64_t Mtd0RangeLength(const char* mtd0_line) {
    const auto text = RangeText(mtd0_line);
    if (text[10] != ',')
        return -1;
    return int64_t(uint32_t(ParseHex8(text.data() + 13) - ParseHex8(text.data() + 2)));
}

int BuildBootImage(uint8_t* buffer, const char* mtd0_line, const char* firmware_path,
                   size_t* firmware_bytes, std::string* changed) {
    if (firmware_bytes != nullptr)
        *firmware_bytes = 0;
    std::string changed_here;
    std::string& why = changed != nullptr ? *changed : changed_here;
    why.clear();
    if (buffer == nullptr || firmware_path == nullptr)
        return -1;
    std::memcpy(buffer, BootImageTemplate.data(), kTemplateSize);

    std::unique_ptr<uint8_t[]> working(new (std::nothrow) uint8_t[kWorkingBufferSize]);
    if (!working)
        return -1;
    size_t got = 0;
    {
        CheckedFile seen;
        std::unique_ptr<std::FILE, FileCloser> file(OpenAsChecked(firmware_path, &seen, &why));
        if (!file)
            return -1;
        // Carrying only the first part of a longer firmware would put a truncated image into
        // flash.
        if (seen.size == 0 || seen.size > kDataAreaSize)
            return -1;
        got = std::fread(working.get(), 1, kWorkingBufferSize, file.get());
        if (std::ferror(file.get()))
            return -1;
        // A file that is still being written (or cut) while it is read is not the firmware
        // the user chose; nor is one whose bytes are not those the check summed.
        if (got != seen.size) {
            why = ChangedSinceCheck(firmware_path, std::to_string(got) + " bytes read where " +
                                                       std::to_string(seen.size) + " were seen");
            return -1;
        }
        if (!seen.summed || CksumBytes(working.get(), got) != seen.cksum) {
            why = ChangedSinceCheck(firmware_path, "its content differs");
            return -1;
        }
        if (!StillAsChecked(file.get(), seen, &why))
            return -1;
    }
    PatchRangeText(buffer, mtd0_line);
    std::memcpy(buffer + kTailOffset, BootImageTemplate.data() + kDataOffset, kTailSize);
    std::memset(buffer + kDataOffset, 0, kDataAreaSize);
    std::memcpy(buffer + kDataOffset, working.get(), got);

    const uint32_t length = Get32(buffer + 4);
    uint32_t sum = length + Get32(buffer + 8);
    for (size_t i = 0; i < length; ++i)
        sum += buffer[kStubOffset + i];
    Store32(buffer + kChecksumOffset, 0u - sum);
    if (firmware_bytes != nullptr)
        *firmware_bytes = got;
    return kBootImageSize;
}

}  // namespace qx
