#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "link/control.h"
#include "link/link_failure.h"
#include "link/link_state.h"
#include "platform/debug_output.h"
#include "platform/run_log.h"
#include "platform/shutdown.h"
#include "platform/time_scale.h"
#include "tests/unit/link_peer.h"

using namespace qx;
using namespace qx::test;
using Clock = std::chrono::steady_clock;

namespace {

class LinkControlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ClearLinkState();
        platform::ClearShutdown();
        platform::SetTimeScale(0.01);
    }
    void TearDown() override {
        CloseControl();
        platform::SetTimeScale(1.0);
        platform::SetDebugSink(nullptr);
        platform::EnableDebugOutput(false);
        platform::ClearShutdown();
    }
    void Open(ScriptedPeer& peer) {
        SetControlPort(peer.port());
        ASSERT_GE(OpenControl("127.0.0.1"), 0);
    }
};

double SecondsSince(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

TEST(LinkReplyGrammar, LineCodeAndContinuation) {
    struct {
        const char* line;
        int code;
        bool continues;
    } cases[] = {
        {"220 ready", 220, false}, {"220-more", 220, true}, {"", 0, true},
        {"mtd0 0x1", 0, true},     {"-12 neg", -12, true},  {" 99 x", 99, false},
        {"200", 200, false},       {"2001 x", 200, false},  {"+5x", 5, false},
        {"\r\n", 0, true},         {"abc-", 0, true},       {"12-", 12, false},
        {"550-", 550, true},       {"0 zero", 0, true},     {"1 a", 1, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LineCode(c.line), c.code) << c.line;
        EXPECT_EQ(LineContinuesReply(c.line, LineCode(c.line)), c.continues) << c.line;
    }
}

TEST(LinkReplyGrammar, CutLineEnd) {
    struct {
        std::string in, out;
    } cases[] = {
        {"220 ok\r\n", "220 ok"}, {"\r\n", "\r\n"}, {"\r\n\r\n", "\r\n\r\n"},
        {"\nabc\r\n", "\nabc"},   {"a\rb\n", "a"},  {"no end", "no end"},
    };
    for (const auto& c : cases) {
        std::vector<char> buf(c.in.begin(), c.in.end());
        buf.push_back('\0');
        CutLineEnd(buf.data());
        EXPECT_EQ(std::string(buf.data()), c.out);
    }
}

// Exact bytes from a peer, read by ReadReply after the greeting.
TEST_F(LinkControlTest, ReplyGrammarOverTheWire) {
    const std::string x1024(1024, 'x');
    const std::string tail = "250 " + std::string(1500 - 1024 - 4 - 2, 'y') + "\r\n";
    struct Case {
        const char* name;
        std::vector<PeerStep> reply;
        double scale;
        int upload_active;
        int code;
        std::string buffer, prompt, mtd0;
    } cases[] = {
        {"dash continues", {Send("220-first\r\n220 last\r\n")}, 0.01, 0, 220, "220 last", "", ""},
        {"mtd0 value line",
         {Send("mtd0 0x90010000,0x903f0000\r\n200 GETENV ok\r\n")},
         0.01,
         0,
         200,
         "200 GETENV ok",
         "",
         "mtd0 0x90010000,0x903f0000"},
        {"prompt with more letters",
         {Send("prompted qxboot\r\n200 ok\r\n")},
         0.01,
         0,
         200,
         "200 ok",
         "prompted qxboot",
         ""},
        {"capitals not captured",
         {Send("MTD0 0x1\r\nPROMPT x\r\n200 ok\r\n")},
         0.01,
         0,
         200,
         "200 ok",
         "",
         ""},
        {"empty line skipped", {Send("\r\n\n200 ok\r\n")}, 0.01, 0, 200, "200 ok", "", ""},
        {"negative skipped, blank 99 ends",
         {Send("-12 neg\r\n 99 blank\r\n")},
         0.01,
         0,
         99,
         " 99 blank",
         "",
         ""},
        // A tenth of the bound: ample under wine, where each socket call is slow.
        {"1500-char line is two lines",
         {Send(x1024 + tail)},
         0.1,
         0,
         250,
         tail.substr(0, tail.size() - 2),
         "",
         ""},
        // The rest of the line arrives in one piece after its start: still cut at 1024 bytes
        // in all, not at 1024 bytes past what came first.
        {"a long line whose start came first is two lines",
         {Send("25"), Pause(30), Send("0-" + std::string(1020, 'x') + "250 done\r\n")},
         0.01,
         0,
         250,
         "250 done",
         "",
         ""},
        {"split across packets",
         {Send("22"), Pause(30), Send("0-a\r"), Pause(30), Send("\n2"), Pause(30),
          Send("20 b\r\n")},
         0.01,
         0,
         220,
         "220 b",
         "",
         ""},
        {"a pause beyond the byte wait ends the line",
         {Send("22"), Pause(600), Send("0 late\r\n")},
         0.01,
         0,
         22,
         "22",
         "",
         ""},
        {"the upload's shorter byte wait",
         {Send("22"), Pause(600), Send("0 late\r\n")},
         0.1,
         1,
         22,
         "22",
         "",
         ""},
        {"the normal byte wait outlasts the pause",
         {Send("22"), Pause(600), Send("0 late\r\n")},
         0.1,
         0,
         220,
         "220 late",
         "",
         ""},
        {"lone line without a fourth char", {Send("200\r\n")}, 0.01, 0, 200, "200", "", ""},
        {"last capture wins",
         {Send("mtd0 a\r\nmtd0 b\r\n200 ok\r\n")},
         0.01,
         0,
         200,
         "200 ok",
         "",
         "mtd0 b"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClearLinkState();
        platform::SetTimeScale(c.scale);
        std::vector<PeerStep> script{Send("220 hello\r\n")};
        script.insert(script.end(), c.reply.begin(), c.reply.end());
        ScriptedPeer peer(script);
        Open(peer);
        UploadActive.store(c.upload_active);
        EXPECT_EQ(ReadReply(), c.code);
        EXPECT_EQ(std::string(ReplyBuffer), c.buffer);
        EXPECT_EQ(std::string(BootPromptLine), c.prompt);
        EXPECT_EQ(std::string(BootMtd0Line), c.mtd0);
        CloseControl();
    }
}

TEST_F(LinkControlTest, GreetingOfAnyCodeOpensTheLinkAndIsWatched) {
    struct {
        const char* greeting;
        const char* prompt;
    } cases[] = {
        {"220-hello\r\nprompt qxboot 1.2\r\n220 ready\r\n", "prompt qxboot 1.2"},
        {"421 go away\r\n", ""},
    };
    for (const auto& c : cases) {
        ClearLinkState();
        ScriptedPeer peer({Send(c.greeting)});
        Open(peer);
        EXPECT_EQ(LinkOpen.load(), 1);
        EXPECT_EQ(std::string(BootPromptLine), c.prompt);
        CloseControl();
    }
}

// A greeting that never comes, or a close before any greeting line, is no boot loader: the
// link does not open. Any line with text opens it, whatever its code.
TEST_F(LinkControlTest, GreetingThatNeverComesFailsTheOpen) {
    std::string trickle;
    for (int i = 0; i < 40; ++i)
        trickle += "\r\n";
    struct Case {
        const char* name;
        std::vector<PeerStep> script;
        bool opens;
        const char* cause;
    } cases[] = {
        {"silence", {}, false, "no reply within the time limit"},
        {"closed at once", {CloseNow()}, false, "the connection closed"},
        {"closed in the middle of the line",
         {Send("220 hal"), CloseNow()},
         false,
         "the connection closed"},
        {"bare line ends, then silence", {Send(trickle)}, false, "no reply within the time limit"},
        {"a line without a code, then silence", {Send("hello\r\n")}, true, ""},
        {"a line without a code, then the close",
         {Send("hello\r\n"), CloseNow()},
         false,
         "the connection closed"},
        {"code 421", {Send("421 busy\r\n")}, true, ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClearLinkState();
        ScriptedPeer peer(c.script);
        SetControlPort(peer.port());
        const int socket = OpenControl("127.0.0.1");
        EXPECT_EQ(socket >= 0, c.opens);
        EXPECT_EQ(LinkOpen.load(), c.opens ? 1 : 0);
        EXPECT_EQ(ControlSocket.load() >= 0, c.opens);
        const auto failure = LastLinkFailure();
        ASSERT_EQ(failure.has_value(), !c.opens);
        if (failure) {
            EXPECT_EQ(failure->step, "greeting");
            EXPECT_EQ(failure->command, "");
            EXPECT_EQ(failure->cause, c.cause);
        }
        CloseControl();
    }
}

// Two bounds: the short one for what a boot loader answers at once, the long one for the
// replies after its work. Each is a deadline for the whole reply: line feeds trickling in
// (one every 100 ms here, far inside the byte wait) do not stretch it. The trickle ends with a
// reply line after both deadlines, which a stretched wait would take.
TEST_F(LinkControlTest, EachReplyHasItsBoundAsADeadline) {
    const auto trickle = Do([](ScriptedPeer& p) {
        for (int i = 0; i < 100; ++i) {
            if (platform::SendAll(p.conn(), "\r\n", 2, 500) != 1)
                return true;  // the reader gave up and closed: what a deadline does
            p.PauseMs(100);
        }
        platform::SendAll(p.conn(), "200 after the trickle\r\n", 23, 500);
        return true;
    });
    struct Case {
        const char* name;
        std::vector<PeerStep> reply;
        int64_t limit_ms;
        int code;
        ReplyEnd end;
        double at_least_s;
    } cases[] = {
        // At scale 0.01 the short bound is 300 ms and the long one 6 s.
        {"trickled line feeds, short bound", {trickle}, kReplyLimitMs, 0, ReplyEnd::kTimeout, 0.25},
        {"trickled line feeds, long bound",
         {trickle},
         kWorkReplyLimitMs,
         0,
         ReplyEnd::kTimeout,
         5.5},
        {"an answer after a second is too late for the short bound",
         {Pause(1000), Send("200 late\r\n")},
         kReplyLimitMs,
         0,
         ReplyEnd::kTimeout,
         0.25},
        {"and in time for the long one",
         {Pause(1000), Send("150 erased\r\n")},
         kWorkReplyLimitMs,
         150,
         ReplyEnd::kComplete,
         0.9},
        {"a close", {CloseNow()}, kWorkReplyLimitMs, 0, ReplyEnd::kClosed, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClearLinkState();
        std::vector<PeerStep> script{Send("220 hi\r\n")};
        script.insert(script.end(), c.reply.begin(), c.reply.end());
        ScriptedPeer peer(script);
        Open(peer);
        const auto start = Clock::now();
        EXPECT_EQ(ReadReply(c.limit_ms), c.code);
        EXPECT_GE(SecondsSince(start), c.at_least_s);
        EXPECT_EQ(LastReplyEnd(), c.end);
        CloseControl();
    }
}

// The image builder takes a fixed number of bytes from the mtd0 line: a shorter value must
// not be completed by what an earlier, longer one left behind.
TEST_F(LinkControlTest, AShorterMtd0LineLeavesNothingOfTheEarlierOne) {
    ScriptedPeer peer({Send("220 hi\r\n"), Send("mtd0 0x900d0000,0x903e0000\r\n200 ok\r\n"),
                       Send("mtd0 0x9\r\n200 ok\r\n")});
    Open(peer);
    ASSERT_EQ(ReadReply(), 200);
    ASSERT_EQ(ReadReply(), 200);
    EXPECT_EQ(std::string(BootMtd0Line), "mtd0 0x9");
    const size_t end = std::strlen(BootMtd0Line);
    EXPECT_EQ(std::string(BootMtd0Line + end, sizeof BootMtd0Line - end),
              std::string(sizeof BootMtd0Line - end, '\0'));
}

TEST_F(LinkControlTest, NoConnectionGivesMinusOne) {
    const uint16_t free_port = [] {
        const platform::Socket s = platform::TcpSocket();
        platform::Endpoint a = platform::MakeAddress(platform::Ipv4("127.0.0.1"), 0);
        platform::Bind(s, a);
        platform::LocalAddress(s, &a);
        platform::CloseSocket(s);
        return a.port;
    }();
    SetControlPort(free_port);
    for (const char* address : {"127.0.0.1", "not an address", "255.255.255.255x", ""}) {
        EXPECT_EQ(OpenControl(address), -1) << address;
        EXPECT_EQ(ControlSocket.load(), -1);
        EXPECT_EQ(LinkOpen.load(), 0);
    }
}

// Broken or hostile peers: every read ends with 0 in bounded time and never writes past the
// buffer (the sanitizer builds watch that).
TEST_F(LinkControlTest, BadPeersEndWithZero) {
    std::mt19937 rng(7);
    std::string garbage;
    for (int i = 0; i < 1 << 20; ++i) {
        // No ASCII digits: no line can claim a code, so only the bounds can end the read.
        unsigned char c = static_cast<unsigned char>(0x80 + rng() % 0x80);
        if (i % 97 == 0)
            c = '\n';
        if (i % 13 == 0)
            c = '\0';
        garbage.push_back(static_cast<char>(c));
    }
    std::string flood;
    for (int i = 0; i < 20000; ++i)
        flood += "200-still going\r\n";
    struct Case {
        const char* name;
        std::vector<PeerStep> script;
    } cases[] = {
        {"closing mid-line", {Send("220 hal"), CloseNow()}},
        {"reset mid-reply", {Send("220-partial\r\n220 x"), ResetNow()}},
        {"endless line without LF", {Send(std::string(400000, 'A'))}},
        {"megabyte of binary garbage with NULs", {Send(garbage)}},
        {"continuation flood", {Send(flood)}},
        {"NUL bytes then silence", {Send(std::string("\0\0\0\0junk\r\n\0", 12))}},
        {"silence", {}},
    };
    platform::SetTimeScale(0.0005);  // silence limit 300 ms
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClearLinkState();
        // The greeting is read before the bad part comes: on Windows a reset drops what was
        // still unread, the greeting included.
        std::vector<PeerStep> script{Send("220 hi\r\n"), Pause(100)};
        script.insert(script.end(), c.script.begin(), c.script.end());
        ScriptedPeer peer(script);
        Open(peer);
        EXPECT_EQ(ReadReply(), 0);
        EXPECT_LE(std::strlen(ReplyBuffer), static_cast<size_t>(kReplyBufferSize));
        CloseControl();
    }
}

TEST_F(LinkControlTest, ACompleteLineBeforeTheCloseCountsThenReadsEndAtOnce) {
    ScriptedPeer peer({Send("220 hi\r\n"), Send("150 go\r\n"), CloseNow()});
    Open(peer);
    EXPECT_EQ(ReadReply(), 150);
    platform::SetTimeScale(1.0);  // a wait would now last minutes: the close must end it
    EXPECT_EQ(ReadReply(), 0);
    EXPECT_EQ(LastReplyEnd(), ReplyEnd::kClosed);
    EXPECT_EQ(ReadReply(), 0);
    EXPECT_EQ(LastReplyEnd(), ReplyEnd::kClosed);
}

TEST_F(LinkControlTest, ShutdownCutsAWaitShort) {
    ScriptedPeer peer({Send("220 hi\r\n")});
    Open(peer);
    platform::SetTimeScale(1.0);
    std::thread stopper([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        platform::RequestShutdown();
    });
    EXPECT_EQ(ReadReply(), 0);
    EXPECT_EQ(LastReplyEnd(), ReplyEnd::kStopped) << "the wait ran to its limit";
    stopper.join();
}

TEST_F(LinkControlTest, EveryReplyLineGoesToTheDebugOutput) {
    std::vector<std::string> seen;
    platform::SetDebugSink([&](std::string_view line) { seen.emplace_back(line); });
    platform::EnableDebugOutput(true);
    ScriptedPeer peer({Send("220-a\r\n220 b\r\n"), Send("mtd0 v\r\n200 ok\r\n")});
    Open(peer);
    EXPECT_EQ(ReadReply(), 200);
    EXPECT_EQ(seen, (std::vector<std::string>{"< 220-a", "< 220 b", "< mtd0 v", "< 200 ok"}));
}

// The debug output (and the run log beside it) gets each line as it came: a NUL does not end
// it, and a line the reader cuts at the buffer's end is one line, the credential across the cut
// masked.
TEST_F(LinkControlTest, ReplyLinesAreLoggedWholeAcrossANulAndTheBuffersEnd) {
    std::vector<std::string> seen;
    platform::SetDebugSink([&](std::string_view line) { seen.emplace_back(line); });
    platform::EnableDebugOutput(true);
    platform::AddLogSecret("Zq7-secret");
    // A thousand bytes read one by one take a while under wine: the real bounds, not the scaled.
    platform::SetTimeScale(1.0);
    const std::string first_piece = "220-" + std::string(1016, 'x') + "zq7-";
    ASSERT_EQ(first_piece.size(), static_cast<size_t>(kReplyBufferSize));
    ScriptedPeer peer(
        {Send(std::string("220 a\0b c\r\n", 11)), Send(first_piece + "SECRET d\r\n220 end\r\n")});
    Open(peer);  // the greeting
    EXPECT_EQ(ReadReply(), 220);
    platform::ClearRunLog();
    EXPECT_EQ(seen,
              (std::vector<std::string>{
                  "< 220 a\\x00b c", "< 220-" + std::string(1016, 'x') + "**** d", "< 220 end"}));
}

TEST_F(LinkControlTest, SendControlSendsEverythingOrReportsFailure) {
    ScriptedPeer peer({Send("220 hi\r\n"), ExpectLine()});
    Open(peer);
    const std::string line = "TYPE I\r\n";
    EXPECT_EQ(SendControl(line.data(), line.size()), 1);
    EXPECT_EQ(peer.Received(), std::vector<std::string>{line});
    CloseControl();
    EXPECT_EQ(SendControl(line.data(), line.size()), 0);
}

// Bytes trickled inside one line, one every 100 ms and no line feed, never outlast the reply's
// bound, short or long: the reply ends there without a code, and the line it was cut in is no
// answer, whatever code it begins with.
TEST_F(LinkControlTest, BytesTrickledInsideOneLineEndTheReplyAtItsBound) {
    const std::string line = "226 Transfer complete, sent at a snail's pace\r\n";
    const auto trickle = Do([&line](ScriptedPeer& p) {
        for (char c : line) {
            if (platform::SendAll(p.conn(), &c, 1, 500) != 1)
                return false;
            p.PauseMs(100);
        }
        return true;
    });
    // At scale 0.001 the short bound is 250 ms (its floor), the long one 600 ms; the line takes
    // 4.7 s.
    for (const int64_t limit_ms : {kReplyLimitMs, kWorkReplyLimitMs}) {
        SCOPED_TRACE(limit_ms);
        ClearLinkState();
        platform::SetTimeScale(0.001);
        ScriptedPeer peer({Send("220 hi\r\n"), trickle});
        Open(peer);
        EXPECT_EQ(ReadReply(limit_ms), 0);
        EXPECT_EQ(LastReplyEnd(), ReplyEnd::kTimeout);
        EXPECT_LT(std::strlen(ReplyBuffer), line.size() - 2) << ReplyBuffer;
        CloseControl();
    }
}

}  // namespace
