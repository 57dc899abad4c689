// The yardstick of the start-up benchmark: an empty Qt dialog, shown offscreen. With
// --quit-after-shown it prints "shown" once its window is up and ends, as qx-recovery does.
#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    const bool quit = argc > 1 && std::strcmp(argv[1], "--quit-after-shown") == 0;
    QApplication app(argc, argv);
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("empty"));
    dialog.resize(395, 230);
    dialog.show();
    QTimer::singleShot(0, &dialog, [&] {
        if (!quit)
            return;
        std::printf("shown 0\n");
        std::fflush(stdout);
        dialog.reject();
    });
    return dialog.exec() == QDialog::Accepted ? 0 : 1;
}
