/*
 * Runs the flash, memory and configuration uploads against a simulated boot loader and checks them
 * by their result, by what the simulator logged and stored, and by what the stage board showed on
 * a recording view. Start must come first in a test: it launches the simulator, logs in and sets
 * the medium, and WriteFile needs its folder. Flash and Memory then read the global CurrentKind to
 * pick the stage, so tests store it before calling them. Link state is global too, and loops clear
 * it before each new simulator.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "image/boot_image.h"
#include "image/checked_file.h"
#include "image/container.h"
#include "image/version_probe.h"
#include "link/commands.h"
#include "link/control.h"
#include "link/data_connection.h"
#include "link/flash_upload.h"
#include "link/link_failure.h"
#include "link/link_state.h"
#include "link/memory_upload.h"
#include "platform/shutdown.h"
#include "platform/time_scale.h"
#include "recovery/stage_board.h"
#include "tests/integration/link_sim.h"
#include "tests/support/recording_view.h"

using namespace qx;
using namespace qx::test;

namespace {

// The uploads as the sequence calls them for the stage of CurrentKind, shown on view.
int Flash(RecoveryView& view, const char* path, const char* remote, int second_pass = 0) {
    // Read once, so that the board and the upload target are certain to belong to the same stage.
    const int kind = CurrentKind.load();
    StageBoard board(view, kind, remote);
    return FlashUpload(board, TargetOf(kind, second_pass), path, remote);
}
// The unused last parameter gives this the same signature as Flash, so that tests can choose
// between the two through one function pointer.
int Memory(RecoveryView& view, const char* path, const char* remote, int /*second_pass*/ = 0) {
    StageBoard board(view, CurrentKind.load(), remote);
    return MemoryUpload(board, path, remote);
}
// The target here does not depend on the kind or the pass: the configuration goes to mtd3, as the
// STOR line checked below shows.
int PreUpload(RecoveryView& view, const char* path, const char* remote) {
    PreUploadBoard board(view, CurrentKind.load());
    return ConfigPreUpload(board, PreUploadTarget(), path, remote);
}

// The first four bytes of a file, together with the stage's kind, decide whether it is accepted
// and which partition it goes to.
const std::string kSquash = "hsqs";
const std::string kXmlDecl = "<?xm";

class LinkUploadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ClearLinkState();
        ClearVersionFlags();
        platform::ClearShutdown();
        platform::SetTimeScale(0.01);
        // The configuration uploads wrap their file in a container; its path is made here for each
        // test and removed again in TearDown.
        ASSERT_EQ(CreateContainerPath(), 1);
    }
    void TearDown() override {
        // The simulator is a member of the fixture and is destroyed only after TearDown, so these
        // closes happen while it is still running.
        CloseData();
        CloseDataListener();
        CloseControl();
        RemoveContainerPath();
        platform::SetTimeScale(1.0);
    }

    // A simulator logged in and set to the medium.
    void Start(std::vector<std::string> options, int medium = 0, double scale = 0.01) {
        // A test that gives its own erase time keeps it; the default is added only when the option
        // is absent.
        if (std::find(options.begin(), options.end(), "--erase-ms") == options.end())
            options.insert(options.end(), {"--erase-ms", "3000"});
        platform::SetTimeScale(scale);
        // In a loop the new simulator is up before the assignment destroys the previous one. Both
        // can exist for a moment, so the port must be read again from the new one.
        m_sim = std::make_unique<SimProcess>(options, scale);
        ASSERT_NE(m_sim->port(), 0);
        SetControlPort(m_sim->port());
        ASSERT_GE(OpenControl("127.0.0.1"), 0);
        ASSERT_EQ(Login("kelp7", "kelp7"), 1);
        ASSERT_EQ(SetType(1), 1);
        ASSERT_EQ(SetMedia(medium), 1);
    }
    std::string WriteFile(const std::string& name, const std::string& content) {
        const std::string path = (m_sim->ScratchDir() / name).string();
        // The stream is a temporary that closes at the end of this statement, so the content is on
        // disk before the path is handed to an upload.
        std::ofstream(path, std::ios::binary).write(content.data(), content.size());
        return path;
    }
    // Lines of the simulator's transcript that the link sent, beginning with prefix.
    std::vector<std::string> Sent(const std::string& prefix) {
        std::istringstream in(m_sim->ReadFlashFile("transcript.txt"));
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("> " + prefix, 0) == 0)
                out.push_back(line.substr(2));
        }
        return out;
    }
    std::unique_ptr<SimProcess> m_sim;
};

std::string Content(const std::string& magic, size_t size, uint32_t seed = 1) {
    std::mt19937 rng(seed);
    std::string s(size, '\0');
    for (auto& c : s)
        c = static_cast<char>(rng());
    // The magic overwrites the first bytes and never changes the size; if the size is smaller than
    // the magic, only the part that fits is written.
    s.replace(0, std::min(magic.size(), size), magic.substr(0, std::min(magic.size(), size)));
    return s;
}

// The container as the simulator stored it: "LMMC", 512, length, checksum, payload.
std::string Payload(const std::string& stored) {
    if (stored.size() < 16 || stored.compare(0, 4, "LMMC") != 0)
        return "<not a container>";
    return stored.substr(16);
}

// The same image lands in different partitions depending on the stage: mtd0 for kind 0, mtd5 for
// kind 1 and mtd6 for kind 3. A file with fewer than four bytes is refused even when what it has
// matches the start of a known magic.
TEST_F(LinkUploadTest, PartitionRulesOverTheWire) {
    struct Case {
        const char* name;
        int kind;
        std::string content;
        int second_pass;
        const char* partition;  // nullptr: fails before sending
        bool wrapped;
    } cases[] = {
        {"squashfs in stage 0", 0, Content(kSquash, 5000), 0, "mtd0", false},
        {"squashfs in stage 1", 1, Content(kSquash, 5000), 0, "mtd5", false},
        {"squashfs in stage 3", 3, Content(kSquash, 5000), 0, "mtd6", false},
        {"record image", 2, Content("\x42\xFA\xED\xFE", 3000), 0, "mtd1", false},
        {"xml first pass", 4, Content(kXmlDecl, 2000), 0, "mtd4", true},
        {"xml second pass", 4, Content(kXmlDecl, 2000), 1, "mtd3", true},
        {"unknown magic", 0, Content("ELF!", 2000), 0, nullptr, false},
        {"two bytes", 1, "hs", 0, nullptr, false},
        {"three bytes", 4, "<?x", 0, nullptr, false},
    };
    // With an old configuration version set, the first pass would write a blank block instead of
    // the container these cases expect.
    OldConfigVersion.store(0);
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClearLinkState();
        Start({});
        CurrentKind.store(c.kind);
        RecordingView view;
        const std::string path = WriteFile("file", c.content);
        const int result = Flash(view, path.c_str(), "file", c.second_pass);
        const int erase_row = StageOf(c.kind).erase_row;
        if (c.partition == nullptr) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(view.cells[erase_row][0].text, "FAILED");
            // No PORT means the file was rejected before the data channel was even prepared, not
            // merely before the transfer.
            EXPECT_TRUE(Sent("PORT").empty());
            EXPECT_TRUE(Sent("STOR").empty());
        } else {
            EXPECT_EQ(result, 1);
            // The whole list is compared, so a repeated STOR would fail as well as one with the
            // wrong partition.
            EXPECT_EQ(Sent("STOR"),
                      std::vector<std::string>{std::string("STOR file ") + c.partition});
            const std::string stored = m_sim->ReadFlashFile(c.partition);
            EXPECT_TRUE((c.wrapped ? Payload(stored) : stored) == c.content);
            EXPECT_EQ(view.cells[erase_row][0].text, "Complete");
            EXPECT_FALSE(view.row_enabled[erase_row]);
        }
        // Holds for refused files too: whatever the outcome, no erase timer may be left running
        // and the upload must no longer count as active.
        EXPECT_TRUE(view.timers.empty());
        EXPECT_EQ(UploadActive.load(), 0);
        CloseControl();
    }
}

TEST_F(LinkUploadTest, FirmwareBlocksAndBoardSteps) {
    Start({});
    CurrentKind.store(0);
    RecordingView view;
    const std::string firmware = Content(kSquash, 3300000);
    const std::string path = WriteFile("fw.img", firmware);
    ASSERT_EQ(Flash(view, path.c_str(), "fw.img"), 1);
    EXPECT_TRUE(m_sim->ReadFlashFile("mtd0") == firmware);

    const std::vector<int>& bar = view.progress_history[3];
    // One entry per block of 1024 bytes: 3300000 / 1024 is 3222.7, so the last, partly filled
    // block makes 3223.
    ASSERT_EQ(bar.size(), 3223u);
    EXPECT_EQ(bar[18], 0);  // after block 19
    EXPECT_EQ(bar[19], 1);  // after block 20
    // The bar is the block number divided by 20, rounded down: block 1979 gives 98 and block 1980
    // gives 99. From there on the history may hold larger values, while the cell itself must stop
    // at 99.
    EXPECT_EQ(std::min(bar[1978], 99), 98);
    for (size_t i = 1979; i < bar.size(); ++i)
        ASSERT_GE(bar[i], 99) << "block " << i + 1;
    EXPECT_EQ(view.cells[3][0].progress, 99);
    EXPECT_TRUE(view.cells[3][0].progress_shown);
    EXPECT_TRUE(view.cells[3][1].bold);
    EXPECT_EQ(view.status, "Transfering : fw.img...");

    // The order matters: the erase timer is stopped and its bar hidden before the erase row is
    // marked complete and disabled, and only then does the transfer row appear. Bar values are not
    // in this list; they are kept in progress_history.
    const std::vector<std::string> expected = {"timer 1 400", "kill 1",
                                               "hide 2,0",    "text 2,0 Complete",
                                               "enabled 2 0", "status Transfering : fw.img...",
                                               "bold 3,1 1",  "show 3,0"};
    EXPECT_EQ(view.calls, expected);
}

TEST_F(LinkUploadTest, SmallImageTextAndRows) {
    Start({});
    CurrentKind.store(3);
    RecordingView view;
    // The content starts with none of the known magics, yet stage 3 accepts it, whereas stage 0
    // refuses such a file.
    const std::string path = WriteFile("ker.sma", Content("abcd", 20480));
    ASSERT_EQ(Flash(view, path.c_str(), "ker.sma"), 1);
    EXPECT_EQ(view.status, "Transfering small image : ker.sma...");
    // This stage has its own timer, number 3 with a period of 80, and uses rows 4 and 5 where the
    // firmware stage uses rows 2 and 3.
    EXPECT_EQ(view.calls.front(), "timer 3 80");
    EXPECT_EQ(view.progress_history[5].back(), 2);  // 20 blocks / 10
    EXPECT_EQ(view.cells[4][0].text, "Complete");
}

// With an old configuration version, the first pass fills 1024 bytes of mtd4 with 0xFF and sends
// nothing of the file. The second pass still writes the real container to mtd3.
TEST_F(LinkUploadTest, BlankBlockForAnOldConfiguration) {
    struct {
        int second_pass;
        const char* partition;
        bool blank;
    } cases[] = {{0, "mtd4", true}, {1, "mtd3", false}};
    OldConfigVersion.store(1);
    const std::string config = Content(kXmlDecl, 3000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.partition);
        ClearLinkState();
        Start({});
        CurrentKind.store(4);
        RecordingView view;
        const std::string path = WriteFile("config.xml", config);
        ASSERT_EQ(Flash(view, path.c_str(), "config.xml", c.second_pass), 1);
        const std::string stored = m_sim->ReadFlashFile(c.partition);
        if (c.blank) {
            EXPECT_TRUE(stored == std::string(1024, '\xFF'));
            // The blank block is a single transfer step, so the history has exactly one entry.
            EXPECT_EQ(view.progress_history[7], std::vector<int>{15});
        } else {
            EXPECT_TRUE(Payload(stored) == config);
            // 3000 bytes plus the 16-byte header need three blocks of 1024, and the bar ends at 8:
            // a base of 5 and one for each block.
            EXPECT_EQ(view.progress_history[7].back(), 5 + 3);  // 3016 bytes: 3 blocks
        }
        CloseControl();
    }
}

// The 150 reply divides the two rows. A failure before it marks the erase row FAILED and leaves
// the transfer untouched; a failure after it leaves the erase row Complete. Only one 120 is
// skipped, so a second one counts as a refusal.
TEST_F(LinkUploadTest, ServiceNoticeSkippedOnceAndFailuresStopTheErase) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        int result;
        const char* erase_text;
        // Stays "Not Complete" even when the upload succeeds, because the flash path does not mark
        // this row complete. Success shows in the result alone.
        const char* transfer_text;
        // Empty where the upload fails before the 150 reply, since the transfer text is set only
        // after it.
        const char* status;
    } cases[] = {
        {"120 then 150",
         {"--notice-120"},
         1,
         "Complete",
         "Not Complete",
         "Transfering : fw.img..."},
        {"120 then 120",
         {"--notice-120", "--fault", "code@STOR=120"},
         0,
         "FAILED",
         "Not Complete",
         ""},
        {"STOR refused", {"--fault", "code@STOR=451"}, 0, "FAILED", "Not Complete", ""},
        {"silent after STOR", {"--fault", "silent@STOR"}, 0, "FAILED", "Not Complete", ""},
        {"no connection back",
         {"--fault", "data-refuse"},
         0,
         "Complete",
         "FAILED",
         "Failed to erase flash memory. Critical recovery failed"},
        {"data cut",
         {"--fault", "data-cut-middle"},
         0,
         "Complete",
         "Not Complete",
         "Transfering : fw.img..."},
        {"closing reply not 226",
         {"--fault", "code@226=451"},
         0,
         "Complete",
         "Not Complete",
         "Transfering : fw.img..."},
    };
    platform::SetTimeScale(0.002);
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClearLinkState();
        Start(c.options);
        CurrentKind.store(0);
        RecordingView view;
        const std::string path = WriteFile("fw.img", Content(kSquash, 200000));
        EXPECT_EQ(Flash(view, path.c_str(), "fw.img"), c.result);
        EXPECT_EQ(view.cells[2][0].text, c.erase_text);
        EXPECT_EQ(view.cells[3][0].text, c.transfer_text);
        EXPECT_EQ(view.status, c.status);
        EXPECT_TRUE(view.timers.empty());
        EXPECT_EQ(UploadActive.load(), 0);
        // Both data sockets must be closed on each of these paths, including the ones that fail
        // before or during the accept.
        EXPECT_EQ(ListenSocket.load(), -1);
        EXPECT_EQ(DataSocket.load(), -1);
        CloseControl();
    }
}

// The container is the file and a 16-byte header; the cap counts the container's bytes.
TEST_F(LinkUploadTest, ConfigurationCap) {
    struct {
        size_t container_size;
        int result;
    } cases[] = {{65535, 1}, {65536, 0}};
    OldConfigVersion.store(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.container_size);
        ClearLinkState();
        Start({});
        CurrentKind.store(4);
        RecordingView view;
        // The header's 16 bytes are taken off here so that the table can state container sizes
        // directly.
        const std::string path = WriteFile("config.xml", Content(kXmlDecl, c.container_size - 16));
        EXPECT_EQ(Flash(view, path.c_str(), "config.xml"), c.result);
        EXPECT_EQ(m_sim->ReadFlashFile("mtd4").size(), c.container_size);  // all of it was sent
        // The closing reply was taken off the line: the next command gets its own answer.
        EXPECT_EQ(SetType(1), 1);
        CloseControl();
    }
}

// Here the limit applies to the file, not to its container: 65536 bytes pass although the header
// is added on top, and 65537 are refused before PORT.
TEST_F(LinkUploadTest, ConfigPreUpload) {
    struct {
        size_t size;
        int result;
        bool sent;
    } cases[] = {{65537, 0, false}, {65536, 1, true}, {100, 1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        ClearLinkState();
        Start({});
        RecordingView view;
        const std::string config = Content("<con", c.size);
        const std::string path = WriteFile("config.xml", config);
        EXPECT_EQ(PreUpload(view, path.c_str(), "config.xml"), c.result);
        EXPECT_EQ(Sent("PORT").empty(), !c.sent);
        if (c.sent) {
            EXPECT_EQ(Sent("STOR"), std::vector<std::string>{"STOR config.xml mtd3"});
            EXPECT_TRUE(Payload(m_sim->ReadFlashFile("mtd3")) == config);
            // Row 2 keeps its bar and timer for stage 0; nothing else on the board moves.
            const std::vector<std::string> expected = {"timer 1 400", "bold 2,1 1", "show 2,0",
                                                       "status Transfering config.xml..."};
            EXPECT_EQ(view.calls, expected);
            EXPECT_EQ(view.timers.count(1), 1u);
        } else {
            // A refusal leaves the board exactly as it was, with no FAILED text, unlike the
            // refusals of the flash and memory uploads.
            EXPECT_TRUE(view.calls.empty());
        }
        CloseControl();
    }
}

// A 550 reply makes the upload send STOR again, while a 120 only makes it wait for the next reply.
// So two 550s take three STORs, but a 550 followed by a 120 takes two. The repeats are bounded:
// the first STOR plus kStorBusyRepeatLimit more, then the upload fails.
TEST_F(LinkUploadTest, MemoryUpload) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        int result;
        size_t stors;
        // Unlike the flash path, a 150 reply does not complete this row. It turns Complete only
        // when the whole upload succeeds, so a missing connection back leaves it "Not Complete".
        const char* row2;
        const char* row3;
    } cases[] = {
        {"550, 550, 150", {"--busy-550", "2"}, 1, 3, "Complete", "Complete"},
        {"550, 120, 150", {"--busy-550", "1", "--notice-120"}, 1, 2, "Complete", "Complete"},
        {"the 550 limit",
         {"--busy-550", "1000"},
         0,
         1 + kStorBusyRepeatLimit,
         "FAILED",
         "Not Complete"},
        {"closing reply 451", {"--fault", "code@226=451"}, 0, 1, "Not Complete", "Not Complete"},
        {"data cut", {"--fault", "data-cut-middle"}, 0, 1, "Not Complete", "Not Complete"},
        {"no connection back", {"--fault", "data-refuse"}, 0, 1, "Not Complete", "FAILED"},
    };
    platform::SetTimeScale(0.002);
    const std::string firmware = Content(kSquash, 3000);
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClearLinkState();
        Start(c.options, 1);
        CurrentKind.store(0);
        RecordingView view;
        // Sets a known starting text, so that finding it again afterwards shows the upload left
        // the row alone.
        view.cells[2][0].text = "Not Complete";
        const std::string path = WriteFile("fw.img", firmware);
        EXPECT_EQ(Memory(view, path.c_str(), "fw.img"), c.result);
        EXPECT_EQ(Sent("STOR").size(), c.stors);
        EXPECT_EQ(view.cells[2][0].text, c.row2);
        EXPECT_EQ(view.cells[3][0].text, c.row3);
        if (view.cells[3][0].text == "FAILED") {
            EXPECT_EQ(view.status, "Failed to erase flash memory. Critical recovery failed");
        }
        EXPECT_TRUE(view.timers.empty());
        EXPECT_EQ(UploadActive.load(), 0);
        if (c.result == 1) {
            EXPECT_EQ(view.status, "Transfering : fw.img...");
            const std::string memory = m_sim->ReadFlashFile("memory.bin");
            // What arrives is the complete boot image, of fixed size, and not the 3000-byte
            // firmware file. It is compared with the buffer the upload built it in.
            EXPECT_EQ(memory.size(), size_t(kBootImageSize));
            EXPECT_TRUE(memory == std::string(reinterpret_cast<const char*>(BootImageBuffer),
                                              kBootImageSize));
        }
        CloseControl();
    }
}

// One simulator serves all the cases because none of them may send anything; its transcript is
// checked once, after the loop.
TEST_F(LinkUploadTest, RefusedBeforeAnythingIsSent) {
    Start({});
    CurrentKind.store(0);
    const std::string path = WriteFile("fw.img", Content(kSquash, 3000));
    struct Case {
        const char* name;
        const char* path;
        // The name becomes part of the STOR line, where a line break would end the command early
        // and turn the rest into a second one.
        const char* remote;
        int link_open;
    } cases[] = {
        {"link closed", path.c_str(), "fw.img", 0},
        {"no path", nullptr, "fw.img", 1},
        {"no name", path.c_str(), nullptr, 1},
        {"line break in the name", path.c_str(), "fw.img mtd1\r\nREBOOT", 1},
        {"missing file", "/nonexistent/fw.img", "fw.img", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto upload : {&Flash, &Memory}) {
            RecordingView view;
            // Only the flag is changed. The connection stays open underneath, so a command sent in
            // spite of the flag would still appear in the transcript.
            LinkOpen.store(c.link_open);
            // Default arguments are not available through a function pointer, so the last one has
            // to be spelled out.
            EXPECT_EQ(upload(view, c.path, c.remote, 0), 0);
            EXPECT_EQ(view.cells[2][0].text, "FAILED");
        }
        LinkOpen.store(1);
    }
    EXPECT_TRUE(Sent("PORT").empty());
    EXPECT_TRUE(Sent("STOR").empty());
}

// The flash writer programs mtd0 from whatever the memory image carries, and only as many
// bytes as its range holds. A file the flash path would not write into mtd0, or one longer
// than the range, is refused before anything is sent.
TEST_F(LinkUploadTest, MemoryPathRefusesWhatTheFlashWriterWouldMisplaceOrCut) {
    const std::string record_magic("\x42\xfa\xed\xfe", 4);
    struct Case {
        const char* name;
        std::string firmware;
        // The range is the end address less the start address: 0x900e0000 - 0x900d0000 is 0x10000,
        // or 65536 bytes, which a file of 70000 exceeds.
        const char* mtd0_line;
        const char* cause_has;
    } cases[] = {
        {"longer than the default range", Content(kSquash, 3300000), "",
         "3300000 bytes, longer than the mtd0 range of 3211264 bytes"},
        {"longer than the boot loader's range", Content(kSquash, 70000),
         "mtd0 0x900d0000,0x900e0000", "70000 bytes, longer than the mtd0 range of 65536"},
        {"a web page", "<!DOCTYPE html><html></html>", "", "no file-system image for mtd0"},
        {"a record image, which belongs in mtd1", Content(record_magic, 3000), "",
         "no file-system image for mtd0"},
        {"three bytes", "hsq", "", "no file-system image for mtd0"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClearLinkState();
        Start({"--prompt", "Adam2"}, 1);
        // Written directly, in place of a GetEnv answer, and only after ClearLinkState so that the
        // reset comes first.
        std::strcpy(BootMtd0Line, c.mtd0_line);
        CurrentKind.store(0);
        RecordingView view;
        const std::string path = WriteFile("fw.img", c.firmware);
        EXPECT_EQ(Memory(view, path.c_str(), "fw.img"), 0);
        EXPECT_EQ(view.cells[2][0].text, "FAILED");
        EXPECT_TRUE(view.cancel_enabled);
        EXPECT_TRUE(Sent("PORT").empty());
        EXPECT_TRUE(Sent("STOR").empty());
        const auto failure = LastLinkFailure();
        ASSERT_TRUE(failure);
        // The step separates a rejected image from a link failure, and the cause must carry the
        // actual sizes or the missing file system.
        EXPECT_EQ(failure->step, "image");
        EXPECT_NE(failure->cause.find(c.cause_has), std::string::npos) << failure->cause;
        CloseControl();
    }
}

// A file cut while the boot loader erases (still being copied into the folder, say) must not
// end as a written partition: what went out is measured against what the file held when it
// was opened.
TEST_F(LinkUploadTest, AFileCutDuringTheEraseFailsItsStage) {
    // Starting the erase timer is the one moment a test can act between the opening of the file
    // and the sending of its data, so the view changes the file from there.
    struct CuttingView : RecordingView {
        std::string path;
        void StartTimer(int id, int period_ms) override {
            // The base call keeps the recording intact, so the view still tracks its timers.
            RecordingView::StartTimer(id, period_ms);
            if (truncate(path.c_str(), 65536) != 0)
                ADD_FAILURE() << "truncate";
        }
    };
    struct Case {
        const char* name;
        int kind;
        std::string content;
        int result;
    } cases[] = {
        {"firmware", 0, Content(kSquash, 300000), 0},
        {"binary", 2, Content("\x42\xfa\xed\xfe", 200000), 0},
        // The configuration travels in its container, built from one read before the erase.
        {"configuration", 4, Content(kXmlDecl, 60000), 1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClearLinkState();
        // Needed for the configuration case: otherwise a blank block would be stored and there
        // would be no payload to compare.
        OldConfigVersion.store(0);
        Start({});
        CurrentKind.store(c.kind);
        CuttingView view;
        // The path must be set before the upload, because the timer callback uses it as soon as
        // the erase begins.
        view.path = WriteFile("file", c.content);
        EXPECT_EQ(Flash(view, view.path.c_str(), "file"), c.result);
        if (c.result == 0) {
            const auto failure = LastLinkFailure();
            ASSERT_TRUE(failure);
            EXPECT_EQ(failure->step, "data");
            // Names both counts, for example "65536 of 300000": the bytes that could be read and
            // the size found at opening.
            EXPECT_NE(failure->cause.find("65536 of " + std::to_string(c.content.size())),
                      std::string::npos)
                << failure->cause;
        } else {
            EXPECT_EQ(Payload(m_sim->ReadFlashFile("mtd4")), c.content);
        }
        CloseControl();
    }
}

// A file that grows or is written while the boot loader erases is refused, with the file named:
// never more than the checked bytes go out. With the image plan's check in force, a file that
// changed after the check does not even open, and nothing reaches the gateway.
TEST_F(LinkUploadTest, AFileChangedAfterItsCheckFailsItsStage) {
    // Appends rather than truncates, again from the timer callback. When there is nothing to
    // append, the file keeps its size and content.
    struct ChangingView : RecordingView {
        std::string path;
        std::string append;  // added while the boot loader erases
        void StartTimer(int id, int period_ms) override {
            RecordingView::StartTimer(id, period_ms);
            if (std::FILE* f = std::fopen(path.c_str(), "ab")) {
                std::fwrite(append.data(), 1, append.size(), f);
                std::fclose(f);
            }
        }
    };
    struct Case {
        const char* name;
        int kind;
        // Without a kept check the file is measured from its opening, so growth during the erase
        // is still noticed. Growth before the opening can be noticed only with a check.
        bool checked;        // the file kept by a check beforehand
        std::string before;  // appended between the check and the stage
        std::string during;  // appended during the erase
        int result;
        const char* cause;  // in the noted failure; "" on success
        bool stor_sent;
    } cases[] = {
        {"firmware grows while it is sent", 0, false, "", "tail", 0,
         "changed since the check (it grew while it was sent)", true},
        {"binary grows after its check", 2, true, "tail", "", 0,
         "changed since the check (200004 bytes where the check saw 200000)", false},
        {"checked firmware grows while it is sent", 0, true, "", "tail", 0,
         "changed since the check (it grew while it was sent)", true},
        // The container is built before the erase, from the checked bytes.
        {"configuration grows during the erase", 4, true, "", "tail", 1, "", true},
        {"configuration grows after its check", 4, true, "tail", "", 0,
         "changed since the check (60004 bytes where the check saw 60000)", false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClearLinkState();
        OldConfigVersion.store(0);
        Start({});
        CurrentKind.store(c.kind);
        const std::string content = c.kind == 4
                                        ? Content(kXmlDecl, 60000)
                                        : Content(c.kind == 0 ? kSquash : "\x42\xfa\xed\xfe",
                                                  c.kind == 0 ? 300000 : 200000);
        ChangingView view;
        view.path = WriteFile("file", content);
        view.append = c.during;
        if (c.checked) {
            // The check has to be kept before the append below, so that the stage finds 200004
            // bytes where the check saw 200000.
            BeginFileCheck();
            CheckedFile kept;
            ASSERT_TRUE(KeepCheckedFile(view.path, &kept));
        }
        if (!c.before.empty()) {
            std::ofstream(view.path, std::ios::binary | std::ios::app) << c.before;
        }
        EXPECT_EQ(Flash(view, view.path.c_str(), "file"), c.result);
        // Tells the two kinds of failure apart: a change before the stage stops it ahead of STOR,
        // while a change during the erase is found after STOR has gone out.
        EXPECT_EQ(!Sent("STOR").empty(), c.stor_sent);
        const std::string partition = c.kind == 4 ? "mtd4" : c.kind == 0 ? "mtd0" : "mtd1";
        if (c.result == 1) {
            EXPECT_EQ(Payload(m_sim->ReadFlashFile(partition)), content);
        } else {
            const auto failure = LastLinkFailure();
            ASSERT_TRUE(failure);
            EXPECT_EQ(failure->cause, view.path + " " + c.cause);
            // The second "file" is the remote name passed to the upload. The view shows that short
            // name, while the noted cause has the full path.
            EXPECT_EQ(view.status,
                      "The file file changed since the check. Please check your "
                      "files then try again.");
            // Never more than the bytes that were checked.
            EXPECT_LE(m_sim->ReadFlashFile(partition).size(), content.size());
        }
        // Kept checks outlive the upload, so they are dropped here lest one apply to a later case
        // or test.
        ForgetCheckedFiles();
        CloseControl();
    }
}

// The boot loader answers STOR only after the erase, which may take far longer than any
// command's answer: that reply, and the closing one, have the long bound.
TEST_F(LinkUploadTest, TheEraseMayTakeLongerThanACommandsAnswer) {
    // At scale 0.01: a 1.5 s erase, a 300 ms short bound, a 6 s long one.
    Start({"--erase-ms", "150000"});
    CurrentKind.store(0);
    RecordingView view;
    const std::string firmware = Content(kSquash, 5000);
    const std::string path = WriteFile("fw.img", firmware);
    // The 150 reply comes after about 1.5 s, five times the short bound. If the STOR reply were
    // held to that bound, the upload would give up and return 0.
    EXPECT_EQ(Flash(view, path.c_str(), "fw.img"), 1);
    EXPECT_EQ(m_sim->ReadFlashFile("mtd0"), firmware);
}

// The closing reply after the data, and the memory path's final line after the flash writer,
// may come after the short bound: both have the long one, and the boot loader is still there
// for the next command. At scale 0.01 the short bound is 300 ms and the long one 6 s; the
// simulator holds the reply back for a fixed time, after the flash writer's run for the final
// line.
TEST_F(LinkUploadTest, ALateClosingReplyOrFinalLineStillCounts) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        int medium;
    } cases[] = {
        {"226 after 3 s, flash path", {"--fault", "delay@226=60000"}, 0},
        {"final line after 6 s, memory path", {"--fault", "delay@final=120000"}, 1},
    };
    // Bounds of 1.5 s and 30 s: each delay lies well past the short one, and the long one
    // leaves room for the flash writer's run in the emulator under a sanitizer.
    constexpr double kScale = 0.05;
    const std::string firmware = Content(kSquash, 3000);
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClearLinkState();
        // The delays scale as well: 60000 ms times 0.05 is 3 s and 120000 ms is 6 s, both beyond
        // the 1.5 s short bound and well inside the 30 s long one.
        Start(c.options, c.medium, kScale);
        CurrentKind.store(0);
        RecordingView view;
        const std::string path = WriteFile("fw.img", firmware);
        const auto upload = c.medium == 1 ? &Memory : &Flash;
        EXPECT_EQ(upload(view, path.c_str(), "fw.img", 0), 1);
        // Only the memory path marks the transfer row complete; a successful flash upload leaves
        // its text alone.
        EXPECT_EQ(view.cells[3][0].text, c.medium == 1 ? "Complete" : "Not Complete");
        EXPECT_EQ(LinkOpen.load(), 1);
        EXPECT_EQ(SetType(1), 1) << "the late line was taken for the next command's answer";
        // Only the start is compared, so a partition holding more than the firmware's own 3000
        // bytes still passes.
        EXPECT_EQ(m_sim->ReadFlashFile("mtd0").substr(0, firmware.size()), firmware);
        CloseControl();
    }
}

}  // namespace
