#pragma once
// The wizard's one write to the settings file, through QSettings; everything read from it is
// in recovery/settings_file.h, which reads back what this writes.
#include <string>

#include "recovery/settings_file.h"

namespace qx {

// Keeps the folder the user chose for the next runs. False when the file cannot be written.
bool SaveImageFolderSetting(const std::string& folder);

}  // namespace qx
