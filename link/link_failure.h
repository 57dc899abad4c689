#pragma once
// What made the link fail, for front ends that can say more than the board's status text: the
// step, the command line sent last (credential masked), the reply code and a short cause. Set
// where a login or an upload gives up; the last one counts. Kept in TheLink (link/link_state.h),
// which ClearLinkState clears.
#include <optional>
#include <string>

namespace qx {

struct LinkFailure {
    std::string step;     // "connect", "greeting", "login", "PORT", "STOR", "data", "226", ...
    std::string command;  // the last command line sent, without its line end; "" when none
    int reply = 0;        // the reply code, 0 when there was none
    std::string cause;
    int serial = 0;  // counts the failures noted since the program start, from 1
};

// Records a failure of step with the last command sent (none for the local steps "file",
// "container" and "image", which send nothing). Without a cause, the way the last
// reply read ended stands for it (a reply with another code, none in time, a close, ...).
void NoteLinkFailure(const char* step, int reply, const std::string& cause = {});
// The boot loader stopped answering and the link ended (a reply bound passed): noted like
// NoteLinkFailure, and kept as the command and cause of every failure noted after it, until
// the next OpenControl (ForgetLinkGone): what fails then fails only because of it. A later
// local step ("file", ...) takes the gone step's name too, as nothing local went wrong.
void NoteLinkGone(const char* step, const std::string& cause);
void ForgetLinkGone();
std::optional<LinkFailure> LastLinkFailure();
// "STOR: sent "STOR fw.img mtd0", reply 0: no reply within the time limit".
std::string DescribeLinkFailure(const LinkFailure& failure);

}  // namespace qx
