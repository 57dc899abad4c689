#pragma once
// The wizard program's test seams, the same on every system.
namespace qx {

// From the environment (never set in normal use; the table is platform/test_seams.h):
// QX_TEST_USB_IDS, QX_TEST_MESSAGE_LOG, QX_TEST_SOCKET_START.
void ApplyTestSeams();

}  // namespace qx
