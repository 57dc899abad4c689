#pragma once
// The configuration container: "LMMC", 512, payload length, cksum of the payload, payload.
#include <cstdint>
#include <cstdio>

namespace qx {

inline constexpr int kContainerPathSize = 1024;
// Path of the container file; empty until CreateContainerPath. Created privately: a file in a
// folder of its own (mode 0700) in the user's runtime or temporary folder.
extern char ContainerPath[kContainerPathSize];

// Makes the private folder and sets ContainerPath to a file inside it. 1 or 0.
int CreateContainerPath();
// Deletes the container file (it may not exist).
void DeleteContainerFile();
// Deletes the file and its private folder and empties ContainerPath (end of the program).
void RemoveContainerPath();

// Writes the container of source at ContainerPath (mode 0600, only as a regular file and never
// through a symbolic link) from one read of source: the checksum covers exactly the bytes
// copied. Returns it open for reading at offset 0 and closes source. On failure (a short write,
// fewer bytes read than source held when the copy began, or more than 16 MiB), nullptr, source
// still open and back at its start. payload, when given, gets the length and cksum of the bytes
// the container carries, so that the caller can hold them against what it checked. The copy
// goes through block (kContainerBlockSize bytes, the link's ReplyBuffer), cleared after each
// block.
struct ContainerPayload {
    uint64_t length = 0;
    uint32_t cksum = 0;
};
inline constexpr int kContainerBlockSize = 1024;
std::FILE* WrapConfig(std::FILE* source, int raw, char* block, ContainerPayload* payload = nullptr);

}  // namespace qx
