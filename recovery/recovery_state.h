#pragma once
// The recovery's state, all of it: the sequence's branch, the names of the current upload, the
// run's image folder and the image plan in force. One run at a time per process, so there is
// one RecoveryState (TheRecovery), and ClearRecoveryState puts it back as the program starts.
// Members read by more than one thread are atomic or under their own mutex. The names below
// the struct are the sequence's values by the names the rest of the program knows them.
#include <atomic>
#include <mutex>
#include <string>

#include "image/file_finder.h"
#include "image/remote_name.h"
#include "recovery/image_plan.h"

namespace qx {

struct RecoveryState {
    // 1: stage 0 goes through the memory boot image (set by PrepareRecovery from the prompt).
    std::atomic<int> UseMemoryBoot{0};
    // The name the current upload gives the boot loader in STOR.
    char RemoteName[kRemoteNameSize] = {};
    // The one folder finder of the run.
    FileFinder ImageFinder;

    // SetWindows6Setting's value; -1: as the program's start set IsWindows6.
    std::atomic<int> windows6_setting{-1};

    std::mutex folder_mutex;
    std::string image_folder;   // under folder_mutex; empty: as ResolveImageFolder finds it
    std::string search_detail;  // under folder_mutex; SearchFailureDetail

    std::mutex choice_mutex;
    ImageFolderChoice choice;  // under choice_mutex, when choice_set (SetImageFolderChoice)
    bool choice_set = false;

    std::mutex plan_mutex;
    ImagePlan plan;  // under plan_mutex, when plan_in_force (CheckImagePlan)
    bool plan_in_force = false;

    // Back to the values at program start; the image plan's kept files are let go too.
    void Reset();
};

extern RecoveryState TheRecovery;

inline std::atomic<int>& UseMemoryBoot = TheRecovery.UseMemoryBoot;
inline char (&RemoteName)[kRemoteNameSize] = TheRecovery.RemoteName;
inline FileFinder& ImageFinder = TheRecovery.ImageFinder;

// Tests: TheRecovery.Reset().
void ClearRecoveryState();

}  // namespace qx
