#pragma once
// The configuration's version: the quoted value after "config version" in config.xml.
#include <atomic>

namespace qx {

extern std::atomic<int> RestoreDefaults;   // 0 at start; the probe only sets it
extern std::atomic<int> OldConfigVersion;  // 1 at start; the probe only clears it

inline constexpr int kVersionFieldSize = 20;  // 19 characters and a terminator
inline constexpr int kMaxVersionFields = 12;
struct VersionFields {
    char field[kMaxVersionFields][kVersionFieldSize];
    int count;
};

bool ProbeConfigVersion(const char* path);
// Splits value in place (writes terminators into it).
bool SplitVersion(char* value, VersionFields* fields, int* dot_count);
// Index of pattern in text, ASCII letters without regard to case; -1 when none/empty/longer.
int FindNoCase(const char* text, const char* pattern);

void ResetVersionFlags();  // tests

}  // namespace qx
