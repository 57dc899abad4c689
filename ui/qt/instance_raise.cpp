#include "ui/qt/instance_raise.h"

#include <algorithm>

#include <QApplication>
#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>
#include <QWidget>

namespace qx {
namespace {

constexpr char kRequest[] = "raise\n";
constexpr char kAnswer[] = "raised\n";
constexpr int kLineLimit = 64;

void Raise(QWidget* window) {
    window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->raise();
    window->activateWindow();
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

CInstanceRaiseServer::CInstanceRaiseServer(QObject* parent)
    : QObject(parent), m_pServer(new QLocalServer(this)) {
    // Only this user's processes may ask.
    m_pServer->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_pServer, &QLocalServer::newConnection, this, &CInstanceRaiseServer::OnConnection);
}

CInstanceRaiseServer::~CInstanceRaiseServer() {
    m_pServer->close();
}

bool CInstanceRaiseServer::Listen(const std::string& path) {
    const QString name = QString::fromStdString(path);
    QLocalServer::removeServer(name);
    return m_pServer->listen(name);
}

void CInstanceRaiseServer::OnConnection() {
    while (QLocalSocket* socket = m_pServer->nextPendingConnection()) {
        // The oldest makes room: a second start connects and asks at once.
        if (static_cast<int>(m_clients.size()) >= kConnectionLimit)
            Drop(m_clients.front());
        m_clients.push_back(socket);
        QTimer::singleShot(kAskLimitMs, socket, [this, socket] { Drop(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] { Drop(socket); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > kLineLimit)
                    Drop(socket);
                return;
            }
            if (socket->readLine(kLineLimit) == kRequest) {
                RaiseWindows();
                ++m_nServed;
                socket->write(kAnswer);
                socket->flush();
            }
            socket->disconnectFromServer();
        });
    }
}

// Once per connection, however it ends; the socket goes when its signals are done.
void CInstanceRaiseServer::Drop(QLocalSocket* socket) {
    const auto at = std::find(m_clients.begin(), m_clients.end(), socket);
    if (at == m_clients.end())
        return;
    m_clients.erase(at);
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

bool RaiseRunningInstance(const std::string& path, int timeout_ms) {
    const QDeadlineTimer deadline(timeout_ms);
    const QString name = QString::fromStdString(path);
    while (true) {
        QLocalSocket socket;
        socket.connectToServer(name);
        if (socket.waitForConnected(static_cast<int>(deadline.remainingTime()))) {
            socket.write(kRequest);
            if (!socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime())))
                return false;
            while (!socket.canReadLine()) {
                if (deadline.hasExpired() ||
                    !socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
                    return false;
                }
            }
            return socket.readLine(kLineLimit) == kAnswer;
        }
        if (deadline.remainingTime() < 100)
            return false;
        // Not listening yet, or a socket left over from an instance that ended.
        QThread::msleep(100);
    }
}

}  // namespace qx
