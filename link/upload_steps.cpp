/*
 * Holds the checks before an upload, the STOR exchange and the clean-up when an upload gives up.
 * An upload asks UploadCanStart first; one that stops after EraseStarted calls AbandonErase and
 * then UploadFailed, whose 0 it returns. LinkOpen and UploadActive are the state shared with the
 * rest of the link.
 */
#include "link/upload_steps.h"

#include <cstring>

#include "link/command_line.h"
#include "link/control.h"
#include "link/data_connection.h"
#include "link/link_failure.h"
#include "link/link_state.h"
#include "platform/files.h"

namespace qx {

namespace {
constexpr int kServiceNotice = 120;
// "STOR " + name + " mtdN\r\n" must fit in the 1023 characters of a command line.
constexpr size_t kStorOverhead = 5 + 6 + 2;
}  // namespace

bool RemoteNameUsable(const char* remote_name) {
    // With a 1024-byte buffer a name may have 1010 characters: 1010 + 13 = 1023, which leaves a
    // place for the terminating null.
    return SafeArgument(remote_name) && remote_name[0] != '\0' &&
           std::strlen(remote_name) + kStorOverhead < static_cast<size_t>(kReplyBufferSize);
}

int UploadFailed(UploadEvents& events, UploadStop stop, const char* step, int reply,
                 const std::string& cause, bool file_changed) {
    if (step != nullptr)
        NoteLinkFailure(step, reply, cause);
    events.Failed({stop, step, reply, cause, file_changed});
    return 0;
}

bool ReadFirstFour(std::FILE* f, uint32_t* value) {
    unsigned char b[4];
    if (std::fread(b, 1, sizeof b, f) != sizeof b)
        return false;
    *value = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return std::fseek(f, 0, SEEK_SET) == 0;
}

long OpenFileSize(std::FILE* f) {
    const int64_t size = platform::OpenFileSize(f);
    return size < 0 ? -1 : static_cast<long>(size);
}

bool UploadCanStart(const char* local_path, const char* remote_name) {
    return LinkOpen.load() != 0 && local_path != nullptr && RemoteNameUsable(remote_name);
}

void AbandonErase(UploadEvents& events) {
    events.EraseAbandoned();
    UploadActive.store(0);
    CloseDataListener();
}

int SendStor() {
    // The boot loader answers only once it has erased the partition.
    int code = ExchangeCommand(kWorkReplyLimitMs);
    // One notice is skipped, not a series: a second 120 is returned as the result of STOR, for the
    // caller to judge.
    if (code == kServiceNotice)
        code = ReadReply(kWorkReplyLimitMs);
    return code;
}

}  // namespace qx
