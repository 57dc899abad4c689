// platform/ on POSIX systems: the time scale, PumpWait away from a user-interface pump, the
// sockets over loopback, the debug channel and the guard that keeps tests off the real network.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/debug_output.h"
#include "platform/network_guard.h"
#include "platform/pump_wait.h"
#include "platform/shutdown.h"
#include "platform/socket.h"
#include "platform/time_scale.h"

using namespace std::chrono;
using namespace qx;
using namespace qx::platform;

namespace {

// The shutdown request, the time scale and the registered pump belong to the process, not to one
// test. They are reset on both sides of a test, because a shutdown left pending would cut short
// the waits of whichever test ran next.
class PlatformTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ClearShutdown();
        SetTimeScale(1.0);
    }
    void TearDown() override {
        ClearShutdown();
        SetTimeScale(1.0);
        UnregisterUiPump();
    }
};

// RUSAGE_THREAD counts the calling thread alone, so both readings must be taken on the thread
// being measured. User and system time are added: 3000 and 1000 microseconds give 0.004.
double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

TEST_F(PlatformTest, TimeScaleMultipliesAndRounds) {
    // Results are whole milliseconds: 0.001 times 400 is 0.4 and rounds to 0. A negative scale
    // counts as zero, so -3 gives 0 and not -300.
    struct {
        double scale;
        int64_t in, out;
    } cases[] = {{1, 1000, 1000}, {0.01, 1000, 10}, {0, 30000, 0},
                 {0.001, 400, 0}, {2, 5, 10},       {-3, 100, 0}};
    for (auto c : cases) {
        SetTimeScale(c.scale);
        EXPECT_EQ(ScaledMs(c.in), c.out) << c.scale << " " << c.in;
    }
}

TEST_F(PlatformTest, PumpWaitOnWorkerSleepsWithoutSpinning) {
    double cpu = 0;
    steady_clock::duration took{};
    // The worker writes took and cpu and the test reads them only after join, so they need no
    // lock.
    std::thread t([&] {
        double before = CpuSeconds();
        auto start = steady_clock::now();
        EXPECT_EQ(PumpWait(300), 1);
        took = steady_clock::now() - start;
        cpu = CpuSeconds() - before;
    });
    t.join();
    EXPECT_GE(took, milliseconds(300));
    EXPECT_LT(cpu, 0.02) << "PumpWait must block, not poll";
}

TEST_F(PlatformTest, PumpWaitIsScaledAndCutShortByShutdown) {
    // Ten minutes at scale 1: unscaled, the wait would outlast the test's time limit.
    SetTimeScale(0.001);
    // 600000 ms at 0.001 is a real wait of 600 ms.
    EXPECT_EQ(PumpWait(600000), 1);

    // Cut short it answers 0; a wait that ran its full time would answer 1.
    SetTimeScale(1.0);
    std::thread stopper([] {
        std::this_thread::sleep_for(milliseconds(50));
        RequestShutdown();
    });
    EXPECT_EQ(PumpWait(30000), 0);
    // A std::thread destroyed while still joinable ends the program, so it is joined even though
    // the wait is already over.
    stopper.join();
}

TEST_F(PlatformTest, PumpWaitUsesTheRegisteredPumpOnlyOnItsThread) {
    std::atomic<int> pumped{0};
    RegisterUiPump(std::this_thread::get_id(), [&](int64_t ms) {
        // Counting comes before the check below. The outer call makes it 1 and waits again, the
        // nested call makes it 2 and returns, which ends the recursion with a total of 2.
        pumped++;
        EXPECT_EQ(ms, 20);
        // A handler run inside the pump may itself wait: nested calls reach the pump again.
        if (pumped == 1)
            PumpWait(20);
    });
    PumpWait(20);
    EXPECT_EQ(pumped, 2);
    // This thread's id is not the registered one, so its wait must leave the count at 2.
    std::thread other([] { PumpWait(1); });
    other.join();
    EXPECT_EQ(pumped, 2);
}

TEST_F(PlatformTest, WaitReadableTimesOutAndIsCancelled) {
    Socket s = UdpSocket();
    ASSERT_GE(s, 0);
    auto start = steady_clock::now();
    EXPECT_EQ(WaitReadable(s, 50), Wait::kTimeout);
    EXPECT_GE(steady_clock::now() - start, milliseconds(50));
    // The request is made before the wait starts, so it has to stay pending. With -1 in place of a
    // limit, nothing else would end the wait on this silent socket.
    RequestShutdown();
    EXPECT_EQ(WaitReadable(s, -1), Wait::kCancelled);
    CloseSocket(s);
}

TEST_F(PlatformTest, SendAllAcceptAndPeekOverLoopback) {
    Socket l = TcpSocket();
    ASSERT_GE(l, 0);
    // Port 0 lets the kernel pick a free port, which LocalAddress can read back only after the
    // bind.
    ASSERT_EQ(Bind(l, MakeAddress(Ipv4("127.0.0.1"), 0)), 1);
    ASSERT_EQ(Listen(l, 1), 1);
    Endpoint bound;
    ASSERT_EQ(LocalAddress(l, &bound), 1);

    EXPECT_EQ(AcceptTimed(l, 30), kNoSocket) << "nobody connects";

    Socket c = TcpSocket();
    // The kernel completes the connection through the listen queue, so one thread can connect
    // first and accept afterwards.
    ASSERT_EQ(ConnectTimed(c, bound, 1000), 1);
    Socket server = AcceptTimed(l, 1000);
    ASSERT_GE(server, 0);

    std::vector<char> big(3 << 20, 'x');
    // 3145728 bytes take at least 48 receives of 65536. They are drained on a second thread,
    // because SendAll could otherwise stall on full kernel buffers until its limit.
    std::thread reader([&] {
        size_t got = 0;
        char buf[65536];
        long n;
        while ((n = Receive(server, buf, sizeof buf)) > 0)
            got += static_cast<size_t>(n);
        EXPECT_EQ(got, big.size());
    });
    EXPECT_EQ(SendAll(c, big.data(), big.size(), 5000), 1);
    // Closing the sender makes Receive return 0, which ends the reader's loop. With join placed
    // first, the test would hang.
    CloseSocket(c);
    reader.join();
    EXPECT_EQ(PeekByte(server), 0) << "peer closed";
    CloseSocket(server);
    CloseSocket(l);
}

TEST_F(PlatformTest, ReceiveQueuedNeverWaits) {
    Socket s = UdpSocket();
    ASSERT_GE(s, 0);
    // A receive that waited would end here with an error after the limit, not with 0.
    timeval limit{2, 0};
    ASSERT_EQ(setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit), 0);
    ASSERT_EQ(Bind(s, MakeAddress(Ipv4("127.0.0.1"), 0)), 1);
    Endpoint bound;
    ASSERT_EQ(LocalAddress(s, &bound), 1);
    uint8_t buf[16];
    EXPECT_EQ(ReceiveQueued(s, buf, sizeof buf), 0) << "nothing queued";

    const uint8_t datagram[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // The socket sends to its own bound address, so no second one is needed.
    ASSERT_EQ(SendTo(s, datagram, sizeof datagram, bound), static_cast<long>(sizeof datagram));
    ASSERT_EQ(WaitReadable(s, 2000), Wait::kReady);
    EXPECT_EQ(ReceiveQueued(s, buf, sizeof buf), 12);
    EXPECT_EQ(buf[11], 12);
    EXPECT_EQ(ReceiveQueued(s, buf, sizeof buf), 0) << "the one datagram was taken";
    CloseSocket(s);
}

TEST_F(PlatformTest, DebugOutputIsSilentByDefaultAndEscapesControlBytes) {
    std::vector<std::string> seen;
    SetDebugSink([&](std::string_view s) { seen.emplace_back(s); });
    EnableDebugOutput(false);
    DebugOutput("220 hello");
    EXPECT_TRUE(seen.empty());
    EnableDebugOutput(true);
    // The length is given because the text holds a zero byte, where a plain C string would end: 5
    // characters, the escape byte, 3 more, the zero and the b make 11.
    DebugOutput(std::string_view("220 a\x1b[2J\0b", 11));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], "220 a\\x1B[2J\\x00b");
    EnableDebugOutput(false);
    // The sink refers to the local vector, so it must be gone before the vector is.
    SetDebugSink(nullptr);
}

}  // namespace

namespace {

TEST(NetworkGuardTest, EndsATestThatWouldUseTheRealNetwork) {
    // In this style the death-test child starts the program afresh and runs the test again up to
    // the death statement, rather than going on from a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setenv("QX_TEST_NETWORK_GUARD", "1", 1);
    bool real = false;
    ifaddrs* list = nullptr;
    ASSERT_EQ(getifaddrs(&list), 0);
    // An interface counts as real when it is up, is not loopback and has a name that does not
    // begin with qx; rfind from position 0 tests just the prefix.
    for (ifaddrs* i = list; i; i = i->ifa_next)
        real |= (i->ifa_flags & IFF_UP) && !(i->ifa_flags & IFF_LOOPBACK) &&
                std::string(i->ifa_name).rfind("qx", 0) != 0;
    freeifaddrs(list);
    if (!real)
        GTEST_SKIP() << "no real interface here: nothing to guard";
    EXPECT_DEATH(GuardTestAddress(inet_addr("255.255.255.255"), "a request"),
                 "test network guard: a request would use 255.255.255.255");
    EXPECT_DEATH(GuardTestAddress(inet_addr("192.168.0.99"), "a socket"), "192.168.0.99");
    // Loopback and the wildcard are what tests use.
    GuardTestAddress(inet_addr("127.0.0.2"), "a request");
    // These calls run in the test process itself, so a guard that refused them would end the whole
    // run. All of 127.x.x.x is loopback, up to its last address.
    GuardTestAddress(inet_addr("127.255.255.255"), "a request");
    GuardTestAddress(htonl(INADDR_ANY), "a socket");
}

}  // namespace
