#pragma once
// What the program and qx-recovery-net-helper.exe share on Windows. The helper runs elevated
// (its manifest requires it); the program starts it once per run, through the elevation prompt
// or directly when it is elevated itself:
//   qx-recovery-net-helper hold NAME PID   adds 192.168.0.99/24 to the adapter NAME (its
//       friendly name), sets the event HelperEventName(PID, kHelperAdded) and holds the address
//       until the event HelperEventName(PID, kHelperRelease) is set or the process PID ends,
//       whichever way it ends; then it removes the address and exits. So one prompt covers the
//       whole run, and a killed program still loses the address at once.
//   qx-recovery-net-helper remove NAME     removes 192.168.0.99/24 that an earlier run left.
// Nothing else is accepted. The exit statuses are those of netsetup/address_setup.h and
// kHelperNotAsked.
#include <string>
#include <vector>

namespace qx {

inline constexpr const char* kNetHelperExe = "qx-recovery-net-helper.exe";
inline constexpr const char* kHelperAdded = "added";
inline constexpr const char* kHelperRelease = "release";
// hold: the process PID is not there, or not waiting for the helper (its events are missing).
inline constexpr int kHelperNotAsked = 7;

// "Local\qx-recovery-net-helper-<pid>-<what>": the events of the program with that process id.
std::wstring HelperEventName(unsigned long pid, const char* what);

// The helper's parameters as one command line, each quoted for CommandLineToArgvW. The names
// the recovery accepts hold neither '"' nor '\', so plain quotes carry them exactly.
std::wstring HelperParameters(const std::vector<std::string>& arguments);

}  // namespace qx
