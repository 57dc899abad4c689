#pragma once
// The wizard program's test seams, the same on every system.
namespace qx {

// From the environment (never set in normal use):
// QX_TEST_USB_IDS      the present USB devices' hardware-id texts, separated by ';'
// QX_TEST_MESSAGE_LOG  message boxes are appended to this file and answered OK, not shown
// QX_TEST_SOCKET_START the socket library's start answers this version (-1: it fails)
void ApplyTestSeams();

}  // namespace qx
