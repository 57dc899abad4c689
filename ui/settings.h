#pragma once
// The user's settings: a QSettings INI file in the user's config folder
// (qx-recovery/qx-recovery.ini). Missing keys take the defaults; nothing is written back.
#include <string>

namespace qx {

struct Settings {
    std::string boot_credential;  // "BootCredential", default "kelp7"
    int is_windows6;              // "IsWindows6", default 1
};

Settings LoadSettings();

}  // namespace qx
