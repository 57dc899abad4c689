#pragma once
// The walk beneath platform/user_folders.h, for the POSIX back ends that keep files of their own
// (the run log, the single-instance lock). Not for use outside platform/posix/.
#include <string>

namespace qx::platform::detail {

// Opens folder (an absolute path) one component at a time from the root folder with openat and
// O_NOFOLLOW, so that the system follows no link on its own: a link on the way is followed only
// when it is this user's or root's, and every folder passed through must be this user's or
// root's and writable by nobody else (unless sticky). create: the missing folders are made
// (0700). The last component, folder itself, must be a folder of this user's (never a link).
// The open folder's descriptor, or -1 with the reason in *why.
int OpenOwnFolder(const std::string& folder, bool create, std::string* why);

// Whether the folders of path that exist pass the walk's checks (the last one only as a folder
// on the way); a missing rest is fine.
bool PathTrusted(const std::string& path, std::string* why);

}  // namespace qx::platform::detail
