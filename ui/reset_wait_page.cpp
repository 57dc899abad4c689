#include "ui/reset_wait_page.h"

#include <algorithm>
#include <cstring>

#include "detect/discovery.h"
#include "detect/network_check.h"
#include "detect/usb_device_list.h"
#include "link/link_state.h"
#include "netsetup/address_setup.h"
#include "netsetup/address_watch.h"
#include "platform/debug_output.h"
#include "platform/network_interfaces.h"
#include "platform/pump_wait.h"
#include "platform/run_log.h"
#include "platform/time_scale.h"
#include "platform/ui/dialog_template.h"
#include "platform/ui/shell.h"
#include "recovery/gateway_search.h"
#include "ui/app_texts.h"
#include "ui/network_setup_box.h"
#include "ui/welcome_page.h"
#include "ui/wizard_dlg.h"

namespace qx {
namespace {
using platform::ControlKind;

const bool kTemplate = platform::RegisterDialogTemplate(
    {kResetWaitPageId,
     "",
     268,
     130,
     platform::kChild | platform::kHidden | platform::kDisabled,
     // Wrapped, unlike the welcome page's box: below the fixed texts (whose lines fit) it
     // explains a lost address or a failed wait in sentences that would run off its edge.
     {{kResetWaitTextId, ControlKind::Edit, "", 6, 6, 251, 92,
       platform::kMultiLine | platform::kBorder | platform::kVScroll | platform::kAutoVScroll |
           platform::kTabStop | platform::kTransparent},
      {kResetWaitProgressId, ControlKind::ProgressBar, "", 6, 116, 252, 9, platform::kBorder},
      {kResetWaitStatusId, ControlKind::StaticText, kResetWaitStatusText, 6, 106, 147, 8, 0}}});

// Page timers run at the process time scale, never faster than a millisecond.
int ScaledPeriod(int ms) {
    return static_cast<int>(std::max<int64_t>(1, platform::ScaledMs(ms)));
}
}  // namespace

const char* const kResetWaitStatusText = "Waiting for reset event .................";
const char* const kResetWaitNoteText =
    "Once the recovery process is complete,\r\nyou will need to set your network settings "
    "back\r\nto the original values.";
const char* const kResetWaitFailedText =
    "Failed to detect reset event !\r\n\r\nPlease check your connections and try again.";
const char* const kResetWaitUsbText =
    "Your computer is currently connected to the\r\nVendrolix QX through an USB cable.\r\nTo "
    "perform critical recovery, you must connectr\r\nto the router through an Ethernet "
    "Adapter.\r\n\r\nCritical recovery cannot be performed through\r\nan USB connection";
const char* const kResetTimeoutText = "Reset Timeout";

CResetWaitPage::CResetWaitPage(platform::CDialog* pParent)
    : CTextPage(kResetWaitPageId, kResetWaitTextId, pParent) {}

CResetWaitPage::~CResetWaitPage() {
    ClearAddressNoticeView(this);
    m_bClosing = true;
    StopDiscoveryThreads();
}

int CResetWaitPage::OnInitDialog() {
    CTextPage::OnInitDialog();
    StartWait();
    return 1;
}

void CResetWaitPage::StartWait() {
    SetDlgItemText(kResetWaitStatusId, kResetWaitStatusText);
    m_nTicks = 0;
    m_strText = NoteText();
    SetDlgItemText(kResetWaitTextId, m_strText);

    SetProgressRange(kResetWaitProgressId, 0, kResetWaitTicks);
    SetProgressPos(kResetWaitProgressId, 0);
    SetTimer(kResetWaitTickTimer, ScaledPeriod(kResetWaitTickMs));
    SetTimer(kResetWaitUsbTimer, ScaledPeriod(kResetWaitUsbCheckMs));
    m_bWaitingForAddress = false;
    MarkAddressWatch(true);
    SetAddressNoticeView(this, [this](const AddressNotice& notice) { OnAddressNotice(notice); });
    m_search.Begin();
    StartDiscovery();
}

std::string CResetWaitPage::NoteText() const {
    const std::string added = AddedAddressInterface();
    if (added.empty())
        return std::string("\r\n") + kResetWaitNoteText;
    return "\r\nOnce the recovery process is complete,\r\nthe address " +
           std::string(kComputerAddressText) + "/24 that was set up\r\non " + added +
           " for it is removed again:\r\nnothing needs to be set back.";
}

void CResetWaitPage::OnAddressNotice(const AddressNotice& notice) {
    if (m_bClosing || m_bGaveUp)
        return;
    if (!notice.present) {
        SetDlgItemText(kResetWaitStatusId, "Waiting for the network address ...");
        m_strText = "\r\n" + notice.text;
        SetDlgItemText(kResetWaitTextId, m_strText);
        return;
    }
    SetDlgItemText(kResetWaitStatusId, kResetWaitStatusText);
    m_strText = NoteText();
    SetDlgItemText(kResetWaitTextId, m_strText);
    if (m_bWaitingForAddress && !m_search.Stopped()) {
        m_bWaitingForAddress = false;
        StartDiscovery();
    }
}

void CResetWaitPage::OnSetActive() {
    if (!m_bGaveUp)
        return;
    // Back to the welcome page and Next again: the earlier runs have all reported and ended;
    // they are joined before the new search lifts the stop they obey.
    StopDiscoveryThreads();
    m_bGaveUp = false;
    m_bUsbAttached = false;
    OfferRunLog(false);
    StartWait();
}

int CResetWaitPage::OnWizardBack() {
    // The welcome page shows only Next, which it hid when it was left.
    if (m_pFrame != nullptr) {
        m_pFrame->ShowBack(platform::kSwHide);
        m_pFrame->ShowNext(platform::kSwShowNormal);
    }
    return 0;
}

void CResetWaitPage::StartDiscovery() {
    // Runs that have ended are joined here; the one reporting right now is still running.
    std::erase_if(m_workers, [](const auto& worker) { return !worker->Running(); });
    m_workers.push_back(std::make_unique<platform::WorkerThread>());
    m_workers.back()->Start([this] {
        m_search.Run([this](const ResetReport& report) {
            SendMessage([this, report] { OnResetDetected(report); });
        });
    });
}

bool CResetWaitPage::DiscoveryRunning() const {
    return std::any_of(m_workers.begin(), m_workers.end(),
                       [](const auto& worker) { return worker->Running(); });
}

void CResetWaitPage::StopDiscoveryThreads() {
    if (DiscoveryRunning())
        m_search.Stop();
    // Joining serves events, so a run blocked in its report is carried through.
    for (auto& worker : m_workers)
        worker->JoinPumping();
    m_workers.clear();
}

void CResetWaitPage::OnTimer(int nIdEvent) {
    if (nIdEvent == kResetWaitTickTimer) {
        ++m_nTicks;
        const int pos = GetProgressPos(kResetWaitProgressId);
        if (pos >= 0)
            SetProgressPos(kResetWaitProgressId, std::min(pos + 1, kResetWaitTicks));
        if (m_nTicks >= kResetWaitTicks) {
            m_search.Stop();
            KillTimer(kResetWaitTickTimer);
            // No run is going that would report the end: the page gives up itself.
            if (m_bWaitingForAddress) {
                m_bWaitingForAddress = false;
                KillTimer(kResetWaitUsbTimer);
                ShowFailure();
            }
        }
    } else if (nIdEvent == kResetWaitUsbTimer) {
        KillTimer(kResetWaitUsbTimer);
        if (UsbGatewayAttached()) {
            m_bUsbAttached = true;
            m_search.Stop();
            KillTimer(kResetWaitTickTimer);
            MessageBox(kUsbRefusalText, kAppTitle, platform::MessageIcon::Error);
            m_strText = kResetWaitUsbText;
            SetDlgItemText(kResetWaitTextId, m_strText);
        } else if (TimerRunning(kResetWaitTickTimer)) {
            SetTimer(kResetWaitUsbTimer, ScaledPeriod(kResetWaitUsbCheckMs));
        }
    }
}

int CResetWaitPage::OnResetDetected(const ResetReport& report) {
    if (m_bClosing)
        return 0;
    // Once the limit has passed (or the USB check stopped the wait, or the window goes) a
    // failed run is not started again: the page gives up instead.
    const SearchStep step = m_search.NextStep(report);
    // The window may have gone during the pause before a new run.
    if (m_bClosing)
        return 0;
    if (step == SearchStep::kRunAgain) {
        StartDiscovery();
        return 0;
    }
    if (step == SearchStep::kAwaitAddress) {
        // Without the address there is nobody to ask: the run starts again when it is back,
        // not every 100 ms meanwhile.
        m_bWaitingForAddress = true;
        return 0;
    }
    KillTimer(kResetWaitTickTimer);
    KillTimer(kResetWaitUsbTimer);
    if (step == SearchStep::kFound) {
        const std::string text = platform::Dotted(report.address);
        if (!text.empty()) {
            std::memset(DeviceAddress, 0, sizeof DeviceAddress);
            std::strncpy(DeviceAddress, text.c_str(), 15);
            if (m_pFrame != nullptr)
                m_pFrame->PressNext();
            return 1;
        }
    }
    // The wait is over and no run is left: the flag says stopped.
    m_search.Stop();
    ShowFailure();
    return -1;
}

void CResetWaitPage::ShowFailure() {
    // After the USB refusal its own explanation stays in view.
    if (!m_bUsbAttached) {
        m_strText = kResetWaitFailedText;
        SetDlgItemText(kResetWaitTextId, m_strText);
        SetDlgItemText(kResetWaitStatusId, kResetTimeoutText);
        platform::LogLine(platform::LogCategory::Discovery,
                          std::string(kResetTimeoutText) + ": no answer within the wait");
        // Below the prescribed text, in the same box: the likely cause. A firewall only where
        // the address stayed all the time.
        std::string advice;
        if (AddressLostSinceMark())
            advice = AddressGoneDuringWaitText();
        else if (NetworkCheckPassed())
            advice = NoAnswerAdvice();
        if (!advice.empty()) {
            platform::DebugOutput(platform::LogCategory::Network, "" + advice);
            m_strText += "\r\n\r\n" + advice;
            SetDlgItemText(kResetWaitTextId, m_strText);
        }
    }
    m_bGaveUp = true;
    if (m_pFrame != nullptr) {
        m_pFrame->EnableCancel(true);
        m_pFrame->ShowBack(platform::kSwShowNormal);
        m_pFrame->EnableBack(true);
    }
    OfferRunLog(true);
}

// What was tried and why it failed is in the run log. A button of the page, right of the
// status text and above the bar, where the wait leaves room: the frame's row holds Back,
// Cancel and the notice line.
void CResetWaitPage::OfferRunLog(bool show) {
    if (GetSafeHwnd() == nullptr)
        return;
    if (!show || m_bLogButton) {
        if (m_bLogButton)
            ShowWindow(kResetWaitShowLogId, show ? platform::kSwShowNormal : platform::kSwHide);
        return;
    }
    const std::string path = platform::RunLogPath();
    if (path.empty() || m_pFrame == nullptr || m_pFrame->GetDlgItem(kIdBack) == nullptr)
        return;
    const platform::Rect bar = GetDlgItemRect(kResetWaitProgressId);
    const platform::Rect back = m_pFrame->GetDlgItemRect(kIdBack);
    const int gap = back.cy / 7 + 1;
    CWizardDlg* frame = m_pFrame;
    m_bLogButton = AddPushButton(
        kResetWaitShowLogId, "Show log",
        {bar.x + bar.cx - back.cx, bar.y - back.cy - gap, back.cx, back.cy}, [frame, path] {
            platform::ShowTextFile(frame->GetSafeHwnd(), kAppTitle, "Run log: ", path);
        });
}

void CResetWaitPage::OnDestroy() {
    ClearAddressNoticeView(this);
    // Reports that arrive while the window goes are not handled any more; the threads are
    // joined when the page itself goes.
    m_bClosing = true;
    // Only a run still going is stopped here: one that found the gateway has ended and left
    // StopDiscovery at 0, which the main dialog's clean-up answers with its own stop and wait.
    if (DiscoveryRunning())
        m_search.Stop();
    KillTimer(kResetWaitTickTimer);
    KillTimer(kResetWaitUsbTimer);
    CWizardPage::OnDestroy();
}

}  // namespace qx
