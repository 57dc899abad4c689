// qx-screenshots FOLDER: renders, offscreen and without any network, what the wizard shows
// before a gateway is involved: the welcome page in its frame (top and end of its text), the
// USB refusal, and the task board in the middle of a run. The README shows these files.
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTimer>
#include <cstdio>

#include "detect/usb_device_list.h"
#include "platform/ui/dialog_units.h"
#include "platform/ui/qt/qt_window.h"
#include "platform/ui/ui_pump.h"
#include "ui/qt/app_icon.h"
#include "ui/app_texts.h"
#include "ui/recovery_wizard_dlg.h"
#include "ui/qt/task_board_view.h"
#include "ui/welcome_page.h"

namespace {

bool Save(QWidget& widget, const QString& folder, const char* name) {
    const QString path = folder + "/" + name;
    if (!widget.grab().save(path)) {
        std::fprintf(stderr, "qx-screenshots: cannot write %s\n", path.toLocal8Bit().constData());
        return false;
    }
    std::printf("%s\n", path.toLocal8Bit().constData());
    return true;
}

bool WelcomePictures(const QString& folder) {
    static const std::vector<std::string> kNoDevices;
    qx::InjectUsbDevices(&kNoDevices);
    qx::CRecoveryWizardDlg frame(nullptr);
    qx::CWelcomePage welcome;
    qx::CWizardPage next(qx::kWelcomePageId);  // only for the frame to count two pages
    frame.AddPage(welcome, qx::kWelcomePageId);
    frame.AddPage(next, 0);
    bool ok = false;
    QTimer::singleShot(0, [&] {
        QWidget* window = qx::platform::QtWindow(frame);
        ok = Save(*window, folder, "welcome.png");
        auto* text =
            qobject_cast<QPlainTextEdit*>(qx::platform::QtItem(welcome, qx::kWelcomeTextId));
        QScrollBar* bar = text->verticalScrollBar();
        bar->setValue(bar->maximum());
        ok = Save(*window, folder, "welcome_end.png") && ok;
        frame.EndDialog(2);
    });
    frame.DoModal();
    qx::InjectUsbDevices(nullptr);
    return ok;
}

bool RefusalPicture(const QString& folder) {
    // As the wizard shows it (platform::MessageBox): in the dialog font.
    QMessageBox box(QMessageBox::Critical, qx::kAppTitle, qx::kUsbRefusalText, QMessageBox::Ok);
    box.setFont(qx::platform::QtFont(qx::platform::DialogFont()));
    box.setTextFormat(Qt::PlainText);
    box.show();
    const bool ok = Save(box, folder, "usb_refusal.png");
    box.close();
    return ok;
}

bool BoardPicture(const QString& folder) {
    // The list's rectangle on the recovery page: 251 x 105 dialog units.
    QWidget page;
    page.setFont(qx::platform::QtFont(qx::platform::DialogFont()));
    const QSize qbase = qx::platform::QtDialogBaseUnits(page.font());
    const qx::platform::Size base{qbase.width(), qbase.height()};
    const qx::platform::Size size = qx::platform::MapDialogSize(263, 120, base);
    page.setFixedSize(size.cx, size.cy);
    auto* board = new qx::TaskBoardView(&page);
    const qx::platform::Rect rect = qx::platform::MapDialogRect({6, 8, 251, 105}, base);
    board->setGeometry(rect.x, rect.y, rect.cx, rect.cy);
    board->SetUpColumns();
    board->SetUpRows();
    for (int row = 0; row < 3; ++row) {
        board->SetCellBold(row, 1, 1);
        board->SetCellText(row, 0, "Complete");
        board->SetRowEnabled(row, 0);
    }
    board->SetCellBold(3, 1, 1);
    board->ShowProgress(3, 0);
    board->SetProgress(3, 0, 60);
    page.show();
    return Save(page, folder, "task_board.png");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: qx-screenshots FOLDER\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setWindowIcon(qx::AppIcon());
    qx::platform::InstallUiPump();
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    const bool ok = WelcomePictures(folder) && RefusalPicture(folder) && BoardPicture(folder);
    qx::platform::RemoveUiPump();
    return ok ? 0 : 1;
}
