#pragma once
// The user-interface thread owns every widget and timer. Workers reach it only through these
// calls, which carry the work out there and return once it is done.
#include <functional>

namespace qx::platform {

// True on the thread the toolkit's application object was made on, and when there is none.
bool OnUiThread();

// Runs fn on the user-interface thread and returns once it has run: at once when called there,
// otherwise as a blocking queued call. Answers whether fn ran. A worker calling after a
// shutdown request gets false at once and fn does not run: the user-interface thread may be
// tearing windows down while it waits for that worker. This never deadlocks as long as the
// user-interface thread never waits for a worker without serving its events (WorkerThread
// and PumpWait do serve them).
bool RunOnUiThread(const std::function<void()>& fn);

// The queue that carries workers' calls; started and stopped with the PumpWait pump
// (InstallUiPump, RemoveUiPump) on the user-interface thread.
void StartUiCallQueue();
void StopUiCallQueue();

}  // namespace qx::platform
