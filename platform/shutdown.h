#pragma once
// Process-wide stop request. Closing the wizard sets it; every wait of the core
// (socket readiness, accept, connect, PumpWait off the user-interface thread) returns early
// once it is set, so that workers can be joined promptly.

namespace qx::platform {

void RequestShutdown();
bool ShutdownRequested();

// Tests only: clear a request so that the next case starts fresh.
void ClearShutdown();

}  // namespace qx::platform
