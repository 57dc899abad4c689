#pragma once
// What the reliability tests share: one private rig per run (image folder, runtime and config
// folders, the simulated gateway), the console front end or the offscreen wizard run against
// it under a hard limit, the board as the console printed it, and what must hold after any run:
// the runtime folder holds nothing but the single-instance lock.
#include <algorithm>
#include <array>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/recovery_e2e_support.h"

namespace qx::test {

// The nine rows' column-0 texts as one string: C "Complete", F "FAILED", N "Not Complete",
// '.' "Complete." (the configuration that did not arrive).
inline char StateLetter(const std::string& state) {
    if (state == "Complete")
        return 'C';
    if (state == "FAILED")
        return 'F';
    if (state == "Complete.")
        return '.';
    if (state == "Not Complete")
        return 'N';
    return '?';
}

struct ConsoleBoard {
    std::string states = "NNNNNNNNN";
    std::string status;
};

// The console prints "[row] task-text  state" for every change of a row's state, "started"
// and "N%" for its bar, and "Status: text" for the status line; the last of each counts.
inline ConsoleBoard ParseConsoleBoard(const std::string& out) {
    ConsoleBoard board;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Status: ", 0) == 0) {
            board.status = line.substr(8);
            continue;
        }
        if (line.size() < 4 || line[0] != '[' || line[2] != ']' || line[1] < '0' || line[1] > '8')
            continue;
        const size_t last_gap = line.find_last_of(' ');
        // The task texts themselves hold single blanks; the state follows the padding.
        const size_t pad = line.rfind("  ");
        if (pad == std::string::npos || last_gap == std::string::npos)
            continue;
        const std::string state = line.substr(line.find_first_not_of(' ', pad));
        if (state == "started" || (!state.empty() && state.back() == '%'))
            continue;
        board.states[static_cast<size_t>(line[1] - '0')] = StateLetter(state);
    }
    return board;
}

// What a stage sent, partition by partition, for the sample folder of a run.
struct SentImages {
    SampleImages images;
    bool small = false;
    bool old_config = false;
    std::string wrapped;  // the configuration in its container

    std::string Expected(int partition) const {
        switch (partition) {
            case 0:
                return images.firmware;
            case 1:
                return images.record;
            case 3:
                return wrapped;
            case 4:
                return old_config ? std::string(1024, '\xFF') : wrapped;
            case 5:
                return images.nsp;
            case 6:
                return images.ker;
            default:
                return "<missing>";
        }
    }
};

// One run's folders and simulator. Every run has a runtime folder of its own, so that the
// single-instance lock and the container of parallel runs never meet.
class RunRig {
  public:
    RunRig() {
        fs::create_directories(Runtime());
        fs::permissions(Runtime(), fs::perms::owner_all);
        fs::create_directories(Temp());
        fs::create_directories(Home() / ".config");
    }

    fs::path Dir() const { return m_dir.Path(); }
    fs::path Image() const { return Dir() / "image"; }
    fs::path Runtime() const { return Dir() / "runtime"; }
    fs::path Temp() const { return Dir() / "tmp"; }
    fs::path Home() const { return Dir() / "home"; }

    SentImages WriteImages(size_t firmware_size, const std::string& version, bool small,
                           bool old_config) {
        SentImages sent;
        sent.images = SampleImages::Make(firmware_size, version);
        sent.small = small;
        sent.old_config = old_config;
        sent.images.WriteTo(Image(), small);
        sent.wrapped = Wrapped(sent.images.config, Dir() / "scratch.xml");
        fs::remove(Dir() / "scratch.xml");
        return sent;
    }

    bool StartSim(std::vector<std::string> args, double scale,
                  const std::string& address = "127.0.0.1") {
        args.insert(args.begin(), {"--time-scale", ScaleText(scale)});
        return m_sim.Start(Dir(), args, address);
    }
    SimProcess& Sim() { return m_sim; }

    std::vector<std::string> Environment(std::vector<std::string> more = {}) const {
        std::vector<std::string> env = {"HOME=" + Home().string(),
                                        "XDG_CONFIG_HOME=" + (Home() / ".config").string(),
                                        "XDG_RUNTIME_DIR=" + Runtime().string(),
                                        "TMPDIR=" + Temp().string(),
                                        "QX_TEST_USB_IDS=",
                                        "QX_DEBUG="};
        env.insert(env.end(), more.begin(), more.end());
        return env;
    }

    // qx-recovery with the seams of a test run; --cli unless the wizard is asked for.
    std::vector<std::string> Program(double scale, std::vector<std::string> more,
                                     bool wizard = false) const {
        std::vector<std::string> args = {QX_BIN_DIR "/qx-recovery"};
        if (!wizard)
            args.push_back("--cli");
        args.insert(args.end(),
                    {"--time-scale", ScaleText(scale), "--image-folder", Image().string()});
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    std::vector<std::string> AgainstSim(double scale, int windows6, std::vector<std::string> more,
                                        bool wizard = false) const {
        std::vector<std::string> args = {"--device",       "127.0.0.1",
                                         "--control-port", std::to_string(m_sim.Port()),
                                         "--is-windows6",  std::to_string(windows6)};
        args.insert(args.end(), more.begin(), more.end());
        return Program(scale, args, wizard);
    }

    // Whatever the run left in the runtime and temporary folders, the lock excepted.
    std::vector<std::string> Leftovers() const {
        std::vector<std::string> left;
        for (const fs::path& dir : {Runtime(), Temp()}) {
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator(dir, ec)) {
                const std::string name = entry.path().filename().string();
                if (name != "qx-recovery.lock")
                    left.push_back(entry.path().string());
            }
        }
        return left;
    }

    static std::string ScaleText(double scale) {
        std::ostringstream s;
        s << scale;
        return s.str();
    }

  private:
    TempDir m_dir;
    SimProcess m_sim;
};

}  // namespace qx::test
