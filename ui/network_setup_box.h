#pragma once
// The wizard's network check, run when Next is pressed on the welcome page: without an address
// in 192.168.0.0/24 a message box names the interfaces and the address to set, and offers to
// set it up (the address is removed again when the run ends).
namespace qx {

namespace platform {
class CDialog;
}

inline constexpr int kIdSetItUp = 10;
inline constexpr const char* kSetItUpButton = "Set it up for me";
inline constexpr const char* kContinueAnywayButton = "Continue anyway";

// True: go on to the reset wait; false: stay on the welcome page. UI thread.
bool NetworkReadyForResetWait(platform::CDialog& page);

// Removes the address the run added, and says so on stderr when that failed.
void EndNetworkSetup();

}  // namespace qx
