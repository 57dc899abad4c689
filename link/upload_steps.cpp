#include "link/upload_steps.h"

#include <cstring>

#include "link/command_line.h"
#include "link/control.h"
#include "link/data_connection.h"
#include "link/link_state.h"
#include "link/recovery_view.h"
#include "link/status_text.h"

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

int StageFailed(RecoveryView& view) {
    MarkStageFailed(view);
    return 0;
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
    int code = ExchangeCommand();
    if (code == kServiceNotice)
        code = ReadReply();
    return code;
}

}  // namespace qx
