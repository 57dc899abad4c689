/*
 * Turns opaque window handles into Qt widgets to ask for a folder, show a text file and save a
 * window's picture. The two dialogs run nested event loops, so each call returns only once its
 * window is closed. Nothing is kept between calls.
 */
#include "platform/ui/shell.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "platform/ui/qt/qt_window.h"

namespace qx::platform {

std::string ChooseFolder(WindowHandle owner, const std::string& title,
                         const std::string& start_folder) {
    return QFileDialog::getExistingDirectory(QtWidget(owner), QString::fromStdString(title),
                                             QString::fromStdString(start_folder))
        .toStdString();
}

void ShowTextFile(WindowHandle owner, const std::string& title, const std::string& label,
                  const std::string& path) {
    QWidget* frame = QtWidget(owner);
    const QString file = QString::fromStdString(path);
    QDialog viewer(frame);
    viewer.setWindowTitle(QString::fromUtf8(title.c_str()));
    // The viewer lives on the stack and owns the layout and widgets made here, so they go when the
    // function returns.
    auto* layout = new QVBoxLayout(&viewer);
    auto* where = new QLabel(QString::fromStdString(label) + file, &viewer);
    where->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    layout->addWidget(where);
    auto* text = new QPlainTextEdit(&viewer);
    text->setReadOnly(true);
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFile log(file);
    // A file that cannot be opened leaves the view empty; the path above it still shows.
    if (log.open(QIODevice::ReadOnly))
        text->setPlainText(QString::fromUtf8(log.read(1 << 20)));
    layout->addWidget(text);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &viewer);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &viewer, &QDialog::reject);
    layout->addWidget(buttons);
    // Without an owner, Qt picks the size.
    if (frame != nullptr)
        viewer.resize(frame->width() * 2, frame->height() * 2);
    viewer.exec();
}

bool SaveWindowPicture(WindowHandle window, const std::string& png_path) {
    QWidget* widget = QtWidget(window);
    // Qt takes the format from the path's suffix, so it must end in .png.
    return widget != nullptr && widget->grab().save(QString::fromStdString(png_path));
}

}  // namespace qx::platform
