#include "link/flash_upload.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "image/checked_file.h"
#include "image/container.h"
#include "image/version_probe.h"
#include "link/command_line.h"
#include "link/control.h"
#include "link/data_connection.h"
#include "link/link_failure.h"
#include "link/link_state.h"
#include "link/upload_events.h"
#include "link/upload_steps.h"
#include "platform/pump_wait.h"

namespace qx {
namespace {

constexpr uint32_t kRecordImageMagic = 0xFEEDFA42u;
constexpr uint32_t kCramfsMagic = 0x28CD3D45u;
constexpr uint32_t kSquashfsMagic = 0x73717368u;   // "hsqs"
constexpr uint32_t kXmlDeclMagic = 0x6D783F3Cu;    // "<?xm"
constexpr uint32_t kXmlConfigMagic = 0x6E6F633Cu;  // "<con"

constexpr int kReadyForData = 150;
constexpr int kTransferComplete = 226;
static_assert(kReplyBufferSize >= kContainerBlockSize, "the container copies through ReplyBuffer");
// The container is written in binary: a text-mode write would change its line ends.
constexpr int kRawContainer = 1;

constexpr uint32_t kWaitBeforeStorMs = 1000;
constexpr uint32_t kWaitBeforeStorWindows6Ms = 5000;
constexpr uint32_t kWaitAfterEraseMs = 1000;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

bool IsConfigPartition(const char* partition) {
    return std::strcmp(partition, "mtd3") == 0 || std::strcmp(partition, "mtd4") == 0;
}

// Sends the rest of the file in 1024-byte blocks through ReplyBuffer, never more than the
// limit of bytes the file held when it was checked; after each, on_block gets the block count.
// The byte count, or -1 when a send or a read failed: a firmware missing a block would be
// written to flash as if whole.
template <typename OnBlock>
long SendFileBlocks(std::FILE* f, uint64_t limit, OnBlock on_block) {
    long bytes = 0;
    int blocks = 0;
    for (;;) {
        const uint64_t left = limit - static_cast<uint64_t>(bytes);
        const size_t n =
            std::fread(ReplyBuffer, 1, left < kReplyBufferSize ? left : kReplyBufferSize, f);
        if (n == 0)
            break;
        if (!SendData(ReplyBuffer, n))
            return -1;
        std::memset(ReplyBuffer, 0, kReplyBufferSize);
        on_block(++blocks);
        bytes += static_cast<long>(n);
    }
    return std::ferror(f) ? -1 : bytes;
}

// Whether what went out is the file as it was checked: all its bytes, none beyond them, and
// the file not written meanwhile. Otherwise *changed names the file.
bool SentAsChecked(std::FILE* f, const CheckedFile& seen, long bytes, std::string* changed) {
    if (static_cast<uint64_t>(bytes) < seen.size) {
        *changed = seen.path + " shrank while it was sent: " + std::to_string(bytes) + " of " +
                   std::to_string(seen.size) + " bytes went out";
        return false;
    }
    char more = 0;
    if (std::fread(&more, 1, 1, f) == 1) {
        *changed = ChangedSinceCheck(seen.path, "it grew while it was sent");
        return false;
    }
    return StillAsChecked(f, seen, changed);
}

// Nothing went out for a file: the upload fails before its data.
int FailedBeforeData(UploadEvents& events, const char* step, const std::string& cause = {},
                     bool file_changed = false) {
    return UploadFailed(events, UploadStop::kBeforeData, step, 0, cause, file_changed);
}

// A stage's file did not open as checked: the stage fails with a text that names it.
int FileNotAsChecked(UploadEvents& events, const char* local_path, const std::string& changed) {
    if (changed.empty())
        return FailedBeforeData(events, "file", std::string(local_path) + " does not open");
    return FailedBeforeData(events, "file", changed, true);
}

}  // namespace

const char* PartitionOfContent(uint32_t first_four, int second_pass) {
    switch (first_four) {
        case kRecordImageMagic:
            return "mtd1";
        case kCramfsMagic:
        case kSquashfsMagic:
            return "mtd0";
        case kXmlDeclMagic:
        case kXmlConfigMagic:
            return second_pass == 1 ? "mtd3" : "mtd4";
        default:
            return nullptr;
    }
}

int FlashUpload(UploadEvents& events, const FlashTarget& target, const char* local_path,
                const char* remote_name) {
    if (!UploadCanStart(local_path, remote_name))
        return FailedBeforeData(events, "file", "no open link, file or usable name");
    // The partition follows from the first four bytes the check saw: the file opens only while
    // it still holds them.
    CheckedFile seen;
    std::string changed;
    File file(OpenAsChecked(local_path, &seen, &changed));
    if (!file)
        return FileNotAsChecked(events, local_path, changed);
    if (!seen.has_four)
        return FailedBeforeData(events, "file", std::string(local_path) + " has no four bytes");
    const char* partition = target.partition != nullptr
                                ? target.partition
                                : PartitionOfContent(seen.first_four, target.second_pass);
    if (partition == nullptr) {
        return FailedBeforeData(events, "file",
                                std::string(local_path) + " begins with bytes of no known image");
    }
    const bool wrapped = IsConfigPartition(partition);
    if (wrapped) {
        ContainerPayload payload;
        std::FILE* container = WrapConfig(file.get(), kRawContainer, ReplyBuffer, &payload);
        if (container == nullptr)
            return FailedBeforeData(events, "container", "the configuration container failed");
        file.release();  // WrapConfig has closed it
        file.reset(container);
        if (payload.length != seen.size || !seen.summed || payload.cksum != seen.cksum) {
            return FileNotAsChecked(events, local_path,
                                    ChangedSinceCheck(local_path, "its content differs"));
        }
    }
    // What is sent is measured against this: a file cut while the boot loader erases must not
    // be reported as written.
    const long size = OpenFileSize(file.get());
    if (size < 0)
        return FailedBeforeData(events, "file", std::string(local_path) + " has no size");
    if (OpenDataListener() < 0)
        return FailedBeforeData(events, nullptr);  // noted by OpenDataListener

    events.EraseStarted();
    UploadActive.store(1);
    PumpWait(IsWindows6.load() ? kWaitBeforeStorWindows6Ms : kWaitBeforeStorMs);
    FormatCommand("STOR %s %s\r\n", remote_name, partition);
    const int stor = SendStor();
    if (stor != kReadyForData) {
        AbandonErase(events);
        return UploadFailed(events, UploadStop::kBeforeData, "STOR", stor);
    }

    events.EraseDone();
    PumpWait(kWaitAfterEraseMs);
    UploadActive.store(0);

    if (AcceptData() < 0) {
        return UploadFailed(events, UploadStop::kNoDataConnection, "data", stor,
                            "the boot loader did not connect back for the data");
    }
    events.TransferStarted();

    long bytes = 0;
    bool blank_block = false;
    if (OldConfigVersion.load() && target.second_pass == 0 && target.configuration) {
        // An old configuration is replaced by a blank block: the boot loader then starts the
        // gateway with its factory configuration.
        blank_block = true;
        std::memset(ReplyBuffer, 0xFF, kReplyBufferSize);
        if (!SendData(ReplyBuffer, kReplyBufferSize))
            bytes = -1;
        events.BlankBlockSent();
    } else {
        bytes = SendFileBlocks(file.get(), wrapped ? static_cast<uint64_t>(size) : seen.size,
                               [&](int blocks) { events.BlocksSent(blocks); });
    }
    if (bytes < 0) {
        CloseData();
        return UploadFailed(events, UploadStop::kData, "data", 0,
                            "the data connection or the file read failed");
    }

    // The closing reply is read even when the upload has failed already, so that it is not
    // taken for the answer to the next command.
    const DataEnd end = EndDataAndReadClosing();
    const int closing = end.closing;
    if (!blank_block && wrapped && bytes < size) {
        return UploadFailed(events, UploadStop::kData, "data", closing,
                            std::string(local_path) +
                                " shrank while it was sent: " + std::to_string(bytes) + " of " +
                                std::to_string(size) + " bytes went out");
    }
    if (!blank_block && !wrapped && !SentAsChecked(file.get(), seen, bytes, &changed))
        return UploadFailed(events, UploadStop::kData, "data", closing, changed, true);
    if (target.configuration && bytes >= kConfigSizeCap) {
        return UploadFailed(events, UploadStop::kData, "data", closing,
                            std::to_string(bytes) + " bytes, more than the configuration holds");
    }
    if (end.step != nullptr)
        return UploadFailed(events, UploadStop::kData, end.step, closing, end.problem);
    if (closing != kTransferComplete)
        return UploadFailed(events, UploadStop::kData, "226", closing);
    return 1;
}

int ConfigPreUpload(UploadEvents& events, const FlashTarget& target, const char* local_path,
                    const char* remote_name) {
    constexpr uint32_t kWaitBeforePreUploadStorMs = 5000;
    if (!UploadCanStart(local_path, remote_name))
        return FailedBeforeData(events, "file", "no open link, file or usable name");
    CheckedFile seen;
    std::string changed;
    File file(OpenAsChecked(local_path, &seen, &changed));
    if (!file)
        return FileNotAsChecked(events, local_path, changed);
    // Too large for the partition: refused before anything is sent.
    if (seen.size > static_cast<uint64_t>(kConfigSizeCap)) {
        return UploadFailed(events, UploadStop::kFileSkipped, "file", 0,
                            std::string(local_path) + " is too large");
    }
    if (!seen.has_four)
        return FailedBeforeData(events, "file", std::string(local_path) + " has no four bytes");
    ContainerPayload payload;
    std::FILE* container = WrapConfig(file.get(), kRawContainer, ReplyBuffer, &payload);
    if (container == nullptr)
        return FailedBeforeData(events, "container", "the configuration container failed");
    file.release();  // WrapConfig has closed it
    file.reset(container);
    // The container carries the bytes the check summed, or nothing is sent.
    if (payload.length != seen.size || !seen.summed || payload.cksum != seen.cksum) {
        return FailedBeforeData(events, "file",
                                ChangedSinceCheck(local_path, "its content differs"), true);
    }
    const long size = OpenFileSize(file.get());
    if (size < 0) {
        return FailedBeforeData(events, "container", "the configuration container has no size");
    }
    if (OpenDataListener() < 0)
        return FailedBeforeData(events, nullptr);  // noted by OpenDataListener

    events.EraseStarted();
    PumpWait(kWaitBeforePreUploadStorMs);
    FormatCommand("STOR %s %s\r\n", remote_name, target.partition);
    const int stor = SendStor();
    if (stor != kReadyForData) {
        // Replies were never awaited the long way here: only the listener goes.
        CloseDataListener();
        events.EraseAbandoned();
        return UploadFailed(events, UploadStop::kBeforeData, "STOR", stor);
    }
    if (AcceptData() < 0) {
        return UploadFailed(events, UploadStop::kNoDataConnection, "data", stor,
                            "the boot loader did not connect back for the data");
    }
    events.TransferStarted();
    const long bytes = SendFileBlocks(file.get(), static_cast<uint64_t>(size),
                                      [&](int blocks) { events.BlocksSent(blocks); });
    if (bytes < 0) {
        CloseData();
        return UploadFailed(events, UploadStop::kData, "data", 0,
                            "the data connection or the file read failed");
    }
    const DataEnd end = EndDataAndReadClosing();
    const int closing = end.closing;
    if (bytes < size) {
        return UploadFailed(
            events, UploadStop::kData, "data", closing,
            "the configuration container shrank while it was sent: " + std::to_string(bytes) +
                " of " + std::to_string(size) + " bytes went out");
    }
    if (end.step != nullptr)
        return UploadFailed(events, UploadStop::kData, end.step, closing, end.problem);
    if (closing != kTransferComplete)
        return UploadFailed(events, UploadStop::kData, "226", closing);
    return 1;
}

}  // namespace qx
