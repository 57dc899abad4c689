#pragma once
// The application: single instance, settings and options, the main dialog, and the end.
namespace qx {

struct Options;

// Exit statuses of qx-recovery.
inline constexpr int kExitFinished = 0;
inline constexpr int kExitCancelled = 1;
inline constexpr int kExitBadOptions = 2;
inline constexpr int kExitAlreadyRunning = 3;
inline constexpr int kExitNoDisplay = 4;  // the wizard has no display to open on

class CRecoveryApp {
  public:
    // The whole program: parses argv, takes the instance lock, runs the wizard or the
    // console front end. Answers the exit status.
    int Run(int argc, char** argv);

  private:
    int InitInstance(const Options& options);
};

}  // namespace qx
