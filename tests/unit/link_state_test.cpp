// The link's state: one reset puts all of it back as a fresh LinkState has it.
#include "link/link_state.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "link/link_failure.h"

using namespace qx;

namespace {

std::string Bytes(const char* buffer, size_t size) {
    return std::string(buffer, size);
}

// Every value a run leaves behind, then the reset: each must read as in a fresh LinkState, or
// a test (or the next run) would inherit it.
TEST(LinkState, OneResetPutsEveryValueBack) {
    ClearLinkState();
    std::strcpy(DeviceAddress, "192.168.178.1");
    ControlSocket.store(7);
    LinkOpen.store(1);
    UploadActive.store(1);
    CurrentKind.store(4);
    IsWindows6.store(0);
    std::memset(ReplyBuffer, 'r', sizeof ReplyBuffer);
    std::memset(BootPromptLine, 'p', sizeof BootPromptLine);
    std::memset(BootMtd0Line, 'm', sizeof BootMtd0Line);
    std::strcpy(TheLink.last_command, "STOR fw.img mtd0");
    TheLink.last_reply_end.store(2);
    TheLink.reply_before_last_block = true;
    SetControlPort(2121);
    SetBootCredential("other");
    NoteLinkGone("STOR", "no reply");

    ClearLinkState();

    const LinkState fresh;
    EXPECT_EQ(Bytes(DeviceAddress, sizeof DeviceAddress),
              Bytes(fresh.DeviceAddress, sizeof fresh.DeviceAddress));
    EXPECT_EQ(ControlSocket.load(), fresh.ControlSocket.load());
    EXPECT_EQ(LinkOpen.load(), fresh.LinkOpen.load());
    EXPECT_EQ(UploadActive.load(), fresh.UploadActive.load());
    EXPECT_EQ(CurrentKind.load(), fresh.CurrentKind.load());
    EXPECT_EQ(IsWindows6.load(), fresh.IsWindows6.load());
    EXPECT_EQ(Bytes(ReplyBuffer, sizeof ReplyBuffer),
              Bytes(fresh.ReplyBuffer, sizeof fresh.ReplyBuffer));
    EXPECT_EQ(Bytes(BootPromptLine, sizeof BootPromptLine),
              Bytes(fresh.BootPromptLine, sizeof fresh.BootPromptLine));
    EXPECT_EQ(Bytes(BootMtd0Line, sizeof BootMtd0Line),
              Bytes(fresh.BootMtd0Line, sizeof fresh.BootMtd0Line));
    EXPECT_EQ(Bytes(TheLink.last_command, sizeof TheLink.last_command),
              Bytes(fresh.last_command, sizeof fresh.last_command));
    EXPECT_EQ(TheLink.last_reply_end.load(), fresh.last_reply_end.load());
    EXPECT_EQ(TheLink.reply_before_last_block, fresh.reply_before_last_block);
    EXPECT_EQ(ControlPort(), fresh.control_port.load());
    EXPECT_EQ(BootCredential(), fresh.credential);
    EXPECT_FALSE(LastLinkFailure().has_value());

    // The values a fresh one starts with are the program's defaults.
    EXPECT_EQ(fresh.ControlSocket.load(), -1);
    EXPECT_EQ(fresh.IsWindows6.load(), 1);
    EXPECT_EQ(fresh.control_port.load(), 21);
    EXPECT_EQ(fresh.credential, kDefaultBootCredential);
}

// A failure noted after the reset is not the gone link's, and its serial goes on counting: a
// view that showed serial n must not take a later failure for one it showed.
TEST(LinkState, TheResetForgetsTheGoneLinkButNotTheCount) {
    ClearLinkState();
    NoteLinkGone("STOR", "no reply");
    const int before = LastLinkFailure()->serial;
    ClearLinkState();
    NoteLinkFailure("login", 530, "refused");
    const auto failure = LastLinkFailure();
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->step, "login");
    EXPECT_EQ(failure->cause, "refused");
    EXPECT_GT(failure->serial, before);
    ClearLinkState();
}

// Open data sockets belong to CloseData and CloseDataListener: a reset must not lose them.
TEST(LinkState, TheResetLeavesTheDataSocketsToTheirOwners) {
    ClearLinkState();
    ListenSocket.store(11);
    DataSocket.store(12);
    ClearLinkState();
    EXPECT_EQ(ListenSocket.load(), 11);
    EXPECT_EQ(DataSocket.load(), 12);
    ListenSocket.store(-1);
    DataSocket.store(-1);
}

}  // namespace
