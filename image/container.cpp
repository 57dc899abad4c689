#include "image/container.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "image/cksum.h"
#include "link/link_state.h"

namespace qx {

char ContainerPath[kContainerPathSize];

namespace {

constexpr uint32_t kContainerMagic = 0x434D4D4Cu;  // "LMMC"
constexpr uint32_t kContainerVersion = 512;
constexpr long kHeaderSize = 16;
constexpr const char* kFolderPrefix = "/qx-recovery-XXXXXX";
constexpr const char* kFileName = "/container";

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
    std::FILE* container =
        OpenRegular(ContainerPath, O_WRONLY | O_CREAT | O_TRUNC, raw ? "wb" : "w");
    if (container == nullptr) {
        return nullptr;
    }
    if (std::fseek(container, kHeaderSize, SEEK_SET) != 0) {
        return Fail(container, source);
    }

    // A short write would leave a header that describes bytes the file does not hold, so every
    // write is checked, down to the final flush in fclose.
    bool written = true;
    uint64_t length = 0;
    size_t n;
    while ((n = std::fread(ReplyBuffer, 1, kReplyBufferSize, source)) > 0) {
        written = written && std::fwrite(ReplyBuffer, 1, n, container) == n;
        length += n;
        std::memset(ReplyBuffer, 0, kReplyBufferSize);
    }
    uint32_t checksum = 0;
    if (!written || std::ferror(source) || CksumFile(source, &checksum) == 0) {
        return Fail(container, source);
    }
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
