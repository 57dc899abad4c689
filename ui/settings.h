#pragma once
// The user's settings: a QSettings INI file in the user's config folder
// (qx-recovery/qx-recovery.ini). Missing keys take the defaults; only ImageFolder is ever
// written, when the user chooses a folder in the wizard.
#include <string>

namespace qx {

struct Settings {
    std::string boot_credential;  // "BootCredential", default "kelp7"
    int is_windows6;              // "IsWindows6", default 1
    std::string image_folder;     // "ImageFolder", default "": the usual places
};

Settings LoadSettings();
// Keeps the folder the user chose for the next runs. False when the file cannot be written.
bool SaveImageFolderSetting(const std::string& folder);

}  // namespace qx
