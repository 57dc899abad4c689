#pragma once
// PumpWait on the user-interface thread: a nested event loop for the wait's time, left early
// when shutdown is requested (a notifier on platform::ShutdownFd()).
namespace qx::platform {

// Registers the pump for the calling thread, which must be the application's thread, and
// starts the queue of workers' calls (ui_thread.h).
void InstallUiPump();
void RemoveUiPump();

}  // namespace qx::platform
