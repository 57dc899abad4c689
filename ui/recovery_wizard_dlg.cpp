#include "ui/recovery_wizard_dlg.h"

#include "platform/ui/dialog_template.h"
#include "ui/app_texts.h"

namespace qx {
namespace {
using platform::ControlKind;

// Next, Finish and Cancel share one rectangle; the pages keep one of them in view at a time.
// Back sits to its left: it is only ever shown beside Cancel, when the reset wait has given
// up. Cancel is a tab stop, so that the keyboard reaches it once a failure enables it.
const bool kTemplate = platform::RegisterDialogTemplate(
    {kFrameTemplateId,
     "Dialog",
     263,
     153,
     platform::kCentred,
     {
         {kIdCancelButton, ControlKind::PushButton, "Cancel", 208, 136, 50, 14,
          platform::kHidden | platform::kTabStop},
         {kIdNext, ControlKind::PushButton, "Next >", 208, 136, 50, 14, platform::kTabStop},
         {kIdBack, ControlKind::PushButton, "< Back", 154, 136, 50, 14,
          platform::kHidden | platform::kTabStop},
         {kPlaceholderId, ControlKind::StaticFrame, "", 0, 0, 263, 133, 0},
         {kIdFinish, ControlKind::PushButton, "Finish", 208, 136, 50, 14, platform::kTabStop},
         {kNoticeId, ControlKind::StaticText, kNoticeLine, 6, 138, 186, 10, 0},
     }});
}  // namespace

CRecoveryWizardDlg::CRecoveryWizardDlg(platform::CDialog* pParent)
    : CWizardDlg(kFrameTemplateId, pParent) {}

int CRecoveryWizardDlg::OnInitDialog() {
    SetDlgItemText(kNoticeId, kNoticeLine);
    SetPlaceholder(kPlaceholderId);
    SetWindowText(kAppTitle);
    // Back's rectangle reaches into the notice line's (not into its text): above it, so that
    // a click there reaches the button.
    BringToTop(kIdBack);
    return CWizardDlg::OnInitDialog();
}

}  // namespace qx
