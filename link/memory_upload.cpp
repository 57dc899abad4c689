#include "link/memory_upload.h"

#include <cstring>
#include <string>

#include "image/boot_image.h"
#include "image/checked_file.h"
#include "link/command_line.h"
#include "link/control.h"
#include "link/data_connection.h"
#include "link/flash_upload.h"
#include "link/link_failure.h"
#include "link/link_state.h"
#include "link/upload_events.h"
#include "link/upload_steps.h"
#include "platform/debug_output.h"
#include "platform/pump_wait.h"

namespace qx {
namespace {

constexpr int kBusy = 550;
constexpr int kServiceNotice = 120;
constexpr int kReadyForData = 150;
constexpr int kTransferComplete = 226;
// From this code on, the flash writer's report says the flash was not written.
constexpr int kFirstFailureCode = 400;

constexpr uint32_t kBusyRetryMs = 1000;
constexpr uint32_t kWaitAfterTransferMs = 10000;
constexpr uint32_t kWaitWhileFlashingMs = 10000;

// STOR, repeated while the memory is busy (bounded), then one 120 notice skipped.
int StorIntoMemory(const char* remote_name) {
    FormatCommand("STOR %s\r\n", remote_name);
    int code = ExchangeCommand();
    for (int repeats = 0; code == kBusy && repeats < kStorBusyRepeatLimit; ++repeats) {
        PumpWait(kBusyRetryMs);
        FormatCommand("STOR %s\r\n", remote_name);
        code = ExchangeCommand();
    }
    if (code == kServiceNotice)
        code = ReadReply();
    return code;
}

// The flash writer puts whatever the image carries into mtd0, and programs only as many bytes
// as its range holds. So the firmware must be one the flash path would write into mtd0 too, and
// it must fit the range; both are read from the image as built, the one read of the file.
bool FirmwareFitsMtd0(size_t firmware_bytes, std::string* why) {
    const uint8_t* data = BootImageBuffer + kBootImageDataOffset;
    const uint32_t first_four = firmware_bytes < 4
                                    ? 0
                                    : uint32_t(data[0]) | uint32_t(data[1]) << 8 |
                                          uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
    const char* partition = PartitionOfContent(first_four, 0);
    if (firmware_bytes < 4 || partition == nullptr || std::strcmp(partition, "mtd0") != 0) {
        *why = "the firmware is no file-system image for mtd0";
        return false;
    }
    const int64_t range = Mtd0RangeLength(BootMtd0Line);
    if (range >= 0 && static_cast<int64_t>(firmware_bytes) > range) {
        *why = "the firmware is " + std::to_string(firmware_bytes) +
               " bytes, longer than the mtd0 range of " + std::to_string(range) + " bytes";
        return false;
    }
    return true;
}

// The image from BootImageBuffer in 1024-byte blocks through ReplyBuffer; 0 when a send fails.
int SendImage(int size) {
    for (int offset = 0; offset < size;) {
        const int n = size - offset < kReplyBufferSize ? size - offset : kReplyBufferSize;
        std::memcpy(ReplyBuffer, BootImageBuffer + offset, static_cast<size_t>(n));
        if (!SendData(ReplyBuffer, static_cast<size_t>(n)))
            return 0;
        offset += n;
    }
    return 1;
}

}  // namespace

int MemoryUpload(UploadEvents& events, const char* local_path, const char* remote_name) {
    if (!UploadCanStart(local_path, remote_name)) {
        return UploadFailed(events, UploadStop::kBeforeData, "file", 0,
                            "no open link, file or usable name");
    }
    size_t firmware_bytes = 0;
    std::string changed;
    const int size =
        BuildBootImage(BootImageBuffer, BootMtd0Line, local_path, &firmware_bytes, &changed);
    if (size <= 0 && !changed.empty())
        return UploadFailed(events, UploadStop::kBeforeData, "image", 0, changed, true);
    if (size <= 0) {
        return UploadFailed(events, UploadStop::kBeforeData, "image", 0,
                            "no memory boot image from " + std::string(local_path) +
                                " (missing, empty, too long or changed while read)");
    }
    std::string why;
    if (!FirmwareFitsMtd0(firmware_bytes, &why)) {
        platform::DebugOutput(std::string(local_path) + ": " + why);
        return UploadFailed(events, UploadStop::kBeforeData, "image", 0, why);
    }
    if (OpenDataListener() < 0)
        return UploadFailed(events, UploadStop::kBeforeData, nullptr);  // noted by it

    events.EraseStarted();
    UploadActive.store(1);
    const int stor = StorIntoMemory(remote_name);
    if (stor != kReadyForData) {
        AbandonErase(events);
        return UploadFailed(events, UploadStop::kBeforeData, "STOR", stor);
    }
    if (AcceptData() < 0) {
        AbandonErase(events);
        return UploadFailed(events, UploadStop::kNoDataConnection, "data", stor,
                            "the boot loader did not connect back for the data");
    }
    // A partly sent image, an unclean end or a missing 226 fails the upload after the data.
    if (!SendImage(size)) {
        CloseData();
        AbandonErase(events);
        return UploadFailed(events, UploadStop::kData, "data", 0, "the data connection failed");
    }
    const DataEnd end = EndDataAndReadClosing();
    const int closing = end.closing;
    if (end.step != nullptr) {
        AbandonErase(events);
        return UploadFailed(events, UploadStop::kData, end.step, closing, end.problem);
    }
    if (closing != kTransferComplete) {
        AbandonErase(events);
        return UploadFailed(events, UploadStop::kData, "226", closing);
    }
    PumpWait(kWaitAfterTransferMs);
    events.EraseDone();
    UploadActive.store(0);

    events.FlashWriterStarted();
    PumpWait(kWaitWhileFlashingMs);
    // The flash writer's own report. Silence up to the long reply bound, a close or a line without
    // a failure code leave the result as it is; a failure code means the flash holds no whole
    // firmware, and reporting success would reboot the gateway into it.
    const int report = ReadReply(kWorkReplyLimitMs);
    events.FlashWriterDone(report < kFirstFailureCode);
    if (report >= kFirstFailureCode) {
        return UploadFailed(events, UploadStop::kData, "final", report,
                            "the flash writer reported a failure");
    }
    return 1;
}

}  // namespace qx
