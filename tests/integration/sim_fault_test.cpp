// The simulator's injected faults, one row per fault: a recovery-like session runs step by step;
// every step before the faulty one must answer normally, the faulty one must fail as planned.
#include <gtest/gtest.h>

#include "tests/integration/sim_client.h"
#include "tests/integration/sim_process.h"

using namespace qx::test;

namespace {

// Runs the simulator as a child process with faults given on its command line and checks what a
// client on the control port sees. The parameterized test walks one fixed session per row,
// expecting normal replies up to the step named in the row, then the planned failure, and stops
// there. The separate tests cover what one row cannot: counting across several connections, faults
// limited to one target, and fault names refused at startup. In each session a listening socket
// must exist before PORT is sent, because Listen supplies the argument of that command.
enum class Expect { kCode, kGarbage, kSilent, kClosed, kReset };

// The step in at can differ from the one in the fault text: data-cut-middle acts on the data
// connection but shows in the reply read at step 226.
struct Row {
    const char* fault;
    const char* at;  // the step where the fault shows
    Expect expect;
    int code = 0;          // for kCode
    long mtd0_size = -1;   // checked when not -1
    bool no_data = false;  // the data connection must not come
};

// An empty line lets one command have several replies: STOR is sent at step 120, and steps STOR
// and 226 only read what follows.
struct Step {
    const char* name;
    std::string line;  // empty: nothing is sent, the next reply is read
    int normal;        // the code this step answers without a fault
};

// Large enough to tell the cuts apart by stored size: 0 at the start, 65536 in the middle, 198976
// at the end, against 200000 for a whole image.
constexpr size_t kImageSize = 200'000;

class SimFaultRow : public ::testing::TestWithParam<Row> {};

TEST_P(SimFaultRow, StepFailsAsPlannedAndEarlierStepsDoNot) {
    const Row& row = GetParam();
    SimProcess sim;
    // With --notice-120 the simulator answers 120 before 150, as the step table expects; the tests
    // below start it without the option and get 150 at once.
    ASSERT_TRUE(sim.Start({"--fault", row.fault, "--notice-120", "--erase-ms", "0"}));
    SimClient client;
    ASSERT_TRUE(client.Connect(sim.ControlPort()));
    const std::string port = client.Listen();
    const std::vector<Step> steps = {
        {"greeting", "", 220},
        {"USER", "USER kelp7", 331},
        {"PASS", "PASS kelp7", 230},
        {"GETENV:prompt", "GETENV prompt", 200},
        {"GETENV:mtd0", "GETENV mtd0", 200},
        {"TYPE", "TYPE I", 200},
        {"MEDIA", "MEDIA FLSH", 200},
        {"SETENV", "SETENV defaults,1", 200},
        {"PORT", "PORT " + port, 200},
        {"120", "STOR qx.img mtd0", 120},
        {"STOR", "", 150},
        {"data", "", 0},
        {"226", "", 226},
        {"REBOOT", "REBOOT", 200},
    };
    bool reached = false;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // The data step has no reply on the control connection, so it is handled before the
        // comparison with row.at and can never be the faulty step.
        if (std::string(step.name) == "data") {
            // A refused connection can only be shown by waiting in vain, so that wait is kept
            // short; the long limit applies when a connection is expected.
            const int data = client.Accept(row.no_data ? 500 : 5000);
            EXPECT_EQ(data < 0, row.no_data);
            if (data >= 0)
                SimClient::SendAndClose(data, std::string(kImageSize, 'Q'));
            continue;
        }
        if (!step.line.empty()) {
            ASSERT_TRUE(client.Send(step.line + "\r\n"));
        }
        // The std::string on one side makes this compare text; two const char pointers would
        // compare addresses.
        if (step.name != std::string(row.at)) {
            EXPECT_EQ(client.ReadReply().code, step.normal);
            continue;
        }
        reached = true;
        std::string first;
        // Reads one raw line instead of a reply, since the planned outcome may be garbage without
        // a code, silence or a lost connection.
        const ReadEnd end = client.ReadLine(&first, 400);
        switch (row.expect) {
            case Expect::kCode:
                ASSERT_EQ(end, ReadEnd::kLine);
                // The space is part of the check: for 530 the line must begin with "530 ", which a
                // continued reply such as "530-" would fail.
                EXPECT_EQ(first.substr(0, 4), std::to_string(row.code) + " ");
                break;
            case Expect::kGarbage:
                ASSERT_EQ(end, ReadEnd::kLine);
                EXPECT_FALSE(isdigit(static_cast<unsigned char>(first[0])));
                EXPECT_NE(first.find('\0'), std::string::npos);
                // Nothing else follows: a client waiting for a code waits in vain.
                EXPECT_EQ(client.ReadLine(&first, 300), ReadEnd::kSilent);
                break;
            case Expect::kSilent:
                EXPECT_EQ(end, ReadEnd::kSilent);
                break;
            case Expect::kClosed:
                EXPECT_EQ(end, ReadEnd::kClosed);
                break;
            case Expect::kReset:
                EXPECT_EQ(end, ReadEnd::kReset);
                break;
        }
        // The session ends at the faulty step; the steps after it have no defined normal answer
        // any more.
        break;
    }
    // Catches a row whose at matches no step, for example GETENV instead of GETENV:prompt, which
    // would otherwise pass without testing its fault.
    EXPECT_TRUE(reached);
    if (row.mtd0_size >= 0) {
        EXPECT_EQ(long(sim.ReadFile("mtd0").size()), row.mtd0_size);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SimFaultRow,
    ::testing::Values(
        Row{"close@greeting", "greeting", Expect::kClosed},
        Row{"silent@greeting", "greeting", Expect::kSilent},
        Row{"reset@USER", "USER", Expect::kReset}, Row{"close@PASS", "PASS", Expect::kClosed},
        Row{"code@PASS=530", "PASS", Expect::kCode, 530},
        Row{"garbage@GETENV", "GETENV:prompt", Expect::kGarbage},
        Row{"silent@GETENV:prompt", "GETENV:prompt", Expect::kSilent},
        Row{"code@GETENV:mtd0=550", "GETENV:mtd0", Expect::kCode, 550},
        Row{"code@TYPE=500", "TYPE", Expect::kCode, 500},
        Row{"garbage@MEDIA", "MEDIA", Expect::kGarbage},
        Row{"reset@SETENV", "SETENV", Expect::kReset},
        Row{"code@PORT=500", "PORT", Expect::kCode, 500},
        Row{"code@120=421", "120", Expect::kCode, 421}, Row{"silent@STOR", "STOR", Expect::kSilent},
        Row{"code@STOR=550", "STOR", Expect::kCode, 550},
        Row{"close@STOR", "STOR", Expect::kClosed},
        Row{"data-refuse", "226", Expect::kCode, 425, -1, true},
        Row{"data-cut-start", "226", Expect::kCode, 426, 0},
        Row{"data-cut-middle", "226", Expect::kCode, 426, 65536},
        Row{"data-cut-end", "226", Expect::kCode, 426, long(kImageSize) - 1024},
        Row{"code@226=451", "226", Expect::kCode, 451, long(kImageSize)},
        Row{"no-226", "226", Expect::kSilent}, Row{"reset@226", "226", Expect::kReset},
        Row{"garbage@REBOOT", "REBOOT", Expect::kGarbage},
        Row{"close@REBOOT", "REBOOT", Expect::kClosed}),
    [](const ::testing::TestParamInfo<Row>& info) {
        // GoogleTest allows only letters, digits and underscores here and needs unique names, so
        // code@226=451 becomes code_226_451. Two faults that differ only in punctuation would
        // collide.
        std::string name = info.param.fault;
        for (auto& c : name) {
            if (!isalnum(static_cast<unsigned char>(c)))
                c = '_';
        }
        return name;
    });

// Each round is a new connection to the same simulator. The second TYPE overall gets 502 and the
// third USER is closed, which shows that the counts outlive a connection.
TEST(SimFaults, OccurrenceCountsEachStepOverTheSimulatorsLife) {
    SimProcess sim;
    ASSERT_TRUE(sim.Start({"--fault", "code@TYPE#2=502", "--fault", "close@USER#3"}));
    const int expected_type[] = {200, 502, 200};
    for (int i = 0; i < 3; ++i) {
        SimClient client;
        ASSERT_TRUE(client.Connect(sim.ControlPort()));
        EXPECT_EQ(client.ReadReply().code, 220);
        const Reply user = client.Command("USER kelp7");
        if (i == 2) {
            EXPECT_EQ(user.end, ReadEnd::kClosed);
            break;
        }
        EXPECT_EQ(client.Command("PASS kelp7").code, 230);
        EXPECT_EQ(client.Command("TYPE I").code, expected_type[i]) << i;
    }
}

// One session stores to five partitions in turn. Three have a fault of their own, while mtd0 and
// mtd5, the first and the last, must complete normally.
TEST(SimFaults, AFaultNarrowedToOneTargetLeavesTheOthersAlone) {
    SimProcess sim;
    ASSERT_TRUE(sim.Start({"--erase-ms", "0", "--fault", "code@STOR:mtd4=550", "--fault",
                           "data-refuse:mtd3", "--fault", "code@226:mtd1=451"}));
    SimClient client;
    ASSERT_TRUE(client.Connect(sim.ControlPort()));
    ASSERT_TRUE(client.Login());
    struct Case {
        const char* partition;
        int stor_code, closing_code;
    } cases[] = {{"mtd0", 150, 226},
                 {"mtd4", 550, 0},
                 {"mtd3", 150, 425},
                 {"mtd1", 150, 451},
                 {"mtd5", 150, 226}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.partition);
        ASSERT_EQ(client.Command("PORT " + client.Listen()).code, 200);
        ASSERT_EQ(client.Command(std::string("STOR f ") + c.partition).code, c.stor_code);
        // A refused STOR is followed by neither a data connection nor a closing reply, so waiting
        // for them would only stall the test.
        if (c.stor_code != 150)
            continue;
        const int data = client.Accept(c.closing_code == 425 ? 300 : 5000);
        EXPECT_EQ(data < 0, c.closing_code == 425);
        if (data >= 0)
            SimClient::SendAndClose(data, "bytes");
        EXPECT_EQ(client.ReadReply().code, c.closing_code);
    }
}

TEST(SimFaults, BadFaultNamesStopTheSimulatorBeforeItListens) {
    for (const char* bad : {"close@BOGUS", "code@TYPE", "code@TYPE=5000", "silent@STOR#0",
                            "data-refuse@STOR", "garbage@PASS=200", "explode"}) {
        SimProcess sim;
        EXPECT_FALSE(sim.Start({"--fault", bad})) << bad;
        // WEXITSTATUS means something only after a normal exit, hence WIFEXITED first. This also
        // rejects a child that was ended by a signal.
        EXPECT_TRUE(WIFEXITED(sim.Status()) && WEXITSTATUS(sim.Status()) == 2) << bad;
    }
}

}  // namespace
