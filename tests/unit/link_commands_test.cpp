/*
 * Runs the boot loader commands against a scripted peer on the loopback address and checks their
 * results, the exact lines sent and the failure noted for the front ends. Each test follows one
 * order: build the peer with its script, point the control port at it, open the link, which reads
 * the greeting, then issue commands and compare what the peer received. Socket, open flag, reply
 * buffer and captured boot lines are global, so they are cleared before each test and between the
 * rows of a table. Waits are scaled down, while failure texts still name the unscaled bound.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <functional>
#include <string>
#include <vector>

#include "link/commands.h"
#include "link/control.h"
#include "link/link_failure.h"
#include "link/link_state.h"
#include "platform/shutdown.h"
#include "platform/socket.h"
#include "platform/time_scale.h"
#include "tests/unit/link_peer.h"

using namespace qx;
using namespace qx::test;

namespace {

class LinkCommandsTest : public ::testing::Test {
  protected:
    // At scale 0.01 the 30 s reply bound lasts 300 ms, which lets the silent peers below run into
    // it quickly.
    void SetUp() override {
        ClearLinkState();
        platform::ClearShutdown();
        platform::SetTimeScale(0.01);
    }
    // A failed ASSERT leaves a test before its own CloseControl, so the link is closed here as
    // well, and the time scale is put back for tests outside this fixture.
    void TearDown() override {
        CloseControl();
        platform::SetTimeScale(1.0);
    }
};

// The peer answers each line it receives with the next reply.
std::vector<PeerStep> Answering(const std::vector<std::string>& replies) {
    // The greeting goes out before any line is expected, because the boot loader speaks first and
    // OpenControl waits for it. An empty reply string sends nothing, which makes the peer silent
    // after that command.
    std::vector<PeerStep> script{Send("220 boot loader\r\n")};
    for (const auto& r : replies) {
        script.push_back(ExpectLine());
        script.push_back(Send(r));
    }
    return script;
}

// Lines that come between replies answer nothing that is asked next, but a value line among
// them is still taken, as it would be from any reply.
TEST_F(LinkCommandsTest, ValueLinesBetweenRepliesAreStillCaptured) {
    ClearLinkState();
    // The 425 and the prompt line leave without waiting for a command; only the mtd0 reply waits
    // for one.
    ScriptedPeer peer({Send("220 hi\r\n"), Send("425 late\r\nprompt Adam2\r\n"), ExpectLine(),
                       Send("mtd0 0x90010000,0x903f0000\r\n200 ok\r\n")});
    SetControlPort(peer.port());
    ASSERT_GE(OpenControl("127.0.0.1"), 0);
    ASSERT_EQ(platform::WaitReadable(ControlSocket.load(), 5000), platform::Wait::kReady);
    // Both lines are there before the command goes.
    for (int i = 0; i < 200; ++i) {
        char probe[64];
        // The two lines are 10 and 14 bytes, 24 in all. WaitReadable only shows that something has
        // come, so the loop looks at the queue for up to 2 s until both are in. It must leave the
        // bytes there, since GetEnv has to meet them itself.
        if (platform::PeekQueued(ControlSocket.load(), probe, sizeof probe) >= 24)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(GetEnv("mtd0"), 1) << "the late 425 is not taken for the answer";
    EXPECT_STREQ(BootPromptLine, "prompt Adam2");
    EXPECT_STREQ(BootMtd0Line, "mtd0 0x90010000,0x903f0000");
    EXPECT_EQ(peer.Received(), std::vector<std::string>{"GETENV mtd0\r\n"});
    CloseControl();
}

// Login goes by the reply to PASS alone: a 530 to USER does not stop it, and at the end 230 counts
// but 200 does not. SetEnv sends the bare name, without a comma, for an empty value as for a null
// one.
TEST_F(LinkCommandsTest, LinesAndResults) {
    struct Case {
        const char* name;
        // Held as a function so that the command runs only once the row's own peer is connected.
        std::function<int()> call;
        std::vector<std::string> replies;
        std::vector<std::string> sent;
        int result;
    } cases[] = {
        {"login",
         [] { return Login("kelp7", "kelp7"); },
         {"331 pass\r\n", "230 in\r\n"},
         {"USER kelp7\r\n", "PASS kelp7\r\n"},
         1},
        {"login after a refused USER",
         [] { return Login("u", "p"); },
         {"530 no\r\n", "230 in\r\n"},
         {"USER u\r\n", "PASS p\r\n"},
         1},
        {"login answered 200",
         [] { return Login("u", "p"); },
         {"331 pass\r\n", "200 ok\r\n"},
         {"USER u\r\n", "PASS p\r\n"},
         0},
        {"login refused",
         [] { return Login("u", "bad"); },
         {"331 pass\r\n", "530 no\r\n"},
         {"USER u\r\n", "PASS bad\r\n"},
         0},
        {"type A", [] { return SetType(0); }, {"200 ok\r\n"}, {"TYPE A\r\n"}, 1},
        {"type I", [] { return SetType(1); }, {"200 ok\r\n"}, {"TYPE I\r\n"}, 1},
        {"type refused", [] { return SetType(1); }, {"500 no\r\n"}, {"TYPE I\r\n"}, 0},
        {"media flash", [] { return SetMedia(0); }, {"200 ok\r\n"}, {"MEDIA FLSH\r\n"}, 1},
        {"media memory", [] { return SetMedia(1); }, {"200 ok\r\n"}, {"MEDIA SDRM\r\n"}, 1},
        {"setenv with value",
         [] { return SetEnv("defaults", "1"); },
         {"200 ok\r\n"},
         {"SETENV defaults,1\r\n"},
         1},
        {"setenv empty value",
         [] { return SetEnv("defaults", ""); },
         {"200 ok\r\n"},
         {"SETENV defaults\r\n"},
         1},
        {"setenv no value",
         [] { return SetEnv("defaults", nullptr); },
         {"501 no\r\n"},
         {"SETENV defaults\r\n"},
         0},
        {"getenv",
         [] { return GetEnv("mtd0"); },
         {"mtd0 0x90010000,0x903f0000\r\n200 ok\r\n"},
         {"GETENV mtd0\r\n"},
         1},
        {"getenv refused", [] { return GetEnv("x"); }, {"550 none\r\n"}, {"GETENV x\r\n"}, 0},
        {"reboot reads no reply", [] { return Reboot(); }, {}, {"REBOOT\r\n"}, 1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClearLinkState();
        std::vector<PeerStep> script = Answering(c.replies);
        // Answering adds an ExpectLine per reply, so a row without replies would have a peer that
        // reads nothing, and REBOOT would not show up in what it received.
        if (c.replies.empty())
            script.push_back(ExpectLine());
        ScriptedPeer peer(script);
        SetControlPort(peer.port());
        ASSERT_GE(OpenControl("127.0.0.1"), 0);
        EXPECT_EQ(c.call(), c.result);
        EXPECT_EQ(peer.Received(), c.sent);
        CloseControl();
    }
}

// The captured value and the reply text live in separate buffers. After the call ReplyBuffer holds
// only the final code line, without its line end, so a caller has to take the value from
// BootMtd0Line.
TEST_F(LinkCommandsTest, GetEnvKeepsTheValueLineApartFromTheCodeLine) {
    ScriptedPeer peer(Answering({"mtd0 0x90010000,0x903f0000\r\n200 GETENV\r\n"}));
    SetControlPort(peer.port());
    ASSERT_GE(OpenControl("127.0.0.1"), 0);
    EXPECT_EQ(GetEnv("mtd0"), 1);
    EXPECT_STREQ(BootMtd0Line, "mtd0 0x90010000,0x903f0000");
    EXPECT_STREQ(ReplyBuffer, "200 GETENV");
}

// Refused calls send nothing: the peer's first received line is the allowed command after them.
TEST_F(LinkCommandsTest, PreconditionsRefuseBeforeSending) {
    // Long enough that the command no longer fits the line the client builds; it must be refused
    // whole, not sent cut short.
    const std::string long_name(1100, 'n');
    // The rows cover a closed link, numbers other than 0 and 1, null arguments, line breaks and
    // overlong text. A line break inside an argument would end the command early and make the rest
    // a second one, such as DELE x or REBOOT.
    struct Case {
        const char* name;
        std::function<int()> call;
        // Stored in LinkOpen for the one call. The socket stays connected even in the rows with 0,
        // so a line sent by mistake would reach the peer and be seen.
        int link_open;
    } cases[] = {
        {"login, link closed", [] { return Login("u", "p"); }, 0},
        {"type, link closed", [] { return SetType(1); }, 0},
        {"media, link closed", [] { return SetMedia(0); }, 0},
        {"setenv, link closed", [] { return SetEnv("defaults", "1"); }, 0},
        {"getenv, link closed", [] { return GetEnv("prompt"); }, 0},
        {"type 2", [] { return SetType(2); }, 1},
        {"type -1", [] { return SetType(-1); }, 1},
        {"media 2", [] { return SetMedia(2); }, 1},
        {"login without user", [] { return Login(nullptr, "p"); }, 1},
        {"login without password", [] { return Login("u", nullptr); }, 1},
        {"setenv without name", [] { return SetEnv(nullptr, "1"); }, 1},
        {"getenv without name", [] { return GetEnv(nullptr); }, 1},
        {"a line break in the credential", [] { return Login("u\r\nDELE x", "p"); }, 1},
        {"a line break in a value", [] { return SetEnv("a", "1\nREBOOT"); }, 1},
        {"a password too long for the line", [&] { return Login("u", long_name.c_str()); }, 1},
        {"a name too long for the line", [&] { return GetEnv(long_name.c_str()); }, 1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClearLinkState();
        ScriptedPeer peer(Answering({"200 ok\r\n"}));
        SetControlPort(peer.port());
        ASSERT_GE(OpenControl("127.0.0.1"), 0);
        // Has to come after OpenControl, which sets the flag to 1 itself.
        LinkOpen.store(c.link_open);
        EXPECT_EQ(c.call(), 0);
        LinkOpen.store(1);
        EXPECT_EQ(SetType(1), 1);
        EXPECT_EQ(peer.Received(), std::vector<std::string>{"TYPE I\r\n"});
        CloseControl();
    }
}

// A refused login is noted for the front ends with its reply, and without the credential,
// which is sent as user name and password alike.
TEST_F(LinkCommandsTest, ARefusedLoginIsNotedWithTheCredentialMasked) {
    // The second row's empty reply leaves PASS unanswered, so the wait runs to its bound and the
    // code is 0. The text says 30 s although the scaled wait is only 300 ms.
    const struct {
        const char* pass_reply;
        int code;
        const char* cause;
    } cases[] = {
        {"530 Login incorrect.\r\n", 530, "the credential was refused"},
        {"", 0, "no answer to PASS within 30 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pass_reply);
        ClearLinkState();
        ScriptedPeer peer(Answering({"331 User name okay.\r\n", c.pass_reply}));
        SetControlPort(peer.port());
        ASSERT_GE(OpenControl("127.0.0.1"), 0);
        // Using one string for both arguments means that a leak through either the USER or the
        // PASS line would be found by the search below.
        EXPECT_EQ(Login("s3cret", "s3cret"), 0);
        const auto failure = LastLinkFailure();
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->step, "login");
        EXPECT_EQ(failure->command, "PASS ***");
        EXPECT_EQ(failure->reply, c.code);
        EXPECT_EQ(failure->cause, c.cause);
        EXPECT_EQ(DescribeLinkFailure(*failure).find("s3cret"), std::string::npos);
        CloseControl();
    }
}

TEST_F(LinkCommandsTest, RebootSendsEvenBeforeTheLinkIsOpen) {
    ScriptedPeer peer({Send("220 hi\r\n"), ExpectLine()});
    SetControlPort(peer.port());
    ASSERT_GE(OpenControl("127.0.0.1"), 0);
    // The socket is still connected here. The other commands refuse in this state, but REBOOT must
    // still go out, as it is the one thing left to send on a link given up as silent.
    LinkOpen.store(0);
    EXPECT_EQ(Reboot(), 1);
    EXPECT_EQ(peer.Received(), std::vector<std::string>{"REBOOT\r\n"});
    CloseControl();
    EXPECT_EQ(Reboot(), 1);  // no socket at all: the send fails unnoticed
}

// Sends the bytes one at a time, 100 ms apart (the peer's own pace, not scaled).
PeerStep Trickled(std::string bytes) {
    // The step runs later, on the peer's side, when the parameter is gone, so the lambda owns the
    // bytes.
    return Do([bytes = std::move(bytes)](ScriptedPeer& p) {
        for (char c : bytes) {
            // A send that fails means the client has closed, and the rest of the bytes need not be
            // paced out.
            if (platform::SendAll(p.conn(), &c, 1, 500) != 1)
                return false;
            p.PauseMs(100);
        }
        return true;
    });
}

// A boot loader that lets a reply bound pass without one whole line of text is gone: the link
// ends there, nothing more is sent but REBOOT (which never waits for an answer), and what fails
// later is put down to the command it left unanswered. One that answered, if only with
// garbage, is still there.
TEST_F(LinkCommandsTest, ABoundPassedInSilenceEndsTheLink) {
    // The bound is 300 ms here. Sixteen bytes of bare line ends take about 1.6 s, but carry no
    // text and count as silence. The 23 bytes of the slow line take about 2.3 s, so it is still
    // open at the bound and its 200 counts for nothing. The garbage is a whole line with text:
    // GetEnv fails there too, but the link stays open.
    struct Case {
        const char* name;
        std::vector<PeerStep> answer;
        bool ends;
    } cases[] = {
        {"silence", {}, true},
        {"bare line ends", {Trickled("\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n")}, true},
        {"a line still unfinished at the bound", {Trickled("200 at a snail's pace\r\n")}, true},
        {"a line of garbage, then silence", {Send("\x7f\xfe#!garbage\r\n")}, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClearLinkState();
        std::vector<PeerStep> script{Send("220 hi\r\n"), ExpectLine()};
        script.insert(script.end(), c.answer.begin(), c.answer.end());
        // Takes one more line, whichever comes: REBOOT where the link has ended, GETENV mtd0 where
        // it has not.
        script.push_back(ExpectLine());
        ScriptedPeer peer(script);
        SetControlPort(peer.port());
        ASSERT_GE(OpenControl("127.0.0.1"), 0);
        EXPECT_EQ(GetEnv("prompt"), 0);
        EXPECT_EQ(LinkOpen.load(), c.ends ? 0 : 1);
        if (!c.ends) {
            // Only the sending matters; the peer has no reply left, so the result is not looked
            // at.
            GetEnv("mtd0");
            EXPECT_EQ(peer.Received(),
                      (std::vector<std::string>{"GETENV prompt\r\n", "GETENV mtd0\r\n"}));
            CloseControl();
            continue;
        }
        // Both calls find LinkOpen at 0 and return without sending, which is why the peer's list
        // goes straight from GETENV prompt to REBOOT.
        EXPECT_EQ(GetEnv("mtd0"), 0);
        EXPECT_EQ(SetType(1), 0);
        EXPECT_EQ(Reboot(), 1);
        EXPECT_EQ(peer.Received(), (std::vector<std::string>{"GETENV prompt\r\n", "REBOOT\r\n"}));
        auto failure = LastLinkFailure();
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->step, "GETENV");
        EXPECT_EQ(failure->command, "GETENV prompt");
        EXPECT_EQ(failure->cause, "no answer to GETENV prompt within 30 s");
        // A later step's failure keeps its own step name but not a local one, and the cause.
        for (const char* step : {"file", "PORT"}) {
            NoteLinkFailure(step, 0, "a cause of its own");
            failure = LastLinkFailure();
            ASSERT_TRUE(failure);
            // "file" names work on this side and gives way to the unanswered GETENV; "PORT" is a
            // step of the link and stays. In both cases the cause passed in is dropped for the
            // silence that came first.
            EXPECT_EQ(failure->step, std::string(step) == "file" ? "GETENV" : step);
            EXPECT_EQ(failure->command, "GETENV prompt");
            EXPECT_EQ(failure->cause, "no answer to GETENV prompt within 30 s");
        }
        CloseControl();
    }
}

// The credential never shows in the failure that names a silent login.
TEST_F(LinkCommandsTest, ASilentLoginIsNamedWithoutTheCredential) {
    ScriptedPeer peer({Send("220 hi\r\n"), ExpectLine()});
    SetControlPort(peer.port());
    ASSERT_GE(OpenControl("127.0.0.1"), 0);
    EXPECT_EQ(Login("s3cret", "s3cret"), 0);
    // Silence after USER ends the login, so PASS is not sent, unlike after a 530 to USER, which is
    // at least an answer.
    EXPECT_EQ(peer.Received(), std::vector<std::string>{"USER s3cret\r\n"});
    const auto failure = LastLinkFailure();
    ASSERT_TRUE(failure);
    // GETENV is named with its argument, but USER without, because here the argument is the
    // credential.
    EXPECT_EQ(failure->cause, "no answer to USER within 30 s");
    EXPECT_EQ(DescribeLinkFailure(*failure).find("s3cret"), std::string::npos);
}

// A new connection is a new link: what the last one's silence noted does not carry over.
TEST_F(LinkCommandsTest, ANewConnectionForgetsTheSilenceOfTheLast) {
    {
        // Lives in its own block so that this peer is gone before the next one starts.
        ScriptedPeer silent({Send("220 hi\r\n"), ExpectLine()});
        SetControlPort(silent.port());
        ASSERT_GE(OpenControl("127.0.0.1"), 0);
        // The type command goes unanswered, which closes the link and records the silence that the
        // second half must not see.
        EXPECT_EQ(SetType(1), 0);
        ASSERT_EQ(LinkOpen.load(), 0);
        CloseControl();
    }
    ScriptedPeer peer(Answering({"200 ok\r\n"}));
    SetControlPort(peer.port());
    ASSERT_GE(OpenControl("127.0.0.1"), 0);
    EXPECT_EQ(SetType(1), 1);
    // On the silent link this cause would have been replaced by the missing answer. That "refused"
    // survives shows that OpenControl dropped the old record, as nothing else here clears the
    // state between the two connections.
    NoteLinkFailure("PORT", 500, "refused");
    const auto failure = LastLinkFailure();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->cause, "refused");
}

}  // namespace
