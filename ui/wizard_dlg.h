#pragma once
// The wizard frame: an ordered list of pages shown one at a time over a placeholder, and the
// four navigation buttons. Every page switch is decided here from the pages' hook answers.
// The frame does not own its pages; they must outlive its window.
#include <functional>
#include <vector>

#include "platform/ui/dialog.h"
#include "ui/wizard_page.h"

namespace qx {

inline constexpr int kIdBack = 12323;
inline constexpr int kIdNext = 12324;
inline constexpr int kIdFinish = 12325;
inline constexpr int kIdCancelButton = 2;

class CWizardDlg : public platform::CDialog {
  public:
    CWizardDlg(int nTemplateId, platform::CDialog* pParent);
    ~CWizardDlg() override;

    void AddPage(CWizardPage& page, int nPageId);
    void SetPlaceholder(int nControlId) { m_nPlaceholderId = nControlId; }

    // Runs OnNext as a click on Next does, whether or not Next is visible or enabled.
    void PressNext();

    // Button operations, callable from any thread; an id the frame lacks does nothing.
    void EnableBack(bool bEnable) { EnableWindow(kIdBack, bEnable); }
    void EnableNext(bool bEnable) { EnableWindow(kIdNext, bEnable); }
    void EnableFinish(bool bEnable) { EnableWindow(kIdFinish, bEnable); }
    void EnableCancel(bool bEnable) { EnableWindow(kIdCancelButton, bEnable); }
    void ShowBack(int nCmdShow) { ShowWindow(kIdBack, nCmdShow); }
    void ShowNext(int nCmdShow) { ShowWindow(kIdNext, nCmdShow); }
    void ShowFinish(int nCmdShow) { ShowWindow(kIdFinish, nCmdShow); }
    void ShowCancel(int nCmdShow) { ShowWindow(kIdCancelButton, nCmdShow); }

    CWizardPage* GetActivePage() const;
    CWizardPage* FindPage(int nPageId) const;
    const std::vector<CWizardPage*>& Pages() const { return m_pages; }

    // Watchers for the demo and the screenshots (not part of navigation): told after a page
    // has been shown, and when the run is about to end (the window still stands).
    std::function<void(CWizardPage&)> m_onPageShown;
    std::function<void(int nResult)> m_onEnding;

  protected:
    int OnInitDialog() override;
    void OnCommand(int nId) override;
    // Enter (the OK command): Finish when Finish is in view and enabled, else Next when it is,
    // else the cancel command when Cancel is, otherwise nothing. It never ends a run that
    // Cancel could not end.
    void OnOK() override;
    void OnCancel() override;
    void OnDestroy() override;

    void OnNext();
    void OnBack();
    void OnFinish();

    void ShowFirstPage();
    bool HideActivePage();
    bool ActivatePage(CWizardPage& page);

    std::vector<CWizardPage*> m_pages;
    int m_nPlaceholderId = 0;

  private:
    void End(int nResult);
    bool ButtonUsable(int nId) const;
};

}  // namespace qx
