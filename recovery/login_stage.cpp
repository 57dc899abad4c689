/*
 * Prepares the board for a recovery, then connects to the boot loader, logs in and shows the
 * outcome on the same view. StartRecoveryBoard comes first, as it starts the timer and the
 * progress display that LoginStage ends. After a successful login the control connection stays
 * open for the sequence that follows.
 */
#include "recovery/login_stage.h"

#include <string>

#include "link/commands.h"
#include "link/control.h"
#include "link/link_state.h"
#include "platform/shutdown.h"

namespace qx {

void StartRecoveryBoard(RecoveryView& view) {
    view.SetCellText(board_row::kBootLoader, 0, "Complete");
    view.SetCellBold(board_row::kBootLoader, 1, 1);
    view.SetRowEnabled(board_row::kBootLoader, 0);
    view.ShowProgress(board_row::kCommunication, 0);
    view.SetCellBold(board_row::kCommunication, 1, 1);
    view.SetStatusText(kTextConnecting);
    view.StartTimer(kLoginTimer, kLoginTimerPeriodMs);
}

int LoginStage(RecoveryView& view) {
    const char* failure = nullptr;
    const int socket = OpenControl(DeviceAddress);
    if (socket == -1) {
        failure = kTextCommunicationFailure;
    } else {
        // Stored before the login, because Login is handed no socket.
        ControlSocket.store(socket);
        const std::string credential = BootCredential();
        if (!Login(credential.c_str(), credential.c_str()))
            failure = kTextAuthenticationFailure;
    }
    if (platform::ShutdownRequested())
        return -1;

    // Ended for success and failure alike, before the row gets its final text.
    view.StopTimer(kLoginTimer);
    view.HideProgress(board_row::kCommunication, 0);
    if (failure == nullptr) {
        view.SetCellText(board_row::kCommunication, 0, "Complete");
        view.SetRowEnabled(board_row::kCommunication, 0);
        return 0;
    }
    view.SetCellText(board_row::kCommunication, 0, "FAILED");
    view.EnableCancel(true);
    view.SetStatusText(failure);
    // The run ends here: no connection is left open to a boot loader that refused us.
    CloseControl();
    return -1;
}

}  // namespace qx
