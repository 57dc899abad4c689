#pragma once
// The second page: waits up to 120 seconds for the gateway's boot loader to answer discovery,
// stores its address as DeviceAddress and moves on to the recovery page by itself.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "netsetup/address_watch.h"
#include "platform/ui/worker_thread.h"
#include "recovery/gateway_search.h"
#include "ui/text_page.h"

namespace qx {

struct AddressNotice;

inline constexpr int kResetWaitPageId = 136;
inline constexpr int kResetWaitTextId = 1004;
inline constexpr int kResetWaitProgressId = 1005;
inline constexpr int kResetWaitStatusId = 1009;
// "Show log", added to the page once the wait has given up.
inline constexpr int kResetWaitShowLogId = 1011;

inline constexpr int kResetWaitTickTimer = 0;
inline constexpr int kResetWaitUsbTimer = 1;
inline constexpr int kResetWaitTickMs = 1000;
inline constexpr int kResetWaitTicks = 120;
// How often the wait looks for a gateway attached by USB instead (scaled like the tick).
inline constexpr int kResetWaitUsbCheckMs = 2000;

extern const char* const kResetWaitStatusText;
extern const char* const kResetWaitNoteText;
extern const char* const kResetWaitFailedText;
extern const char* const kResetWaitUsbText;
extern const char* const kResetTimeoutText;

class CResetWaitPage : public CTextPage {
  public:
    explicit CResetWaitPage(platform::CDialog* pParent = nullptr);
    // Stops a discovery that still runs and waits for its threads.
    ~CResetWaitPage() override;

    // WM_RESET_DETECTED: kResetFailed (start again), kResetStopped (stopped without an
    // answer), or the gateway found at its address. Answers 0, 1 or -1.
    int OnResetDetected(const ResetReport& report);
    // A discovery run of this page has not ended yet.
    bool DiscoveryRunning() const;

    std::string m_strText;
    int m_nTicks = 0;

    // Once the wait has given up, Back is offered besides Cancel: it returns to the welcome
    // page, and the next Next there starts a fresh wait with the full limit.
    void OnSetActive() override;
    int OnWizardBack() override;

  protected:
    int OnInitDialog() override;
    void OnTimer(int nIdEvent) override;
    void OnDestroy() override;

  private:
    void StartWait();
    void StartDiscovery();
    void StopDiscoveryThreads();
    void ShowFailure();
    void OfferRunLog(bool show);
    // The note under the wait: the prescribed one, or where the run set the address up itself,
    // that it goes again by itself.
    std::string NoteText() const;
    // The interface's watch: a lost address is shown, and the search waits for it.
    void OnAddressNotice(const AddressNotice& notice);

    // A run reports from inside its own thread and the next run starts from that report, so
    // runs overlap briefly: each has its own thread, joined once it has ended.
    std::vector<std::unique_ptr<platform::WorkerThread>> m_workers;
    // The wait's search: begun with each wait, stopped for good once the page stops waiting
    // (limit, USB, window going).
    GatewaySearch m_search{
        std::nullopt, Discovery(), {RecoveryAddressPresent, WaitForRecoveryAddress}};
    bool m_bUsbAttached = false;        // the USB check stopped the wait
    bool m_bGaveUp = false;             // the failure is shown; a new activation waits afresh
    bool m_bClosing = false;            // the window is going: reports are no longer handled
    bool m_bWaitingForAddress = false;  // a failed run is started again once it is back
    bool m_bLogButton = false;          // the page has the "Show log" button
};

}  // namespace qx
