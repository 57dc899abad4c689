#include "ui/plan_problem_box.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "platform/ui/message_box.h"
#include "ui/app_texts.h"

namespace qx {
namespace {
std::mutex g_hook_mutex;
FolderPromptHook g_hook;

// The program's test seam, as for its other boxes (see ApplyTestSeams).
bool AnswerFromEnvironment(const std::string& text, std::string* answer) {
    const char* log = std::getenv("QX_TEST_MESSAGE_LOG");
    if (log == nullptr || *log == '\0')
        return false;
    std::ofstream out(log, std::ios::app);
    out << "title: " << kAppTitle << "\nicon: " << static_cast<int>(platform::MessageIcon::Warning)
        << "\nbutton: " << kChooseFolderButton << "\ntext: " << text << "\n--\n";
    const char* chosen = std::getenv("QX_TEST_CHOOSE_FOLDER");
    *answer = chosen != nullptr ? chosen : "";
    return true;
}
}  // namespace

void SetFolderPromptHook(FolderPromptHook hook) {
    std::lock_guard lock(g_hook_mutex);
    g_hook = std::move(hook);
}

std::string AskForImageFolder(QWidget* parent, const std::string& text,
                              const std::string& start_folder) {
    FolderPromptHook hook;
    {
        std::lock_guard lock(g_hook_mutex);
        hook = g_hook;
    }
    if (hook)
        return hook(text);
    std::string answer;
    if (AnswerFromEnvironment(text, &answer))
        return answer;
    QMessageBox box(QMessageBox::Warning, QString::fromLatin1(kAppTitle),
                    QString::fromStdString(text), QMessageBox::Close, parent);
    box.setTextFormat(Qt::PlainText);
    QPushButton* choose =
        box.addButton(QString::fromLatin1(kChooseFolderButton), QMessageBox::ActionRole);
    box.setDefaultButton(choose);
    box.exec();
    if (box.clickedButton() != choose)
        return {};
    return QFileDialog::getExistingDirectory(parent, QString::fromLatin1(kAppTitle),
                                             QString::fromStdString(start_folder))
        .toStdString();
}

}  // namespace qx
