#pragma once
// The test seams the environment sets: every one is read here and nowhere else, so that this
// table is all a reader needs to know what a test or the demo can change from outside. None is
// set in normal use; unset, each leaves the program as it is.
//
// QX_TEST_USB_IDS (read by ui/app_seams): the present USB devices' hardware-id texts,
//   separated by ';'; set but empty: no device at all.
// QX_TEST_MESSAGE_LOG (ui/app_seams, ui/plan_problem_box): message boxes are appended to this
//   file and answered OK instead of shown; the folder prompt answers QX_TEST_CHOOSE_FOLDER.
// QX_TEST_CHOOSE_FOLDER (ui/plan_problem_box): the folder "Choose folder..." answers while
//   QX_TEST_MESSAGE_LOG is set; unset or "": the user cancelled.
// QX_TEST_SOCKET_START (ui/app_seams): the socket library's start answers this version (-1:
//   it fails).
// QX_BOARD_REPORT (ui/recovery_page): the board's final state, the login and run results and
//   the log offered are written to this file at the end of the run.
// QX_TEST_NETWORK_GUARD (platform/network_guard, platform/win32/network_interfaces_win32,
//   netsetup/nm_client): on when set, not empty and not beginning with '0' (CTest sets it for
//   every test): no datagram to or from a real interface's address, no change to this
//   machine's adapters, no system bus but one a test named.
// QX_TEST_NET_HELPER_RUNAS (netsetup/address_setup_win32): "1": the Windows network helper
//   is started through the elevation prompt even where the process is elevated already (as
//   every process is under wine).
namespace qx::platform {

enum class TestSeam {
    UsbIds,
    MessageLog,
    ChooseFolder,
    SocketStart,
    BoardReport,
    NetworkGuard,
    NetHelperRunas,
};

// The variable's name, as the table above gives it.
const char* TestSeamName(TestSeam seam);

// The variable's value as the environment holds it now; nullptr when it is not set.
const char* TestSeamValue(TestSeam seam);

// Whether a switch-like seam is on: set, not empty, and not beginning with '0'.
bool TestSeamOn(TestSeam seam);

}  // namespace qx::platform
