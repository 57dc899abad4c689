#pragma once
// The simulator's command line.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/fault_plan.h"

namespace qx::sim {

struct SimOptions {
    std::string address = "127.0.0.1";  // the control service binds only here
    uint16_t control_port = 2121;
    std::string credential = "kelp7";
    std::string prompt = "QXBoot";
    std::string mtd0 = "0x900d0000,0x903e0000";
    std::filesystem::path flash_dir = "sim-flash";
    int64_t erase_ms = 3000;
    bool notice_120 = false;
    int busy_550 = 0;
    double time_scale = 1.0;
    bool once = false;
    bool sector_double = false;
    bool lenient = false;              // a standard FTP client's forms too (see --lenient)
    std::filesystem::path ready_file;  // written once every socket listens

    bool discovery = true;
    uint16_t discovery_port = 5035;
    std::string discovery_bind = "0.0.0.0";
    std::string announce;  // empty: the control address
    bool answer_broadcast = false;
    std::string broadcast_address = "255.255.255.255";
    int64_t answer_after_ms = 0;

    std::vector<FaultRule> faults;
    std::vector<std::string> flash_faults;  // handed to the memory boot path
    bool help = false;
};

// 1 on success; otherwise 0 and *why says what is wrong.
int ParseSimOptions(int argc, const char* const* argv, SimOptions* out, std::string* why);

std::string SimHelpText();

}  // namespace qx::sim
