#include "image/container.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "image/cksum.h"
#include "image/reply_buffers.h"

namespace qx {

char ContainerPath[kContainerPathSize];

namespace {

constexpr uint32_t kContainerMagic = 0x434D4D4Cu;  // "LMMC"
constexpr uint32_t kContainerVersion = 512;
constexpr long kHeaderSize = 16;
constexpr const char* kFolderPrefix = "/qx-recovery-XXXXXX";
constexpr const char* kFileName = "/container";
// The copy is held in memory so that payload and checksum come from the same read; no
// configuration comes near this (its partition holds 64 KiB).
constexpr size_t kPayloadLimit = 16u << 20;

std::mutex g_folder_mutex;
std::string g_folder;  // the private folder made by CreateContainerPath, empty when none
bool g_atexit_registered = false;

void RemoveAtExit() {
    RemoveContainerPath();
}

std::string BaseFolder() {
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] == '/') {
            return value;
        }
    }
    return "/tmp";
}

// A folder we made ourselves that nobody swapped for something else since.
bool FolderStillOurs(const std::string& folder) {
    struct stat st {};
    return !folder.empty() && lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

// Opens path as a regular file and never through a link. O_NONBLOCK keeps a FIFO planted at the
// path from blocking the open; it is cleared once the file is known to be regular.
std::FILE* OpenRegular(const char* path, int flags, const char* mode) {
    const int fd = open(path, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        return nullptr;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        close(fd);
        return nullptr;
    }
    std::FILE* f = fdopen(fd, mode);
    if (f == nullptr) {
        close(fd);
    }
    return f;
}

bool Write32(std::FILE* f, uint32_t value) {
    const unsigned char bytes[4] = {
        static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
        static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
    return std::fwrite(bytes, 1, sizeof bytes, f) == sizeof bytes;
}

// The caller gets the source back as it handed it over: open and at its first byte.
std::FILE* Fail(std::FILE* container, std::FILE* source) {
    if (container != nullptr) {
        std::fclose(container);
    }
    std::fseek(source, 0, SEEK_SET);
    return nullptr;
}

}  // namespace

int CreateContainerPath() {
    std::lock_guard lock(g_folder_mutex);
    if (!g_atexit_registered) {
        g_atexit_registered = std::atexit(RemoveAtExit) == 0;
    }
    if (!FolderStillOurs(g_folder)) {
        g_folder.clear();
        std::string folder = BaseFolder() + kFolderPrefix;
        if (folder.size() + std::strlen(kFileName) >= kContainerPathSize ||
            mkdtemp(folder.data()) == nullptr) {
            ContainerPath[0] = '\0';
            return 0;
        }
        g_folder = folder;
    }
    const std::string path = g_folder + kFileName;
    std::memcpy(ContainerPath, path.c_str(), path.size() + 1);
    return 1;
}

void DeleteContainerFile() {
    if (ContainerPath[0] != '\0') {
        unlink(ContainerPath);
    }
}

void RemoveContainerPath() {
    std::lock_guard lock(g_folder_mutex);
    if (!g_folder.empty()) {
        unlink((g_folder + kFileName).c_str());
        rmdir(g_folder.c_str());
        g_folder.clear();
    }
    ContainerPath[0] = '\0';
}

std::FILE* WrapConfig(std::FILE* source, int raw) {
    if (source == nullptr) {
        return nullptr;
    }
    struct stat before {};
    if (fstat(fileno(source), &before) != 0) {
        return nullptr;
    }
    std::FILE* container =
        OpenRegular(ContainerPath, O_WRONLY | O_CREAT | O_TRUNC, raw ? "wb" : "w");
    if (container == nullptr) {
        return nullptr;
    }
    if (std::fseek(container, kHeaderSize, SEEK_SET) != 0) {
        return Fail(container, source);
    }

    // A short write would leave a header that describes bytes the file does not hold, so every
    // write is checked, down to the final flush in fclose. The checksum is taken over the very
    // bytes copied: a file that changes meanwhile must not get a header of another content.
    bool written = true;
    std::vector<char> payload;
    size_t n;
    while ((n = std::fread(ReplyBuffer, 1, kReplyBufferSize, source)) > 0) {
        written = written && std::fwrite(ReplyBuffer, 1, n, container) == n;
        if (payload.size() + n > kPayloadLimit) {
            written = false;
            break;
        }
        payload.insert(payload.end(), ReplyBuffer, ReplyBuffer + n);
        std::memset(ReplyBuffer, 0, kReplyBufferSize);
    }
    // A file cut while it was copied would be sent as if whole.
    if (!written || std::ferror(source) || payload.size() < static_cast<uint64_t>(before.st_size)) {
        return Fail(container, source);
    }
    // The checksum of no bytes at all is the complemented zero register (fmemopen takes no
    // empty buffer).
    uint32_t checksum = 0xFFFFFFFFu;
    if (!payload.empty()) {
        std::FILE* copy = fmemopen(payload.data(), payload.size(), "r");
        const bool summed = copy != nullptr && CksumFile(copy, &checksum) != 0;
        if (copy != nullptr) {
            std::fclose(copy);
        }
        if (!summed) {
            return Fail(container, source);
        }
    }
    const uint64_t length = payload.size();
    if (std::fseek(container, 0, SEEK_SET) != 0) {
        return Fail(container, source);
    }
    written = Write32(container, kContainerMagic) && Write32(container, kContainerVersion) &&
              Write32(container, static_cast<uint32_t>(length)) && Write32(container, checksum);
    const bool closed = std::fclose(container) == 0;
    if (!written || !closed) {
        return Fail(nullptr, source);
    }

    std::FILE* reopened = OpenRegular(ContainerPath, O_RDONLY, raw ? "rb" : "r");
    if (reopened == nullptr) {
        return Fail(nullptr, source);
    }
    std::fclose(source);
    return reopened;
}

}  // namespace qx
