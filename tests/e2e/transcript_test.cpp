// A successful run, as the simulated gateway heard it: every command line the console front
// end sent, in order, against the sequence a recovery must send for its branch. A missing,
// extra or reordered command fails, and so does a PORT that does not announce the address of
// the control connection.
#include <gtest/gtest.h>

#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/reliability_support.h"

using namespace qx::test;

namespace {

constexpr double kScale = 0.01;
constexpr double kMemoryScale = 0.03;  // the flash writer's emulation keeps its own pace

struct Branch {
    const char* name;
    int windows6;
    bool adam2_prompt;  // the boot loader's prompt names the memory path
    bool small;         // nsp.sma and ker.sma present
    const char* version;
};

void PrintTo(const Branch& b, std::ostream* os) {
    *os << b.name;
}

constexpr const char* kCurrent = "1.0.2.0.1-x";
constexpr const char* kOld = "1.0.1.0.1-x";       // the first configuration pass sends blanks
constexpr const char* kDefaults = "1.0.3.0.1-x";  // asks for factory defaults

const Branch kBranches[] = {
    {"six_flash_small", 1, false, true, kCurrent},
    {"six_flash_none_defaults", 1, false, false, kDefaults},
    {"six_memory_small", 1, true, true, kCurrent},
    {"six_memory_none_old", 1, true, false, kOld},
    {"other_flash_small_old", 0, false, true, kOld},
    {"other_flash_none", 0, false, false, kCurrent},
    {"other_ignores_memory_prompt_small_defaults", 0, true, true, kDefaults},
    {"other_ignores_memory_prompt_none", 0, true, false, kCurrent},
};

// The command lines a run of this branch must send, PORT arguments left out.
std::vector<std::string> Prescribed(const Branch& b) {
    const bool memory = b.windows6 == 1 && b.adam2_prompt;
    std::vector<std::string> lines = {"USER kelp7", "PASS ****"};
    auto stage = [&](const std::string& media, const std::string& stor) {
        lines.insert(lines.end(), {"TYPE I", "MEDIA " + media, "PORT", stor});
    };
    if (b.windows6 == 1) {
        lines.insert(lines.end(), {"GETENV prompt", "GETENV mtd0"});
        stage("FLSH", "STOR config.xml mtd3");
    }
    if (memory) {
        stage("SDRM", "STOR fw.img");
    } else {
        stage("FLSH", "STOR fw.img mtd0");
    }
    if (b.small)
        stage("FLSH", "STOR nsp.sma mtd5");
    stage("FLSH", "STOR rec.bin mtd1");
    if (b.small)
        stage("FLSH", "STOR ker.sma mtd6");
    stage("FLSH", "STOR config.xml mtd4");
    if (b.windows6 == 0)
        lines.insert(lines.end(), {"PORT", "STOR config.xml mtd3"});
    if (std::string(b.version) == kDefaults)
        lines.push_back("SETENV defaults,1");
    lines.push_back("REBOOT");
    return lines;
}

// The PORT lines as sent, whole.
std::vector<std::string> PortLines(const fs::path& transcript) {
    std::vector<std::string> out;
    std::ifstream in(transcript);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("> PORT ", 0) == 0)
            out.push_back(line.substr(2));
    }
    return out;
}

class Transcript : public ::testing::TestWithParam<Branch> {};

TEST_P(Transcript, HoldsExactlyThePrescribedCommands) {
    const Branch& b = GetParam();
    const bool memory = b.windows6 == 1 && b.adam2_prompt;
    const double scale = b.adam2_prompt ? kMemoryScale : kScale;
    RunRig rig;
    ASSERT_FALSE(rig.Dir().empty());
    const SentImages sent =
        rig.WriteImages(30000, b.version, b.small, std::string(b.version) == kOld);
    std::vector<std::string> sim = {"--no-discovery"};
    if (b.adam2_prompt)
        sim.insert(sim.end(), {"--prompt", "Adam2"});
    ASSERT_TRUE(rig.StartSim(sim, scale));
    const ProgramRun run =
        RunProgram(rig.AgainstSim(scale, b.windows6, {}), rig.Dir(), rig.Environment(), 90);
    rig.Sim().Stop();
    ASSERT_EQ(run.status, 0) << run.out << run.err;

    EXPECT_EQ(rig.Sim().ClientLines(), Prescribed(b));

    // Each PORT announces the control connection's own address and a port a listener can have.
    const std::regex port_line(R"(PORT 127,0,0,1,(\d{1,3}),(\d{1,3}))");
    const std::vector<std::string> ports = PortLines(rig.Sim().FlashDir() / "transcript.txt");
    EXPECT_FALSE(ports.empty());
    for (const std::string& line : ports) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, port_line)) << line;
        const int high = std::stoi(m[1]);
        const int low = std::stoi(m[2]);
        EXPECT_LE(high, 255) << line;
        EXPECT_LE(low, 255) << line;
        EXPECT_GT(high * 256 + low, 0) << line;
    }

    // What the commands carried arrived whole.
    for (int p : {0, 1, 3, 4, 5, 6}) {
        if (!b.small && (p == 5 || p == 6)) {
            EXPECT_EQ(rig.Sim().Partition(p), "<missing>") << "mtd" << p;
            continue;
        }
        const std::string got = rig.Sim().Partition(p);
        const std::string want = sent.Expected(p);
        if (memory && p == 0) {
            EXPECT_EQ(got.substr(0, want.size()), want) << "mtd0";
        } else {
            EXPECT_TRUE(got == want) << "mtd" << p << ": " << got.size() << " of " << want.size();
        }
    }
    EXPECT_EQ(rig.Leftovers(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Branches, Transcript, ::testing::ValuesIn(kBranches),
                         [](const ::testing::TestParamInfo<Branch>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
