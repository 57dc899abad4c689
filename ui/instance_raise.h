#pragma once
// A second start of the wizard raises the running window instead of doing nothing visible: the
// running instance listens on a local socket beside its lock file, a second start asks it to
// raise its window and ends.
#include <QObject>
#include <string>

class QLocalServer;

namespace qx {

// The raise socket that goes with a lock file: "<lock path without .lock>.raise".
std::string RaiseSocketPath(const std::string& lock_path);

// Shows the wizard's visible top-level windows normal (not minimized), on top and active; the
// modal one last, so that it ends up in front.
void RaiseWindows();

// The running instance's side. Listen only while holding the instance lock: whatever socket is
// found at the path then is left over from an ended instance and is replaced.
class CInstanceRaiseServer : public QObject {
  public:
    explicit CInstanceRaiseServer(QObject* parent = nullptr);
    ~CInstanceRaiseServer() override;
    bool Listen(const std::string& path);
    int RaisesServed() const { return m_nServed; }

  private:
    void OnConnection();

    QLocalServer* m_pServer;
    int m_nServed = 0;
};

// The second start's side: asks the instance listening at path to raise its window, trying to
// connect until timeout_ms have passed (the running instance may be starting up itself). True
// once it answered that it did.
bool RaiseRunningInstance(const std::string& path, int timeout_ms);

}  // namespace qx
