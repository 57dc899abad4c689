#include "link/upload_steps.h"

#include <cstring>

#include "link/command_line.h"
#include "link/control.h"
#include "link/data_connection.h"
#include "link/link_failure.h"
#include "link/link_state.h"
#include "link/recovery_view.h"
#include "link/status_text.h"
#include "platform/files.h"

namespace qx {

namespace {
constexpr int kServiceNotice = 120;
// "STOR " + name + " mtdN\r\n" must fit in the 1023 characters of a command line.
constexpr size_t kStorOverhead = 5 + 6 + 2;
}  // namespace

bool RemoteNameUsable(const char* remote_name) {
    return SafeArgument(remote_name) && remote_name[0] != '\0' &&
           std::strlen(remote_name) + kStorOverhead < static_cast<size_t>(kReplyBufferSize);
}

int StageFailed(RecoveryView& view, const char* step, int reply, const std::string& cause) {
    if (step != nullptr)
        NoteLinkFailure(step, reply, cause);
    MarkStageFailed(view);
    return 0;
}

int UploadFailed(const char* step, int reply, const std::string& cause) {
    NoteLinkFailure(step, reply, cause);
    return 0;
}

bool ReadFirstFour(std::FILE* f, uint32_t* value) {
    unsigned char b[4];
    if (std::fread(b, 1, sizeof b, f) != sizeof b)
        return false;
    *value = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return std::fseek(f, 0, SEEK_SET) == 0;
}

long OpenFileSize(std::FILE* f) {
    const int64_t size = platform::OpenFileSize(f);
    return size < 0 ? -1 : static_cast<long>(size);
}

bool UploadCanStart(const char* local_path, const char* remote_name) {
    return LinkOpen.load() != 0 && local_path != nullptr && RemoteNameUsable(remote_name);
}

void ShowTransferText(RecoveryView& view, int kind, const char* remote_name) {
    const char* format =
        kind == 1 || kind == 3 ? "Transfering small image : %s..." : "Transfering : %s...";
    view.SetStatusText(FormatStatusText(format, remote_name));
}

void AbandonErase(RecoveryView& view, int erase_timer) {
    view.StopTimer(erase_timer);
    UploadActive.store(0);
    CloseDataListener();
}

void CompleteEraseRow(RecoveryView& view, int kind) {
    const StageRows rows = RowsOfKind(kind);
    view.StopTimer(rows.erase_timer);
    view.HideProgress(rows.erase_row, 0);
    view.SetCellText(rows.erase_row, 0, "Complete");
    view.SetRowEnabled(rows.erase_row, 0);
}

int SendStor() {
    // The boot loader answers only once it has erased the partition.
    int code = ExchangeCommand(kWorkReplyLimitMs);
    if (code == kServiceNotice)
        code = ReadReply(kWorkReplyLimitMs);
    return code;
}

}  // namespace qx
