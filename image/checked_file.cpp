/*
 * Remembers how each file looked when it was checked and refuses to hand it to a later stage once
 * it looks different. A check starts with BeginFileCheck, then KeepCheckedFile records each file
 * and holds its stream open. OpenAsChecked opens the path afresh, inspects it the same way and
 * compares the two records; StillAsChecked repeats a cheaper comparison once the data has been
 * read. The kept list and the in-force flag are shared between threads under one mutex, which is
 * not held while file contents are read.
 */
#include "image/checked_file.h"

#include <mutex>
#include <vector>

#include "image/cksum.h"
#include "image/regular_file.h"
#include "platform/files.h"

namespace qx {
namespace {

struct Kept {
    CheckedFile seen;
    std::FILE* file = nullptr;
};

std::mutex g_mutex;
bool g_in_force = false;
std::vector<Kept> g_kept;  // under g_mutex

// The caller must hold g_mutex; locking it here as well would deadlock, since it is not recursive.
void CloseAll() {
    for (Kept& k : g_kept)
        std::fclose(k.file);
    g_kept.clear();
}

// What a check needs of an open file; the stream is rewound. false when its status cannot be
// read.
bool Inspect(std::FILE* f, const std::string& path, CheckedFile* out) {
    *out = CheckedFile{};
    out->path = path;
    platform::EntryStatus st;
    if (!platform::OpenFileStatus(f, &st))
        return false;
    out->id = st.id;
    out->size = st.size;
    out->written_ns = st.written_ns;
    unsigned char b[4];
    if (std::fread(b, 1, sizeof b, f) == sizeof b) {
        out->has_four = true;
        // Bytes 01 02 03 04 give 0x04030201. A file shorter than four bytes leaves first_four at 0
        // and has_four false.
        out->first_four =
            uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    }
    // A file that cannot be summed does not fail the inspection; summed just stays false.
    out->summed = CksumFile(f, &out->cksum) == 1;
    return std::fseek(f, 0, SEEK_SET) == 0;
}

// Gives the first difference found, identity before content, or an empty string when the records
// match.
std::string Difference(const CheckedFile& was, const CheckedFile& now) {
    if (now.id != was.id)
        return "another file stands at its path";
    if (now.size != was.size) {
        return std::to_string(now.size) + " bytes where the check saw " + std::to_string(was.size);
    }
    if (now.written_ns != was.written_ns)
        return "written again";
    if (now.has_four != was.has_four || now.first_four != was.first_four)
        return "its first four bytes differ";
    // A file that cannot be summed now counts as different, even if the check could not sum it
    // either.
    if (!now.summed || now.cksum != was.cksum)
        return "its content differs";
    return {};
}

}  // namespace

void BeginFileCheck() {
    std::lock_guard lock(g_mutex);
    CloseAll();
    // With the list empty and the flag set, OpenAsChecked refuses every path until it is kept.
    g_in_force = true;
}

bool KeepCheckedFile(const std::string& path, CheckedFile* seen) {
    *seen = CheckedFile{};
    seen->path = path;
    {
        // A check sees each file once: every use it makes of one describes the same bytes.
        std::lock_guard lock(g_mutex);
        for (const Kept& k : g_kept) {
            if (k.seen.path == path) {
                *seen = k.seen;
                return true;
            }
        }
    }
    std::FILE* f = OpenRegularForReading(path.c_str(), "rb");
    if (f == nullptr)
        return false;
    if (!Inspect(f, path, seen)) {
        std::fclose(f);
        return false;
    }
    std::lock_guard lock(g_mutex);
    // The list now owns the stream, and CloseAll closes it.
    g_kept.push_back({*seen, f});
    return true;
}

bool FileCheckInForce() {
    std::lock_guard lock(g_mutex);
    return g_in_force;
}

void ForgetCheckedFiles() {
    std::lock_guard lock(g_mutex);
    CloseAll();
    g_in_force = false;
}

std::FILE* OpenAsChecked(const char* path, CheckedFile* seen, std::string* changed) {
    changed->clear();
    *seen = CheckedFile{};
    if (path == nullptr)
        return nullptr;
    bool in_force = false;
    CheckedFile was;
    bool kept = false;
    {
        std::lock_guard lock(g_mutex);
        in_force = g_in_force;
        for (const Kept& k : g_kept) {
            if (k.seen.path == path) {
                // Copied, because another thread may clear the list once the lock is released.
                was = k.seen;
                kept = true;
                break;
            }
        }
    }
    if (in_force && !kept) {
        *changed = ChangedSinceCheck(path, "the check did not find it");
        return nullptr;
    }
    std::FILE* f = OpenRegularForReading(path, "rb");
    if (f == nullptr) {
        if (in_force)
            *changed = ChangedSinceCheck(path, "it no longer opens");
        // Without a check *changed stays empty, so a caller can tell a file that does not open
        // from one that changed.
        return nullptr;
    }
    if (!Inspect(f, path, seen)) {
        std::fclose(f);
        if (in_force)
            *changed = ChangedSinceCheck(path, "its status cannot be read");
        return nullptr;
    }
    if (in_force) {
        if (const std::string what = Difference(was, *seen); !what.empty()) {
            std::fclose(f);
            *changed = ChangedSinceCheck(path, what);
            return nullptr;
        }
    }
    return f;
}

// Looks only at the status of the open stream, so the content is not summed again. On success
// *changed is left untouched.
bool StillAsChecked(std::FILE* f, const CheckedFile& seen, std::string* changed) {
    platform::EntryStatus st;
    std::string what;
    if (!platform::OpenFileStatus(f, &st))
        what = "its status cannot be read";
    else if (st.size != seen.size)
        what = std::to_string(st.size) + " bytes where the check saw " + std::to_string(seen.size);
    else if (st.written_ns != seen.written_ns)
        what = "written while it was sent";
    if (what.empty())
        return true;
    *changed = ChangedSinceCheck(seen.path, what);
    return false;
}

std::string ChangedSinceCheck(const std::string& path, const std::string& what) {
    return path + " changed since the check (" + what + ")";
}

}  // namespace qx
