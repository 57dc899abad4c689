#include "ui/recovery_app.h"

#if defined(__SANITIZE_THREAD__)
// Qt is not built with the thread sanitizer: its own hand-overs (thread pools, event queues)
// are invisible to it. Only accesses made by our instrumented code are checked.
extern "C" const char* __tsan_default_options() {
    return "ignore_noninstrumented_modules=1";
}
#endif

int main(int argc, char** argv) {
    return qx::CRecoveryApp().Run(argc, argv);
}
