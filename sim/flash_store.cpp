/*
 * Receives files into a folder so that a target changes only by a rename. After Open has set the
 * folder, Begin points a Writer at a hidden temporary file there, Append fills it, and Commit cuts
 * it to the counted size and moves it over the target. A Writer destroyed without a successful
 * Commit deletes its temporary file and leaves the old target alone. Begin does not check names,
 * so its caller must have done so.
 */
#include "sim/flash_store.h"

#include <algorithm>
#include <atomic>
#include <system_error>

namespace qx::sim {
namespace {

const char* const kReserved[] = {"transcript.txt", "env.txt", "flash.bin", "console.txt",
                                 "memory.bin"};

}  // namespace

int PartitionIndex(std::string_view name) {
    if (name.size() != 4 || !name.starts_with("mtd"))
        return -1;
    const char d = name[3];
    // "mtd6" gives 6, while "mtd7" gives -1 because kPartitionCount is 7.
    return d >= '0' && d < '0' + kPartitionCount ? d - '0' : -1;
}

bool SafeStoreName(std::string_view name) {
    if (name.empty() || name.size() > 128 || name.front() == '.')
        return false;
    for (unsigned char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!ok)
            return false;
    }
    // The ending ".partial" is kept for the temporary files that Begin names.
    if (PartitionIndex(name) >= 0 || name.ends_with(".partial"))
        return false;
    for (const char* r : kReserved) {
        if (name == r)
            return false;
    }
    return true;
}

int FlashStore::Open(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // create_directories also returns false for a folder that already exists, so the folder itself
    // is tested instead.
    if (!std::filesystem::is_directory(dir, ec))
        return 0;
    m_dir = dir;
    return 1;
}

void FlashStore::Begin(const std::string& file_name, Writer* w) const {
    // Concurrent uploads of the same name each get their own temporary file.
    static std::atomic<unsigned> serial{0};
    w->m_target = m_dir / file_name;
    w->m_temp = m_dir / ("." + file_name + "." + std::to_string(serial++) + ".partial");
    w->m_out.open(w->m_temp, std::ios::binary | std::ios::trunc);
}

void FlashStore::Writer::Append(const char* data, size_t n) {
    m_out.write(data, static_cast<std::streamsize>(n));
    m_size += n;
}

void FlashStore::Writer::DropTail(size_t n) {
    // Only the count shrinks; the bytes stay in the file until Commit resizes it. Dropping 10 of 4
    // bytes gives 0 instead of wrapping round.
    m_size -= std::min<uint64_t>(n, m_size);
}

int FlashStore::Writer::Commit() {
    // Closing flushes the buffered bytes, so a write that fails this late still shows in fail()
    // below.
    m_out.close();
    if (m_out.fail())
        return 0;
    std::error_code ec;
    std::filesystem::resize_file(m_temp, m_size, ec);
    if (ec)
        return 0;
    std::filesystem::rename(m_temp, m_target, ec);
    m_done = !ec;
    return m_done ? 1 : 0;
}

FlashStore::Writer::~Writer() {
    // An empty m_temp means Begin never ran on this Writer, so there is nothing to remove.
    if (m_done || m_temp.empty())
        return;
    m_out.close();
    std::error_code ec;
    std::filesystem::remove(m_temp, ec);
}

}  // namespace qx::sim
