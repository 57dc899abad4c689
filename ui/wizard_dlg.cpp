/*
 * Runs a wizard by asking page hooks where to go and then swapping the visible page. Pages are
 * registered with AddPage before the dialog starts, since OnInitDialog shows the first one and
 * sets the buttons by page count. Next and Back get a target from the active page and hand it to
 * ActivatePage, which creates, hides and shows windows. The current page is known only by its
 * m_bActive flag, which GetActivePage searches for. Finish and Cancel poll the created pages and
 * leave through End, while OnDestroy takes the page windows down.
 */
#include "ui/wizard_dlg.h"

#include "platform/ui/ui_thread.h"

namespace qx {

CWizardDlg::CWizardDlg(int nTemplateId, platform::CDialog* pParent)
    : platform::CDialog(nTemplateId, pParent) {}

CWizardDlg::~CWizardDlg() {
    m_pages.clear();
}

void CWizardDlg::AddPage(CWizardPage& page, int nPageId) {
    // Replaces the id from the page's constructor. It is both the template id given to Create and
    // the key FindPage matches, so hook answers must use this value.
    page.m_nPageId = nPageId;
    m_pages.push_back(&page);
}

int CWizardDlg::OnInitDialog() {
    platform::CDialog::OnInitDialog();
    SetDlgItemText(kIdCancelButton, "Cancel");
    SetDlgItemText(kIdNext, "Next >");
    SetDlgItemText(kIdBack, "< Back");
    SetDlgItemText(kIdFinish, "Finish");
    // Keyboard navigation that enters the pages (the extended style of a control parent) is
    // the toolkit's part of every child dialog (kChild): nothing to ask for here.
    ShowFirstPage();
    return 1;
}

void CWizardDlg::OnCommand(int nId) {
    switch (nId) {
        case kIdBack:
            OnBack();
            break;
        case kIdNext:
            OnNext();
            break;
        case kIdFinish:
            OnFinish();
            break;
        default:
            platform::CDialog::OnCommand(nId);
            break;
    }
}

void CWizardDlg::ShowFirstPage() {
    HideActivePage();
    EnableBack(false);
    // With three pages Next is enabled and Finish disabled; with one page it is the reverse. This
    // comes before ActivatePage, so the page's OnSetActive can still change the buttons.
    if (m_pages.size() > 1) {
        EnableFinish(false);
        EnableNext(true);
    } else {
        EnableFinish(true);
        EnableNext(false);
    }
    if (!m_pages.empty())
        ActivatePage(*m_pages.front());
}

CWizardPage* CWizardDlg::GetActivePage() const {
    for (CWizardPage* page : m_pages) {
        if (page->m_bActive)
            return page;
    }
    return nullptr;
}

// With duplicate ids the first page added wins.
CWizardPage* CWizardDlg::FindPage(int nPageId) const {
    for (CWizardPage* page : m_pages) {
        if (page->m_nPageId == nPageId)
            return page;
    }
    return nullptr;
}

// True means the way is free for another page, which includes having no active page, as at
// startup. False means the page refused and stays visible and active.
bool CWizardDlg::HideActivePage() {
    CWizardPage* page = GetActivePage();
    if (page == nullptr)
        return true;
    if (page->OnKillActive() == 0)
        return false;
    platform::ShowWindow(page->GetSafeHwnd(), platform::kSwHide);
    page->m_bActive = false;
    return true;
}

bool CWizardDlg::ActivatePage(CWizardPage& page) {
    // Creation comes before the old page is hidden, so if Create fails the current page stays in
    // view.
    if (!page.m_bCreated) {
        if (!page.Create(page.m_nPageId, this))
            return false;
        page.m_bCreated = true;
        page.m_pFrame = this;
        if (page.OnCreatePage() == 0)
            return false;
    }
    if (!HideActivePage())
        return false;
    const platform::WindowHandle window = page.GetSafeHwnd();
    if (window == nullptr)
        return false;
    if (GetDlgItem(m_nPlaceholderId) != nullptr) {
        const platform::Rect placeholder = GetDlgItemRect(m_nPlaceholderId);
        page.MoveWindow(placeholder.x, placeholder.y);
    }
    platform::EnableWindow(window, true);
    platform::ShowWindow(window, platform::kSwShow);
    platform::UpdateWindow(window);
    // The hook runs while no page is marked active, so GetActivePage returns null inside it.
    page.OnSetActive();
    page.m_bActive = true;
    if (m_onPageShown)
        m_onPageShown(page);
    return true;
}

void CWizardDlg::OnNext() {
    CWizardPage* active = GetActivePage();
    if (active == nullptr)
        return;
    const int r = active->OnWizardNext();
    if (r == -1)
        return;
    CWizardPage* target = nullptr;
    if (r == 0) {
        // With three pages and the second active, i = 1 picks m_pages[2]. On the last page nothing
        // matches, target stays null and the click has no effect. Writing i + 1 < size() avoids
        // the unsigned wraparound of size() - 1 on an empty list.
        for (size_t i = 0; i + 1 < m_pages.size(); ++i) {
            if (m_pages[i] == active)
                target = m_pages[i + 1];
        }
    } else {
        target = FindPage(r);
    }
    if (target == nullptr || !ActivatePage(*target))
        return;
    // These button changes follow OnSetActive, so they override what the page set there for the
    // same buttons.
    if (target == m_pages.back()) {
        EnableNext(false);
        EnableFinish(true);
    }
    EnableBack(true);
}

void CWizardDlg::OnBack() {
    CWizardPage* active = GetActivePage();
    if (active == nullptr)
        return;
    const int r = active->OnWizardBack();
    if (r == -1)
        return;
    CWizardPage* target = nullptr;
    if (r == 0) {
        for (size_t i = 1; i < m_pages.size(); ++i) {
            if (m_pages[i] == active)
                target = m_pages[i - 1];
        }
    } else {
        target = FindPage(r);
    }
    if (target == nullptr || !ActivatePage(*target))
        return;
    if (target == m_pages.front()) {
        EnableBack(false);
        EnableFinish(false);
    }
    EnableNext(true);
}

void CWizardDlg::OnFinish() {
    CWizardPage* active = GetActivePage();
    if (active == nullptr)
        return;
    if (active->OnKillActive() == 0)
        return;
    // Pages never visited are not asked. A refusal keeps the wizard open, and pages earlier in the
    // list will get OnWizardFinish again on the next attempt.
    for (CWizardPage* page : m_pages) {
        if (page->m_bCreated && page->OnWizardFinish() == 0)
            return;
    }
    End(kIdFinish);
}

bool CWizardDlg::ButtonUsable(int nId) const {
    const platform::WindowHandle button = GetDlgItem(nId);
    // Both tests are needed, because a hidden button can still be enabled.
    return platform::IsWindowVisible(button) && platform::IsWindowEnabled(button);
}

void CWizardDlg::OnOK() {
    // The toolkit's default would end the run with 1, which the main dialog takes for a
    // cancel: a click into the board and Enter would cut a flash off halfway.
    // The default button follows the page: Next where it shows (only the welcome page has it
    // in view), then Finish, then Cancel.
    if (ButtonUsable(kIdFinish)) {
        OnFinish();
    } else if (ButtonUsable(kIdNext)) {
        OnNext();
    } else if (ButtonUsable(kIdCancelButton)) {
        OnCancel();
    }
}

void CWizardDlg::OnCancel() {
    for (CWizardPage* page : m_pages) {
        if (page->m_bCreated && page->OnQueryCancel() == 0)
            return;
    }
    End(platform::kIdCancel);
}

void CWizardDlg::End(int nResult) {
    if (m_onEnding)
        m_onEnding(nResult);
    EndDialog(nResult);
}

void CWizardDlg::PressNext() {
    // The lambda captures this, so the frame must still exist when it runs.
    platform::RunOnUiThread([this] { OnNext(); });
}

void CWizardDlg::OnDestroy() {
    for (CWizardPage* page : m_pages) {
        if (!page->m_bCreated)
            continue;
        // Asked of each created page, not just the active one; a refusal also skips OnDestroyPage.
        if (page->OnKillActive() == 0)
            continue;  // its window goes with the frame's
        page->OnDestroyPage();
        page->DestroyWindow();
        page->m_bCreated = false;
    }
    platform::CDialog::OnDestroy();
}

}  // namespace qx
