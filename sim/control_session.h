#pragma once
// One client's control connection to the simulated boot loader: the greeting, the login, the
// commands, and for STOR the data connection back to the client. Every answer passes through
// the fault plan first.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/socket.h"
#include "sim/boot_environment.h"
#include "sim/fault_plan.h"
#include "sim/flash_store.h"
#include "sim/port_argument.h"
#include "sim/sim_options.h"
#include "sim/transcript.h"

namespace qx::sim {

// What every connection shares.
struct ServiceContext {
    const SimOptions* options = nullptr;
    FaultPlan* faults = nullptr;
    Transcript* transcript = nullptr;
    BootEnvironment* environment = nullptr;
    FlashStore* store = nullptr;
    std::atomic<int> busy_left{0};  // memory STORs still to be answered 550
};

// Limits against clients that stall; not scaled, so that a time scale of 0 keeps them.
inline constexpr int64_t kControlIdleMs = 600'000;
inline constexpr int64_t kDataIdleMs = 60'000;
inline constexpr int64_t kConnectBackMs = 10'000;
inline constexpr uint64_t kMaxStoredFile = 64ull << 20;
inline constexpr uint64_t kMaxMemoryImage = 16ull << 20;

enum class SessionEnd { kClientGone, kQuit, kReboot, kFault, kIdle };

class ControlSession {
  public:
    ControlSession(ServiceContext* context, platform::Socket socket);
    ~ControlSession();
    ControlSession(const ControlSession&) = delete;
    ControlSession& operator=(const ControlSession&) = delete;

    SessionEnd Run();

    // Where the bytes of one data connection go.
    struct Sink {
        virtual void Append(const char* data, size_t n) = 0;
        virtual void DropTail(size_t n) = 0;
        virtual uint64_t Size() const = 0;
        virtual ~Sink() = default;
    };

  private:
    struct Answered {
        bool alive;        // the connection is still usable
        bool as_intended;  // the client got the intended answer (no fault replaced it)
    };
    enum class DataEnd { kComplete, kRefused, kNoConnection, kCut, kStalled, kTooBig };

    Answered Answer(const std::string& step, const std::vector<std::string>& lines,
                    const std::string& exact_step = {});
    Answered Answer(const std::string& step, const std::string& line) {
        return Answer(step, std::vector<std::string>{line});
    }
    // A plain answer that no fault names.
    bool Say(const std::string& line);
    bool SendLines(const std::vector<std::string>& lines);
    void Abort(bool reset);
    void DrainSilently();
    void Trickle(int period_ms);

    // Each returns false when the session is over.
    bool Dispatch(const std::string& verb, const std::string& args);
    bool OnUser(const std::string& args);
    bool OnPass(const std::string& args);
    bool OnType(const std::string& args);
    bool OnMedia(const std::string& args);
    bool OnSetEnv(const std::string& args);
    bool OnGetEnv(const std::string& args);
    bool OnPort(const std::string& args, bool extended);
    bool OnStor(const std::string& args);
    bool StorePartition(int partition);
    bool StoreFile(const std::string& name);
    bool StoreMemory();
    bool OnReboot();

    DataEnd ReceiveData(Sink* sink, uint64_t cap);
    bool AnswerDataEnd(DataEnd end, const std::string& done_line);
    bool PauseScaled(int64_t ms);
    // Without --lenient the boot loader takes only its own forms of what a client sends.
    bool Strict() const { return !m_ctx->options->lenient; }
    // Refuses a client's line that the boot loader would not take, with the reason in the
    // transcript; false when the session is over.
    bool Refuse(const std::string& why, const std::string& reply);

    ServiceContext* m_ctx;
    platform::Socket m_socket;
    bool m_open = true;
    SessionEnd m_end = SessionEnd::kClientGone;
    bool m_userGiven = false;
    bool m_loggedIn = false;
    std::string m_user;
    int m_media = 0;  // 0 FLSH, 1 SDRM
    std::optional<PortTarget> m_port;
    std::string m_target;  // while a STOR runs: "mtdN", "memory" or "file"
};

}  // namespace qx::sim
