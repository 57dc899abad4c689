#include "image/boot_image.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "image/flashwriter/flash_writer_layout.h"
#include "image/regular_file.h"
#include "link/link_state.h"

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
constexpr size_t kRecordPadding = 12;                        // zero bytes closing the record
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
void PatchRangeText(uint8_t* buffer) {
    if (std::strncmp(BootMtd0Line, "mtd0", 4) != 0)
        return;
    size_t at = 4;
    while (at < 100 && BootMtd0Line[at] == ' ')
        ++at;
    std::memcpy(buffer + kRangeTextOffset, BootMtd0Line + at, kRangeTextSize);
}

}  // namespace

int BuildBootImage(uint8_t* buffer, const char* firmware_path) {
    if (buffer == nullptr || firmware_path == nullptr)
        return -1;
    std::memcpy(buffer, BootImageTemplate.data(), kTemplateSize);

    std::unique_ptr<uint8_t[]> working(new (std::nothrow) uint8_t[kWorkingBufferSize]);
    if (!working)
        return -1;
    size_t got = 0;
    {
        std::unique_ptr<std::FILE, FileCloser> file(OpenRegularForReading(firmware_path, "rb"));
        if (!file)
            return -1;
        got = std::fread(working.get(), 1, kWorkingBufferSize, file.get());
    }
    // Carrying only the first part of a longer firmware would put a truncated image into flash.
    if (got == 0 || got > kDataAreaSize)
        return -1;

    PatchRangeText(buffer);
    std::memcpy(buffer + kTailOffset, BootImageTemplate.data() + kDataOffset, kTailSize);
    std::memset(buffer + kDataOffset, 0, kDataAreaSize);
    std::memcpy(buffer + kDataOffset, working.get(), got);

    const uint32_t length = Get32(buffer + 4);
    uint32_t sum = length + Get32(buffer + 8);
    for (size_t i = 0; i < length; ++i)
        sum += buffer[kStubOffset + i];
    Store32(buffer + kChecksumOffset, 0u - sum);
    return kBootImageSize;
}

}  // namespace qx
