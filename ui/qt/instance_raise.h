#pragma once
// A second start of the wizard raises the running window instead of doing nothing visible: the
// running instance listens on a Unix socket beside its lock file, a second start asks it to
// raise its window and ends. Plain sockets and a QSocketNotifier: the wizard's start-up loads
// no network library for this one line.
#include <sys/types.h>

#include <QObject>
#include <deque>
#include <memory>
#include <string>

class QSocketNotifier;

namespace qx {

// The raise socket that goes with a lock file: "<lock path without .lock>.raise".
std::string RaiseSocketPath(const std::string& lock_path);

// Shows the wizard's visible top-level windows normal (not minimized), on top and active; the
// modal one last, so that it ends up in front.
void RaiseWindows();

// The running instance's side. Listen only while holding the instance lock: whatever socket is
// found at the path then is left over from an ended instance and is replaced. The socket is
// the user's alone (0600, and a peer of another user is turned away). A few connections at a
// time, each for a short time: a process that opens many and says nothing cannot use up the
// wizard's descriptors (and with them the socket), and the newest connection, a second
// start's, is always heard.
class CInstanceRaiseServer : public QObject {
  public:
    static constexpr int kConnectionLimit = 4;
    static constexpr int kAskLimitMs = 2000;  // to send the request, from the connection on

    explicit CInstanceRaiseServer(QObject* parent = nullptr);
    ~CInstanceRaiseServer() override;
    bool Listen(const std::string& path);
    int RaisesServed() const { return m_nServed; }
    int ConnectionsOpen() const { return static_cast<int>(m_clients.size()); }

  private:
    struct Client;
    void OnConnection();
    void OnReadable(Client* client);
    void Drop(Client* client);
    void Close();

    int m_listenFd = -1;
    std::string m_path;
    dev_t m_socketDev = 0;  // the socket file this instance made
    ino_t m_socketIno = 0;
    QSocketNotifier* m_pNotifier = nullptr;
    std::deque<std::unique_ptr<Client>> m_clients;  // oldest first
    int m_nServed = 0;
};

// The second start's side: asks the instance listening at path to raise its window, trying to
// connect until timeout_ms have passed (the running instance may be starting up itself). Only
// a socket of this user's is asked. True once it answered that it did.
bool RaiseRunningInstance(const std::string& path, int timeout_ms);

}  // namespace qx
