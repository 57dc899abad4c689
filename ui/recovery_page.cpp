#include "ui/recovery_page.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "detect/network_check.h"
#include "image/container.h"
#include "link/link_failure.h"
#include "link/link_state.h"
#include "netsetup/address_watch.h"
#include "platform/run_log.h"
#include "platform/shutdown.h"
#include "platform/test_seams.h"
#include "platform/time_scale.h"
#include "platform/ui/dialog_template.h"
#include "platform/ui/shell.h"
#include "recovery/board_log.h"
#include "recovery/login_stage.h"
#include "recovery/recovery_sequence.h"
#include "ui/app_texts.h"
#include "ui/network_setup_box.h"
#include "ui/task_board_control.h"
#include "ui/wizard_dlg.h"

namespace qx {
namespace {
using platform::ControlKind;

// The link's cause when the boot loader never opened the data connection.
constexpr const char* kNoConnectBackCause = "the boot loader did not connect back for the data";

const bool kTemplate =
    platform::RegisterDialogTemplate({kRecoveryPageId,
                                      "",
                                      268,
                                      135,
                                      platform::kChild | platform::kHidden | platform::kDisabled,
                                      {{kTaskBoardId, ControlKind::Custom, "List1", 6, 8, 251, 105,
                                        platform::kBorder | platform::kTabStop, kTaskBoardClass},
                                       {kStatusLineId, ControlKind::StaticText, "", 11, 115, 240,
                                        16, platform::kCentre | platform::kGroup}}});

}  // namespace

CRecoveryPage::CRecoveryPage(platform::CDialog* pParent) : CWizardPage(kRecoveryPageId, pParent) {
    RegisterTaskBoardControl();
}

CRecoveryPage::~CRecoveryPage() {
    ClearAddressNoticeView(this);
    StopWorkers();
}

int CRecoveryPage::OnInitDialog() {
    CWizardPage::OnInitDialog();
    m_nTickCounters.fill(0);
    m_pBoard = dynamic_cast<TaskBoardControl*>(GetCustomControl(kTaskBoardId));
    if (m_pBoard != nullptr) {
        m_pBoard->SetUpColumns();
        m_pBoard->SetUpRows();
        // Dragging a column border moves the focus away too, and lets the drag go on.
        m_pBoard->OnColumnResized([this] { MoveFocusToMainWindow(); });
    }
    // Room for two lines as the font lays them out, line spacing and descenders included:
    // the template's 16 units are two rounded font heights, which cut the descenders of a
    // second line off.
    FitTextLines(kStatusLineId, 2);
    StartRecoveryBoard(*this);
    return 1;
}

int CRecoveryPage::OnCreatePage() {
    // From the login on, a lost address is told in a box: the board fills the page and the
    // status line carries the prescribed texts. Posted, so the watch is not held up meanwhile.
    MarkAddressWatch();
    SetAddressNoticeView(this, [this](const AddressNotice& notice) {
        if (!notice.present) {
            const std::string text = notice.text;
            PostMessage(
                [this, text] { MessageBox(text, kAppTitle, platform::MessageIcon::Warning); });
        }
    });
    m_login.Start([this] {
        m_nLoginResult.store(RunLogin());
        if (m_nLoginResult.load() != 0)
            EndOfRun(kNotEnded);
    });
    return 1;
}

void CRecoveryPage::OnDestroyPage() {
    ClearAddressNoticeView(this);
    StopWorkers();
    WriteBoardReport();
}

void CRecoveryPage::StopWorkers() {
    if (m_bStopped)
        return;
    m_bStopped = true;
    platform::RequestShutdown();
    // The login first: while it is joined it may still start the sequence.
    m_login.JoinPumping();
    m_sequence.JoinPumping();
    DeleteContainerFile();
}

int CRecoveryPage::RunLogin() {
    if (LoginStage(*this) != 0)
        return -1;
    SendMessage([this] { OnBootLoaderReady(1, 0); });
    return 0;
}

int CRecoveryPage::OnBootLoaderReady(int /*wParam*/, int /*lParam*/) {
    if (platform::ShutdownRequested())
        return 0;
    // The probes wait for the boot loader's answers, up to the reply bound each; on this thread
    // they would freeze the window and its close rule meanwhile. They go first on the sequence's
    // thread, which is the only one to use what they find, and the link still passes from one
    // thread to the next: the login's is waiting in its send of this message.
    m_sequence.Start([this] {
        PrepareRecovery();
        m_nRunResult.store(RunRecovery(*this));
        EndOfRun(m_nRunResult.load());
    });
    return 0;
}

void CRecoveryPage::OnTimer(int nIdEvent) {
    const int row =
        nIdEvent >= 0 && nIdEvent < kAnimationTimerCount ? RowOfAnimationTimer(nIdEvent) : -1;
    if (row >= 0 && m_pBoard != nullptr) {
        m_pBoard->SetProgress(row, 0, ++m_nTickCounters[nIdEvent]);
    }
    CWizardPage::OnTimer(nIdEvent);
}

void CRecoveryPage::OnSetFocus(int nId) {
    if (nId == kTaskBoardId)
        MoveFocusToMainWindow();
}

void CRecoveryPage::MoveFocusToMainWindow() {
    // The frame stands for the application's main window: it is the window the user sees.
    if (m_pFrame != nullptr)
        m_pFrame->SetFocus();
}

int CRecoveryPage::SetCellText(int row, int column, const std::string& text) {
    LogTaskState(row, column, text);
    return m_pBoard != nullptr ? m_pBoard->SetCellText(row, column, text) : 0;
}

int CRecoveryPage::ShowProgress(int row, int column) {
    return m_pBoard != nullptr ? m_pBoard->ShowProgress(row, column) : 0;
}

void CRecoveryPage::HideProgress(int row, int column) {
    if (m_pBoard != nullptr)
        m_pBoard->HideProgress(row, column);
}

void CRecoveryPage::SetProgress(int row, int column, int value) {
    if (m_pBoard != nullptr)
        m_pBoard->SetProgress(row, column, value);
}

int CRecoveryPage::SetRowEnabled(int row, int enabled) {
    return m_pBoard != nullptr ? m_pBoard->SetRowEnabled(row, enabled) : 0;
}

int CRecoveryPage::SetCellBold(int row, int column, int bold) {
    return m_pBoard != nullptr ? m_pBoard->SetCellBold(row, column, bold) : 0;
}

void CRecoveryPage::SetStatusText(const std::string& text) {
    LogStatusText(text);
    SetDlgItemText(kStatusLineId, text);
}

void CRecoveryPage::StartTimer(int id, int period_ms) {
    // At the process time scale like every other wait, so that a bar keeps pace with the
    // step it shows (a scaled reboot wait would otherwise end with its bar a fifth full).
    SetTimer(id, static_cast<int>(std::max<int64_t>(1, platform::ScaledMs(period_ms))));
}

void CRecoveryPage::StopTimer(int id) {
    KillTimer(id);
}

void CRecoveryPage::EnableCancel(bool enable) {
    if (m_pFrame != nullptr)
        m_pFrame->EnableCancel(enable);
}

void CRecoveryPage::ShowCancel(int show) {
    if (m_pFrame != nullptr)
        m_pFrame->ShowCancel(show ? platform::kSwShowNormal : platform::kSwHide);
}

void CRecoveryPage::ShowFinish(int show) {
    if (m_pFrame != nullptr)
        m_pFrame->ShowFinish(show ? platform::kSwShowNormal : platform::kSwHide);
}

void CRecoveryPage::EnableFinish(bool enable) {
    if (m_pFrame != nullptr)
        m_pFrame->EnableFinish(enable);
}

std::string CRecoveryPage::DescribeBoard() const {
    std::string out;
    if (m_pBoard != nullptr) {
        for (int row = 0; row < m_pBoard->RowCount(); ++row) {
            const std::string state = m_pBoard->ProgressShown(row, 0)
                                          ? "bar " + std::to_string(m_pBoard->ProgressValue(row, 0))
                                          : m_pBoard->CellText(row, 0);
            std::string flags;
            if (m_pBoard->CellBold(row, 1))
                flags += "bold";
            if (!m_pBoard->RowEnabled(row))
                flags += flags.empty() ? "greyed" : ", greyed";
            char line[200];
            std::snprintf(line, sizeof line, "[%d] %-13s %s%s\n", row, state.c_str(),
                          m_pBoard->CellText(row, 1).c_str(),
                          flags.empty() ? "" : (" [" + flags + "]").c_str());
            out += line;
        }
    }
    out += "status: " + GetDlgItemText(kStatusLineId) + "\n";
    return out;
}

void CRecoveryPage::WriteBoardReport() const {
    const char* path = platform::TestSeamValue(platform::TestSeam::BoardReport);
    if (path == nullptr || *path == '\0')
        return;
    std::ofstream out(path, std::ios::trunc);
    out << DescribeBoard();
    out << "login: " << m_nLoginResult.load() << "\nrun: " << m_nRunResult.load() << "\n";
    out << "log offered: " << (m_strOfferedLog.empty() ? "no" : m_strOfferedLog) << "\n";
}

// The run log at the end of a run, failed or successful. A button beside Finish and Cancel,
// not a line on the page: the board and the two-line status line fill the page, the status
// texts stay as they are, and the button row is where the user looks when the run has ended.
// It opens the log in a viewer of our own (selectable, with its path), so it works where no
// desktop program is set up to open text files.
void CRecoveryPage::EndOfRun(int run_result) {
    if (platform::ShutdownRequested())
        return;
    if (run_result != kNotEnded)
        LogRunResult(run_result);
    // What failed, in the run log the wizard offers below ("Show log"): the step, the command
    // (credential masked), the reply and the cause, and the firewall's advice where the boot
    // loader never connected back. The page itself has no room beside its prescribed texts.
    if (run_result != kRunCompleted) {
        if (const auto failure = LastLinkFailure()) {
            platform::LogLine(platform::LogCategory::Run,
                              "cause: " + DescribeLinkFailure(*failure));
            if (failure->cause == kNoConnectBackCause && NetworkCheckPassed())
                platform::LogLine(platform::LogCategory::Network,
                                  NoDataConnectionAdvice(DeviceAddress));
        }
    }
    // A failure after the address went away: that is the likely cause, and the gateway may be
    // partly written.
    if (run_result != kRunCompleted && AddressLostSinceMark()) {
        const std::string text = AddressLossText();
        platform::LogLine(platform::LogCategory::Run, text);
        SendMessage([this, text] { MessageBox(text, kAppTitle, platform::MessageIcon::Error); });
    }
    SendMessage([this] { OfferRunLog(); });
}

void CRecoveryPage::OfferRunLog() {
    const std::string path = platform::RunLogPath();
    if (path.empty() || m_pFrame == nullptr || m_pFrame->GetSafeHwnd() == nullptr ||
        m_pFrame->GetDlgItem(kIdFinish) == nullptr || !m_strOfferedLog.empty())
        return;
    const platform::Rect finish = m_pFrame->GetDlgItemRect(kIdFinish);
    const int gap = finish.cy / 3;
    CWizardDlg* frame = m_pFrame;
    // Offered only once the button stands (a back end refuses an id its window has already).
    if (frame->AddPushButton(kShowLogButtonId, "Show log",
                             {finish.x - (finish.cx + gap), finish.y, finish.cx, finish.cy},
                             [frame, path] {
                                 platform::ShowTextFile(frame->GetSafeHwnd(), kAppTitle,
                                                        platform::RunLogLabel(), path);
                             }))
        m_strOfferedLog = path;
    // The end as a watcher sees it while the window still stands.
    WriteBoardReport();
}

}  // namespace qx
