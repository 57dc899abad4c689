// How fault names are read and when a planned fault applies.
#include <gtest/gtest.h>

#include "sim/fault_plan.h"

using namespace qx::sim;

namespace {

// Checks how a fault's text becomes a rule, and the counting that decides when the rule fires. The
// first test gives ParseFault a table of valid texts and compares the four fields of each rule,
// then a list of broken texts that must yield no rule but a reason. The second test loads parsed
// rules into a FaultPlan and calls Reach as a session would; the answer depends on how often a
// step was reached before, so the order of the calls matters.
TEST(SimFaultPlan, ParsesEveryFormIntoItsRule) {
    struct Case {
        const char* text;
        FaultAction action;
        const char* step;
        // Occurrence is 0 when the text has no #. Code holds the number after = whatever the
        // action: 550 for code@STOR#3=550, but also 250 for trickle@greeting=250.
        int occurrence, code;
    } cases[] = {
        {"close@PASS", FaultAction::kClose, "PASS", 0, 0},
        {"silent@STOR#2", FaultAction::kSilent, "STOR", 2, 0},
        {"code@TYPE=500", FaultAction::kCode, "TYPE", 0, 500},
        {"code@226=451", FaultAction::kCode, "226", 0, 451},
        {"code@STOR#3=550", FaultAction::kCode, "STOR", 3, 550},
        {"garbage@GETENV:prompt", FaultAction::kGarbage, "GETENV:prompt", 0, 0},
        {"reset@greeting", FaultAction::kReset, "greeting", 0, 0},
        {"garbage@final", FaultAction::kGarbage, "final", 0, 0},
        {"no-226", FaultAction::kSilent, "226", 0, 0},
        {"data-cut-middle#2", FaultAction::kCutMiddle, "data", 2, 0},
        {"disc-short", FaultAction::kShort, "discovery", 0, 0},
        {"code@STOR:mtd4=550", FaultAction::kCode, "STOR:mtd4", 0, 550},
        {"silent@226:memory", FaultAction::kSilent, "226:memory", 0, 0},
        {"data-cut-end:mtd0#2", FaultAction::kCutEnd, "data:mtd0", 2, 0},
        {"trickle@GETENV:prompt", FaultAction::kTrickle, "GETENV:prompt", 0, kTrickleDefaultMs},
        {"trickle@greeting=250", FaultAction::kTrickle, "greeting", 0, 250},
        {"delay@226=60000", FaultAction::kDelay, "226", 0, 60000},
        {"delay@final#1=120000", FaultAction::kDelay, "final", 1, 120000},
    };
    for (const auto& c : cases) {
        std::string why;
        auto rule = ParseFault(c.text, &why);
        // Ends the test on a failed parse, because the checks below dereference the rule.
        ASSERT_TRUE(rule) << c.text << ": " << why;
        EXPECT_EQ(rule->action, c.action) << c.text;
        EXPECT_EQ(rule->step, c.step) << c.text;
        EXPECT_EQ(rule->occurrence, c.occurrence) << c.text;
        EXPECT_EQ(rule->code, c.code) << c.text;
    }
    // Many of these are near misses of valid forms: trickle may leave out its number but delay may
    // not, and delay accepts 120000 above but refuses 1234567.
    for (const char* bad : {"",
                            "@PASS",
                            "close@",
                            "close@pass",
                            "code@TYPE=99",
                            "code@TYPE=abc",
                            "code@TYPE=",
                            "silent@STOR#",
                            "silent@STOR#-1",
                            "close@GETENV:",
                            "no-226@STOR",
                            "disc-short=5",
                            "reset@discovery",
                            "close@data",
                            "data-refuse:",
                            "close@STOR:",
                            "disc-short:mtd0",
                            "trickle@PASS=0",
                            "trickle@PASS=x",
                            "trickle@data",
                            "delay@226",
                            "delay@226=0",
                            "delay@226=1234567"}) {
        std::string why;
        EXPECT_FALSE(ParseFault(bad, &why)) << bad;
        EXPECT_FALSE(why.empty()) << bad;
    }
}

TEST(SimFaultPlan, CountsEachStepAndPrefersTheSpecificForm) {
    FaultPlan plan;
    plan.Add(*ParseFault("code@GETENV#2=500", nullptr));
    plan.Add(*ParseFault("close@GETENV:mtd0", nullptr));
    plan.Add(*ParseFault("silent@STOR#3", nullptr));
    EXPECT_FALSE(plan.Reach("GETENV", "GETENV:prompt"));
    // The general step GETENV is now reached for the second time, so the #2 rule answers although
    // it does not name the prompt form.
    auto second = plan.Reach("GETENV", "GETENV:prompt");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->code, 500);
    auto mtd0 = plan.Reach("GETENV", "GETENV:mtd0");
    ASSERT_TRUE(mtd0);
    EXPECT_EQ(mtd0->action, FaultAction::kClose);
    EXPECT_FALSE(plan.Reach("STOR"));
    EXPECT_FALSE(plan.Reach("STOR"));
    // A numbered rule fires once: the first two STOR calls pass, the third meets #3 and the fourth
    // passes again.
    EXPECT_TRUE(plan.Reach("STOR"));
    EXPECT_FALSE(plan.Reach("STOR"));
}

}  // namespace
