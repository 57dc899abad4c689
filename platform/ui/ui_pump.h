#pragma once
// PumpWait on the user-interface thread: a nested event loop for the wait's time, left early
// when shutdown is requested. The Qt back end watches platform::ShutdownFd() with a notifier;
// the Win32 back end dispatches messages and looks at the shutdown flag at least every 20 ms
// (a request from another thread posts no message).
namespace qx::platform {

// Registers the pump for the calling thread, which must be the application's thread, and
// starts the queue of workers' calls (ui_thread.h).
void InstallUiPump();
void RemoveUiPump();

}  // namespace qx::platform
