// NetworkManager's calls through the module qx-recovery-nm.so, loaded at the first question:
// a start that never asks one (most of them, and every first page) loads neither libnm nor
// GLib's object and I/O libraries. The module is looked for in one place only, beside the
// program (kNmClientModuleFolder from the program's own folder), never where the environment
// points, and is loaded only when nobody but its owner (root or this user) can change it or
// its folder. Without it NetworkManager counts as not running, as in a build without libnm,
// and the run log says why.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "netsetup/nm_client.h"
#include "netsetup/nm_client_module.h"
#include "platform/files.h"
#include "platform/run_log.h"

namespace qx {
namespace {

// Owned by root or by this user, and writable by nobody else; a link is not followed.
bool SafeToLoad(const std::string& path, bool folder, std::string* why) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        *why = path + ": " + std::strerror(errno);
        return false;
    }
    if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
        *why = path + (folder ? " is not a folder" : " is not a regular file");
        return false;
    }
    if (st.st_uid != 0 && st.st_uid != geteuid()) {
        *why = path + " belongs to another user";
        return false;
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        *why = path + " may be changed by other users";
        return false;
    }
    return true;
}

const NmClientModule* Load(std::string* why) {
    const std::string program_folder = platform::ProgramFolder();
    if (program_folder.empty()) {
        *why = "the program's folder is not known";
        return nullptr;
    }
    const std::string folder = program_folder + "/" + kNmClientModuleFolder;
    char real[4096];
    if (realpath(folder.c_str(), real) == nullptr) {
        *why = folder + ": " + std::strerror(errno);
        return nullptr;
    }
    const std::string path = std::string(real) + "/" + kNmClientModuleName;
    if (!SafeToLoad(real, true, why) || !SafeToLoad(path, false, why))
        return nullptr;
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* error = dlerror();
        *why = error != nullptr ? error : path + " cannot be loaded";
        return nullptr;
    }
    const auto entry = reinterpret_cast<NmClientModuleEntry>(dlsym(handle, kNmClientModuleSymbol));
    const NmClientModule* module = entry != nullptr ? entry() : nullptr;
    if (module == nullptr || module->version != kNmClientModuleVersion ||
        module->size != sizeof(NmClientModule)) {
        *why = path + " is not this program's module";
        dlclose(handle);
        return nullptr;
    }
    // Kept loaded: its threads and callbacks may outlive any one call.
    return module;
}

// Loaded once, on the first call from any thread.
const NmClientModule* Module() {
    static const NmClientModule* const module = [] {
        std::string why;
        const NmClientModule* loaded = Load(&why);
        if (loaded == nullptr) {
            platform::LogLine(platform::LogCategory::Network,
                              "NetworkManager support not loaded (" + why +
                                  "): the address goes through the kernel's interface");
        }
        return loaded;
    }();
    return module;
}

}  // namespace

NmManagement NmManagesInterface(const std::string& interface_name) {
    const NmClientModule* module = Module();
    return module != nullptr ? module->manages_interface(interface_name)
                             : NmManagement::kNotRunning;
}

std::string NmDeviceStateReason(const std::string& interface_name) {
    const NmClientModule* module = Module();
    return module != nullptr ? module->device_state_reason(interface_name) : std::string();
}

struct NmDeviceWatch::State {
    const NmClientModule* module = nullptr;
    void* watch = nullptr;
};

NmDeviceWatch::NmDeviceWatch(const std::string& interface_name) : m_state(new State) {
    m_state->module = Module();
    if (m_state->module != nullptr)
        m_state->watch = m_state->module->watch_start(interface_name);
}

NmDeviceWatch::~NmDeviceWatch() {
    if (m_state->watch != nullptr)
        m_state->module->watch_stop(m_state->watch);
    delete m_state;
}

std::string NmDeviceWatch::LastReason() const {
    return m_state->watch != nullptr ? m_state->module->watch_last_reason(m_state->watch)
                                     : std::string();
}

bool NmSetUpTemporaryProfile(const std::string& interface_name,
                             const std::function<void(const NmTemporaryProfile&)>& record,
                             NmTemporaryProfile* profile, NmTiming* timing, std::string* why) {
    if (const NmClientModule* module = Module())
        return module->set_up_temporary_profile(interface_name, record, profile, timing, why);
    *why = "NetworkManager support is not loaded";
    return false;
}

bool NmRemoveTemporaryProfile(const NmTemporaryProfile& profile, std::string* why, bool* existed) {
    if (const NmClientModule* module = Module())
        return module->remove_temporary_profile(profile, why, existed);
    *why = "NetworkManager support is not loaded";
    return false;
}

}  // namespace qx
