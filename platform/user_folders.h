#pragma once
// This user's own folders, where a run keeps what is its own besides the images: the run log
// (the state folder), the single-instance lock (the runtime folder, else the cache folder) and
// the record of an address it added (the runtime folder, else the state folder). On POSIX
// systems they are found after the XDG base directory rules, but a folder of the environment's
// counts only where nobody else could have put it, or a link on the way to it: every folder on
// the way this user's or root's and writable by nobody else (unless sticky, as /tmp), every
// link this user's or root's. A run as root started with a user's environment (sudo -E) so
// takes root's own folders, from root's account, and leaves the user's alone. On Windows the
// state and cache folders are %LOCALAPPDATA% and there is no runtime folder.
#include <string>

namespace qx::platform {

enum class UserFolder {
    kRuntime,  // $XDG_RUNTIME_DIR when it is private: this user's, no link, writable by nobody
               // else; "" otherwise (always on Windows)
    kState,    // $XDG_STATE_HOME, else ~/.local/state; %LOCALAPPDATA% on Windows
    kCache,    // $XDG_CACHE_HOME, else ~/.cache; %LOCALAPPDATA% on Windows
};

// The folder, without a trailing separator; "" when there is none. ~ is $HOME, else the home
// folder of the user's account; as root, a folder of the environment's that does not hold up
// gives way to the one in root's own home folder.
std::string UserFolderPath(UserFolder which);

// The state folder of a run as root started with sudo (whose HOME is root's home folder): what
// a user is told before running that. "" where the system has no such account.
std::string RootStateFolder();

// Makes folder ready for this program's files: the missing folders on its way made (owner
// only), never through a link of anybody else's, the folders above it as UserFolderPath trusts
// them; folder itself no link, this user's, and closed to others (its mode changed on the open
// folder, never through a path). False with the reason in *why.
bool MakeOwnFolder(const std::string& folder, std::string* why);

}  // namespace qx::platform
