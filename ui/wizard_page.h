#pragma once
// The base of every wizard page: a child dialog that the frame creates from the page's own
// template on first use, places over its placeholder, shows and hides. The frame keeps its
// state about the page in the page (m_bCreated, m_bActive, m_nPageId, m_pFrame).
#include <optional>

#include "platform/ui/dialog.h"
#include "platform/ui/ui_types.h"

namespace qx {

class CWizardDlg;

class CWizardPage : public platform::CDialog {
  public:
    explicit CWizardPage(int nTemplateId, platform::CDialog* pParent = nullptr);
    ~CWizardPage() override = default;

    // The eight hooks, in slot order. Booleans: 0 refuses, anything else agrees. The navigation
    // hooks answer -1 (stay), 0 (the list neighbour) or the id of the target page.
    virtual int OnCreatePage() { return 1; }
    virtual void OnDestroyPage() {}
    virtual int OnKillActive() { return 1; }
    virtual void OnSetActive() {}
    virtual int OnQueryCancel() { return 1; }
    virtual int OnWizardBack() { return 0; }
    virtual int OnWizardNext() { return 0; }
    virtual int OnWizardFinish() { return 1; }

    platform::FontDesc m_fontTitle;               // made by OnInitDialog
    std::optional<platform::Colour> m_brushBack;  // left empty here; a derived page may fill it
    // Set by the frame right after it created the page's window: null inside OnInitDialog.
    CWizardDlg* m_pFrame = nullptr;
    bool m_bCreated = false;
    bool m_bActive = false;
    int m_nPageId;

  protected:
    int OnInitDialog() override;
    // Escape or Enter inside a page: ending the wizard is the frame's business.
    void OnOK() override {}
    void OnCancel() override {}
    std::optional<platform::Colour> OnCtlColor(int nId, platform::CtlColorKind kind,
                                               platform::ControlColours& colours) override;
};

}  // namespace qx
