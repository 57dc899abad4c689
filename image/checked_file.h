#pragma once
// The files an image plan approved, as its check saw them. Each is kept open from the check
// until the next one, so that its identity cannot pass to another file, and a stage that opens
// it to send it compares it again: what was checked is what is written.
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

namespace qx {

struct CheckedFile {
    std::string path;
    std::pair<uint64_t, uint64_t> id{0, 0};  // device and file number
    uint64_t size = 0;
    uint64_t written_ns = 0;  // last write
    bool has_four = false;
    uint32_t first_four = 0;  // little-endian, when has_four
    bool summed = false;      // cksum holds the POSIX cksum of the whole file
    uint32_t cksum = 0;
};

// Starts the files of a new check; those of an earlier check are closed and forgotten.
void BeginFileCheck();
// Opens path (a regular file only), reads what the check needs and keeps it open under the
// current check. false when it does not open; *seen is filled as far as it could be read. A
// path the check kept already gives what was seen then.
bool KeepCheckedFile(const std::string& path, CheckedFile* seen);
// Whether a check is in force: from then on a stage sends only the files it kept.
bool FileCheckInForce();
// No check in force any more (tests, and the end of the program).
void ForgetCheckedFiles();

// Opens path for a stage, rewound, with *seen as the file is now. Under a check, only a file
// the check kept opens, and only while it is the same file (device and number), of the same
// size and last write, first four bytes and cksum; otherwise nullptr with *changed saying what
// differs, the path named. Without a check, as OpenRegularForReading, *changed left empty.
std::FILE* OpenAsChecked(const char* path, CheckedFile* seen, std::string* changed);

// After a stage has read what it sends: the file still holds the size and last write it had
// when it was opened. Otherwise false and *changed.
bool StillAsChecked(std::FILE* f, const CheckedFile& seen, std::string* changed);

// "PATH changed since the check (WHAT)", the cause a stage gives.
std::string ChangedSinceCheck(const std::string& path, const std::string& what);
// The status line's text, with the name the boot loader was to receive for %s.
inline constexpr const char* kChangedStatusFormat =
    "The file %s changed since the check. Please check your files then try again.";

}  // namespace qx
