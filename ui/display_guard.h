#pragma once
// Qt ends the process with abort() (status 134) when its platform plugin cannot start: an X
// display that cannot be reached, a Wayland socket that is not there, a plugin that is not
// installed. While the application object is being made, that fatal message is caught here
// instead: the user reads what happened and the process ends with the no-display status.
namespace qx {

// Runs before the process ends that way (the container file must not stay behind).
using DisplayGuardCleanup = void (*)();

// Between Arm and Disarm a platform start-up failure ends the process with status `status`
// after `cleanup` ran and one line on stderr named the display that could not be opened.
void ArmDisplayGuard(DisplayGuardCleanup cleanup, int status);
void DisarmDisplayGuard();

// The line written for a display that cannot be reached (without the program-name prefix).
const char* UnreachableDisplayText();

}  // namespace qx
