// qx-layout-dump: the wizard's frame with each of its pages placed over the placeholder, made by
// the window-toolkit back end this program is built with (Qt on Linux, Win32 on Windows) from
// the wizard's own dialog tables, the welcome and recovery pages by their own OnInitDialog
// (which sets fonts and fits the status line to its font), the reset wait page as a plain
// dialog of its table (its own would start discovery); then every control's rectangle in
// pixels, one a line:
//   <template> <control> <x> <y> <cx> <cy>
// (the frame's controls within the frame, a page's within the page, the page itself as control
// 0 of its template within the frame). The same tables give the same lines on both back ends:
// tests/e2e/windows_layout_test.sh compares them.
#include <cstdio>
#include <memory>

#include "platform/ui/dialog.h"
#include "platform/ui/dialog_template.h"
#include "platform/ui/ui_pump.h"
#include "ui/recovery_page.h"
#include "ui/recovery_wizard_dlg.h"
#include "ui/reset_wait_page.h"
#include "ui/welcome_page.h"

#ifdef _WIN32
#include "platform/ui/win32/win32_window.h"
#else
#include <QApplication>
#endif

namespace {
using namespace qx;

void Print(int table, int control, const platform::Rect& r) {
    std::printf("%d %d %d %d %d %d\n", table, control, r.x, r.y, r.cx, r.cy);
}

void PrintControls(const platform::CDialog& dialog, int table) {
    for (const platform::ControlTemplate& control : platform::FindDialogTemplate(table)->controls)
        Print(table, control.id, dialog.GetDlgItemRect(control.id));
}

// The frame's table with the pages as child dialogs over its placeholder: what the back end
// makes of the tables, and what the pages themselves change before they are first shown.
class Frame : public platform::CDialog {
  public:
    Frame(CWelcomePage& welcome, CRecoveryPage& recovery)
        : CDialog(kFrameTemplateId), m_welcome(welcome), m_recovery(recovery) {}
    int status = 0;

  protected:
    int OnInitDialog() override {
        PrintControls(*this, kFrameTemplateId);
        const platform::Rect at = GetDlgItemRect(kPlaceholderId);
        m_wait = std::make_unique<platform::CDialog>(kResetWaitPageId);
        const struct {
            int table;
            platform::CDialog* page;
        } pages[] = {{kWelcomePageId, &m_welcome},
                     {kResetWaitPageId, m_wait.get()},
                     {kRecoveryPageId, &m_recovery}};
        for (const auto& [table, page] : pages) {
            if (!page->Create(table, this)) {
                std::fprintf(stderr, "qx-layout-dump: no window for table %d\n", table);
                status = 1;
                continue;
            }
            page->MoveWindow(at.x, at.y);
            platform::ShowWindow(page->GetSafeHwnd(), platform::kSwShow);
            Print(table, 0, {at.x, at.y, 0, 0});
            PrintControls(*page, table);
        }
        std::fflush(stdout);
        EndDialog(1);
        return 1;
    }

    void OnDestroy() override {
        for (platform::CDialog* page : {static_cast<platform::CDialog*>(&m_welcome), m_wait.get(),
                                        static_cast<platform::CDialog*>(&m_recovery)})
            page->DestroyWindow();
    }

  private:
    CWelcomePage& m_welcome;
    CRecoveryPage& m_recovery;
    std::unique_ptr<platform::CDialog> m_wait;
};
}  // namespace

int main(int argc, char** argv) {
#ifndef _WIN32
    QApplication app(argc, argv);
#else
    (void)argc;
    (void)argv;
#endif
    platform::InstallUiPump();
    CWelcomePage welcome;
    CRecoveryPage recovery;
    // Not shown: they link in the files that register the frame's and the reset wait's tables.
    CResetWaitPage wait;
    CRecoveryWizardDlg wizard(nullptr);
    Frame frame(welcome, recovery);
    const int result = frame.DoModal();
    platform::RemoveUiPump();
    return result == 1 ? frame.status : 1;
}
