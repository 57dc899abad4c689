#pragma once
// The toolkit's ready-made windows besides message boxes (user-interface thread).
#include <string>

#include "platform/ui/ui_types.h"

namespace qx::platform {

// The folder dialog: answers the folder chosen, "" when it was closed without a choice.
std::string ChooseFolder(WindowHandle owner, const std::string& title,
                         const std::string& start_folder);

// A modal viewer of a text file of ours (the run log): label and its path in a selectable line
// above a read-only, unwrapped view of its first MiB, and a Close button; twice the owner's
// size.
void ShowTextFile(WindowHandle owner, const std::string& title, const std::string& label,
                  const std::string& path);

// Writes the window as it is on screen to a PNG file; false when that failed.
bool SaveWindowPicture(WindowHandle window, const std::string& png_path);

}  // namespace qx::platform
