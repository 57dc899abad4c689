#pragma once
// The message box of an image folder that cannot be used: what is wrong (the folder, the
// pattern, the files found) and a "Choose folder..." button that opens a folder dialog.
#include <functional>
#include <string>

#include "platform/ui/ui_types.h"

namespace qx {

inline constexpr const char* kChooseFolderButton = "Choose folder...";
inline constexpr int kIdChooseFolder = 11;

// The folder the user chose, or "" when the box was closed without a choice.
std::string AskForImageFolder(platform::WindowHandle parent, const std::string& text,
                              const std::string& start_folder);

// Tests: answers the box in place of showing it (the text in, the chosen folder or "" out).
// nullptr shows the real box again. Without a hook, QX_TEST_MESSAGE_LOG appends the box to
// that file as the program's other boxes are, and the answer is QX_TEST_CHOOSE_FOLDER ("" or
// unset: closed).
using FolderPromptHook = std::function<std::string(const std::string& text)>;
void SetFolderPromptHook(FolderPromptHook hook);

}  // namespace qx
