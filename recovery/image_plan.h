#pragma once
// The image plan: the one image folder of a run, and everything the run will take from it,
// checked before the gateway is touched. A half-written gateway is the worst outcome this
// program can leave, so a folder that would fail a stage part-way is refused up front; the
// stages keep their own checks as the last line of defence. No Qt here: both front ends and
// --check print the same plan.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/files.h"

namespace qx {

// Where the run's images come from, first found wins: --image-folder, the ImageFolder setting
// (both taken as given, even when missing: the plan then says so), then the first of these
// that is a folder: "image" beside the program, then qx-recovery/image in each of the system's
// data folders (platform::DataFolders: $XDG_DATA_HOME, default ~/.local/share, then
// /usr/share, which is kInstalledImageFolder; on Windows %LOCALAPPDATA%). The working
// directory never counts.
struct ImageFolderChoice {
    std::string folder;
    std::string source;                  // how it was chosen, for the plan
    std::vector<std::string> looked_in;  // the places tried when none of them exists
};
inline constexpr const char* kInstalledImageFolder = "/usr/share/qx-recovery/image";

// program_folder: the executable's folder with its trailing separator ("" unknown).
ImageFolderChoice ResolveImageFolder(const std::string& option, const std::string& setting,
                                     const std::string& program_folder,
                                     const std::vector<platform::DataFolder>& data_folders);
// The data folders of a POSIX system from data_home and home, $XDG_DATA_HOME and $HOME (nullptr
// or "" unset).
ImageFolderChoice ResolveImageFolder(const std::string& option, const std::string& setting,
                                     const std::string& program_folder, const char* data_home,
                                     const char* home);
// The same from this process's program folder and environment.
ImageFolderChoice ResolveImageFolder(const std::string& option, const std::string& setting);

// The folder every file of the run comes from (also SetImageFolder of the sequence). Until it
// is set, the folder resolved without option and setting.
void SetImageFolderChoice(const ImageFolderChoice& choice);
ImageFolderChoice ImageFolderInUse();

// What --check and the console end with (the console's statuses for the same faults).
inline constexpr int kPlanReady = 0;
inline constexpr int kPlanMultipleFiles = 8;
inline constexpr int kPlanNoFile = 9;  // also: a file that is there but cannot be used

struct PlanProblem {
    int status = kPlanNoFile;
    std::string text;                // what is wrong and what to do
    std::string pattern;             // the stage's pattern or name; "" for the folder itself
    std::vector<std::string> found;  // the matching names under the folder, notes beside them
};

// The kind of the configuration's first upload, which runs before stage 0.
inline constexpr int kPreUploadKind = -1;

struct PlannedFile {
    int kind = kPreUploadKind;  // the stage (ImageKind 0 to 4)
    std::string stage;          // "firmware image", "small image", ...
    std::string path;           // the local file
    std::string name;           // as the boot loader receives it
    std::string partition;      // "mtd0", "mtd4, then mtd3", ...
    uint64_t size = 0;
    uint32_t cksum = 0;  // POSIX cksum of the file
    std::string note;    // "" or what the stage will make of it
};

struct ImagePlan {
    ImageFolderChoice folder;
    int is_windows6 = 1;
    bool small_images = false;           // stages 1 and 3 run
    bool version_read = false;           // the configuration's version probe found a value
    bool restore_defaults = false;       // SETENV defaults,1 before the reboot
    bool version_asks_defaults = false;  // the version probe alone sets RestoreDefaults
    bool old_config = true;              // the first pass sends a blank block instead of the file
    std::vector<PlannedFile> files;
    std::vector<PlanProblem> problems;

    // kPlanReady, or the status of the first problem in stage order.
    int Status() const;
};

// Checks the whole plan of a run in folder for the branch is_windows6 (0 or 1). Runs before a
// run only: the version probe's flags are put back as they were. A plan that holds is then the
// one the run goes by (PlanInForce), and its files are kept open as they were checked: a stage
// sends only the file the plan names for it, and only while it is unchanged. After a plan that
// does not hold, none is in force and no file is kept.
ImagePlan CheckImagePlan(const ImageFolderChoice& folder, int is_windows6);

// The plan of the last check, when there was one since the last ForgetImagePlan.
bool PlanInForce(ImagePlan* plan);
// The path the plan takes for a stage kind (kPreUploadKind for the first upload); "" for none.
std::string PlannedPath(const ImagePlan& plan, int kind);
// No plan in force and no file kept (tests, and a new check from scratch).
void ForgetImagePlan();

// The plan, one file per line: file -> partition, size, cksum; the branch; defaults or not.
std::string PlanText(const ImagePlan& plan);
// The problems with the folder, the pattern and the files found for each; "" without any.
std::string ProblemsText(const ImagePlan& plan);

}  // namespace qx
