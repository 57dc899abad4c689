#pragma once
// The configuration's version: the quoted value after "config version" in config.xml.
#include <atomic>
#include <cstddef>

namespace qx {

// What the probe found, read by the recovery sequence and the configuration upload. One
// instance (TheVersionFlags); ClearVersionFlags puts it back as the program starts.
struct VersionFlags {
    std::atomic<int> RestoreDefaults{0};   // the probe only sets it
    std::atomic<int> OldConfigVersion{1};  // the probe only clears it
    void Reset();
};
extern VersionFlags TheVersionFlags;
inline std::atomic<int>& RestoreDefaults = TheVersionFlags.RestoreDefaults;
inline std::atomic<int>& OldConfigVersion = TheVersionFlags.OldConfigVersion;

inline constexpr int kVersionFieldSize = 20;  // 19 characters and a terminator
inline constexpr int kMaxVersionFields = 12;
struct VersionFields {
    char field[kMaxVersionFields][kVersionFieldSize];
    int count;
};

// Reads the file as lines of at most 63,999 characters and probes the first one that holds
// "config version". True when a value was read and split; only then may the flags change.
// A shutdown request ends the reading early (false). Under an image plan's check the file
// must be one it kept, unchanged (image/checked_file.h).
bool ProbeConfigVersion(const char* path);
// The same over bytes already in memory, read the way the file is read (NUL ends a line's text).
bool ProbeConfigVersionText(const char* data, size_t size);
// Splits value in place (writes terminators into it).
bool SplitVersion(char* value, VersionFields* fields, int* dot_count);
// Index of pattern in text, ASCII letters without regard to case; -1 when none/empty/longer.
int FindNoCase(const char* text, const char* pattern);

void ClearVersionFlags();  // tests: TheVersionFlags.Reset()

}  // namespace qx
