#pragma once
// The main dialog: never shown itself. It starts the socket library, assembles the wizard
// from its pages, runs it, and cleans up after it.
#include <functional>
#include <memory>
#include <vector>

#include "platform/ui/dialog.h"
#include "ui/options.h"
#include "ui/wizard_page.h"

namespace qx {

class CWizardDlg;

inline constexpr int kMainDialogId = 102;
inline constexpr int kSocketVersion = 0x0101;
inline constexpr const char* kSocketStartFailedText = "Winsock failed to start!";
inline constexpr const char* kSocketVersionText = "Winsock version check failed !";

class CMainDlg : public platform::CDialog {
  public:
    explicit CMainDlg(const Options& options);

    // The frame's result (kIdFinish after Finish, kIdCancelButton after cancel), -1 when no
    // wizard ran.
    int FrameResult() const { return m_nFrameResult; }

    // The socket library's start: the version it started, or -1 when it failed. Linux has
    // nothing to start (the default answers 1.1); tests reach the two failure boxes here.
    using SocketStart = std::function<int()>;
    static void SetSocketStart(SocketStart start);

  protected:
    int OnInitDialog() override;
    // --auto-finish: a few times a second, presses Finish or else Cancel once it can.
    void OnTimer(int nIdEvent) override;

  private:
    // The one place that decides the wizard's pages, in order: 133, 136, 135.
    void BuildPages(CWizardDlg& frame, std::vector<std::unique_ptr<CWizardPage>>& pages);
    // Screenshots and the unattended demo.
    void WatchFrame(CWizardDlg& frame);

    const Options& m_options;
    int m_nFrameResult = -1;
    CWizardDlg* m_pRunningFrame = nullptr;  // while the wizard runs
    int m_nOfferWaits = 0;                  // the unattended Finish's polls for the log's offer
};

}  // namespace qx
