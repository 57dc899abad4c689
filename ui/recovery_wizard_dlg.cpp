#include "ui/recovery_wizard_dlg.h"

#include "platform/ui/dialog_template.h"
#include "ui/app_texts.h"

namespace qx {
namespace {
using platform::ControlKind;

// All four buttons share one rectangle; the pages keep one of them in view at a time.
const bool kTemplate = platform::RegisterDialogTemplate(
    {kFrameTemplateId,
     "Dialog",
     263,
     153,
     platform::kCentred,
     {
         {kIdCancelButton, ControlKind::PushButton, "Cancel", 208, 136, 50, 14, platform::kHidden},
         {kIdNext, ControlKind::PushButton, "Next >", 208, 136, 50, 14, platform::kTabStop},
         {kIdBack, ControlKind::PushButton, "< Back", 208, 136, 50, 14, platform::kHidden},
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
    return CWizardDlg::OnInitDialog();
}

}  // namespace qx
