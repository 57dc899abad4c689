#pragma once
// The recovery run after the login: the boot-loader probes of OnBootLoaderReady and the five
// upload stages with the final reboot (RunRecovery). No Qt here: the run drives the screen
// only through a RecoveryView, so the wizard page, the console and the tests share it.
#include <atomic>
#include <string>

#include "image/file_finder.h"
#include "image/remote_name.h"
#include "link/flash_upload.h"
#include "link/upload_events.h"
#include "recovery/recovery_state.h"
#include "recovery/recovery_view.h"  // UseMemoryBoot, RemoteName, ImageFinder

namespace qx {

// The probe path and LocalPath, terminator included (RemoteName: kRemoteNameSize): the
// system's path limit, as for the folder scan.
inline constexpr int kLocalPathSize = static_cast<int>(kMaxFinderPath);

// What RunRecovery ends with.
inline constexpr int kRunCompleted = 1;       // the gateway was told to reboot
inline constexpr int kRunUploadFailed = -1;   // the upload of stage 0, 1, 2 or 3 failed
inline constexpr int kRunMultipleFiles = -2;  // more than one file matched a stage's pattern
inline constexpr int kRunNoFile = -3;         // no usable file matched, or its name cannot travel
inline constexpr int kRunStopped = 0;         // a shutdown request ended the run early

inline constexpr const char* kTextErasing = "Erasing Flash...";
inline constexpr const char* kTextMultipleFiles =
    "Multiple image files found under image directory. Please check your files then try again.";
inline constexpr const char* kTextNoFile =
    "No image file found under image directory. Please check your files then try again.";
// A configuration larger than this is refused before its container is built (which copies the
// whole file into the runtime folder); the gateway's partition takes 64 KiB.
inline constexpr long long kMaxConfigurationBytes = 4LL * 1024 * 1024;
inline constexpr const char* kTextConfigTooLarge =
    "The configuration file is larger than 4 MiB. Please check your files then try again.";

// The status text for a found file whose name holds a space: STOR carries a name and a
// partition as words, so the boot loader would receive another name.
std::string BadNameText(const std::string& relative_name);
// The status text for a stage whose search found another file than the image plan named.
std::string NotPlannedText(const std::string& relative_name);
inline constexpr const char* kTextRebooting = "Rebooting...";
inline constexpr const char* kTextSucceeded =
    "Critical Recovery was successfull. Please click Finish";

// The setting that stands for "the operating system reports major version 6" where there is
// no such number; OnBootLoaderReady copies it into IsWindows6. Until it is set here (tests, the
// console), it is the value the program's start put into IsWindows6 from the settings file
// (default 1), and Windows6Setting() answers -1.
void SetWindows6Setting(int value);
int Windows6Setting();

// The run's one image folder: the stages search it (recursively), and the small images and the
// configuration's first upload are taken from it. Default: as ResolveImageFolder finds it
// without option and setting (recovery/image_plan.h).
void SetImageFolder(const std::string& folder);
std::string ImageFolder();
// After a failed search of the last run: the folder, the pattern and the names found, for the
// console's and the log's line beside the prescribed status text. "" after a found file.
std::string SearchFailureDetail();
// The program folder (platform::ProgramFolder) with a trailing separator ("" when it cannot
// be read).
std::string ProgramFolderWithSeparator();

// The prompt rule: the line is cut at index 6; when the first six characters then read
// exactly "prompt", spaces (only) are skipped from index 7 and the value must begin with
// "Adam2", letter case as given.
bool PromptSelectsMemoryBoot(const char* prompt_line);

// The boot-loader operations the run uses; tests replace them to watch the stage plan.
struct RecoveryLink {
    int (*SetType)(int mode);
    int (*SetMedia)(int medium);
    int (*GetEnv)(const char* name);
    int (*SetEnv)(const char* name, const char* value);
    int (*Reboot)();
    int (*FlashUpload)(UploadEvents& events, const FlashTarget& target, const char* local_path,
                       const char* remote_name);
    int (*ConfigPreUpload)(UploadEvents& events, const FlashTarget& target, const char* local_path,
                           const char* remote_name);
    int (*MemoryUpload)(UploadEvents& events, const char* local_path, const char* remote_name);
};
// The real link (link/commands.h, link/flash_upload.h, link/memory_upload.h).
const RecoveryLink& BootLoaderLink();

// The work of OnBootLoaderReady, on the thread that holds the link (the sequence's own thread
// in the wizard, so that the window keeps serving events while the boot loader answers): IsWindows6
// from the setting, ContainerPath in a private folder, UseMemoryBoot from the "prompt" probe and
// the "mtd0" probe, both only when IsWindows6 is 1.
void PrepareRecovery(const RecoveryLink& link = BootLoaderLink());

// The sequence proper, on its own worker thread; one of the kRun* results. After a shutdown
// request it ends at the next step without touching the view again.
int RunRecovery(RecoveryView& view, const RecoveryLink& link = BootLoaderLink());

}  // namespace qx
