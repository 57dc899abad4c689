// The second start's raise, in process and offscreen: the running side brings its windows back,
// a second start is told whether that happened, and the window icon is the installed one.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDialog>
#include <QImage>
#include <QLocalSocket>
#include <QTest>
#include <QWidget>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "tests/unit/ui_test_support.h"
#include "ui/qt/app_icon.h"
#include "ui/qt/instance_raise.h"

namespace qx {
namespace {

namespace fs = std::filesystem;

class RaiseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/qx-raise-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        m_path = (m_dir / "qx-recovery.raise").string();
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }

    // The second start's call on a thread of its own, while this (the user-interface) thread
    // keeps serving the running side's events.
    bool AskToRaise(int timeout_ms) {
        std::atomic<bool> done{false};
        bool answer = false;
        std::thread second([&] {
            answer = RaiseRunningInstance(m_path, timeout_ms);
            done = true;
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, timeout_ms + 5000));
        second.join();
        return answer;
    }

    fs::path m_dir;
    std::string m_path;
};

TEST_F(RaiseTest, ASecondStartBringsTheMinimizedWizardBackAndItsModalFrameToTheFront) {
    CInstanceRaiseServer server;
    ASSERT_TRUE(server.Listen(m_path));
    QWidget main_window;
    main_window.show();
    QDialog frame(&main_window);
    frame.setModal(true);
    frame.show();
    main_window.showMinimized();
    frame.showMinimized();
    ASSERT_TRUE(frame.isMinimized());

    EXPECT_TRUE(AskToRaise(3000));
    EXPECT_EQ(server.RaisesServed(), 1);
    EXPECT_FALSE(main_window.isMinimized());
    EXPECT_FALSE(frame.isMinimized());
    EXPECT_TRUE(frame.isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &frame; }, 2000));
}

TEST_F(RaiseTest, WithoutARunningWizardTheSecondStartHearsNoAnswer) {
    EXPECT_FALSE(RaiseRunningInstance(m_path, 300));

    // A socket file left by an instance that ended: nobody accepts on it.
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, m_path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);
    EXPECT_FALSE(RaiseRunningInstance(m_path, 300));

    // The next wizard takes the path over.
    CInstanceRaiseServer server;
    ASSERT_TRUE(server.Listen(m_path));
    EXPECT_TRUE(AskToRaise(3000));
}

TEST_F(RaiseTest, OnlyTheRaiseRequestRaisesAndAnOverlongLineIsCutOff) {
    CInstanceRaiseServer server;
    ASSERT_TRUE(server.Listen(m_path));
    for (const std::string& request : {std::string("hello\n"), std::string(4096, 'r')}) {
        QLocalSocket peer;
        peer.connectToServer(QString::fromStdString(m_path));
        ASSERT_TRUE(peer.waitForConnected(2000));
        peer.write(request.data(), static_cast<qint64>(request.size()));
        peer.flush();
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return peer.state() == QLocalSocket::UnconnectedState; }, 3000))
            << "the running side keeps a connection open for " << request.substr(0, 8);
        EXPECT_EQ(peer.readAll().toStdString(), "") << request.substr(0, 8);
    }
    EXPECT_EQ(server.RaisesServed(), 0);
}

// Connections that say nothing are closed after a short while, and never more than a few stay
// open at once: the oldest goes for the newest.
TEST_F(RaiseTest, IdleConnectionsAreFewAndShortLived) {
    CInstanceRaiseServer server;
    ASSERT_TRUE(server.Listen(m_path));
    std::vector<std::unique_ptr<QLocalSocket>> peers;
    for (int i = 0; i < 3 * CInstanceRaiseServer::kConnectionLimit; ++i) {
        peers.push_back(std::make_unique<QLocalSocket>());
        peers.back()->connectToServer(QString::fromStdString(m_path));
        ASSERT_TRUE(peers.back()->waitForConnected(2000));
        // A request begun but never ended counts as saying nothing.
        if (i % 2 == 1) {
            peers.back()->write("rai");
            peers.back()->flush();
        }
        QTest::qWait(5);
        EXPECT_LE(server.ConnectionsOpen(), CInstanceRaiseServer::kConnectionLimit);
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.ConnectionsOpen() > 0; }, 2000));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            for (const auto& peer : peers) {
                if (peer->state() != QLocalSocket::UnconnectedState)
                    return false;
            }
            return true;
        },
        CInstanceRaiseServer::kAskLimitMs + 10000))
        << "an idle connection stayed open";
    EXPECT_EQ(server.ConnectionsOpen(), 0);
    EXPECT_EQ(server.RaisesServed(), 0);
    EXPECT_TRUE(AskToRaise(5000));
}

// Another process of the user's opens a thousand connections and keeps them, saying nothing,
// while this process may have few descriptors: the wizard keeps its socket and a second start
// still raises it, while those connections are held.
TEST_F(RaiseTest, AThousandIdleConnectionsDoNotStopTheRaise) {
    constexpr int kFlood = 1000;
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < kFlood + 64)
        GTEST_SKIP() << "the hard limit of open files is below " << kFlood + 64;
    CInstanceRaiseServer server;
    ASSERT_TRUE(server.Listen(m_path));
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t flooder = fork();
    ASSERT_GE(flooder, 0);
    if (flooder == 0) {
        close(report[0]);
        rlimit more = saved;
        more.rlim_cur = kFlood + 64;
        setrlimit(RLIMIT_NOFILE, &more);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, m_path.c_str(), sizeof address.sun_path - 1);
        int open_connections = 0;
        // Bounded: at most a few thousand tries a millisecond apart.
        for (int attempt = 0; attempt < 20000 && open_connections < kFlood; ++attempt) {
            const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
            if (fd < 0)
                break;
            if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                ++open_connections;
            } else {
                close(fd);
                usleep(1000);
            }
        }
        [[maybe_unused]] const ssize_t n =
            write(report[1], &open_connections, sizeof open_connections);
        // Holds them until the test ends it.
        pause();
        _exit(0);
    }
    close(report[1]);
    // Few descriptors on the wizard's side, as a desktop session may give.
    rlimit fewer = saved;
    fewer.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &fewer), 0);
    int opened = -1;
    const bool reported = QTest::qWaitFor(
        [&] {
            pollfd wait{report[0], POLLIN, 0};
            return poll(&wait, 1, 0) == 1 && read(report[0], &opened, sizeof opened) > 0;
        },
        60000);
    EXPECT_TRUE(reported);
    EXPECT_EQ(opened, kFlood) << "the connections could not all be made";
    EXPECT_LE(server.ConnectionsOpen(), CInstanceRaiseServer::kConnectionLimit);
    EXPECT_TRUE(AskToRaise(5000)) << "the raise failed while the connections are held";
    EXPECT_EQ(server.RaisesServed(), 1);
    kill(flooder, SIGKILL);
    waitpid(flooder, nullptr, 0);
    close(report[0]);
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_TRUE(AskToRaise(5000));
}

// The socket is the user's alone: owner-only on disk, and a peer of another user is turned
// away even where the mode was widened behind the wizard's back.
TEST_F(RaiseTest, OnlyThisUserMayAsk) {
    CInstanceRaiseServer server;
    ASSERT_TRUE(server.Listen(m_path));
    struct stat st {};
    ASSERT_EQ(lstat(m_path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, geteuid());
    if (geteuid() != 0)
        GTEST_SKIP() << "another user's peer needs root to be made";

    ASSERT_EQ(chmod(m_path.c_str(), 0666), 0);
    ASSERT_EQ(chmod(m_dir.c_str(), 0755), 0);
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        close(report[0]);
        char answer[16] = "refused";
        if (setgid(65534) == 0 && setuid(65534) == 0) {
            const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, m_path.c_str(), sizeof address.sun_path - 1);
            timeval limit{3, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                write(fd, "raise\n", 6) == 6) {
                const ssize_t n = read(fd, answer, sizeof answer - 1);
                answer[n > 0 ? n : 0] = '\0';
            } else {
                std::strcpy(answer, "no connection");
            }
        }
        [[maybe_unused]] const ssize_t n = write(report[1], answer, std::strlen(answer) + 1);
        _exit(0);
    }
    close(report[1]);
    std::string answer;
    bool done = false;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            pollfd wait{report[0], POLLIN, 0};
            if (poll(&wait, 1, 0) == 1) {
                char buffer[32] = {};
                const ssize_t n = read(report[0], buffer, sizeof buffer - 1);
                answer.assign(buffer, n > 0 ? std::strlen(buffer) : 0);
                done = true;
            }
            return done;
        },
        10000));
    waitpid(other, nullptr, 0);
    close(report[0]);
    EXPECT_EQ(answer, "") << "another user's peer was answered";
    EXPECT_EQ(server.RaisesServed(), 0);
    EXPECT_TRUE(AskToRaise(3000)) << "this user's second start is still heard";
}

// A second start asks only a socket of its own user's: one that another user owns, and that
// would answer anyone, is not asked at all.
TEST_F(RaiseTest, ASecondStartAsksNoSocketOfAnotherUser) {
    if (geteuid() != 0)
        GTEST_SKIP() << "another user's socket needs root to be made";
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, m_path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    ASSERT_EQ(chown(m_path.c_str(), 65534, 65534), 0);
    std::atomic<int> accepted{0};
    std::atomic<bool> stop{false};
    std::thread answering([&] {
        // Bounded: a poll of 50 ms at a time until the test is done.
        while (!stop) {
            pollfd wait{listener, POLLIN, 0};
            if (poll(&wait, 1, 50) != 1)
                continue;
            const int fd = accept(listener, nullptr, nullptr);
            if (fd < 0)
                continue;
            ++accepted;
            char request[16];
            [[maybe_unused]] const ssize_t got = read(fd, request, sizeof request);
            [[maybe_unused]] const ssize_t sent = write(fd, "raised\n", 7);
            close(fd);
        }
    });
    EXPECT_FALSE(RaiseRunningInstance(m_path, 1000));
    // The same socket owned by this user answers: the refusal above was the owner's.
    ASSERT_EQ(chown(m_path.c_str(), geteuid(), getegid()), 0);
    EXPECT_TRUE(RaiseRunningInstance(m_path, 3000));
    stop = true;
    answering.join();
    close(listener);
    EXPECT_EQ(accepted.load(), 1);
}

TEST(RaiseSocketPathTest, SitsBesideTheLockFile) {
    EXPECT_EQ(RaiseSocketPath("/run/user/1000/qx-recovery.lock"),
              "/run/user/1000/qx-recovery.raise");
    EXPECT_EQ(RaiseSocketPath("/tmp/qx-recovery-1000.lock"), "/tmp/qx-recovery-1000.raise");
    EXPECT_EQ(RaiseSocketPath("/tmp/odd"), "/tmp/odd.raise");
}

// The window icon holds every size the launcher's icon theme gets, pixel for pixel.
TEST(AppIconTest, IsTheInstalledIconAtEverySize) {
    const QIcon icon = AppIcon();
    for (int size : kAppIconSizes) {
        const std::string installed = std::string(QX_BIN_DIR) + "/../packaging/icons/" +
                                      std::to_string(size) + "x" + std::to_string(size) +
                                      "/qx-recovery.png";
        const QImage expected(QString::fromStdString(installed));
        ASSERT_FALSE(expected.isNull()) << installed;
        const QImage shown = icon.pixmap(QSize(size, size)).toImage();
        EXPECT_EQ(shown.size(), QSize(size, size));
        // A pixmap keeps premultiplied pixels; compare both that way.
        EXPECT_TRUE(shown.convertToFormat(QImage::Format_ARGB32_Premultiplied) ==
                    expected.convertToFormat(QImage::Format_ARGB32_Premultiplied))
            << "the " << size << " px window icon differs from " << installed;
    }
}

}  // namespace
}  // namespace qx
