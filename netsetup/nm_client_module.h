#pragma once
// Between netsetup/nm_client_loader.cpp and the module built from netsetup/nm_client.cpp
// (qx-recovery-nm.so): libnm, GLib and the sixteen libraries behind them are loaded only when
// a NetworkManager question is first asked, not at every start of the program. The module
// exports one function that answers this table; the loader checks its version and size, as a
// module of another build must not be called.
#include <functional>
#include <string>

#include "netsetup/nm_client.h"

namespace qx {

inline constexpr int kNmClientModuleVersion = 1;
inline constexpr const char* kNmClientModuleSymbol = "qx_nm_client_module";
inline constexpr const char* kNmClientModuleName = "qx-recovery-nm.so";
// Where the module lies, from the program's folder: the same in the build tree and installed
// (bin/ and lib/qx-recovery/).
inline constexpr const char* kNmClientModuleFolder = "../lib/qx-recovery";

struct NmClientModule {
    int version;
    size_t size;  // sizeof(NmClientModule) where the module was built
    NmManagement (*manages_interface)(const std::string& interface_name);
    std::string (*device_state_reason)(const std::string& interface_name);
    // A device watch: started, asked, stopped (and freed) once.
    void* (*watch_start)(const std::string& interface_name);
    std::string (*watch_last_reason)(const void* watch);
    void (*watch_stop)(void* watch);
    bool (*set_up_temporary_profile)(const std::string& interface_name,
                                     const std::function<void(const NmTemporaryProfile&)>& record,
                                     NmTemporaryProfile* profile, NmTiming* timing,
                                     std::string* why);
    bool (*remove_temporary_profile)(const NmTemporaryProfile& profile, std::string* why,
                                     bool* existed);
};

using NmClientModuleEntry = const NmClientModule* (*)();

}  // namespace qx
