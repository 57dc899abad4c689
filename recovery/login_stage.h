#pragma once
// The start of the recovery page and its login stage, without Qt: the page runs them on its
// view (the login on a worker thread), the console front end on its own.
#include "recovery/recovery_view.h"
#include "recovery/stage_table.h"

namespace qx {

inline constexpr const char* kTextConnecting = "Connecting to Vendrolix QX....";
inline constexpr const char* kTextCommunicationFailure =
    "Communication failure ! Critical recovery failed !";
inline constexpr const char* kTextAuthenticationFailure =
    "Authentication failure ! Critical recovery failed !";

inline constexpr int kLoginTimer = board_timer::kCommunication;
inline constexpr int kLoginTimerPeriodMs = 500;

// Row 0 done from the start, row 1 started and animated by timer 0, the connecting text.
void StartRecoveryBoard(RecoveryView& view);

// Connects to DeviceAddress and logs in with BootCredential as user name and password.
// 0: logged in, row 1 complete (the caller hands over to the sequence). -1: row 1 "FAILED",
// Cancel enabled, the failure text shown and the control connection closed. After a shutdown
// request it answers -1 without touching the view.
int LoginStage(RecoveryView& view);

}  // namespace qx
