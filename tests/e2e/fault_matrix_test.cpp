// Every step of a recovery made to fail, one row per step and way of failing, through the
// console front end against qx-gateway-sim. Each row states where the run must end: the
// board's column 0, the status text, what the console prints where the wizard would enable
// Cancel (the failure line and the exit status), which partitions hold exactly what was sent,
// whether the defaults request and the reboot went out, and a bound on the time it takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/reliability_support.h"

using namespace qx::test;

namespace {

constexpr double kScale = 0.005;
// The memory path waits for the flash writer, whose emulation runs at its own pace; the
// link's reply bound (scaled) must stay well above it.
constexpr double kMemoryScale = 0.03;
// The link's long reply bound (after the erase, the data, the flash writer), unscaled. The short
// one of every other reply (30 s, 0.25 s at kScale) is covered by the slack of each row's bound.
constexpr double kLongReplyS = 600;

// The console's success line: a terminal has no Finish to click.
constexpr const char* kSucceeded =
    "Critical Recovery was successfull. The gateway is starting its new firmware.";
constexpr const char* kErasing = "Erasing Flash...";
constexpr const char* kNoConnectBack = "Failed to erase flash memory. Critical recovery failed";
constexpr const char* kAuthFailed = "Authentication failure ! Critical recovery failed !";
constexpr const char* kCommFailed = "Communication failure ! Critical recovery failed !";
constexpr const char* kNotFound = "Failed to detect reset event !";
constexpr const char* kFirmwareText = "Transfering : fw.img...";
constexpr const char* kBinaryText = "Transfering : rec.bin...";
constexpr const char* kFirmwareRow = "Erase flash segment for image.";
constexpr const char* kFirmwareTransferRow = "Transfer image file to flash.";
constexpr const char* kBinaryRow = "Erase flash segment for binary.";
constexpr const char* kBinaryTransferRow = "Transfer binary file to flash.";
constexpr const char* kConfigRow = "Erase flash segment for configuration.";

constexpr const char* kVersionCurrent = "1.0.2.0.1-x";
constexpr const char* kVersionDefaults = "1.0.3.0.1-x";  // asks for factory defaults

enum class Path { kFlash, kMemory, kDiscovery };

struct MatrixRow {
    const char* name;
    int windows6;
    Path path;
    std::vector<std::string> sim;  // faults and options of the simulated gateway
    int exit;                      // the console's exit status
    const char* board;             // column 0 of rows 0..8 (see StateLetter)
    const char* status;            // the last status text
    std::string failure;           // what follows "qx-recovery: " on stderr; "" on success
    const char* written;           // partitions holding exactly what was sent
    bool defaults;                 // SETENV defaults,1 went out before the reboot
    bool reboot;                   // REBOOT went out
    int silences;                  // long reply bounds the run sits out before its end
    const char* version = kVersionCurrent;
    // A data connection reset right after it was made may already be gone when it is
    // accepted; it then counts as one that never came, with that text.
    const char* or_status = nullptr;
    // Where given: the failure's cause line holds this, and the run's last command line was
    // this one (a boot loader gone silent is sent nothing more).
    const char* cause = nullptr;
    const char* last_sent = nullptr;
};

void PrintTo(const MatrixRow& row, std::ostream* os) {
    *os << row.name;
}

std::string Failed(const char* task, const char* status) {
    return std::string(task) + " FAILED: " + status;
}

// Where the end does not depend on the IsWindows6 branch the rows take either; ", 6" and
// ", not 6" in a name mark the rows where it does: the probes, the configuration pre-upload
// into mtd3 and the second configuration pass differ.
// clang-format off
const MatrixRow kRows[] = {
    // The greeting's code is never examined; a greeting that never comes, or a close before
    // it, is no boot loader: the connection fails, not the login.
    {"greeting code 421", 1, Path::kFlash, {"--fault", "code@greeting=421"}, 0, "CCCCCCCCC",
     kSucceeded, "", "0134", false, true, 0},
    {"greeting garbage", 0, Path::kFlash, {"--fault", "garbage@greeting"}, 0, "CCCCCCCCC",
     kSucceeded, "", "0134", false, true, 0},
    {"greeting silent", 1, Path::kFlash, {"--fault", "silent@greeting"}, 6, "CFNNNNNNN",
     kCommFailed, kCommFailed, "", false, false, 0},
    // Bare line ends every 0.2 s (scaled) are no greeting and do not stretch its bound.
    {"greeting trickled", 0, Path::kFlash, {"--fault", "trickle@greeting=40000"}, 6, "CFNNNNNNN",
     kCommFailed, kCommFailed, "", false, false, 0},
    {"greeting closed", 0, Path::kFlash, {"--fault", "close@greeting"}, 6, "CFNNNNNNN", kCommFailed,
     kCommFailed, "", false, false, 0},
    {"greeting reset", 1, Path::kFlash, {"--fault", "reset@greeting"}, 6, "CFNNNNNNN", kCommFailed,
     kCommFailed, "", false, false, 0},
    // Only the answer to PASS counts, and only 230.
    {"USER code 530", 1, Path::kFlash, {"--fault", "code@USER=530"}, 0, "CCCCCCCCC", kSucceeded, "",
     "0134", false, true, 0},
    {"USER garbage", 0, Path::kFlash, {"--fault", "garbage@USER"}, 0, "CCCCCCCCC", kSucceeded, "",
     "0134", false, true, 0},
    {"USER reset", 0, Path::kFlash, {"--fault", "reset@USER"}, 6, "CFNNNNNNN", kAuthFailed,
     kAuthFailed, "", false, false, 0},
    {"USER closed", 1, Path::kFlash, {"--fault", "close@USER"}, 6, "CFNNNNNNN", kAuthFailed,
     kAuthFailed, "", false, false, 0},
    {"PASS code 530", 0, Path::kFlash, {"--fault", "code@PASS=530"}, 6, "CFNNNNNNN", kAuthFailed,
     kAuthFailed, "", false, false, 0},
    {"PASS code 200", 1, Path::kFlash, {"--fault", "code@PASS=200"}, 6, "CFNNNNNNN", kAuthFailed,
     kAuthFailed, "", false, false, 0},
    {"PASS garbage", 0, Path::kFlash, {"--fault", "garbage@PASS"}, 6, "CFNNNNNNN", kAuthFailed,
     kAuthFailed, "", false, false, 0},
    {"PASS silent", 1, Path::kFlash, {"--fault", "silent@PASS"}, 6, "CFNNNNNNN", kAuthFailed,
     kAuthFailed, "", false, false, 0},
    {"PASS trickled", 0, Path::kFlash, {"--fault", "trickle@PASS=40000"}, 6, "CFNNNNNNN",
     kAuthFailed, kAuthFailed, "", false, false, 0},
    {"PASS closed", 1, Path::kFlash, {"--fault", "close@PASS"}, 6, "CFNNNNNNN", kAuthFailed,
     kAuthFailed, "", false, false, 0},
    {"PASS reset", 0, Path::kFlash, {"--fault", "reset@PASS"}, 6, "CFNNNNNNN", kAuthFailed,
     kAuthFailed, "", false, false, 0},
    // The probes' results are not acted on; a gateway gone after them fails the first stage.
    {"GETENV prompt code 500", 1, Path::kFlash, {"--fault", "code@GETENV:prompt=500"}, 0,
     "CCCCCCCCC", kSucceeded, "", "0134", false, true, 0},
    {"GETENV mtd0 garbage", 1, Path::kFlash, {"--fault", "garbage@GETENV:mtd0"}, 0, "CCCCCCCCC",
     kSucceeded, "", "0134", false, true, 0},
    // A boot loader that only trickles line ends from the first probe on, or says nothing at
    // all, is gone once that probe's short bound has passed: nothing more is sent, and stage 0
    // fails at once with that probe named.
    {"GETENV prompt trickled, 6", 1, Path::kFlash, {"--fault", "trickle@GETENV:prompt=40000"}, 7,
     "CCFFNNNNN", kErasing, Failed(kFirmwareRow, kErasing), "", false, false, 0, kVersionCurrent,
     nullptr, "no answer to GETENV prompt within 30 s", "GETENV prompt"},
    {"GETENV prompt silent, 6", 1, Path::kFlash, {"--fault", "silent@GETENV:prompt"}, 7,
     "CCFFNNNNN", kErasing, Failed(kFirmwareRow, kErasing), "", false, false, 0, kVersionCurrent,
     nullptr, "GETENV: sent \"GETENV prompt\", reply 0: no answer to GETENV prompt within 30 s",
     "GETENV prompt"},
    {"GETENV mtd0 closed", 1, Path::kFlash, {"--fault", "close@GETENV:mtd0"}, 7, "CCFFNNNNN",
     kErasing, Failed(kFirmwareRow, kErasing), "", false, false, 0},
    {"GETENV prompt reset, memory prompt", 1, Path::kMemory, {"--fault", "reset@GETENV:prompt"}, 7,
     "CCFFNNNNN", kErasing, Failed(kFirmwareRow, kErasing), "", false, false, 0},
    // TYPE and MEDIA answers are not looked at; a gateway silent from there fails stage 0.
    {"TYPE code 500", 1, Path::kFlash, {"--fault", "code@TYPE=500"}, 0, "CCCCCCCCC", kSucceeded, "",
     "0134", false, true, 0},
    {"MEDIA code 500", 0, Path::kFlash, {"--fault", "code@MEDIA=500"}, 0, "CCCCCCCCC", kSucceeded,
     "", "0134", false, true, 0},
    {"first TYPE garbage", 0, Path::kFlash, {"--fault", "garbage@TYPE#1"}, 0, "CCCCCCCCC",
     kSucceeded, "", "0134", false, true, 1},
    {"first TYPE silent, not 6", 0, Path::kFlash, {"--fault", "silent@TYPE#1"}, 7, "CCFFNNNNN",
     kErasing, Failed(kFirmwareRow, kErasing), "", false, false, 3},
    {"second MEDIA closed", 0, Path::kFlash, {"--fault", "close@MEDIA#2"}, 7, "CCCCFFNNN", kErasing,
     Failed(kBinaryRow, kErasing), "0", false, false, 0},
    {"first MEDIA reset, 6", 1, Path::kFlash, {"--fault", "reset@MEDIA#1"}, 7, "CCFFNNNNN",
     kErasing, Failed(kFirmwareRow, kErasing), "", false, false, 0},
    // PORT: the pre-upload's failure is not acted on; stage 0 then completes row 2 again.
    {"PORT 500 in the pre-upload", 1, Path::kFlash, {"--fault", "code@PORT#1=500"}, 0, "CCCCCCCCC",
     kSucceeded, "", "014", false, true, 0},
    {"PORT 500 for the firmware, not 6", 0, Path::kFlash, {"--fault", "code@PORT#1=500"}, 7,
     "CCFFNNNNN", kErasing, Failed(kFirmwareRow, kErasing), "", false, false, 0},
    {"PORT 500 for the firmware, 6", 1, Path::kFlash, {"--fault", "code@PORT#2=500"}, 7,
     "CCFFNNNNN", kErasing, Failed(kFirmwareRow, kErasing), "3", false, false, 0},
    {"PORT reset for the firmware, 6", 1, Path::kFlash, {"--fault", "reset@PORT#2"}, 7,
     "CCFFNNNNN", kErasing, Failed(kFirmwareRow, kErasing), "3", false, false, 0},
    {"PORT garbage for the binary", 0, Path::kFlash, {"--fault", "garbage@PORT#2"}, 7, "CCCCFFNNN",
     kErasing, Failed(kBinaryRow, kErasing), "0", false, false, 1},
    // The configuration's failure is the exception: "Complete.", defaults, reboot, success;
    // but not where the boot loader has gone silent, which can restore no defaults either.
    {"PORT silent for the configuration", 0, Path::kFlash, {"--fault", "silent@PORT#3"}, 7,
     "CCCCCCFFN", kErasing, Failed(kConfigRow, kErasing), "01", false, false, 0, kVersionCurrent,
     nullptr, "no answer to PORT 127,0,0,1,", "PORT"},
    // STOR: 150 (after one 120 at most) or the stage fails.
    {"STOR 550 for the firmware", 0, Path::kFlash, {"--fault", "code@STOR:mtd0=550"}, 7,
     "CCFFNNNNN", kErasing, Failed(kFirmwareRow, kErasing), "", false, false, 0},
    {"120 then 150", 1, Path::kFlash, {"--notice-120"}, 0, "CCCCCCCCC", kSucceeded, "", "0134",
     false, true, 0},
    {"120 then 120 for the binary", 0, Path::kFlash,
     {"--notice-120", "--fault", "code@STOR:mtd1=120"}, 7, "CCCCFFNNN", kErasing,
     Failed(kBinaryRow, kErasing), "0", false, false, 0},
    {"120 notice garbage", 0, Path::kFlash, {"--notice-120", "--fault", "garbage@120:mtd0"}, 0,
     "CCCCCCCCC", kSucceeded, "", "0134", false, true, 0},
    {"120 notice closed", 0, Path::kFlash, {"--notice-120", "--fault", "close@120:mtd1"}, 7,
     "CCCCFFNNN", kErasing, Failed(kBinaryRow, kErasing), "0", false, false, 0},
    {"120 notice silent", 0, Path::kFlash, {"--notice-120", "--fault", "silent@120:mtd0"}, 7,
     "CCFFNNNNN", kErasing, Failed(kFirmwareRow, kErasing), "", false, false, 1},
    {"STOR garbage for the firmware", 0, Path::kFlash, {"--fault", "garbage@STOR:mtd0"}, 7,
     "CCFFNNNNN", kErasing, Failed(kFirmwareRow, kErasing), "", false, false, 1},
    {"STOR silent for the binary", 0, Path::kFlash, {"--fault", "silent@STOR:mtd1"}, 7, "CCCCFFNNN",
     kErasing, Failed(kBinaryRow, kErasing), "0", false, false, 1},
    {"STOR closed for the firmware, 6", 1, Path::kFlash, {"--fault", "close@STOR:mtd0"}, 7,
     "CCFFNNNNN", kErasing, Failed(kFirmwareRow, kErasing), "3", false, false, 0},
    {"STOR reset for the binary, 6", 1, Path::kFlash, {"--fault", "reset@STOR:mtd1"}, 7,
     "CCCCFFNNN", kErasing, Failed(kBinaryRow, kErasing), "03", false, false, 0},
    {"STOR 550 for the configuration, not 6", 0, Path::kFlash, {"--fault", "code@STOR:mtd4=550"}, 0,
     "CCCCCCC.C", kSucceeded, "", "01", true, true, 0},
    {"STOR 550 for the second pass", 0, Path::kFlash, {"--fault", "code@STOR:mtd3=550"}, 0,
     "CCCCCCC.C", kSucceeded, "", "014", true, true, 0},
    {"STOR 550 for the pre-upload", 1, Path::kFlash, {"--fault", "code@STOR:mtd3=550"}, 0,
     "CCCCCCCCC", kSucceeded, "", "014", false, true, 0},
    // The memory STOR is repeated while busy, within a bound.
    {"memory STOR 550 three times", 1, Path::kMemory, {"--busy-550", "3"}, 0, "CCCCCCCCC",
     kSucceeded, "", "0134", false, true, 0},
    {"memory STOR 550 for ever", 1, Path::kMemory, {"--busy-550", "100000"}, 7, "CCFFNNNNN",
     kErasing, Failed(kFirmwareRow, kErasing), "3", false, false, 0},
    // The data connection.
    {"data refused for the firmware, not 6", 0, Path::kFlash, {"--fault", "data-refuse:mtd0"}, 7,
     "CCCFNNNNN", kNoConnectBack, Failed(kFirmwareTransferRow, kNoConnectBack), "", false, false,
     0},
    {"data refused always, 6", 1, Path::kFlash, {"--fault", "data-refuse"}, 7, "CCCFNNNNN",
     kNoConnectBack, Failed(kFirmwareTransferRow, kNoConnectBack), "", false, false, 0},
    {"data refused for the pre-upload only", 1, Path::kFlash, {"--fault", "data-refuse:mtd3"}, 0,
     "CCCCCCCCC", kSucceeded, "", "014", false, true, 0},
    {"data cut at the start of the firmware", 0, Path::kFlash, {"--fault", "data-cut-start:mtd0"},
     7, "CCCFNNNNN", kFirmwareText, Failed(kFirmwareTransferRow, kFirmwareText), "", false, false,
     0, kVersionCurrent, kNoConnectBack},
    {"data cut in the middle of the firmware, 6", 1, Path::kFlash,
     {"--fault", "data-cut-middle:mtd0"}, 7, "CCCFNNNNN", kFirmwareText,
     Failed(kFirmwareTransferRow, kFirmwareText), "3", false, false, 0},
    {"data cut at the end of the binary", 0, Path::kFlash, {"--fault", "data-cut-end:mtd1"}, 7,
     "CCCCCFNNN", kBinaryText, Failed(kBinaryTransferRow, kBinaryText), "0", false, false, 0},
    {"data cut in the configuration, 6", 1, Path::kFlash, {"--fault", "data-cut-middle:mtd4"}, 0,
     "CCCCCCC.C", kSucceeded, "", "013", true, true, 0},
    {"data cut at the start of the memory image", 1, Path::kMemory,
     {"--fault", "data-cut-start:memory"}, 7, "CCNFNNNNN", kErasing,
     Failed(kFirmwareTransferRow, kErasing), "3", false, false, 0, kVersionCurrent, kNoConnectBack},
    {"data cut at the end of the memory image", 1, Path::kMemory,
     {"--fault", "data-cut-end:memory"}, 7, "CCNFNNNNN", kErasing,
     Failed(kFirmwareTransferRow, kErasing), "3", false, false, 0},
    // The closing 226.
    {"no 226 for the firmware", 0, Path::kFlash, {"--fault", "no-226"}, 7, "CCCFNNNNN",
     kFirmwareText, Failed(kFirmwareTransferRow, kFirmwareText), "", false, false, 1},
    {"226 as 451 for the binary, 6", 1, Path::kFlash, {"--fault", "code@226:mtd1=451"}, 7,
     "CCCCCFNNN", kBinaryText, Failed(kBinaryTransferRow, kBinaryText), "03", false, false, 0},
    {"226 garbage for the firmware", 0, Path::kFlash, {"--fault", "garbage@226:mtd0"}, 7,
     "CCCFNNNNN", kFirmwareText, Failed(kFirmwareTransferRow, kFirmwareText), "", false, false, 1},
    {"226 reset for the binary", 0, Path::kFlash, {"--fault", "reset@226:mtd1"}, 7, "CCCCCFNNN",
     kBinaryText, Failed(kBinaryTransferRow, kBinaryText), "0", false, false, 0},
    {"226 closed for the memory image", 1, Path::kMemory, {"--fault", "close@226:memory"}, 7,
     "CCNFNNNNN", kErasing, Failed(kFirmwareTransferRow, kErasing), "3", false, false, 0},
    {"226 as 451 for the configuration, 6", 1, Path::kFlash, {"--fault", "code@226:mtd4=451"}, 0,
     "CCCCCCC.C", kSucceeded, "", "013", true, true, 0},
    // Later than the short bound (0.25 s here), within the long one: it counts.
    {"226 late for the firmware", 0, Path::kFlash, {"--fault", "delay@226:mtd0=120000"}, 0,
     "CCCCCCCCC", kSucceeded, "", "0134", false, true, 0},
    // SETENV's and REBOOT's answers are never acted on.
    {"SETENV 500", 1, Path::kFlash, {"--fault", "code@SETENV=500"}, 0, "CCCCCCCCC", kSucceeded, "",
     "0134", true, true, 0, kVersionDefaults},
    {"SETENV closed", 1, Path::kFlash, {"--fault", "close@SETENV"}, 0, "CCCCCCCCC", kSucceeded, "",
     "0134", true, false, 0, kVersionDefaults},
    {"SETENV silent", 0, Path::kFlash, {"--fault", "silent@SETENV"}, 0, "CCCCCCCCC", kSucceeded, "",
     "0134", true, true, 0, kVersionDefaults},
    {"REBOOT 500", 0, Path::kFlash, {"--fault", "code@REBOOT=500"}, 0, "CCCCCCCCC", kSucceeded, "",
     "0134", false, true, 0},
    {"REBOOT silent", 1, Path::kFlash, {"--fault", "silent@REBOOT"}, 0, "CCCCCCCCC", kSucceeded, "",
     "0134", false, true, 0},
    {"REBOOT reset", 0, Path::kFlash, {"--fault", "reset@REBOOT"}, 0, "CCCCCCCCC", kSucceeded, "",
     "0134", false, true, 0},
    // The memory path's final line: a failure code (the flash writer could not write the
    // flash) fails stage 0; otherwise it is not acted on, and a gateway gone after it fails
    // stage 2.
    {"final line 550", 1, Path::kMemory, {"--fault", "code@final=550"}, 7, "CCCFNNNNN",
     kFirmwareText, Failed(kFirmwareTransferRow, kFirmwareText), "3", false, false, 0},
    {"final line 250", 1, Path::kMemory, {"--fault", "code@final=250"}, 0, "CCCCCCCCC", kSucceeded,
     "", "0134", false, true, 0},
    // 1.8 s after the flash writer's run; the read starts 0.6 s after the 226 and its short
    // bound is 0.9 s.
    {"final line late", 1, Path::kMemory, {"--fault", "delay@final=60000"}, 0, "CCCCCCCCC",
     kSucceeded, "", "0134", false, true, 0},
    {"flash program fails in the memory path", 1, Path::kMemory, {"--fault", "flash-program-fail"},
     7, "CCCFNNNNN", kFirmwareText, Failed(kFirmwareTransferRow, kFirmwareText), "3", false, false,
     0},
    {"flash bit stuck in the memory path", 1, Path::kMemory, {"--fault", "flash-stuck-bit"}, 7,
     "CCCFNNNNN", kFirmwareText, Failed(kFirmwareTransferRow, kFirmwareText), "3", false, false, 0},
    // An erase that reports a failure over flash that is erased all the same still verifies.
    {"flash erase fails over erased flash", 1, Path::kMemory, {"--fault", "flash-erase-fail"}, 0,
     "CCCCCCCCC", kSucceeded, "", "0134", false, true, 0},
    {"final line closed", 1, Path::kMemory, {"--fault", "close@final"}, 7, "CCCCFFNNN", kErasing,
     Failed(kBinaryRow, kErasing), "03", false, false, 0},
    {"final line reset", 1, Path::kMemory, {"--fault", "reset@final"}, 7, "CCCCFFNNN", kErasing,
     Failed(kBinaryRow, kErasing), "03", false, false, 0},
    // A discovery answer that is not one is ignored until the wait gives up.
    {"discovery answer with another magic", 1, Path::kDiscovery, {"--fault", "disc-wrong-magic"}, 5,
     "NNNNNNNNN", "", kNotFound, "", false, false, 0},
    {"discovery answer of the request's type", 1, Path::kDiscovery, {"--fault", "disc-wrong-type"},
     5, "NNNNNNNNN", "", kNotFound, "", false, false, 0},
    {"discovery answer cut short", 1, Path::kDiscovery, {"--fault", "disc-short"}, 5, "NNNNNNNNN",
     "", kNotFound, "", false, false, 0},
    {"discovery answer of address 0.0.0.0", 1, Path::kDiscovery, {"--fault", "disc-zero-address"},
     5, "NNNNNNNNN", "", kNotFound, "", false, false, 0},
};
// clang-format on

// The rows also run through the offscreen wizard: their end there is read from the exit status
// (Finish pressed once enabled, 0; Cancel pressed once enabled, 1), the partitions and the
// transcript. Rows where Cancel is enabled while the run goes on are left out: the unattended
// wizard would press it at once.
const char* const kWizardRows[] = {
    "PASS code 530",
    "greeting closed",
    "STOR 550 for the firmware",
    "120 then 150",
    "data refused for the pre-upload only",
    "data cut in the middle of the firmware, 6",
    "226 as 451 for the configuration, 6",
    "REBOOT silent",
    "memory STOR 550 three times",
};

std::vector<MatrixRow> WizardRows() {
    std::vector<MatrixRow> rows;
    for (const MatrixRow& row : kRows) {
        for (const char* name : kWizardRows) {
            if (std::string(name) == row.name)
                rows.push_back(row);
        }
    }
    return rows;
}

enum class FrontEnd { kConsole, kWizard };

void RunRow(const MatrixRow& row, FrontEnd front) {
    const bool wizard = front == FrontEnd::kWizard;
    const double scale = row.path == Path::kMemory ? kMemoryScale : kScale;
    RunRig rig;
    ASSERT_FALSE(rig.Dir().empty());
    const SentImages sent = rig.WriteImages(200000, row.version, false, false);

    std::vector<std::string> sim = row.sim;
    std::vector<std::string> args;
    if (row.path == Path::kMemory)
        sim.insert(sim.end(), {"--prompt", "Adam2"});
    if (row.path == Path::kDiscovery) {
        // The request goes to the gateway's own loopback address, never to a real broadcast.
        sim.insert(sim.end(), {"--discovery-bind", "127.0.0.2", "--discovery-port", "0"});
        ASSERT_TRUE(rig.StartSim(sim, scale, "127.0.0.2"));
        args = rig.Program(
            scale, {"--control-port", std::to_string(rig.Sim().Port()), "--discovery-port",
                    std::to_string(rig.Sim().DiscoveryPort()), "--broadcast-address", "127.0.0.2",
                    "--local-address", "127.0.0.1", "--is-windows6", std::to_string(row.windows6)});
    } else {
        sim.push_back("--no-discovery");
        ASSERT_TRUE(rig.StartSim(sim, scale));
        args = wizard ? rig.AgainstSim(scale, row.windows6, {"--auto-next", "--auto-finish"}, true)
                      : rig.AgainstSim(scale, row.windows6, {});
    }

    // The waits the system prescribes at this scale are well under 5 s; each silence sat out
    // costs the link's reply bound; discovery gives up after its 120 s. Twice that, and more,
    // ends a run that hung (a hang guard, not a measure: the sanitizers' builds are slower).
    double bound_s = 5 + row.silences * kLongReplyS * scale * 1.2;
    if (row.path == Path::kMemory)
        bound_s += 20;
    if (row.path == Path::kDiscovery)
        bound_s += 120 * scale;
    const ProgramRun run =
        RunProgram(args, rig.Dir(),
                   rig.Environment(wizard ? std::vector<std::string>{"QT_QPA_PLATFORM=offscreen"}
                                          : std::vector<std::string>{}),
                   static_cast<int>(2 * bound_s) + 30);
    rig.Sim().Stop();

    ASSERT_NE(run.status, -1) << "crashed or hung\n" << run.out << run.err;
    EXPECT_EQ(run.status, wizard ? (row.exit == 0 ? 0 : 1) : row.exit) << run.out << run.err;

    const std::string written = row.written;
    for (const char digit : written) {
        const int partition = digit - '0';
        const std::string got = rig.Sim().Partition(partition);
        const std::string want = sent.Expected(partition);
        if (row.path == Path::kMemory && partition == 0) {
            // The flash writer programs the whole mtd0 range; the image leads it.
            EXPECT_EQ(got.substr(0, want.size()), want) << "mtd0";
        } else {
            EXPECT_TRUE(got == want)
                << "mtd" << partition << ": " << got.size() << " bytes, " << want.size() << " sent";
        }
    }

    const auto lines = rig.Sim().ClientLines();
    if (row.last_sent != nullptr) {
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), row.last_sent);
    }
    const auto defaults = std::find(lines.begin(), lines.end(), "SETENV defaults,1");
    const auto reboot = std::find(lines.begin(), lines.end(), "REBOOT");
    EXPECT_EQ(defaults != lines.end(), row.defaults);
    EXPECT_EQ(reboot != lines.end(), row.reboot);
    if (row.defaults && row.reboot) {
        EXPECT_LT(defaults - lines.begin(), reboot - lines.begin());
    }
    EXPECT_EQ(rig.Leftovers(), std::vector<std::string>{});
    if (wizard)
        return;

    const ConsoleBoard board = ParseConsoleBoard(run.out);
    EXPECT_EQ(board.states, row.board) << run.out;
    // A failed login or upload says what failed under its row: the step and the reply.
    if (row.exit == 6 || row.exit == 7) {
        EXPECT_NE(run.out.find("FAILED\n    cause: "), std::string::npos) << run.out;
    }
    if (row.cause != nullptr) {
        bool named = false;
        const std::string marker = "FAILED\n    cause: ";
        for (size_t at = run.out.find(marker); at != std::string::npos && !named;
             at = run.out.find(marker, at + 1)) {
            const size_t from = at + marker.size();
            named = run.out.substr(from, run.out.find('\n', from) - from).find(row.cause) !=
                    std::string::npos;
        }
        EXPECT_TRUE(named) << run.out;
    }
    const bool other_end = row.or_status != nullptr && board.status == row.or_status;
    if (!other_end) {
        EXPECT_EQ(board.status, row.status);
    }
    if (row.failure.empty()) {
        EXPECT_EQ(run.err, "");
    } else {
        const std::string failure =
            other_end ? row.failure.substr(0, row.failure.find(": ") + 2) + row.or_status
                      : row.failure;
        EXPECT_NE(run.err.find("qx-recovery: " + failure), std::string::npos) << run.err;
    }
    // No transfer row reads "Complete" for a stage whose partitions the row does not state
    // (and so check) as holding exactly what was sent.
    const struct {
        int transfer_row;
        const char* partitions;
    } stages[] = {{3, "0"}, {5, "1"}, {7, row.windows6 == 1 ? "4" : "43"}};
    for (const auto& stage : stages) {
        if (board.states[stage.transfer_row] != 'C')
            continue;
        for (const char* p = stage.partitions; *p != '\0'; ++p) {
            EXPECT_NE(written.find(*p), std::string::npos)
                << "row " << stage.transfer_row << " reads Complete, mtd" << *p << " not stated";
        }
    }
}

std::string RowName(const ::testing::TestParamInfo<MatrixRow>& info) {
    std::string name;
    for (const char* p = info.param.name; *p != '\0'; ++p)
        name.push_back(std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
    return name;
}

class FaultMatrix : public ::testing::TestWithParam<MatrixRow> {};
class WizardFaultMatrix : public ::testing::TestWithParam<MatrixRow> {};

TEST_P(FaultMatrix, EndsWhereTheRowSays) {
    RunRow(GetParam(), FrontEnd::kConsole);
}

TEST_P(WizardFaultMatrix, EndsWhereTheRowSays) {
    RunRow(GetParam(), FrontEnd::kWizard);
}

INSTANTIATE_TEST_SUITE_P(Steps, FaultMatrix, ::testing::ValuesIn(kRows), RowName);
INSTANTIATE_TEST_SUITE_P(Steps, WizardFaultMatrix, ::testing::ValuesIn(WizardRows()), RowName);

}  // namespace
