#include "ui/welcome_page.h"

#include <cstdio>
#include <cstdlib>

#include "detect/usb_device_list.h"
#include "link/link_state.h"
#include "platform/shutdown.h"
#include "platform/ui/dialog_template.h"
#include "recovery/image_plan.h"
#include "recovery/recovery_sequence.h"
#include "ui/app_texts.h"
#include "ui/network_setup_box.h"
#include "ui/plan_problem_box.h"
#include "ui/settings.h"
#include "ui/wizard_dlg.h"

namespace qx {
namespace {
using platform::ControlKind;

const bool kTemplate = platform::RegisterDialogTemplate(
    {kWelcomePageId,
     "",
     266,
     132,
     platform::kChild | platform::kHidden | platform::kDisabled,
     {{kWelcomeTextId, ControlKind::Edit, "", 6, 6, 251, 118,
       platform::kMultiLine | platform::kBorder | platform::kVScroll | platform::kAutoVScroll |
           platform::kAutoHScroll | platform::kTabStop | platform::kTransparent}}});

}  // namespace

CWelcomePage::CWelcomePage(platform::CDialog* pParent)
    : CTextPage(kWelcomePageId, kWelcomeTextId, pParent) {}

int CWelcomePage::OnInitDialog() {
    CTextPage::OnInitDialog();
    m_strText = WelcomeText();
    SetDlgItemText(kWelcomeTextId, m_strText);

    if (UsbGatewayAttached()) {
        MessageBox(kUsbRefusalText, kAppTitle, platform::MessageIcon::Error);
        // The recovery cannot work over USB: end here, before the frame is ever shown.
        std::fflush(nullptr);
        std::exit(0);
    }
    return 1;
}

void CWelcomePage::OnSetActive() {
    m_pFrame->ShowCancel(platform::kSwHide);
    m_pFrame->ShowBack(platform::kSwHide);
    m_pFrame->ShowFinish(platform::kSwHide);
}

// The image plan, before the reset wait: nothing reaches the gateway unless the whole plan
// holds. Until it does, the user may choose another folder (kept in ImageFolder) or stay here.
bool CWelcomePage::ImagePlanHolds() {
    const int branch = Windows6Setting() >= 0 ? Windows6Setting() : IsWindows6.load();
    for (;;) {
        ImageFolderChoice folder = ImageFolderInUse();
        // None of the usual places held a folder at start: the user may have made one since.
        if (!folder.looked_in.empty()) {
            folder = ResolveImageFolder("", "");
            SetImageFolderChoice(folder);
        }
        const ImagePlan plan = CheckImagePlan(folder, branch);
        if (plan.Status() == kPlanReady)
            return true;
        const std::string chosen = AskForImageFolder(
            GetSafeHwnd(), ProblemsText(plan) + "\nNothing was sent to the gateway.",
            folder.folder);
        if (chosen.empty() || chosen == folder.folder)
            return false;
        SaveImageFolderSetting(chosen);
        SetImageFolderChoice({chosen, "chosen in the wizard", {}});
    }
}

int CWelcomePage::OnWizardNext() {
    if (!ImagePlanHolds() || !NetworkReadyForResetWait(*this))
        return -1;
    // A stop while a box was open closed it with its last answer: the wizard is going.
    if (platform::ShutdownRequested())
        return -1;
    m_pFrame->ShowNext(platform::kSwHide);
    m_pFrame->ShowCancel(platform::kSwShowNormal);
    m_pFrame->EnableCancel(false);
    return 0;
}

}  // namespace qx
