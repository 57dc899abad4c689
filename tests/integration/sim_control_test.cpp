// The simulated gateway's control service, driven over loopback by a strict test client and by a
// standard FTP client.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "image/boot_image.h"
#include "link/link_state.h"
#include "tests/integration/sim_client.h"
#include "tests/integration/sim_process.h"

using namespace qx::test;

namespace {

// The same seed gives the same bytes, as the output sequence of std::mt19937 is fixed by the
// standard, so a failed comparison can be repeated with equal data. A char keeps the low eight
// bits of each draw, so NUL, CR and LF turn up as well and a transfer that treats the data as text
// would damage it.
std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(gen());
    return s;
}

// Compares whole lines: a transcript line with more text before or after the wanted one does not
// count.
bool Contains(const std::vector<std::string>& lines, const std::string& wanted) {
    return std::find(lines.begin(), lines.end(), wanted) != lines.end();
}

// GoogleTest builds a new fixture for each test, so no session or simulator carries over. The
// tests start the simulator themselves because their options differ. Open leaves the greeting
// unread, since Login reads it and expects 220; a test that calls Open alone has to read that
// reply first, or later replies are matched to the wrong commands.
class SimControl : public ::testing::Test {
  protected:
    // Starts the simulator, connects and logs in.
    void Open(std::vector<std::string> options = {}) {
        // The default goes in front so that a test's own value comes after it: with "--erase-ms
        // 1500" from the test the list holds 0 first and 1500 later, and the test counts on the
        // later one.
        options.insert(options.begin(), {"--erase-ms", "0"});
        ASSERT_TRUE(m_sim.Start(options));
        ASSERT_TRUE(m_client.Connect(m_sim.ControlPort()));
    }
    void OpenLoggedIn(std::vector<std::string> options = {}) {
        Open(options);
        ASSERT_TRUE(m_client.Login());
    }
    // PORT to the client's listener, STOR, then the data; the closing reply.
    Reply Store(const std::string& stor_line, const std::string& bytes) {
        // EXPECT, as GoogleTest's ASSERT macros need a function returning void. Listen runs while
        // the argument is built, so the port is already open when the PORT line goes out.
        EXPECT_EQ(m_client.Command("PORT " + m_client.Listen()).code, 200);
        Reply r = m_client.Command(stor_line);
        // A 120 is a notice, with the real answer still to come on the same connection: the
        // replies 120, 150 leave r at 150.
        while (r.code == 120)
            r = m_client.ReadReply();
        // A refusal such as 553 for mtd2 is already the closing reply. No data connection follows
        // it, and Accept would wait out its five seconds.
        if (r.code != 150)
            return r;
        const int data = m_client.Accept();
        if (data < 0)
            return m_client.ReadReply();
        // Closing the data connection is what marks the end of the file, so the closing reply can
        // only be awaited after it. The outcome is judged by that reply, also where the transfer
        // ends early.
        SimClient::SendAndClose(data, bytes);
        return m_client.ReadReply();
    }

    // Members are destroyed in reverse order, so the client closes its sockets before the
    // simulator object goes.
    SimProcess m_sim;
    SimClient m_client;
};

TEST_F(SimControl, LoginAcceptsOnlyTheCredentialAsUserAndPassword) {
    struct Case {
        std::string user, pass;
        // The rows take the user and the password wrong one at a time, then an empty password. The
        // last one, "kelp", is a prefix of the credential and would pass a comparison that stops
        // at the shorter length.
        int code;
    } cases[] = {{"kelp7", "kelp7", 230},
                 {"kelp7", "kelp8", 530},
                 {"root", "kelp7", 530},
                 {"kelp7", "", 530},
                 {"kelp", "kelp", 530}};
    ASSERT_TRUE(m_sim.Start({}));
    for (const auto& c : cases) {
        SimClient client;
        ASSERT_TRUE(client.Connect(m_sim.ControlPort()));
        EXPECT_EQ(client.ReadReply().code, 220);
        // USER gets 331 even for a wrong name, so the reply does not tell which half was wrong;
        // the verdict comes with PASS.
        EXPECT_EQ(client.Command("USER " + c.user).code, 331);
        EXPECT_EQ(client.Command("PASS " + c.pass).code, c.code) << c.user << "/" << c.pass;
    }
    // The search is for "PASS kelp" and not for the credential alone, because the same word is
    // also sent with USER, where it may be shown. The prefix covers kelp7, kelp8 and kelp.
    const auto transcript = m_sim.Transcript();
    EXPECT_TRUE(Contains(transcript, "> PASS ****"));
    for (const auto& line : transcript)
        EXPECT_EQ(line.find("PASS kelp"), std::string::npos);
}

TEST_F(SimControl, CommandsBeforeLoginAreRefused) {
    // Open and not OpenLoggedIn: Login would send its default credential, which this simulator
    // does not take.
    Open({"--credential", "s3cret"});
    EXPECT_EQ(m_client.ReadReply().code, 220);
    for (const char* line : {"TYPE I", "MEDIA FLSH", "GETENV mtd0", "SETENV a,1", "STOR x mtd0",
                             "PORT 127,0,0,1,4,0", "REBOOT"}) {
        EXPECT_EQ(m_client.Command(line).code, 530) << line;
    }
    // PASS without a USER before it is a wrong order, 503, even when the password is right. The
    // same password is accepted two steps later, after USER.
    EXPECT_EQ(m_client.Command("PASS s3cret").code, 503);
    EXPECT_EQ(m_client.Command("USER s3cret").code, 331);
    EXPECT_EQ(m_client.Command("PASS s3cret").code, 230);
    EXPECT_EQ(m_client.Command("TYPE I").code, 200);
}

// Strict, the simulator takes only the boot loader's own forms; with --lenient also what a
// standard FTP client sends. kSame: both answer alike.
constexpr int kSame = -1;

// The rows share one session and build on each other: "GETENV defaults" is 550 until "SETENV
// defaults,1" has run, and the MEDIA rows set what the STOR rows after them mean. No PORT is ever
// sent, so a STOR whose form and target are accepted ends in 425 for want of a data address.
TEST(SimControlModes, CommandsAnswerWithTheirCodesAndValues) {
    struct Case {
        const char* line;
        int code;                               // with --lenient
        std::vector<std::string> lines_before;  // value lines ahead of the code line
        // Last in the struct so that a row which is alike in both modes can leave it out.
        int strict = kSame;
    } cases[] = {
        {"TYPE I", 200, {}},
        {"TYPE A", 200, {}},
        {"TYPE E", 504, {}},
        {"TYPE i", 200, {}, 504},
        {"type I", 200, {}, 500},
        {"TYPE I ", 504, {}, 501},
        {"MEDIA FLSH", 200, {}},
        {"MEDIA SDRM", 200, {}},
        {"MEDIA DISK", 504, {}},
        {"MEDIA Sdrm", 200, {}, 504},
        {"Media FLSH", 200, {}, 500},
        {"GETENV mtd0", 200, {"mtd0 0x900d0000,0x903e0000"}},
        {"GETENV prompt", 200, {"prompt QXLoader 2.1"}},
        {"GETENV  prompt", 501, {}},
        {"getenv prompt", 200, {"prompt QXLoader 2.1"}, 500},
        {"GETENV defaults", 550, {}},
        {"SETENV defaults,1", 200, {}},
        {"GETENV defaults", 200, {"defaults 1"}},
        {"SETENV flag", 200, {}},
        {"GETENV flag", 200, {"flag "}},
        {"SETENV bad name,1", 501, {}},
        {"GETENV ../x", 501, {}},
        {"NOOP", 200, {}, 500},
        {"SYST", 215, {}, 500},
        {"PWD", 257, {}, 500},
        {"CWD /", 250, {}, 500},
        {"PASV", 500, {}},
        {"RETR mtd0", 500, {}},
        {"DELE mtd0", 500, {}},
        {"STOR", 501, {}},
        {"STOR a b c", 501, {}},
        {"STOR a.img mtd7", 501, {}},
        {"STOR a.img mtd0", 425, {}},
        {"STOR  a.img mtd0", 425, {}, 501},
        {"STOR a.img mtd2", 425, {}, 553},
        {"MEDIA FLSH", 200, {}},
        {"STOR a.img", 425, {}, 501},  // in FLSH: a file of the flash folder, with --lenient
        {"MEDIA SDRM", 200, {}},
        {"STOR a.img", 425, {}},  // into memory
        {"REBOOT now", 200, {}, 501},
    };
    for (const bool lenient : {false, true}) {
        SCOPED_TRACE(lenient ? "lenient" : "strict");
        // A new process for each mode, because the SETENV rows change the environment and the
        // second pass expects "GETENV defaults" to fail again at first.
        SimProcess sim;
        std::vector<std::string> options = {"--prompt", "QXLoader 2.1", "--mtd0",
                                            "0x900d0000,0x903e0000"};
        if (lenient)
            options.push_back("--lenient");
        ASSERT_TRUE(sim.Start(options));
        SimClient client;
        ASSERT_TRUE(client.Connect(sim.ControlPort()));
        ASSERT_TRUE(client.Login());
        for (const auto& c : cases) {
            // The condition groups as (lenient || c.strict == kSame). "TYPE i" is {200, strict
            // 504}: 200 with --lenient, 504 without. "TYPE E" has no strict value, so 504 holds
            // for both.
            const int code = lenient || c.strict == kSame ? c.code : c.strict;
            // The lenient simulator takes "REBOOT now" for REBOOT and goes.
            if (lenient && std::string(c.line) == "REBOOT now")
                continue;
            const Reply r = client.Command(c.line);
            ASSERT_EQ(r.end, ReadEnd::kLine) << c.line;
            EXPECT_EQ(r.code, code) << c.line;
            // Value lines belong to the code in c.code. "getenv prompt" has one value line ahead
            // of its 200, but the strict 500 comes alone, so before is 0 there.
            const size_t before = code == c.code ? c.lines_before.size() : 0;
            // Has to be an ASSERT: the loop below indexes r.lines up to before.
            ASSERT_EQ(r.lines.size(), before + 1) << c.line;
            for (size_t i = 0; i < before; ++i)
                EXPECT_EQ(r.lines[i], c.lines_before[i]);
        }
        // What SETENV stored must also be in the simulator's file, not just in its answers.
        EXPECT_NE(sim.ReadFile("env.txt").find("defaults 1\n"), std::string::npos);
    }
}

// Each line the strict simulator refuses for its form says so in the transcript, and a line
// ended by LF alone is refused whatever it holds.
TEST(SimControlModes, LinesEndInCrLfAndRefusalsAreNoted) {
    struct Case {
        const char* bytes;
        int strict, lenient;
        const char* note;  // strict
    } cases[] = {
        {"TYPE I\n", 500, 200, "! refused: the line ends in LF alone"},
        {"TYPE I\r\n", 200, 200, nullptr},
        {"TYPE  I\r\n", 501, 504, "! refused: the words are not separated by single blanks"},
        {"NOOP\r\n", 500, 200, "! refused: not a command of the boot loader"},
        {"STOR f mtd2\r\n", 553, 425, "! refused: mtd2 is not written by a recovery"},
    };
    for (const bool lenient : {false, true}) {
        SCOPED_TRACE(lenient ? "lenient" : "strict");
        SimProcess sim;
        ASSERT_TRUE(sim.Start(lenient ? std::vector<std::string>{"--lenient"}
                                      : std::vector<std::string>{}));
        SimClient client;
        ASSERT_TRUE(client.Connect(sim.ControlPort()));
        ASSERT_TRUE(client.Login());
        for (const auto& c : cases) {
            // Send and not Command, which would add a CR LF of its own and so hide the line ending
            // under test.
            ASSERT_TRUE(client.Send(c.bytes));
            EXPECT_EQ(client.ReadReply().code, lenient ? c.lenient : c.strict) << c.bytes;
        }
        const auto transcript = sim.Transcript();
        for (const auto& c : cases) {
            if (c.note == nullptr)
                continue;
            // Checks both directions: the strict transcript must hold the note and the lenient one
            // must not.
            EXPECT_EQ(Contains(transcript, c.note), !lenient) << c.note;
        }
    }
}

// The last two numbers give the port as high * 256 + low: 4,1 is 1025 and 0,1 is 1, while 0,0 is
// port 0 and refused. A well-formed address that is not the client's gets 500, a malformed
// argument 501. Leading zeros divide the modes, but only up to three digits: 04 passes with
// --lenient, 0004 does not.
TEST(SimControlModes, PortAcceptsOnlyTheClientsOwnAddressInStrictForm) {
    struct Case {
        std::string line;
        int code;  // with --lenient
        int strict = kSame;
    } cases[] = {
        {"PORT 127,0,0,1,4,1", 200},
        {"PORT 127,0,0,1,0,1", 200},
        {"PORT 10,0,0,1,4,1", 500},
        {"PORT 127,0,0,2,4,1", 500},
        {"PORT 192,168,0,99,18,52", 500},
        {"PORT 127,0,0,1,4", 501},
        {"PORT 127,0,0,1,4,1,1", 501},
        {"PORT 127,0,0,1,256,1", 501},
        {"PORT 127,0,0,1,0,0", 501},
        {"PORT 127,0,0,1,+4,1", 501},
        {"PORT 127,0,0,1, 4,1", 501},
        {"PORT 127,0,0,1,0004,1", 501},
        {"PORT 127,0,0,1,04,1", 200, 501},
        {"PORT 127,0,0,001,4,1", 200, 501},
        {"PORT 127,,0,1,4,1", 501},
        {"PORT ", 501},
        {"EPRT |1|127.0.0.1|1025|", 200, 500},
        {"EPRT |1|10.1.2.3|1025|", 500},
        {"EPRT |2|::1|1025|", 501, 500},
        // A refused announcement leaves none behind: STOR has nowhere to connect to.
        {"STOR a.img mtd0", 425},
    };
    for (const bool lenient : {false, true}) {
        SCOPED_TRACE(lenient ? "lenient" : "strict");
        SimProcess sim;
        ASSERT_TRUE(sim.Start(lenient ? std::vector<std::string>{"--lenient"}
                                      : std::vector<std::string>{}));
        SimClient client;
        ASSERT_TRUE(client.Connect(sim.ControlPort()));
        ASSERT_TRUE(client.Login());
        for (const auto& c : cases) {
            EXPECT_EQ(client.Command(c.line).code, lenient || c.strict == kSame ? c.code : c.strict)
                << c.line;
        }
    }
}

TEST_F(SimControl, FirmwareStoredIntoMtd0ArrivesByteIdentical) {
    OpenLoggedIn({"--notice-120", "--erase-ms", "1500", "--time-scale", "0.01"});
    const std::string firmware = RandomBytes(3'344'796, 1);
    // The steps are written out here because Store reads past a 120 reply, and that reply is under
    // test.
    EXPECT_EQ(m_client.Command("PORT " + m_client.Listen()).code, 200);
    const Reply notice = m_client.Command("STOR qx.img mtd0");
    ASSERT_EQ(notice.code, 120);
    // The notice gives the 1500 ms as whole seconds, 2, and is not shortened by --time-scale: 1500
    // * 0.01 would be just 15 ms.
    EXPECT_EQ(notice.lines.back(), "120 service ready in 2 secs");
    ASSERT_EQ(m_client.ReadReply().code, 150);
    const int data = m_client.Accept();
    ASSERT_GE(data, 0);
    ASSERT_TRUE(SimClient::SendAndClose(data, firmware));
    EXPECT_EQ(m_client.ReadReply().code, 226);
    // EXPECT_TRUE on the comparison, because EXPECT_EQ would print megabytes of binary data on a
    // mismatch.
    EXPECT_TRUE(m_sim.ReadFile("mtd0") == firmware);
}

TEST_F(SimControl, AStalledClientDoesNotHoldUpTheNextOne) {
    Open();
    EXPECT_EQ(m_client.ReadReply().code, 220);
    // The first session is left in the middle of a line while the second one logs in and stores a
    // file from start to end.
    ASSERT_TRUE(m_client.Send("USER kel"));  // and nothing more: no line end
    SimClient second;
    ASSERT_TRUE(second.Connect(m_sim.ControlPort()));
    ASSERT_TRUE(second.Login());
    EXPECT_EQ(second.Command("PORT " + second.Listen()).code, 200);
    ASSERT_EQ(second.Command("STOR f mtd5").code, 150);
    const int data = second.Accept();
    ASSERT_GE(data, 0);
    SimClient::SendAndClose(data, "small image");
    EXPECT_EQ(second.ReadReply().code, 226);
    EXPECT_EQ(m_sim.ReadFile("mtd5"), "small image");
    // Completes the line begun above to "USER kelp7". The 331 shows that the simulator kept the
    // first half while it served the other client.
    ASSERT_TRUE(m_client.Send("p7\r\n"));
    EXPECT_EQ(m_client.ReadReply().code, 331);
}

TEST_F(SimControl, EveryPartitionGetsItsOwnFileAndANewStoreReplacesIt) {
    OpenLoggedIn();
    for (int i = 0; i < 7; ++i) {
        // Length and seed both change with i, from 1000 bytes for mtd0 to 5662 for mtd6, so data
        // that lands in another partition's file is noticed.
        const std::string bytes = RandomBytes(1000 + i * 777, 10 + i);
        // A recovery never writes mtd2: the strict simulator refuses it.
        EXPECT_EQ(Store("STOR f mtd" + std::to_string(i), bytes).code, i == 2 ? 553 : 226);
        // For the refused mtd2 the expected content is empty: the refusal must not leave data
        // behind.
        EXPECT_TRUE(m_sim.ReadFile("mtd" + std::to_string(i)) == (i == 2 ? "" : bytes)) << i;
    }
    // Five bytes over the 3331 stored before: a store that overwrote without truncating would
    // leave the old tail.
    EXPECT_EQ(Store("STOR f mtd3", "short").code, 226);
    EXPECT_EQ(m_sim.ReadFile("mtd3"), "short");
}

// A standard client's STOR without partition stores a file (--lenient only).
TEST_F(SimControl, NamesThatWouldLeaveTheFlashFolderAreRefused) {
    OpenLoggedIn({"--lenient"});
    // The folder already has entries of its own, so the check below compares counts and does not
    // expect an empty folder.
    const auto before = std::distance(std::filesystem::directory_iterator(m_sim.FlashDir()), {});
    for (const char* name :
         {"../escape", "..", ".", "/tmp/escape", "a/b", "sub\\a.img", ".hidden", "transcript.txt",
          "env.txt", "mtd0", "memory.bin", "x.partial", "%2e%2e", "na\x01me"}) {
        // No PORT has been sent, so 553 in place of 425 also shows that the name is checked before
        // the data address.
        EXPECT_EQ(m_client.Command(std::string("STOR ") + name).code, 553) << name;
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_sim.FlashDir()), {}), before);
    // "../escape" would land beside the flash folder, where the count of entries cannot see it.
    EXPECT_FALSE(std::filesystem::exists(m_sim.FlashDir().parent_path() / "escape"));
    EXPECT_EQ(Store("STOR plain-name_1.img", "abc").code, 226);
    EXPECT_EQ(m_sim.ReadFile("plain-name_1.img"), "abc");
}

TEST_F(SimControl, HostileLinesAreBoundedAndTheSessionGoesOn) {
    OpenLoggedIn();
    EXPECT_EQ(m_client.Command(std::string(100'000, 'A')).code, 500);
    // The length 9 counts NOOP, the NUL and "junk". Without it the string would end at the NUL and
    // a plain NOOP would be sent.
    EXPECT_EQ(m_client.Command(std::string("NOOP\0junk", 9)).code, 501);
    EXPECT_EQ(m_client.Command("\x01\xff\x7f").code, 500);
    EXPECT_EQ(m_client.Command("TYPE I").code, 200);
    for (const auto& line : m_sim.Transcript()) {
        // The bound is far below the 100,000 bytes sent, so the transcript may not hold the long
        // line whole. The check after it limits the text to printable ASCII, so the control bytes
        // sent above cannot appear raw.
        EXPECT_LT(line.size(), 4200u);
        EXPECT_TRUE(std::all_of(line.begin(), line.end(),
                                [](unsigned char c) { return c >= 0x20 && c < 0x7f; }));
    }
}

TEST_F(SimControl, MemoryStoreChecksTheRecordStreamAndAnswersAfterTheRun) {
    OpenLoggedIn({"--busy-550", "2"});
    ASSERT_EQ(m_client.Command("MEDIA SDRM").code, 200);
    EXPECT_EQ(m_client.Command("PORT " + m_client.Listen()).code, 200);
    // With "--busy-550 2" the first two STORs are turned away and the third is taken. PORT is sent
    // just once, so the announced address has to outlive both refusals.
    EXPECT_EQ(m_client.Command("STOR qx.img").code, 550);
    EXPECT_EQ(m_client.Command("STOR qx.img").code, 550);
    ASSERT_EQ(m_client.Command("STOR qx.img").code, 150);
    int data = m_client.Accept();
    ASSERT_GE(data, 0);
    // The magic is right but the 20 bytes after it are no valid record, so the error comes as the
    // closing reply, after the data.
    SimClient::SendAndClose(data, "\x42\xfa\xed\xfe" + std::string(20, '\x01'));
    EXPECT_EQ(m_client.ReadReply().code, 451);

    // Magic and an end record whose checksum cancels its address: a valid, empty stream.
    const std::string valid("\x42\xfa\xed\xfe\0\0\0\0\0\0\x03\x94\0\0\xfd\x6b", 16);
    // A transfer uses up its announcement, so the second one gets a new listener and a new PORT.
    EXPECT_EQ(m_client.Command("PORT " + m_client.Listen()).code, 200);
    ASSERT_EQ(m_client.Command("STOR qx.img").code, 150);
    data = m_client.Accept();
    ASSERT_GE(data, 0);
    SimClient::SendAndClose(data, valid);
    EXPECT_EQ(m_client.ReadReply().code, 226);
    // STOR into memory has two replies after the 150: 226 for the transfer, then one more, without
    // a new command, after the run. The longer limit leaves time for that run.
    const Reply final_line = m_client.ReadReply(60'000);
    ASSERT_EQ(final_line.end, ReadEnd::kLine);
    // An empty stream brings no program to run, so either verdict will do; the test is about the
    // reply arriving at all.
    EXPECT_TRUE(final_line.code == 200 || final_line.code == 550) << final_line.code;
    EXPECT_EQ(m_sim.ReadFile("memory.bin"), valid);
}

TEST_F(SimControl, AnImageLargerThanTheMemoryIsRefused) {
    OpenLoggedIn();
    ASSERT_EQ(m_client.Command("MEDIA SDRM").code, 200);
    // 16 MiB plus 104 bytes with the magic. STOR names no size, so the excess can show only while
    // the data arrives, and 552 is the closing reply.
    const std::string image = "\x42\xfa\xed\xfe" + std::string((16u << 20) + 100, '\0');
    EXPECT_EQ(Store("STOR qx.img", image).code, 552);
    EXPECT_EQ(m_client.Command("TYPE I").code, 200);
}

// The whole memory path: our boot image goes into memory, the flash writer runs in the
// emulator, and the final line says whether the firmware reached the flash.
TEST(SimMemoryPath, FinalLineTellsWhetherTheFirmwareReachedTheFlash) {
    // A writable array, because mkstemp puts the real name in place of the X characters.
    char firmware_path[] = "/tmp/qx-sim-firmware-XXXXXX";
    const int fd = mkstemp(firmware_path);
    ASSERT_GE(fd, 0);
    const std::string firmware = RandomBytes(200'000, 3);
    ASSERT_EQ(write(fd, firmware.data(), firmware.size()), long(firmware.size()));
    close(fd);
    std::vector<uint8_t> image(qx::kBootImageBufferSize);
    const int size = qx::BuildBootImage(image.data(), qx::BootMtd0Line, firmware_path);
    // Removed before the size is checked, so that a failed build leaves no temporary file. The
    // image is in the buffer by now and the file is not read again.
    unlink(firmware_path);
    ASSERT_GT(size, 0);
    const std::string bytes(reinterpret_cast<const char*>(image.data()), size_t(size));

    struct Case {
        const char* flash_fault;  // nullptr: none
        int final_code;
    } cases[] = {{nullptr, 200}, {"flash-program-fail#5", 550}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flash_fault ? c.flash_fault : "no fault");
        SimProcess sim;
        std::vector<std::string> options;
        if (c.flash_fault)
            options = {"--fault", c.flash_fault};
        ASSERT_TRUE(sim.Start(options));
        SimClient client;
        ASSERT_TRUE(client.Connect(sim.ControlPort()));
        ASSERT_TRUE(client.Login());
        ASSERT_EQ(client.Command("MEDIA SDRM").code, 200);
        ASSERT_EQ(client.Command("PORT " + client.Listen()).code, 200);
        ASSERT_EQ(client.Command("STOR qx.img").code, 150);
        const int data = client.Accept();
        ASSERT_GE(data, 0);
        ASSERT_TRUE(SimClient::SendAndClose(data, bytes));
        EXPECT_EQ(client.ReadReply().code, 226);
        // The emulated flash writer runs between the two replies, hence 100 seconds. The console
        // text is shown on failure, as the code alone does not tell where the run stopped.
        EXPECT_EQ(client.ReadReply(100'000).code, c.final_code) << sim.ReadFile("console.txt");
        EXPECT_TRUE(sim.ReadFile("memory.bin") == bytes);
        const std::string mtd0 = sim.ReadFile("mtd0");
        // Only the leading bytes are compared, since the partition may hold more than the
        // firmware. The two truths must agree: 200 with equal content, 550 with different content.
        // A file shorter than the firmware counts as different.
        EXPECT_EQ(mtd0.compare(0, firmware.size(), firmware) == 0, c.final_code == 200);
    }
}

TEST_F(SimControl, RebootAnswersClosesAndEndsARunWithOnce) {
    OpenLoggedIn({"--once"});
    EXPECT_EQ(m_client.Command("REBOOT").code, 200);
    std::string line;
    // kClosed and not kReset: the connection must end in order after the 200 has been read.
    EXPECT_EQ(m_client.ReadLine(&line), ReadEnd::kClosed);
    ASSERT_TRUE(m_sim.Exited(5000));
    EXPECT_TRUE(WIFEXITED(m_sim.Status()) && WEXITSTATUS(m_sim.Status()) == 0);
}

TEST_F(SimControl, TerminationSignalsEndTheSimulatorCleanlyWhileAClientWaits) {
    for (int sig : {SIGTERM, SIGINT}) {
        SimProcess sim;
        ASSERT_TRUE(sim.Start({"--fault", "silent@greeting"}));
        SimClient client;
        ASSERT_TRUE(client.Connect(sim.ControlPort()));
        std::string line;
        // The silence shows that the connection is open and the client still without a greeting
        // when the signal is sent.
        EXPECT_EQ(client.ReadLine(&line, 100), ReadEnd::kSilent);
        sim.Stop(sig);
        // WIFEXITED is false for a process killed by the signal's default action, so this asks for
        // a handled signal and an exit code of 0.
        EXPECT_TRUE(WIFEXITED(sim.Status()) && WEXITSTATUS(sim.Status()) == 0) << sig;
    }
}

TEST_F(SimControl, StandardClientInActiveModeLogsInAndStoresAFile) {
    if (system("command -v curl >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "curl is not installed";
    ASSERT_TRUE(m_sim.Start({"--lenient"}));
    // The source lies outside the flash folder, so it cannot be mistaken for the stored file of
    // the same name.
    const auto local = m_sim.FlashDir().parent_path() / "upload.bin";
    const std::string bytes = RandomBytes(300'000, 7);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before curl opens it.
    std::ofstream(local, std::ios::binary) << bytes;
    // --ftp-port selects active mode, where the simulator connects back to curl, and --max-time
    // keeps a hanging transfer from blocking the test run.
    const std::string command = "curl -sS --max-time 30 -T " + local.string() +
                                " ftp://127.0.0.1:" + std::to_string(m_sim.ControlPort()) +
                                "/upload.bin --ftp-port 127.0.0.1 -u kelp7:kelp7";
    ASSERT_EQ(system(command.c_str()), 0);
    EXPECT_TRUE(m_sim.ReadFile("upload.bin") == bytes);
}

}  // namespace
