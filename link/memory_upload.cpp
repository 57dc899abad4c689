#include "link/memory_upload.h"

#include <cstring>

#include "image/boot_image.h"
#include "link/command_line.h"
#include "link/control.h"
#include "link/data_connection.h"
#include "link/link_state.h"
#include "link/pump_wait.h"
#include "link/recovery_view.h"
#include "link/upload_steps.h"

namespace qx {
namespace {

constexpr int kBusy = 550;
constexpr int kServiceNotice = 120;
constexpr int kReadyForData = 150;
constexpr int kTransferComplete = 226;
// From this code on, the flash writer's report says the flash was not written.
constexpr int kFirstFailureCode = 400;

constexpr int kFlashRow = 3;
constexpr int kFlashTimer = 2;
constexpr int kFlashTimerPeriodMs = 600;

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

int MemoryUpload(RecoveryView& view, int /*mode*/, const char* local_path, const char* remote_name,
                 int /*read_mode*/, int /*second_pass*/) {
    const int kind = CurrentKind.load();
    const StageRows rows = RowsOfKind(kind);
    if (!UploadCanStart(local_path, remote_name))
        return StageFailed(view);
    const int size = BuildBootImage(BootImageBuffer, local_path);
    if (size <= 0)
        return StageFailed(view);
    if (OpenDataListener() < 0)
        return StageFailed(view);

    view.StartTimer(rows.erase_timer, rows.erase_period_ms);
    UploadActive.store(1);
    if (StorIntoMemory(remote_name) != kReadyForData) {
        AbandonErase(view, rows.erase_timer);
        return StageFailed(view);
    }
    if (AcceptData() < 0) {
        AbandonErase(view, rows.erase_timer);
        view.SetCellText(rows.transfer_row, 0, "FAILED");
        view.SetStatusText(kAcceptFailedText);
        return 0;
    }
    const int sent = SendImage(size);
    CloseData();
    // A partly sent image or a missing 226 fails the upload; the rows stay as they are.
    if (!sent || ReadReply() != kTransferComplete) {
        AbandonErase(view, rows.erase_timer);
        return 0;
    }
    PumpWait(kWaitAfterTransferMs);
    CompleteEraseRow(view, kind);
    UploadActive.store(0);

    view.SetCellBold(kFlashRow, 1, 1);
    view.ShowProgress(kFlashRow, 0);
    view.StartTimer(kFlashTimer, kFlashTimerPeriodMs);
    ShowTransferText(view, kind, remote_name);
    PumpWait(kWaitWhileFlashingMs);
    // The flash writer's own report. Silence up to the reply bound, a close or a line without
    // a failure code leave the result as it is; a failure code means the flash holds no whole
    // firmware, and reporting success would reboot the gateway into it.
    const int report = ReadReply();
    view.StopTimer(kFlashTimer);
    view.HideProgress(kFlashRow, 0);
    if (report >= kFirstFailureCode)
        return 0;
    view.SetCellText(kFlashRow, 0, "Complete");
    view.SetRowEnabled(kFlashRow, 0);
    return 1;
}

}  // namespace qx
