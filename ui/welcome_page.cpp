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

constexpr const char* kWelcomePieces[] = {
    "Welcome to the Vendrolix QX Critical Recovery.\r\n\r\n",
    "Step 1 : \r\n",
    "Please set your Computer's Network Interface\r\nCard to the following Static IP "
    "Settings.\r\n\r\nIP : 192.168.0.99\r\nSUBNET : 255.255.255.0\r\nGATEWAY : "
    "192.168.0.1\r\n\r\n",
    "Step 2 : \r\n",
    "- Unplug the Black Power Cord from the back of\r\nthe DSL Gateway next to the Yellow "
    "Ethernet Port.\r\nStart depressing the reset button, and \r\nIMMEDIATELY plug the Black "
    "Power Cord back\r\nin.\r\n\r\n- Continue to hold in the reset button until you see\r\nthe "
    "power LED turn solid AMBER. As soon as the\r\npower LED turns solid AMBER, release the "
    "reset\r\nbutton.\r\n\r\n",
    "Click on next to continue.",
};
}  // namespace

const char* const kUsbRefusalText =
    "Your computer is currently connected to the\nVendrolix QX through an USB cable.\nTo "
    "perform critical recovery, you must connect\nto the router through an Ethernet "
    "Adapter.\n\nCritical recovery cannot be performed through\nan USB connection !";

std::string WelcomeInstructions() {
    std::string text;
    for (const char* piece : kWelcomePieces)
        if (piece != kWelcomePieces[std::size(kWelcomePieces) - 1])
            text += piece;
    return text;
}

std::string WelcomeText() {
    return WelcomeInstructions() + kWelcomePieces[std::size(kWelcomePieces) - 1];
}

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
            UseImageFolder(folder);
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
        UseImageFolder({chosen, "chosen in the wizard", {}});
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
