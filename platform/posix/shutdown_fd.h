#pragma once
// POSIX only: the descriptor behind the shutdown wake, for programs that poll() it beside their
// own descriptors. It becomes readable (and stays readable) once shutdown is requested.

namespace qx::platform {

int ShutdownFd();

}  // namespace qx::platform
