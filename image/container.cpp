#include "image/container.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "image/cksum.h"
#include "platform/files.h"

namespace qx {

char ContainerPath[kContainerPathSize];

namespace {

constexpr uint32_t kContainerMagic = 0x434D4D4Cu;  // "LMMC"
constexpr uint32_t kContainerVersion = 512;
constexpr long kHeaderSize = 16;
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
    if (!platform::PrivateFolderStillOurs(g_folder)) {
        // Made by us, it goes, unless it is no real folder any more (a link to elsewhere).
        platform::EntryStatus status;
        if (!g_folder.empty() && platform::PathStatus(g_folder, false, &status) &&
            status.kind == platform::EntryKind::kFolder) {
            platform::RemoveFile(g_folder + kFileName);
            platform::RemoveFolder(g_folder);
        }
        g_folder.clear();
        const std::string folder = platform::MakePrivateFolder();
        if (folder.empty() || folder.size() + std::strlen(kFileName) >= kContainerPathSize) {
            if (!folder.empty())
                platform::RemoveFolder(folder);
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
        platform::RemoveFile(ContainerPath);
    }
}

void RemoveContainerPath() {
    std::lock_guard lock(g_folder_mutex);
    if (!g_folder.empty()) {
        platform::RemoveFile(g_folder + kFileName);
        platform::RemoveFolder(g_folder);
        g_folder.clear();
    }
    ContainerPath[0] = '\0';
}

std::FILE* WrapConfig(std::FILE* source, int raw, char* block, ContainerPayload* payload_seen) {
    if (source == nullptr || block == nullptr) {
        return nullptr;
    }
    const int64_t before = platform::OpenFileSize(source);
    if (before < 0) {
        return nullptr;
    }
    // Binary on every system: a text-mode write would turn each line end into two bytes.
    std::FILE* container =
        platform::OpenRegularFile(ContainerPath, platform::FileAccess::kWriteNew, raw ? "wb" : "w");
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
    while ((n = std::fread(block, 1, kContainerBlockSize, source)) > 0) {
        written = written && std::fwrite(block, 1, n, container) == n;
        if (payload.size() + n > kPayloadLimit) {
            written = false;
            break;
        }
        payload.insert(payload.end(), block, block + n);
        std::memset(block, 0, kContainerBlockSize);
    }
    // A file cut while it was copied would be sent as if whole.
    if (!written || std::ferror(source) || payload.size() < static_cast<uint64_t>(before)) {
        return Fail(container, source);
    }
    const uint32_t checksum = CksumBytes(payload.data(), payload.size());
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

    std::FILE* reopened = platform::OpenRegularFile(
        ContainerPath, platform::FileAccess::kReadNoLink, raw ? "rb" : "r");
    if (reopened == nullptr) {
        return Fail(nullptr, source);
    }
    std::fclose(source);
    if (payload_seen != nullptr)
        *payload_seen = {length, checksum};
    return reopened;
}

}  // namespace qx
