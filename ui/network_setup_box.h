#pragma once
// The wizard's network check, run when Next is pressed on the welcome page: without an address
// in 192.168.0.0/24 a message box names the interfaces and the address to set, and offers to
// set it up (the address is removed again when the run ends).
#include <functional>

#include "netsetup/address_watch.h"

namespace qx {

namespace platform {
class CDialog;
}

inline constexpr int kIdSetItUp = 10;
// "Use NAME" / "Set up NAME" for the first, second, ... of several interfaces.
inline constexpr int kIdPickInterface = 20;
inline constexpr int kMaxPickedInterfaces = 4;
inline constexpr const char* kSetItUpButton = "Set it up for me";
inline constexpr const char* kContinueAnywayButton = "Continue anyway";

// True: go on to the reset wait; false: stay on the welcome page. UI thread.
bool NetworkReadyForResetWait(platform::CDialog& page);

// Ends the interface's watch, then removes the address the run added, and says so on stderr
// when that failed. UI thread.
void EndNetworkSetup();

// The page that shows the watch's notices now (UI thread). Without one, a lost address is
// told in a message box. Cleared only by the owner that set it.
void SetAddressNoticeView(const void* owner, std::function<void(const AddressNotice&)> view);
void ClearAddressNoticeView(const void* owner);

}  // namespace qx
