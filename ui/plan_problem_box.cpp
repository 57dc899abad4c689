/*
 * Asks for another image folder through the first source that applies: the hook, the test seams'
 * log and answer, or the real message box followed by the folder dialog. The hook is the only
 * state kept between calls, and a mutex guards it. The later sources are not reached once one has
 * answered.
 */
#include "ui/plan_problem_box.h"

#include <cstdlib>
#include <fstream>
#include <mutex>

#include "platform/test_seams.h"
#include "platform/ui/message_box.h"
#include "platform/ui/shell.h"
#include "ui/app_texts.h"

namespace qx {
namespace {
std::mutex g_hook_mutex;
FolderPromptHook g_hook;

// The program's test seam, as for its other boxes (see ApplyTestSeams).
bool AnswerFromEnvironment(const std::string& text, std::string* answer) {
    // An unset or empty log path leaves answer untouched and sends the caller on to the real box.
    const char* log = platform::TestSeamValue(platform::TestSeam::MessageLog);
    if (log == nullptr || *log == '\0')
        return false;
    std::ofstream out(log, std::ios::app);
    out << "title: " << kAppTitle << "\nicon: " << static_cast<int>(platform::MessageIcon::Warning)
        << "\nbutton: " << kChooseFolderButton << "\ntext: " << text << "\n--\n";
    const char* chosen = platform::TestSeamValue(platform::TestSeam::ChooseFolder);
    *answer = chosen != nullptr ? chosen : "";
    return true;
}
}  // namespace

void SetFolderPromptHook(FolderPromptHook hook) {
    std::lock_guard lock(g_hook_mutex);
    g_hook = std::move(hook);
}

std::string AskForImageFolder(platform::WindowHandle parent, const std::string& text,
                              const std::string& start_folder) {
    // Copied so that the lock is released before the call: a hook that calls SetFolderPromptHook
    // would otherwise deadlock.
    FolderPromptHook hook;
    {
        std::lock_guard lock(g_hook_mutex);
        hook = g_hook;
    }
    if (hook)
        return hook(text);
    std::string answer;
    if (AnswerFromEnvironment(text, &answer))
        return answer;
    // Choose is the default button, Close (the last) what Escape and the close box pick.
    if (platform::MessageBoxWithButtons(parent, text, kAppTitle, platform::MessageIcon::Warning,
                                        {{kIdChooseFolder, kChooseFolderButton},
                                         {platform::kIdCancel, "Close"}}) != kIdChooseFolder)
        return {};
    return platform::ChooseFolder(parent, kAppTitle, start_folder);
}

}  // namespace qx
