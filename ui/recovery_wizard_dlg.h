#pragma once
// The application's wizard frame: template 132 with its title, notice line and placeholder.
#include "ui/wizard_dlg.h"

namespace qx {

inline constexpr int kFrameTemplateId = 132;
inline constexpr int kPlaceholderId = 1000;
inline constexpr int kNoticeId = 1008;

class CRecoveryWizardDlg : public CWizardDlg {
  public:
    explicit CRecoveryWizardDlg(platform::CDialog* pParent);

  protected:
    int OnInitDialog() override;
};

}  // namespace qx
