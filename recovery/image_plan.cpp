/*
 * Settles which folder a run takes its images from and checks its files before the run begins.
 * CheckImagePlan lets PlanBuilder fill an ImagePlan stage by stage, logs it, then either puts it
 * in force under plan_mutex or forgets it along with the files kept open. Problems are collected
 * in the plan, and the first of them gives its status. The folder choice is separate state under
 * choice_mutex. The text functions turn a finished plan into what the user and the log read.
 */
#include "recovery/image_plan.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "image/boot_image.h"
#include "image/checked_file.h"
#include "image/file_finder.h"
#include "image/remote_name.h"
#include "image/version_probe.h"
#include "link/flash_upload.h"
#include "platform/files.h"
#include "platform/run_log.h"
#include "recovery/recovery_sequence.h"
#include "recovery/recovery_state.h"
#include "recovery/stage_table.h"

namespace qx {
namespace {

constexpr const char* kAsGivenOption = "--image-folder";
constexpr const char* kAsGivenSetting = "the ImageFolder setting";
// Counted on top of the file's own size when ConfigurationStage measures a configuration against
// kConfigSizeCap.
constexpr long kContainerHeaderSize = 16;

// A path whose status cannot be read counts as no folder, so ResolveImageFolder moves on to the
// next place.
bool IsFolder(const std::string& path) {
    platform::EntryStatus st;
    return platform::PathStatus(path, true, &st) && st.kind == platform::EntryKind::kFolder;
}

// What a planned file holds at its start, its size and its cksum. The file stays open, kept
// for the run as the check saw it (image/checked_file.h).
struct Probe {
    bool opened = false;
    bool has_four = false;
    uint32_t first_four = 0;
    uint64_t size = 0;
    uint32_t cksum = 0;
};

// A file that cannot be kept comes back with the defaults, size and cksum 0. Callers need opened
// to tell it from a file that is merely short, since has_four is false for both.
Probe ProbeFile(const std::string& path) {
    Probe p;
    CheckedFile seen;
    if (!KeepCheckedFile(path, &seen))
        return p;
    p.opened = true;
    p.has_four = seen.has_four;
    p.first_four = seen.first_four;
    p.size = seen.size;
    p.cksum = seen.cksum;
    return p;
}

// The separator is part of the prefix: with the root /a/img, /a/img/x.bin becomes x.bin, while
// /a/img2/x.bin stays whole. A path outside the root comes back unchanged.
std::string Relative(const std::string& root, const std::string& path) {
    const std::string prefix = StripTrailingSeparators(root) + kLocalSeparator;
    return path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size()) : path;
}

// Builds the plan stage by stage; a problem never ends the check, so the user sees them all.
class PlanBuilder {
  public:
    // The plan is filled in place and must outlive the builder. Its folder has to be set
    // beforehand, because the root is copied from it here.
    PlanBuilder(ImagePlan& plan) : m_plan(plan), m_root(plan.folder.folder) {}

    // Tests in turn that the folder exists, is a folder and can be listed. The first test to fail
    // adds one problem with an empty pattern, and Run then stops before any stage is looked at.
    bool CheckFolder() {
        const std::string& folder = m_root;
        platform::EntryStatus st;
        std::string text;
        if (folder.empty() || !platform::PathStatus(folder, true, &st)) {
            text = "The image folder " + folder + " does not exist.";
            // ResolveImageFolder fills this list when none of the usual places is a folder. A
            // folder taken from the option or the setting comes without one.
            if (!m_plan.folder.looked_in.empty()) {
                text += " Looked in:";
                for (const std::string& place : m_plan.folder.looked_in)
                    text += " " + place;
                text += ".";
            }
        } else if (st.kind != platform::EntryKind::kFolder) {
            text = "The image folder " + folder + " is not a folder.";
        } else if (!platform::FolderListable(folder)) {
            text = "The image folder " + folder + " cannot be read.";
        } else {
            return true;
        }
        Problem(kPlanNoFile, text + " Please choose the folder that holds the images.", "", {});
        return false;
    }

    void Run() {
        if (!CheckFolder())
            return;
        m_finder.SetRoot(m_root, true);
        // The searches in one pass over the folders: a large tree is listed once.
        std::vector<std::string> patterns;
        for (const StageEntry& stage : kStageTable) {
            if (stage.searched)
                patterns.push_back(stage.file);
        }
        m_finder.SearchEach(patterns, true, false, &m_found);
        const bool windows6 = m_plan.is_windows6 == 1;
        m_plan.small_images = SmallImagesPresent(m_root);
        // Has to come before the stages: ConfigurationStage reads old_config and may raise
        // restore_defaults, which this call would overwrite if it came later.
        ProbeVersion();
        if (windows6)
            PreUpload();
        // Counts the searched stages alone, not the rows of the table. If the rows were searched,
        // small, searched, the third would take m_found[1]. The test in the loop below must stay
        // the same as the one that collected the patterns.
        size_t search = 0;
        for (const StageEntry& stage : kStageTable) {
            if (stage.searched)
                SearchedStage(stage, search++);
            else if (m_plan.small_images)
                SmallStage(stage);
        }
    }

  private:
    // Problems keep the order in which they are added, and Status answers with the first, so
    // moving a check can change the status the program ends with.
    void Problem(int status, std::string text, std::string pattern,
                 std::vector<std::string> found) {
        m_plan.problems.push_back({status, std::move(text), std::move(pattern), std::move(found)});
    }

    // The probe sets process-wide flags; read what it would set, then put them back.
    void ProbeVersion() {
        const int restore = RestoreDefaults.load();
        const int old = OldConfigVersion.load();
        // The probe's answers are read back from these two flags, so they need known values first.
        // If the probe changes neither, the plan reads no defaults requested and an old
        // configuration.
        RestoreDefaults.store(0);
        OldConfigVersion.store(1);
        const std::string path = m_root + kLocalSeparator + kPreUploadFile;
        // Kept first, so that the version comes from the bytes the run will send.
        CheckedFile seen;
        KeepCheckedFile(path, &seen);
        m_plan.version_read = ProbeConfigVersion(path.c_str());
        m_plan.restore_defaults = RestoreDefaults.load() == 1;
        // Kept apart from restore_defaults, which ConfigurationStage may raise later for a reason
        // of its own. This one stays the probe's answer.
        m_plan.version_asks_defaults = m_plan.restore_defaults;
        m_plan.old_config = OldConfigVersion.load() == 1;
        // A return added anywhere above would skip this and leave the probe's values in force for
        // the whole process.
        RestoreDefaults.store(restore);
        OldConfigVersion.store(old);
    }

    // A missing or oversized file earns a note here and no problem, because the run goes on
    // without this upload. A missing one is still listed, with size and cksum 0.
    void PreUpload() {
        PlannedFile file;
        file.kind = kPreUploadKind;
        file.stage = "configuration, first upload";
        file.path = m_root + kLocalSeparator + kPreUploadFile;
        file.name = kPreUploadFile;
        file.partition = kPreUploadPartition;
        const Probe p = ProbeFile(file.path);
        if (!p.opened) {
            file.note = "not there: the first upload fails and the run goes on";
        } else {
            file.size = p.size;
            file.cksum = p.cksum;
            if (p.size > static_cast<uint64_t>(kConfigSizeCap))
                file.note = "over the size cap: not sent, the run goes on";
        }
        m_plan.files.push_back(std::move(file));
    }

    void SmallStage(const StageEntry& stage) {
        const char* name = stage.file;
        PlannedFile file;
        file.kind = stage.kind;
        file.stage = stage.plan_name;
        file.path = m_root + kLocalSeparator + name;
        file.name = name;
        file.partition = stage.partition;
        const Probe p = ProbeFile(file.path);
        file.size = p.size;
        file.cksum = p.cksum;
        if (!p.has_four) {
            Problem(kPlanNoFile,
                    std::string("The small image ") + name +
                        " holds fewer than four bytes; the boot loader would be left with a "
                        "partly written gateway. Please check your files then try again.",
                    name, {name});
        }
        // Added even after a problem, so the plan text shows the file beside the complaint.
        // SearchedStage, in contrast, leaves a file it refuses out of the plan.
        m_plan.files.push_back(std::move(file));
    }

    // Matches come first, then skipped entries with the reason in brackets. The names serve the
    // messages; SearchedStage counts the results alone, so a pattern with nothing but skipped
    // entries still ends as no file found.
    std::vector<std::string> FoundNames(const PatternFound& search) const {
        std::vector<std::string> names;
        for (const FoundEntry& e : search.results)
            names.push_back(Relative(m_root, e.path));
        for (const SkippedEntry& e : search.skipped)
            names.push_back(Relative(m_root, e.path) + " (" + e.why + ")");
        return names;
    }

    // search: the stage's index among the searched stages, as m_found holds them.
    void SearchedStage(const StageEntry& entry, size_t search) {
        const int kind = entry.kind;
        const char* stage = entry.plan_name;
        const char* pattern = entry.file;
        static const PatternFound kNothing;
        // An index beyond the search results is treated as an empty search and so ends as a
        // missing file, not as a read past the end.
        const PatternFound& searched = search < m_found.size() ? m_found[search] : kNothing;
        const std::vector<FoundEntry>& results = searched.results;
        const std::vector<std::string> found = FoundNames(searched);
        if (results.empty()) {
            Problem(kPlanNoFile, kTextNoFile, pattern, found);
            return;
        }
        // The plan does not pick one of several matches. This gives kPlanMultipleFiles, while the
        // other refusals of this stage give kPlanNoFile.
        if (results.size() > 1) {
            Problem(kPlanMultipleFiles, kTextMultipleFiles, pattern, found);
            return;
        }
        const std::string& path = results[0].path;
        const std::string relative = Relative(m_root, path);
        // The name is tested before RemoteNameOf writes it into the fixed buffer below. A null
        // answer means that there is nothing against it.
        if (const char* why = RemoteNameProblem(m_root, path)) {
            if (std::strcmp(why, kNameWithSpace) == 0) {
                Problem(kPlanNoFile, BadNameText(relative), pattern, found);
            } else {
                Problem(kPlanNoFile,
                        "The file name \"" + relative + "\" cannot be sent to the boot loader (" +
                            why + "). Please rename it then try again.",
                        pattern, found);
            }
            return;
        }
        PlannedFile file;
        file.kind = kind;
        file.stage = stage;
        file.path = path;
        char name[kRemoteNameSize];
        RemoteNameOf(m_root, path, name, sizeof name);
        file.name = name;
        const Probe p = ProbeFile(path);
        file.size = p.size;
        file.cksum = p.cksum;
        // Returns nothing, so a check can write "return unusable(...)" to record the problem and
        // leave the stage in one step, before the file is added to the plan.
        auto unusable = [&](const std::string& why) {
            Problem(kPlanNoFile,
                    std::string("The ") + stage + " " + relative + " cannot be used: " + why +
                        ". Please check your files then try again.",
                    pattern, found);
        };
        if (!p.opened)
            return unusable("it cannot be read");
        // A configuration can be refused by the checks above, such as a missing or unreadable
        // file. From here on its faults become notes, so it must branch off before the stricter
        // tests below.
        if (kind == stage_kind::kConfiguration) {
            ConfigurationStage(file, p);
            m_plan.files.push_back(std::move(file));
            return;
        }
        // Without four bytes first_four is just its default 0, so ChoosePartition is not asked.
        // Null therefore covers two faults, and has_four picks the wording between them.
        const char* partition = p.has_four ? ChoosePartition(kind, p.first_four, 0) : nullptr;
        if (partition == nullptr) {
            return unusable(p.has_four
                                ? "its first four bytes are not those of a " + std::string(stage)
                                : "it holds fewer than four bytes");
        }
        file.partition = partition;
        // With is_windows6 at 0 neither the size limit nor the note applies.
        if (kind == stage_kind::kFirmware && m_plan.is_windows6 == 1) {
            // The boot loader may ask for the memory path; its image carries at most the data
            // area, whatever range the boot loader names.
            if (p.size > kDataAreaSize) {
                return unusable("it holds " + std::to_string(p.size) +
                                " bytes, more than the memory boot image can carry (" +
                                std::to_string(kDataAreaSize) + ")");
            }
            file.note = "through the memory boot image when the boot loader asks for it";
        }
        m_plan.files.push_back(std::move(file));
    }

    // A configuration that does not arrive is no reason to stop: the gateway is told to
    // restore factory defaults instead. The plan says so beforehand.
    void ConfigurationStage(PlannedFile& file, const Probe& p) {
        // The answer serves only as a test of the file's start. The partition text in the plan
        // depends on the branch instead, since without probes the configuration is sent twice.
        const char* partition =
            p.has_four ? ChoosePartition(stage_kind::kConfiguration, p.first_four, 0) : nullptr;
        // The sum must stay strictly below the cap: a file of kConfigSizeCap - 16 bytes reaches it
        // exactly and does not fit, while one byte less does.
        const bool fits =
            static_cast<uint64_t>(kContainerHeaderSize) + p.size < uint64_t(kConfigSizeCap);
        file.partition = m_plan.is_windows6 == 1 ? "mtd4" : "mtd4, then mtd3";
        // When both tests fail, the note names the start of the file. The note about an old
        // version is left for a file that will be carried, as it would mean nothing for the
        // others.
        if (partition == nullptr || !fits) {
            file.note = partition == nullptr ? "not XML at its start" : "over the size cap";
            file.note += ": it will not be carried, factory defaults are requested instead";
            m_plan.restore_defaults = true;
        } else if (m_plan.old_config) {
            file.note = "version older than 2 or unreadable: the first pass sends a blank block";
        }
    }

    ImagePlan& m_plan;
    const std::string m_root;
    FileFinder m_finder;
    std::vector<PatternFound> m_found;  // for each searched stage, in stage order
};

}  // namespace

// The other two overloads gather the data folders and end here. An option or a setting wins
// without a look at the disk, so a mistyped path is reported by CheckFolder and not quietly
// replaced by another folder.
ImageFolderChoice ResolveImageFolder(const std::string& option, const std::string& setting,
                                     const std::string& program_folder,
                                     const std::vector<platform::DataFolder>& data_folders) {
    if (!option.empty())
        return {option, kAsGivenOption, {}};
    if (!setting.empty())
        return {setting, kAsGivenSetting, {}};
    std::vector<std::pair<std::string, std::string>> places;
    // The program folder brings its own separator: "/opt/qx/" gives "/opt/qx/image". An unknown
    // one has to be left out, or the place would shrink to a bare "image".
    if (!program_folder.empty())
        places.push_back({program_folder + "image", "beside the program"});
    constexpr char sep = platform::kPathSeparator;
    for (const platform::DataFolder& data : data_folders) {
        places.push_back({data.folder + sep + "qx-recovery" + sep + "image", data.name});
    }
    ImageFolderChoice none;
    for (const auto& [folder, source] : places) {
        // Being a folder is enough to win, even an empty one. What it holds is judged later by the
        // plan, with no return to the remaining places.
        if (IsFolder(folder))
            return {folder, source, {}};
        none.looked_in.push_back(folder);
    }
    // Must stay ahead of the lines below, since front() on an empty vector is undefined.
    if (places.empty())
        return {"image", "none of the usual places holds it", {}};
    // Names the preferred place although it is no folder, so that CheckFolder fails on it and
    // lists the places tried.
    none.folder = places.front().first;
    none.source = "none of the usual places holds it";
    return none;
}

// An unset or relative data_home falls back to home: "share" with the home /home/u gives
// /home/u/.local/share. /usr/share is added last in every case, so a user's own folder goes before
// the installed one.
ImageFolderChoice ResolveImageFolder(const std::string& option, const std::string& setting,
                                     const std::string& program_folder, const char* data_home,
                                     const char* home) {
    std::vector<platform::DataFolder> data_folders;
    // Relative values are to be ignored, as the base directory rules say.
    if (data_home != nullptr && data_home[0] == '/') {
        data_folders.push_back({data_home, "$XDG_DATA_HOME"});
    } else if (home != nullptr && home[0] == '/') {
        data_folders.push_back({std::string(home) + "/.local/share", "~/.local/share"});
    }
    data_folders.push_back({"/usr/share", "installed"});
    return ResolveImageFolder(option, setting, program_folder, data_folders);
}

ImageFolderChoice ResolveImageFolder(const std::string& option, const std::string& setting) {
    return ResolveImageFolder(option, setting, ProgramFolderWithSeparator(),
                              platform::DataFolders());
}

void SetImageFolderChoice(const ImageFolderChoice& choice) {
    {
        std::lock_guard lock(TheRecovery.choice_mutex);
        TheRecovery.choice = choice;
        TheRecovery.choice_set = true;
    }
    // Called once choice_mutex is released, so the lock is not held across the call. The two
    // settings do not change as one step.
    SetImageFolder(choice.folder);
}

// Gives a copy made under the lock. While no choice is set, each call searches the places again
// and stores nothing, so the answer can change as folders come and go.
ImageFolderChoice ImageFolderInUse() {
    {
        std::lock_guard lock(TheRecovery.choice_mutex);
        if (TheRecovery.choice_set)
            return TheRecovery.choice;
    }
    return ResolveImageFolder("", "");
}

// Several matches followed by a missing file give 8; the same two problems in the other order give
// 9.
int ImagePlan::Status() const {
    return problems.empty() ? kPlanReady : problems.front().status;
}

namespace {

// The run log keeps what the check found, a line each: support reads it after the fact.
void LogImagePlan(const ImagePlan& plan) {
    const std::string text = PlanText(plan) + ProblemsText(plan);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        // Drops the empty lines that ProblemsText puts between problems. For "a\n\nb" start goes
        // 0, 2, 3 and the log gets "a" and "b"; the last piece needs no newline of its own.
        if (end > start)
            platform::LogLine(platform::LogCategory::Plan, text.substr(start, end - start));
        start = end + 1;
    }
}

}  // namespace

ImagePlan CheckImagePlan(const ImageFolderChoice& folder, int is_windows6) {
    ImagePlan plan;
    plan.folder = folder;
    // Any value but 1 is stored as 0, so the tests for 1 elsewhere see one of two branches.
    plan.is_windows6 = is_windows6 == 1 ? 1 : 0;
    BeginFileCheck();
    PlanBuilder(plan).Run();
    // Comes before the status is tested, so a refused plan is logged too.
    LogImagePlan(plan);
    // No run follows a plan that does not hold, and its files must not stay held open meanwhile
    // (Windows would not let the user mend the folder).
    if (plan.Status() != kPlanReady) {
        // Takes plan_mutex itself, so it is called before the lock below. It also puts an earlier
        // plan out of force.
        ForgetImagePlan();
        return plan;
    }
    std::lock_guard lock(TheRecovery.plan_mutex);
    TheRecovery.plan = plan;
    TheRecovery.plan_in_force = true;
    return plan;
}

// Copies the plan under the lock, so the caller's copy stays as it is when a later check replaces
// the plan. On false, *plan is left untouched.
bool PlanInForce(ImagePlan* plan) {
    std::lock_guard lock(TheRecovery.plan_mutex);
    if (TheRecovery.plan_in_force)
        *plan = TheRecovery.plan;
    return TheRecovery.plan_in_force;
}

// The first upload has a kind of its own, -1, so it never hides the configuration stage's file. A
// stage left out of the plan, such as a small image when those are absent, gives "".
std::string PlannedPath(const ImagePlan& plan, int kind) {
    for (const PlannedFile& f : plan.files) {
        if (f.kind == kind)
            return f.path;
    }
    return {};
}

// The plan goes out of force before its files are let go, so no plan in force names files that are
// no longer kept.
void ForgetImagePlan() {
    {
        std::lock_guard lock(TheRecovery.plan_mutex);
        TheRecovery.plan = {};
        TheRecovery.plan_in_force = false;
    }
    ForgetCheckedFiles();
}

std::string PlanText(const ImagePlan& plan) {
    std::string text = "Image folder: " + plan.folder.folder + " (" + plan.folder.source + ")\n";
    text +=
        std::string("Branch: ") +
        (plan.is_windows6 == 1 ? "with boot-loader probes and the configuration's first upload"
                               : "without probes; the configuration is sent twice") +
        "; small images " +
        (plan.small_images ? "present: stages 1 and 3 run" : "absent: stages 1 and 3 are skipped") +
        "\n";
    for (const PlannedFile& f : plan.files) {
        // The widest text is 20 digits of size, 14 characters between and 10 digits of a 32-bit
        // cksum: 44 characters and the closing zero.
        char sums[64];
        std::snprintf(sums, sizeof sums, "%llu bytes, cksum %lu",
                      static_cast<unsigned long long>(f.size), static_cast<unsigned long>(f.cksum));
        text +=
            "  " + f.stage + ": " + f.path + " -> " + f.partition + " as " + f.name + ", " + sums;
        if (!f.note.empty())
            text += " (" + f.note + ")";
        text += "\n";
    }
    text += std::string("Configuration version: ") +
            (plan.version_read ? (plan.old_config ? "older than 2" : "2 or newer")
                               : "not readable (counts as older than 2)") +
            "\nFactory defaults: " +
            (plan.restore_defaults ? "requested before the reboot" : "not requested") + "\n";
    return text;
}

std::string ProblemsText(const ImagePlan& plan) {
    std::string text;
    for (const PlanProblem& p : plan.problems) {
        if (!text.empty())
            text += "\n";
        text += p.text + "\n  folder: " + plan.folder.folder + "\n";
        // Empty for a problem with the folder itself, where no search took place and a "found:
        // nothing" would mislead.
        if (!p.pattern.empty()) {
            text += "  pattern: " + p.pattern + "\n  found:";
            if (p.found.empty())
                text += " nothing";
            for (size_t i = 0; i < p.found.size(); ++i)
                text += (i == 0 ? " " : ", ") + p.found[i];
            text += "\n";
        }
    }
    return text;
}

}  // namespace qx
