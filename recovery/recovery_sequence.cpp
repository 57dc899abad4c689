#include "recovery/recovery_sequence.h"

#include <cstring>
#include <filesystem>
#include <mutex>

#include "image/container.h"
#include "image/remote_name.h"
#include "image/version_probe.h"
#include "link/commands.h"
#include "link/flash_upload.h"
#include "link/link_state.h"
#include "link/memory_upload.h"
#include "platform/files.h"
#include "platform/pump_wait.h"
#include "platform/shutdown.h"
#include "recovery/image_plan.h"
#include "recovery/stage_board.h"
#include "recovery/stage_table.h"
#include "recovery/task_board.h"

namespace qx {

namespace {

static_assert(board_row::kCount == kTaskRows);

constexpr int kPauseBetweenStagesMs = 1000;
constexpr int kPauseBeforeRebootMs = 1000;
constexpr int kRebootWaitMs = 30000;

bool Stopped() {
    return platform::ShutdownRequested();
}

// Copies text into a fixed buffer only when it fits whole; a cut path would name another file.
bool CopyWhole(char* out, size_t size, const std::string& text) {
    if (text.size() + 1 > size)
        return false;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

enum class Search { kFound, kNone, kMultiple, kBadName, kNotPlanned };

void SetSearchDetail(std::string detail) {
    std::lock_guard lock(TheRecovery.folder_mutex);
    TheRecovery.search_detail = std::move(detail);
}

std::string Detail(const std::string& root, const char* pattern,
                   const std::vector<std::string>& found) {
    std::string text = "folder " + root + ", pattern " + pattern + ", found:";
    if (found.empty())
        text += " nothing";
    for (size_t i = 0; i < found.size(); ++i)
        text += (i == 0 ? " " : ", ") + found[i];
    return text;
}

// Walks the matches of the kind's pattern. Every match counts (so duplicates are never
// missed), but only one whose paths fit the buffers can be used; a single match that does not
// fit is reported like no match at all, and one whose name cannot travel in STOR (a space)
// is refused with a text that names it. Under a plan, the match must be the plan's file.
Search FindStageFile(int kind, const std::string& root, const ImagePlan* plan, char* local_path,
                     std::string* bad_name) {
    const char* pattern = StageOf(kind).file;
    ImageFinder.Search(pattern, true, false);
    const std::string prefix = StripTrailingSeparators(root) + kLocalSeparator;
    std::vector<std::string> found;
    for (const FoundEntry& entry : ImageFinder.Results())
        found.push_back(entry.path.compare(0, prefix.size(), prefix) == 0
                            ? entry.path.substr(prefix.size())
                            : entry.path);
    for (const SkippedEntry& entry : ImageFinder.Skipped())
        found.push_back(entry.path + " (" + entry.why + ")");
    int count = 0;
    bool usable = false;
    Search result = Search::kNone;
    for (const FoundEntry& entry : ImageFinder.Results()) {
        ++count;
        if (count > 1) {
            result = Search::kMultiple;
            break;
        }
        if (const char* why = RemoteNameProblem(root, entry.path);
            why != nullptr && std::strcmp(why, kNameWithSpace) == 0) {
            *bad_name = found.front();
            result = Search::kBadName;
            continue;
        }
        usable = CopyWhole(local_path, kLocalPathSize, entry.path) &&
                 RemoteNameOf(root, entry.path, RemoteName, sizeof RemoteName);
        result = usable ? Search::kFound : Search::kNone;
    }
    ImageFinder.ClearResults();
    if (result == Search::kFound && plan != nullptr && PlannedPath(*plan, kind) != local_path) {
        *bad_name = found.front();
        result = Search::kNotPlanned;
    }
    SetSearchDetail(result == Search::kFound ? "" : Detail(root, pattern, found));
    return result;
}

int UploadStage(RecoveryView& view, const RecoveryLink& link, int kind, const char* local_path) {
    StageBoard board(view, kind, RemoteName);
    if (kind == stage_kind::kFirmware && UseMemoryBoot.load())
        return link.MemoryUpload(board, local_path, RemoteName);
    int result = link.FlashUpload(board, TargetOf(kind), local_path, RemoteName);
    // The branch without probes sends the configuration twice, the second time into mtd3.
    if (kind == stage_kind::kConfiguration && !IsWindows6.load() && result == 1 && !Stopped())
        result = link.FlashUpload(board, TargetOf(kind, 1), local_path, RemoteName);
    return result;
}

void ConfigurationPreUpload(RecoveryView& view, const RecoveryLink& link, const std::string& root) {
    link.SetType(1);
    link.SetMedia(0);
    char local_path[kLocalPathSize] = "";
    CopyWhole(local_path, sizeof local_path, root + kLocalSeparator + kPreUploadFile);
    CopyWhole(RemoteName, sizeof RemoteName, kPreUploadFile);
    PreUploadBoard board(view, CurrentKind.load());
    link.ConfigPreUpload(board, PreUploadTarget(), local_path, RemoteName);
    DeleteContainerFile();
}

// Refuses a configuration over kMaxConfigurationBytes: the configuration stage's erase row
// shows "FAILED" and the status line says why. Nothing of it has been sent, so there is no
// partition to restore.
bool RefuseOversizedConfiguration(RecoveryView& view, const char* path) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error || size <= static_cast<std::uintmax_t>(kMaxConfigurationBytes))
        return false;
    CurrentKind.store(stage_kind::kConfiguration);
    MarkSearchFailed(view, stage_kind::kConfiguration);
    view.SetStatusText(kTextConfigTooLarge);
    return true;
}

int FinalSteps(RecoveryView& view, const RecoveryLink& link) {
    DeleteContainerFile();
    if (RestoreDefaults.load() == 1)
        link.SetEnv("defaults", "1");
    if (Stopped())
        return kRunStopped;
    view.HideProgress(board_row::kEraseConfiguration, 0);
    view.SetCellText(board_row::kEraseConfiguration, 0, "Complete");
    view.ShowCancel(0);
    view.ShowFinish(1);
    view.EnableFinish(false);
    view.SetCellBold(board_row::kReboot, 1, 1);
    view.ShowProgress(board_row::kReboot, 0);
    view.StartTimer(board_timer::kReboot, kRebootTimerPeriodMs);
    view.SetStatusText(kTextRebooting);
    if (!PumpWait(kPauseBeforeRebootMs) || Stopped())
        return kRunStopped;
    link.Reboot();
    if (!PumpWait(kRebootWaitMs) || Stopped())
        return kRunStopped;
    view.StopTimer(board_timer::kReboot);
    view.HideProgress(board_row::kReboot, 0);
    view.SetCellText(board_row::kReboot, 0, "Complete");
    view.SetRowEnabled(board_row::kReboot, 0);
    view.EnableFinish(true);
    view.SetStatusText(kTextSucceeded);
    return kRunCompleted;
}

// The version flags as the plan's probe found them (ProbeConfigVersion's rules: it only sets
// RestoreDefaults and only clears OldConfigVersion).
void ApplyPlannedVersion(const ImagePlan& plan) {
    if (plan.version_asks_defaults)
        RestoreDefaults.store(1);
    if (!plan.old_config)
        OldConfigVersion.store(0);
}

}  // namespace

void SetWindows6Setting(int value) {
    TheRecovery.windows6_setting.store(value ? 1 : 0);
}
int Windows6Setting() {
    return TheRecovery.windows6_setting.load();
}

void SetImageFolder(const std::string& folder) {
    std::lock_guard lock(TheRecovery.folder_mutex);
    TheRecovery.image_folder = folder;
}

std::string ImageFolder() {
    {
        std::lock_guard lock(TheRecovery.folder_mutex);
        if (!TheRecovery.image_folder.empty())
            return TheRecovery.image_folder;
    }
    return ResolveImageFolder("", "").folder;
}

std::string BadNameText(const std::string& relative_name) {
    return "The file name \"" + relative_name +
           "\" holds a space, which the boot loader cannot receive. Please rename it without "
           "spaces then try again.";
}

std::string NotPlannedText(const std::string& relative_name) {
    return "The image folder changed since the check: \"" + relative_name +
           "\" is not the file it approved. Please check your files then try again.";
}

std::string SearchFailureDetail() {
    std::lock_guard lock(TheRecovery.folder_mutex);
    return TheRecovery.search_detail;
}

std::string ProgramFolderWithSeparator() {
    const std::string folder = platform::ProgramFolder();
    return folder.empty() ? "" : folder + platform::kPathSeparator;
}

bool PromptSelectsMemoryBoot(const char* prompt_line) {
    // Work on a bounded copy: the captured line is shared, and bytes past its end are not
    // part of it (the zero-filled copy ends there).
    char line[kReplyBufferSize + 1] = {};
    std::strncpy(line, prompt_line, kReplyBufferSize);
    line[6] = '\0';
    if (std::strcmp(line, "prompt") != 0)
        return false;
    const char* value = line + 7;
    while (*value == ' ')
        ++value;
    return std::strncmp(value, "Adam2", 5) == 0;
}

const RecoveryLink& BootLoaderLink() {
    static const RecoveryLink link{&SetType,
                                   &SetMedia,
                                   &GetEnv,
                                   &SetEnv,
                                   &Reboot,
                                   &qx::FlashUpload,
                                   &qx::ConfigPreUpload,
                                   &qx::MemoryUpload};
    return link;
}

void PrepareRecovery(const RecoveryLink& link) {
    if (Windows6Setting() >= 0)
        IsWindows6.store(Windows6Setting());
    // One private folder per process, whichever branch: fixed names in the current directory
    // or at the drive root would be open to anyone who can write there.
    if (ContainerPath[0] == '\0')
        CreateContainerPath();
    UseMemoryBoot.store(0);
    if (IsWindows6.load() != 1)
        return;
    link.GetEnv("prompt");
    if (PromptSelectsMemoryBoot(BootPromptLine))
        UseMemoryBoot.store(1);
    link.GetEnv("mtd0");
}

int RunRecovery(RecoveryView& view, const RecoveryLink& link) {
    const std::string root = ImageFolder();
    // What the check before the run approved is what the run takes: the small images as it
    // found them, the version it read, and at each stage the file it named.
    ImagePlan checked;
    const ImagePlan* plan = PlanInForce(&checked) ? &checked : nullptr;
    char probe_path[kLocalPathSize];
    const bool probe_fits =
        CopyWhole(probe_path, sizeof probe_path, root + kLocalSeparator + kPreUploadFile);

    ImageFinder.SetRoot(root, true);
    const bool small_images = plan != nullptr ? plan->small_images : SmallImagesPresent(root);
    // Before anything is sent: the firmware must not be flashed for a run that will refuse
    // its configuration at the end.
    if (probe_fits && RefuseOversizedConfiguration(view, probe_path))
        return kRunUploadFailed;
    // A probe path that does not fit is a configuration without a readable version: the
    // flags stay as they are, as when the probe finds none.
    if (plan != nullptr)
        ApplyPlannedVersion(*plan);
    else if (probe_fits)
        ProbeConfigVersion(probe_path);
    if (Stopped())
        return kRunStopped;

    if (IsWindows6.load() == 1) {
        ConfigurationPreUpload(view, link, root);
        if (Stopped())
            return kRunStopped;
    }
    CurrentKind.store(stage_kind::kFirmware);

    char local_path[kLocalPathSize];
    for (const StageEntry& stage : kStageTable) {
        const int kind = stage.kind;
        CurrentKind.store(kind);
        const bool small_kind = !stage.searched;
        if (small_kind && !small_images)
            continue;

        link.SetType(1);
        link.SetMedia(kind == stage_kind::kFirmware && UseMemoryBoot.load() == 1 ? 1 : 0);
        if (Stopped())
            return kRunStopped;

        if (small_kind) {
            const char* name = stage.file;
            local_path[0] = '\0';
            CopyWhole(local_path, sizeof local_path, root + kLocalSeparator + name);
            CopyWhole(RemoteName, sizeof RemoteName, name);
        } else {
            std::string bad_name;
            const Search found = FindStageFile(kind, root, plan, local_path, &bad_name);
            if (found != Search::kFound) {
                MarkSearchFailed(view, kind);
                if (found == Search::kMultiple) {
                    view.SetStatusText(kTextMultipleFiles);
                    return kRunMultipleFiles;
                }
                if (found == Search::kBadName) {
                    view.SetStatusText(BadNameText(bad_name));
                    return kRunNoFile;
                }
                if (found == Search::kNotPlanned) {
                    view.SetStatusText(NotPlannedText(bad_name));
                    return kRunNoFile;
                }
                view.SetStatusText(kTextNoFile);
                return kRunNoFile;
            }
        }

        const bool configuration = kind == stage_kind::kConfiguration;
        if (configuration && RefuseOversizedConfiguration(view, local_path))
            return kRunUploadFailed;

        view.SetStatusText(kTextErasing);
        view.SetCellBold(stage.erase_row, 1, 1);
        view.ShowProgress(stage.erase_row, 0);

        const int result = UploadStage(view, link, kind, local_path);
        if (Stopped())
            return kRunStopped;

        view.HideProgress(board_row::kTransferImage, 0);
        view.HideProgress(board_row::kTransferBinary, 0);
        view.HideProgress(board_row::kTransferConfiguration, 0);
        if (result == 1) {
            view.SetCellText(stage.transfer_row, 0, "Complete");
            view.SetRowEnabled(stage.transfer_row, 0);
        } else if (!configuration || !LinkOpen.load()) {
            // A boot loader gone silent can be asked for its defaults no more than it could
            // take the configuration: that run has failed too.
            view.SetCellText(stage.transfer_row, 0, "FAILED");
            view.EnableCancel(true);
            return kRunUploadFailed;
        } else {
            view.SetCellText(stage.transfer_row, 0, "Complete.");
            view.SetRowEnabled(stage.transfer_row, 0);
            RestoreDefaults.store(1);
        }

        if (configuration)
            return FinalSteps(view, link);
        if (!PumpWait(kPauseBetweenStagesMs) || Stopped())
            return kRunStopped;
    }
    return kRunStopped;
}

}  // namespace qx
