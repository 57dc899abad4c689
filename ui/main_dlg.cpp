/*
 * Runs the whole recovery wizard from inside the main dialog's initialisation. OnInitDialog checks
 * the socket start, builds the pages, hooks the frame's events and blocks in the frame's modal
 * loop; once that returns, it cleans up and ends the dialog itself. While the loop runs, the
 * dialog's timer can press the frame's buttons through m_pRunningFrame, which is null at other
 * times. The hooks and the timer serve screenshots and unattended runs.
 */
#include "ui/main_dlg.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include "detect/discovery.h"
#include "image/container.h"
#include "link/link_state.h"
#include "platform/pump_wait.h"
#include "platform/run_log.h"
#include "platform/ui/dialog_template.h"
#include "platform/ui/shell.h"
#include "ui/app_texts.h"
#include "ui/recovery_page.h"
#include "ui/recovery_wizard_dlg.h"
#include "ui/reset_wait_page.h"
#include "ui/welcome_page.h"

namespace qx {
namespace {
const bool kTemplate = platform::RegisterDialogTemplate(
    {kMainDialogId, "QX410RRecovery", 196, 63, platform::kCentred, {}});

std::mutex g_start_mutex;
// Guarded by g_start_mutex; while empty, the answer is kSocketVersion.
CMainDlg::SocketStart g_socket_start;

// The hook is called with the mutex held, so it must not call SetSocketStart itself.
int StartSocketLibrary() {
    std::lock_guard lock(g_start_mutex);
    return g_socket_start ? g_socket_start() : kSocketVersion;
}

constexpr int kAutoFinishTimer = 1;
// With the 20 waits OnTimer allows, Finish is held back for about 5 seconds at most (20 x 250 ms).
constexpr int kAutoFinishMs = 250;

void SavePicture(CWizardDlg& frame, const std::string& folder, const std::string& name) {
    const platform::WindowHandle window = frame.GetSafeHwnd();
    if (window == nullptr || folder.empty())
        return;
    // A folder that cannot be created shows up as the failed write below.
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (!platform::SaveWindowPicture(window, folder + "/" + name)) {
        std::fprintf(stderr, "qx-recovery: cannot write %s/%s\n", folder.c_str(), name.c_str());
    }
}

bool InView(CWizardDlg& frame, int id) {
    const platform::WindowHandle button = frame.GetDlgItem(id);
    return platform::IsWindowVisible(button) && platform::IsWindowEnabled(button);
}
}  // namespace

void CMainDlg::SetSocketStart(SocketStart start) {
    std::lock_guard lock(g_start_mutex);
    g_socket_start = std::move(start);
}

CMainDlg::CMainDlg(const Options& options)
    : platform::CDialog(kMainDialogId, nullptr), m_options(options) {}

// The frame is handed references while the vector owns the pages: unique_ptr keeps their addresses
// fixed as the vector grows, and the vector must last as long as the frame runs.
void CMainDlg::BuildPages(CWizardDlg& frame, std::vector<std::unique_ptr<CWizardPage>>& pages) {
    pages.push_back(std::make_unique<CWelcomePage>());
    frame.AddPage(*pages.back(), kWelcomePageId);
    // With the gateway's address given there is nothing to wait for.
    if (m_options.device.empty()) {
        pages.push_back(std::make_unique<CResetWaitPage>());
        frame.AddPage(*pages.back(), kResetWaitPageId);
    }
    pages.push_back(std::make_unique<CRecoveryPage>());
    frame.AddPage(*pages.back(), kRecoveryPageId);
}

void CMainDlg::WatchFrame(CWizardDlg& frame) {
    const Options& options = m_options;
    frame.m_onPageShown = [&frame, &options](CWizardPage& page) {
        // Copied now, because the posted callback runs later and needs only the number.
        const int id = page.m_nPageId;
        // After the frame's window is up: the first page is shown before it is.
        frame.PostMessage([&frame, &options, id] {
            SavePicture(frame, options.screenshot_dir, "page_" + std::to_string(id) + ".png");
            // Takes precedence over auto_next: the run ends at the first page shown, with a cancel
            // result.
            if (options.quit_after_shown) {
                std::printf("shown %d\n", id);
                std::fflush(stdout);
                frame.EndDialog(platform::kIdCancel);
            } else if (options.auto_next && id == kWelcomePageId) {
                frame.PressNext();
            }
        });
    };
    frame.m_onEnding = [&frame, &options](int) {
        SavePicture(frame, options.screenshot_dir, "end.png");
    };
}

int CMainDlg::OnInitDialog() {
    platform::CDialog::OnInitDialog();

    const int version = StartSocketLibrary();
    if (version < 0) {
        MessageBox(kSocketStartFailedText, kAppTitle, platform::MessageIcon::Error);
        EndDialog(platform::kIdCancel);
        return 1;
    }
    if (version != kSocketVersion) {
        MessageBox(kSocketVersionText, kAppTitle, platform::MessageIcon::Error);
        EndDialog(platform::kIdCancel);
        return 1;
    }
    SetWindowText(kAppTitle);

    if (!m_options.device.empty()) {
        std::memset(DeviceAddress, 0, sizeof DeviceAddress);
        std::strncpy(DeviceAddress, m_options.device.c_str(), 15);
    }

    CRecoveryWizardDlg frame(this);
    std::vector<std::unique_ptr<CWizardPage>> pages;
    BuildPages(frame, pages);
    WatchFrame(frame);
    m_pRunningFrame = &frame;
    if (m_options.auto_finish)
        SetTimer(kAutoFinishTimer, kAutoFinishMs);
    const int r = frame.DoModal();
    KillTimer(kAutoFinishTimer);
    // Cleared before PumpWait below can deliver a late timer event, and before the frame goes out
    // of scope.
    m_pRunningFrame = nullptr;
    m_nFrameResult = r;

    DeleteContainerFile();
    if (StopDiscovery.load() == 0) {
        // A discovery worker may still wait in its report to the reset-wait page.
        StopDiscovery.store(1);
        PumpWait(1000);
    }
    // A frame result other than Finish closes this dialog as cancelled; FrameResult keeps the
    // exact value.
    EndDialog(r == kIdFinish ? platform::kIdOk : platform::kIdCancel);
    return 1;
}

void CMainDlg::OnTimer(int nIdEvent) {
    if (nIdEvent != kAutoFinishTimer || m_pRunningFrame == nullptr)
        return;
    // Polls the buttons: an unattended run ends once it can.
    CWizardDlg& frame = *m_pRunningFrame;
    // Finish wins when both buttons can be pressed; 0 means neither can, and the next tick looks
    // again.
    const int id = InView(frame, kIdFinish)         ? kIdFinish
                   : InView(frame, kIdCancelButton) ? kIdCancelButton
                                                    : 0;
    // Finish shows a moment before the page offers the run log, the run's last step: an
    // unattended run ends after it, as a user's click would (bounded, should no offer come).
    if (id == kIdFinish && !platform::RunLogPath().empty() &&
        frame.GetDlgItem(kShowLogButtonId) == nullptr && m_nOfferWaits++ < 20)
        return;
    if (id != 0)
        frame.ClickButton(id);
}

}  // namespace qx
