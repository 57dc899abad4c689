#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "link/control.h"
#include "link/data_connection.h"
#include "link/flash_upload.h"
#include "link/link_failure.h"
#include "link/link_state.h"
#include "platform/shutdown.h"
#include "platform/time_scale.h"
#include "recovery/stage_board.h"
#include "tests/support/recording_view.h"
#include "tests/unit/link_peer.h"

using namespace qx;
using namespace qx::test;
using Clock = std::chrono::steady_clock;

namespace {

class LinkDataTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ClearLinkState();
        platform::ClearShutdown();
        platform::SetTimeScale(0.01);
    }
    void TearDown() override {
        CloseData();
        CloseDataListener();
        CloseControl();
        for (int s : m_clients)
            platform::CloseSocket(s);
        platform::SetTimeScale(1.0);
    }
    void Open(ScriptedPeer& peer) {
        SetControlPort(peer.port());
        ASSERT_GE(OpenControl("127.0.0.1"), 0);
    }
    std::vector<int> m_clients;
};

// The port a PORT line announces, 0 when the line is not one.
uint16_t AnnouncedPort(const std::string& line) {
    unsigned a, b, c, d, hi, lo;
    if (std::sscanf(line.c_str(), "PORT %u,%u,%u,%u,%u,%u", &a, &b, &c, &d, &hi, &lo) != 6) {
        return 0;
    }
    return static_cast<uint16_t>(hi * 256 + lo);
}

// Connects from the given local address to the announced port; the socket or -1.
int ConnectFrom(const char* from, uint16_t port) {
    int s = platform::TcpSocket();
    if (!platform::Bind(s, platform::MakeAddress(platform::Ipv4(from), 0)) ||
        !platform::ConnectTimed(s, platform::MakeAddress(platform::Ipv4("127.0.0.1"), port),
                                2000)) {
        platform::CloseSocket(s);
        return -1;
    }
    return s;
}

TEST(LinkPortLine, Format) {
    struct {
        const char* address;
        unsigned port;
        const char* line;
    } cases[] = {
        {"192.168.0.99", 4660, "PORT 192,168,0,99,18,52\r\n"},
        {"192.168.0.99", 255, "PORT 192,168,0,99,0,255\r\n"},
        {"192.168.0.99", 256, "PORT 192,168,0,99,1,0\r\n"},
        {"10.0.0.1", 65535, "PORT 10,0,0,1,255,255\r\n"},
        {"127.0.0.1", 0, "PORT 127,0,0,1,0,0\r\n"},
    };
    for (const auto& c : cases) {
        char out[64];
        FormatPortLine(out, sizeof out, platform::Ipv4(c.address), c.port);
        EXPECT_STREQ(out, c.line);
    }
}

struct Announced {
    std::atomic<uint16_t> port{0};
    std::atomic<int64_t> at_ms{-1};  // since the call started
    std::atomic<int> client{-1};     // our connection made the moment PORT arrived
    Clock::time_point start;
};

// The peer reads the PORT line, connects to it at once (so it must already listen), answers.
PeerStep TakePort(Announced& a, const char* reply, const char* connect_from) {
    return Do([&a, reply, connect_from](ScriptedPeer& p) {
        if (!p.ReadOneLine())
            return false;
        a.at_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - a.start).count();
        a.port = AnnouncedPort(p.LastReceived());
        if (connect_from != nullptr)
            a.client = ConnectFrom(connect_from, a.port);
        return platform::SendAll(p.conn(), reply, std::strlen(reply), 2000) == 1;
    });
}

TEST_F(LinkDataTest, PortAfterListeningAndASecondThenAccept) {
    platform::SetTimeScale(0.2);
    Announced a;
    ScriptedPeer peer({Send("220 hi\r\n"), TakePort(a, "200 PORT ok\r\n", "127.0.0.1")});
    Open(peer);
    a.start = Clock::now();
    const int listener = OpenDataListener();
    ASSERT_GE(listener, 0);
    m_clients.push_back(a.client);
    EXPECT_EQ(ListenSocket.load(), listener);
    platform::Endpoint chosen;
    platform::LocalAddress(listener, &chosen);
    EXPECT_EQ(a.port.load(), chosen.port);
    // On the control connection's own address, not on every interface.
    EXPECT_EQ(chosen.address, platform::Ipv4("127.0.0.1"));
    EXPECT_EQ(peer.Received().back().rfind("PORT 127,0,0,1,", 0), 0u);
    EXPECT_GE(a.at_ms.load(), platform::ScaledMs(1000));
    ASSERT_GE(a.client.load(), 0) << "nothing listened when PORT was sent";

    const int data = AcceptData();
    EXPECT_GE(data, 0);
    EXPECT_EQ(DataSocket.load(), data);
    EXPECT_EQ(ListenSocket.load(), -1);
    const std::string block(300000, 'b');
    EXPECT_EQ(SendData(block.data(), block.size()), 1);
    CloseData();
    EXPECT_EQ(DataSocket.load(), -1);
    std::string got;
    char buf[65536];
    while (platform::WaitReadable(a.client, 5000) == platform::Wait::kReady) {
        long n = platform::Receive(a.client, buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(got, block);
}

TEST_F(LinkDataTest, ARefusedPortLeavesNoListener) {
    for (const char* reply : {"500 no\r\n", "421 bye\r\n", "garbage\r\n200-half\r\n550 x\r\n"}) {
        SCOPED_TRACE(reply);
        Announced a;
        ScriptedPeer peer({Send("220 hi\r\n"), TakePort(a, reply, nullptr)});
        Open(peer);
        EXPECT_EQ(OpenDataListener(), -1);
        EXPECT_EQ(ListenSocket.load(), -1);
        ASSERT_NE(a.port.load(), 0);
        EXPECT_EQ(ConnectFrom("127.0.0.1", a.port), -1) << "the listener is still open";
        CloseControl();
    }
}

TEST_F(LinkDataTest, AcceptGivesUpAfterItsLimit) {
    platform::SetTimeScale(0.001);
    Announced a;
    ScriptedPeer peer({Send("220 hi\r\n"), TakePort(a, "200 ok\r\n", nullptr)});
    Open(peer);
    ASSERT_GE(OpenDataListener(), 0);
    // A boot loader that connects long after the limit (scaled: its floor of 250 ms) finds no
    // listener; an accept that waited the full minute would still take it.
    std::atomic<int> late{-2};
    std::thread latecomer([&] {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        late = ConnectFrom("127.0.0.1", a.port);
    });
    EXPECT_EQ(AcceptData(), -1);
    latecomer.join();
    if (late.load() >= 0)
        m_clients.push_back(late.load());
    EXPECT_EQ(late.load(), -1) << "the accept was still waiting";
    EXPECT_EQ(ListenSocket.load(), -1);
    EXPECT_EQ(DataSocket.load(), -1);
    EXPECT_EQ(ConnectFrom("127.0.0.1", a.port), -1);
    EXPECT_EQ(AcceptData(), -1);  // no listener left
}

// Only the boot loader's address may take the data connection.
TEST_F(LinkDataTest, AConnectionFromAnotherHostIsTurnedAway) {
    Announced a;
    ScriptedPeer peer({Send("220 hi\r\n"), TakePort(a, "200 ok\r\n", "127.0.0.2")});
    Open(peer);
    ASSERT_GE(OpenDataListener(), 0);
    const int stranger = a.client;
    ASSERT_GE(stranger, 0);
    m_clients.push_back(stranger);
    const int genuine = ConnectFrom("127.0.0.1", a.port);
    ASSERT_GE(genuine, 0);
    m_clients.push_back(genuine);
    const int data = AcceptData();
    ASSERT_GE(data, 0);
    platform::Endpoint from;
    platform::PeerAddress(data, &from);
    EXPECT_EQ(from.address, platform::Ipv4("127.0.0.1"));
    char c;
    ASSERT_EQ(platform::WaitReadable(stranger, 2000), platform::Wait::kReady);
    EXPECT_LE(platform::Receive(stranger, &c, 1), 0) << "the stranger was not closed";
}

TEST_F(LinkDataTest, AResetMidTransferFailsTheSend) {
    Announced a;
    ScriptedPeer peer({Send("220 hi\r\n"), TakePort(a, "200 ok\r\n", "127.0.0.1")});
    Open(peer);
    ASSERT_GE(OpenDataListener(), 0);
    ASSERT_GE(AcceptData(), 0);
    char buf[4096];
    ASSERT_EQ(platform::WaitReadable(a.client, 0), platform::Wait::kTimeout);
    std::thread reader([&] {
        // Takes a little, then resets.
        platform::WaitReadable(a.client, 2000);
        platform::Receive(a.client, buf, sizeof buf);
        platform::SetResetOnClose(a.client);
        platform::CloseSocket(a.client);
    });
    const std::string image(8 << 20, 'i');
    EXPECT_EQ(SendData(image.data(), image.size()), 0);
    // Failed by the reset itself, not by sitting out the send limit.
    EXPECT_EQ(platform::LastSocketError(), platform::SocketError::kConnectionReset);
    reader.join();
    EXPECT_EQ(SendData("x", 1), 0) << "a send after the failure counted";
}

// The uploads hand over 1 KB blocks; they leave several to a send, and every byte, in order,
// before the end of the data connection is awaited (and before its closing reply counts).
TEST_F(LinkDataTest, BlocksGoOutSeveralToASendAndAllBeforeTheEnd) {
    Announced a;
    std::atomic<bool> handed_over{false};
    std::string got;
    ScriptedPeer peer(
        {Send("220 hi\r\n"), TakePort(a, "200 ok\r\n", "127.0.0.1"), Do([&](ScriptedPeer& p) {
             for (int i = 0; i < 1000 && !handed_over; ++i)
                 p.PauseMs(10);
             char buf[4096];
             for (int i = 0; i < 10000; ++i) {
                 if (platform::WaitReadable(a.client, kPeerWaitMs) != platform::Wait::kReady)
                     return false;
                 const long n = platform::Receive(a.client, buf, sizeof buf);
                 if (n <= 0)
                     break;
                 got.append(buf, static_cast<size_t>(n));
             }
             platform::CloseSocket(a.client.exchange(-1));
             return platform::SendAll(p.conn(), "226 done\r\n", 10, 2000) == 1;
         })});
    Open(peer);
    ASSERT_GE(OpenDataListener(), 0);
    ASSERT_GE(AcceptData(), 0);
    ASSERT_GE(a.client.load(), 0);
    std::string sent;
    const auto block = [&](int i, size_t size) {
        const std::string bytes(size, static_cast<char>('A' + i % 26));
        sent += bytes;
        return SendData(bytes.data(), bytes.size());
    };
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(block(i, 1024), 1);
    EXPECT_EQ(platform::WaitReadable(a.client, 200), platform::Wait::kTimeout)
        << "three blocks went out one by one";
    for (int i = 3; i < 40; ++i)
        ASSERT_EQ(block(i, 1024), 1);
    ASSERT_EQ(block(40, 5), 1);
    handed_over = true;
    const DataEnd end = EndDataAndReadClosing();
    EXPECT_EQ(end.step, nullptr) << end.problem;
    EXPECT_EQ(end.closing, 226);
    EXPECT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent) << "the bytes arrived out of order or changed";
    EXPECT_EQ(DataSocket.load(), -1);
}

// A boot loader's side of one flash upload, after the STOR line: it answers, connects back to the
// announced port and then treats the data as the case says.
struct DataPeer {
    std::atomic<uint16_t> port{0};
    int data = -1;
    ~DataPeer() { platform::CloseSocket(data); }
};

PeerStep AnnouncedPortAnswered(DataPeer& d) {
    return Do([&d](ScriptedPeer& p) {
        if (!p.ReadOneLine())
            return false;
        d.port = AnnouncedPort(p.LastReceived());
        return platform::SendAll(p.conn(), "200 ok\r\n", 8, 2000) == 1;
    });
}

PeerStep ConnectBack(DataPeer& d) {
    return Do([&d](ScriptedPeer&) {
        d.data = ConnectFrom("127.0.0.1", d.port);
        return d.data >= 0;
    });
}

// Reads the data connection up to its end (bounded); the bytes read, -1 when it broke.
long ReadToEnd(int s) {
    long total = 0;
    char buf[16384];
    for (int i = 0; i < 100000; ++i) {
        if (platform::WaitReadable(s, kPeerWaitMs) != platform::Wait::kReady)
            return -1;
        const long n = platform::Receive(s, buf, sizeof buf);
        if (n <= 0)
            return n == 0 ? total : -1;
        total += n;
    }
    return -1;
}

PeerStep ReadDataAndClose(DataPeer& d) {
    return Do([&d](ScriptedPeer&) {
        const bool whole = ReadToEnd(d.data) >= 0;
        platform::CloseSocket(d.data);
        d.data = -1;
        return whole;
    });
}

// Waits until every byte of the upload has reached this side, so that the sender is done with
// its sends, then takes part of them and resets the connection: the rest never arrives.
PeerStep ResetBeforeTheLastByte(DataPeer& d, long size) {
    return Do([&d, size](ScriptedPeer& p) {
        std::vector<char> buf(static_cast<size_t>(size));
        for (int i = 0; i < 500 && platform::PeekQueued(d.data, buf.data(), buf.size()) < size;
             ++i) {
            p.PauseMs(10);
        }
        platform::Receive(d.data, buf.data(), 1000);
        platform::SetResetOnClose(d.data);
        platform::CloseSocket(d.data);
        d.data = -1;
        return true;
    });
}

class LinkClosingTest : public LinkDataTest {
  protected:
    void SetUp() override {
        LinkDataTest::SetUp();
        m_path = std::filesystem::temp_directory_path() /
                 ("qx-link-closing-" +
                  std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".bin");
        std::ofstream(m_path, std::ios::binary) << kRecordImage;
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove(m_path, ec);
        LinkDataTest::TearDown();
    }
    // A record image small enough to sit in the socket buffers whole: every send returns before
    // the boot loader has read a byte of it.
    const std::string kRecordImage = std::string("\x42\xFA\xED\xFE", 4) + std::string(30000, 'r');
    std::filesystem::path m_path;
};

struct ClosingCase {
    const char* name;
    std::vector<PeerStep> after_stor;
    int result;
    const char* step;  // of the noted failure
};

// One flash upload of the record image against a boot loader that answers PORT and then plays
// the case's part after the STOR line.
void RunClosingCase(DataPeer& d, const std::filesystem::path& path, const ClosingCase& c) {
    SCOPED_TRACE(c.name);
    ClearLinkState();
    CurrentKind.store(2);
    std::vector<PeerStep> script{Send("220 hi\r\n"), AnnouncedPortAnswered(d), ExpectLine()};
    script.insert(script.end(), c.after_stor.begin(), c.after_stor.end());
    ScriptedPeer peer(script);
    SetControlPort(peer.port());
    ASSERT_GE(OpenControl("127.0.0.1"), 0);
    RecordingView view;
    StageBoard board(view, 2, "rec.bin");
    EXPECT_EQ(FlashUpload(board, TargetOf(2), path.string().c_str(), "rec.bin"), c.result);
    const auto failure = LastLinkFailure();
    EXPECT_EQ(failure.has_value(), c.step != nullptr);
    if (failure && c.step != nullptr) {
        EXPECT_EQ(failure->step, c.step) << failure->cause;
    }
    EXPECT_EQ(DataSocket.load(), -1);
    // The closing reply was taken off the line, and the boot loader is still there.
    EXPECT_EQ(LinkOpen.load(), 1);
    CloseControl();
    platform::CloseSocket(d.data);
    d.data = -1;
}

// A 226 counts only for bytes that arrived: after the last byte the boot loader must end the
// data connection cleanly, and its closing reply must come after that.
TEST_F(LinkClosingTest, A226CountsOnlyAfterACleanEndOfTheData) {
    DataPeer d;
    const long size = static_cast<long>(kRecordImage.size());
    const ClosingCase cases[] = {
        {"reads everything, closes, then 226",
         {Send("150 go\r\n"), ConnectBack(d), ReadDataAndClose(d), Send("226 done\r\n")},
         1,
         nullptr},
        {"sends 150 and 226 together before reading anything",
         {Send("150 go\r\n226 done\r\n"), ConnectBack(d), ReadDataAndClose(d)},
         0,
         "226"},
        {"says 226 but keeps the data connection open",
         {Send("150 go\r\n"), ConnectBack(d), Do([&d, size](ScriptedPeer& p) {
              char buf[40000];
              for (long got = 0; got < size;) {
                  if (platform::WaitReadable(d.data, kPeerWaitMs) != platform::Wait::kReady)
                      return false;
                  const long n = platform::Receive(d.data, buf, sizeof buf);
                  if (n <= 0)
                      return false;
                  got += n;
              }
              return platform::SendAll(p.conn(), "226 done\r\n", 10, 2000) == 1;
          })},
         0,
         "data"},
        {"streams bytes back on the data connection, then ends it and says 226",
         {Send("150 go\r\n"), ConnectBack(d), Do([&d](ScriptedPeer&) {
              const std::string back(100 * 1024, 'b');
              return platform::SendAll(d.data, back.data(), back.size(), 2000) == 1;
          }),
          ReadDataAndClose(d), Send("226 done\r\n")},
         0,
         "data"},
    };
    platform::SetTimeScale(0.001);  // the long bound: 600 ms
    for (const auto& c : cases)
        RunClosingCase(d, m_path, c);
}

// Apart from the table above: wine reports the reset that follows our end of the data as a
// clean end (recv gives 0 where Windows gives WSAECONNRESET), so this case is left out there.
TEST_F(LinkClosingTest, AResetBeforeTheLastByteFailsTheStageWhateverTheReply) {
    DataPeer d;
    const long size = static_cast<long>(kRecordImage.size());
    platform::SetTimeScale(0.001);
    RunClosingCase(d, m_path,
                   {"resets the data connection before the last byte and says 226",
                    {Send("150 go\r\n"), ConnectBack(d), ResetBeforeTheLastByte(d, size),
                     Send("226 done\r\n")},
                    0,
                    "data"});
}

}  // namespace
