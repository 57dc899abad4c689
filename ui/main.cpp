#include "ui/recovery_app.h"

int main(int argc, char** argv) {
    return qx::CRecoveryApp().Run(argc, argv);
}
