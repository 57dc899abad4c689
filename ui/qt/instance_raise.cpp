#include "ui/qt/instance_raise.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

namespace qx {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kRequest[] = "raise\n";
constexpr char kAnswer[] = "raised\n";
constexpr size_t kLineLimit = 64;
constexpr int kBacklog = 64;
constexpr int kRetryMs = 100;
// Out of descriptors: accepting waits this long for some to be given back.
constexpr int kAcceptPauseMs = 100;

void Raise(QWidget* window) {
    window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->raise();
    window->activateWindow();
}

bool Address(const std::string& path, sockaddr_un* address) {
    *address = sockaddr_un{};
    address->sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address->sun_path)
        return false;
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// The user at the other end of a connected Unix socket is this process's own.
bool PeerIsThisUser(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == geteuid();
}

int RemainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for events on fd until the deadline; false when it passed first or the wait failed.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
    while (true) {
        pollfd wait{fd, events, 0};
        const int n = poll(&wait, 1, RemainingMs(deadline));
        if (n > 0)
            return true;
        if (n == 0 || errno != EINTR)
            return false;
    }
}

// One request on a connected socket: true when the answer says the window was raised.
bool Ask(int fd, Clock::time_point deadline) {
    size_t sent = 0;
    const size_t length = std::strlen(kRequest);
    while (sent < length) {
        if (!WaitFor(fd, POLLOUT, deadline))
            return false;
        const ssize_t n = send(fd, kRequest + sent, length - sent, MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    std::string answer;
    while (answer.find('\n') == std::string::npos && answer.size() < kLineLimit) {
        if (!WaitFor(fd, POLLIN, deadline))
            return false;
        char buffer[kLineLimit];
        const ssize_t n = recv(fd, buffer, kLineLimit - answer.size(), 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            return false;
        answer.append(buffer, static_cast<size_t>(n));
    }
    return answer == kAnswer;
}

}  // namespace

std::string RaiseSocketPath(const std::string& lock_path) {
    const std::string suffix = ".lock";
    std::string base = lock_path;
    if (base.size() >= suffix.size() &&
        base.compare(base.size() - suffix.size(), suffix.size(), suffix) == 0) {
        base.erase(base.size() - suffix.size());
    }
    return base + ".raise";
}

void RaiseWindows() {
    QWidget* modal = QApplication::activeModalWidget();
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window != modal && window->isVisible() && window->isWindow())
            Raise(window);
    }
    if (modal != nullptr)
        Raise(modal);
}

struct CInstanceRaiseServer::Client {
    uint64_t id = 0;
    int fd = -1;
    QSocketNotifier* notifier = nullptr;
    std::string received;
};

CInstanceRaiseServer::CInstanceRaiseServer(QObject* parent) : QObject(parent) {}

CInstanceRaiseServer::~CInstanceRaiseServer() {
    Close();
}

void CInstanceRaiseServer::Close() {
    while (!m_clients.empty())
        Drop(m_clients.front().get());
    if (m_pNotifier != nullptr) {
        m_pNotifier->setEnabled(false);
        delete m_pNotifier;
        m_pNotifier = nullptr;
    }
    if (m_listenFd >= 0) {
        // The socket goes with the instance, unless another has taken the path over since.
        struct stat st {};
        if (lstat(m_path.c_str(), &st) == 0 && st.st_dev == m_socketDev &&
            st.st_ino == m_socketIno) {
            unlink(m_path.c_str());
        }
        close(m_listenFd);
        m_listenFd = -1;
    }
}

bool CInstanceRaiseServer::Listen(const std::string& path) {
    Close();
    sockaddr_un address;
    if (!Address(path, &address))
        return false;
    // Left over from an instance that ended (the lock says none runs now).
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
        unlink(path.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // Owner-only before it listens: nobody else can connect in between.
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        chmod(path.c_str(), 0600) != 0 || listen(fd, kBacklog) != 0) {
        close(fd);
        return false;
    }
    struct stat made {};
    if (lstat(path.c_str(), &made) != 0) {
        close(fd);
        return false;
    }
    m_listenFd = fd;
    m_path = path;
    m_socketDev = made.st_dev;
    m_socketIno = made.st_ino;
    m_pNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_pNotifier, &QSocketNotifier::activated, this, &CInstanceRaiseServer::OnConnection);
    return true;
}

void CInstanceRaiseServer::OnConnection() {
    static uint64_t next_id = 0;
    while (m_listenFd >= 0) {
        const int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if ((errno == EMFILE || errno == ENFILE) && !m_clients.empty()) {
                Drop(m_clients.front().get());
                continue;
            }
            if (errno == EMFILE || errno == ENFILE) {
                // The listening socket stays readable: wait instead of spinning on it.
                m_pNotifier->setEnabled(false);
                QTimer::singleShot(kAcceptPauseMs, m_pNotifier,
                                   [notifier = m_pNotifier] { notifier->setEnabled(true); });
            }
            return;
        }
        if (!PeerIsThisUser(fd)) {
            close(fd);
            continue;
        }
        // The oldest makes room: a second start connects and asks at once.
        if (static_cast<int>(m_clients.size()) >= kConnectionLimit)
            Drop(m_clients.front().get());
        auto client = std::make_unique<Client>();
        client->id = ++next_id;
        client->fd = fd;
        client->notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        const uint64_t id = client->id;
        // By id, not by pointer: a later connection may get the same address.
        auto find = [this, id]() -> Client* {
            for (const auto& c : m_clients) {
                if (c->id == id)
                    return c.get();
            }
            return nullptr;
        };
        connect(client->notifier, &QSocketNotifier::activated, this, [this, find] {
            if (Client* c = find())
                OnReadable(c);
        });
        QTimer::singleShot(kAskLimitMs, client->notifier, [this, find] {
            if (Client* c = find())
                Drop(c);
        });
        m_clients.push_back(std::move(client));
    }
}

void CInstanceRaiseServer::OnReadable(Client* client) {
    char buffer[kLineLimit + 1];
    const ssize_t n = recv(client->fd, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (n <= 0) {
        Drop(client);  // the peer went, or the connection failed
        return;
    }
    client->received.append(buffer, static_cast<size_t>(n));
    const size_t end = client->received.find('\n');
    if (end == std::string::npos) {
        if (client->received.size() > kLineLimit)
            Drop(client);
        return;
    }
    if (client->received.compare(0, end + 1, kRequest) == 0) {
        RaiseWindows();
        ++m_nServed;
        // A fresh socket's buffer takes these few bytes at once.
        [[maybe_unused]] const ssize_t sent =
            send(client->fd, kAnswer, std::strlen(kAnswer), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    Drop(client);
}

// Once per connection, however it ends; its notifier goes once its signals are done.
void CInstanceRaiseServer::Drop(Client* client) {
    const auto at = std::find_if(m_clients.begin(), m_clients.end(),
                                 [client](const auto& c) { return c.get() == client; });
    if (at == m_clients.end())
        return;
    client->notifier->setEnabled(false);
    client->notifier->disconnect(this);
    client->notifier->deleteLater();
    close(client->fd);
    m_clients.erase(at);
}

bool RaiseRunningInstance(const std::string& path, int timeout_ms) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    sockaddr_un address;
    if (!Address(path, &address))
        return false;
    while (true) {
        struct stat st {};
        if (lstat(path.c_str(), &st) == 0 && (!S_ISSOCK(st.st_mode) || st.st_uid != geteuid())) {
            // Not a socket of this user's: nothing to ask.
            return false;
        }
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            const bool raised = PeerIsThisUser(fd) && Ask(fd, deadline);
            close(fd);
            return raised;
        }
        close(fd);
        if (RemainingMs(deadline) < kRetryMs)
            return false;
        // Not listening yet, a socket left over from an instance that ended, or a full queue.
        std::this_thread::sleep_for(std::chrono::milliseconds(kRetryMs));
    }
}

}  // namespace qx
