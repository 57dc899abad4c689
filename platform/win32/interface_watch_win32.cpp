// No interface watch on Windows: an address lost during a run, whether the user set it or
// qx-recovery-net-helper.exe holds it, is not noticed, and the run goes on as the instructions
// describe.
#include "platform/interface_watch.h"

namespace qx::platform {

struct InterfaceWatch::Impl {
    std::string error = "watching an interface is not available on this system";
    InterfaceSnapshot initial;
};

InterfaceWatch::InterfaceWatch(const std::string&, Listener) : m_impl(std::make_unique<Impl>()) {}

InterfaceWatch::~InterfaceWatch() = default;

bool InterfaceWatch::Watching() const {
    return false;
}

const std::string& InterfaceWatch::Error() const {
    return m_impl->error;
}

const InterfaceSnapshot& InterfaceWatch::Initial() const {
    return m_impl->initial;
}

}  // namespace qx::platform
