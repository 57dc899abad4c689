#pragma once
// Which system the program was built for, for the few texts that name the system's own places
// and tools (the help, the advice on setting the address).
namespace qx::platform {

#ifdef _WIN32
inline constexpr bool kWindows = true;
#else
inline constexpr bool kWindows = false;
#endif

}  // namespace qx::platform
