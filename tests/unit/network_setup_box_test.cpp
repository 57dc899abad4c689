// The wizard's network box: which answer lets the wizard go on to the reset wait.
#include <gtest/gtest.h>

#include <vector>

#include "detect/discovery.h"
#include "detect/network_check.h"
#include "netsetup/address_watch.h"
#include "platform/ui/dialog.h"
#include "platform/ui/message_box.h"
#include "tests/e2e/discovery_netns_env.h"
#include "tests/support/udp_helpers.h"
#include "tests/unit/ui_test_support.h"
#include "ui/network_setup_box.h"
#include "ui/welcome_page.h"

namespace qx {
namespace {

// Given an address that lies on no subnet of this computer, the check fails without any
// interface being a candidate for a change: only the box's answer decides.
TEST(NetworkSetupBox, ContinueAnywayGoesOnAndEveryOtherAnswerStays) {
    SetNetworkCheckEnabled(true);
    SetNetworkCheckInput({"", {test::Ip("10.255.254.253")}});
    platform::CDialog page(kWelcomePageId);
    struct Case {
        int answer;
        bool goes_on;
    } cases[] = {
        {platform::kIdOk, true}, {platform::kIdCancel, false}, {kIdSetItUp, false}, {77, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        std::vector<platform::MessageBoxCall> calls;
        platform::SetMessageBoxHook([&](const platform::MessageBoxCall& call) {
            calls.push_back(call);
            return c.answer;
        });
        EXPECT_EQ(NetworkReadyForResetWait(page), c.goes_on);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].buttons, (std::vector<std::string>{kContinueAnywayButton, "Back"}));
        EXPECT_NE(calls[0].text.find("10.255.254.253"), std::string::npos) << calls[0].text;
    }
    platform::SetMessageBoxHook(nullptr);
    SetNetworkCheckEnabled(false);
    SetNetworkCheckInput({});
}

// No address in the subnet on this computer's interfaces (only read; nothing is changed or
// sent): the box offers the set-up, going on, and Back last, which Escape and the close box
// answer.
TEST(NetworkSetupBox, WithoutAnAddressOnlyContinueAnywayGoesOn) {
    SetNetworkCheckEnabled(true);
    SetNetworkCheckInput({});
    if (CheckNetworkNow().verdict != NetworkVerdict::kNoAddress) {
        SetNetworkCheckEnabled(false);
        GTEST_SKIP() << "SKIPPED: this computer has an address in 192.168.0.0/24";
    }
    platform::CDialog page(kWelcomePageId);
    struct Case {
        int answer;
        bool goes_on;
    } cases[] = {{platform::kIdOk, true}, {platform::kIdCancel, false}, {77, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        std::vector<platform::MessageBoxCall> calls;
        platform::SetMessageBoxHook([&](const platform::MessageBoxCall& call) {
            calls.push_back(call);
            return c.answer;
        });
        EXPECT_EQ(NetworkReadyForResetWait(page), c.goes_on);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].buttons,
                  (std::vector<std::string>{kSetItUpButton, kContinueAnywayButton, "Back"}));
        EXPECT_NE(calls[0].text.find("192.168.0.0/24"), std::string::npos) << calls[0].text;
    }
    platform::SetMessageBoxHook(nullptr);
    SetNetworkCheckEnabled(false);
    SetNetworkCheckInput({});
}

TEST(NetworkSetupBox, NoBoxWhenTheCheckIsOffOrPasses) {
    platform::CDialog page(kWelcomePageId);
    int boxes = 0;
    platform::SetMessageBoxHook([&](const platform::MessageBoxCall&) {
        ++boxes;
        return platform::kIdCancel;
    });
    SetNetworkCheckEnabled(false);
    EXPECT_TRUE(NetworkReadyForResetWait(page));
    SetNetworkCheckEnabled(true);
    SetNetworkCheckInput({"", {test::Ip("127.0.0.2")}});
    EXPECT_TRUE(NetworkReadyForResetWait(page));
    EXPECT_EQ(boxes, 0);
    platform::SetMessageBoxHook(nullptr);
    SetNetworkCheckEnabled(false);
    SetNetworkCheckInput({});
}

// Two interfaces in 192.168.0.0/24 (in a namespace of the test's own): the box names both and
// the user picks the gateway's, which the search and the watch then use; Back stays.
TEST(NetworkSetupBox, WithTwoInterfacesInTheSubnetTheUserPicksOne) {
    if (std::string why = test::NetnsPair::Unavailable(); !why.empty())
        GTEST_SKIP() << "SKIPPED: two interfaces in a network namespace not made: " << why;
    test::NetnsPair net(true);  // qxd0 (listed first) and qxv0
    ASSERT_TRUE(net.Ok()) << net.Error();
    ASSERT_EQ(test::RunCommand(
                  {"ip", "-n", net.Pc(), "address", "add", "192.168.0.50/24", "dev", "qxd0"}),
              0);
    platform::CDialog page(kWelcomePageId);
    struct Case {
        int answer;
        bool goes_on;
        const char* chosen;
    } cases[] = {{platform::kIdCancel, false, ""},
                 {kIdPickInterface + 1, true, "qxv0"},
                 {kIdPickInterface, true, "qxd0"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        SetNetworkCheckEnabled(true);
        SetNetworkCheckInput({});
        SetDiscoveryInterface("");
        std::vector<platform::MessageBoxCall> calls;
        platform::SetMessageBoxHook([&](const platform::MessageBoxCall& call) {
            calls.push_back(call);
            return c.answer;
        });
        bool goes_on = false;
        std::string watched;
        ASSERT_TRUE(net.RunInPc([&] {
            goes_on = NetworkReadyForResetWait(page);
            watched = WatchedInterface();
            EndNetworkSetup();
        }));
        EXPECT_EQ(goes_on, c.goes_on);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].buttons, (std::vector<std::string>{"Use qxd0", "Use qxv0", "Back"}));
        EXPECT_EQ(calls[0].text.find("--interface"), std::string::npos) << calls[0].text;
        EXPECT_EQ(DiscoveryInterface(), c.chosen);
        EXPECT_EQ(watched, c.chosen);
    }
    platform::SetMessageBoxHook(nullptr);
    SetNetworkCheckEnabled(false);
    SetNetworkCheckInput({});
    SetDiscoveryInterface("");
}

// In a namespace pair: the cable port qxv0 (192.168.0.99/24) and an uplink qxd0, up with
// carrier. With the default route on the cable port the box warns and only Continue anyway
// goes on; without it no box is shown.
TEST(NetworkSetupBox, TheDefaultRouteOnTheCablePortIsWarnedOfBeforeTheResetWait) {
    if (std::string why = test::NetnsPair::Unavailable(); !why.empty())
        GTEST_SKIP() << "SKIPPED: the default-route box in network namespaces not run: " << why;
    test::NetnsPair net(true);
    ASSERT_TRUE(net.Ok()) << net.Error();
    ASSERT_EQ(test::RunCommand({"ip", "-n", net.Pc(), "route", "add", "default", "via",
                                "192.168.0.1", "dev", "qxv0"}),
              0);
    platform::CDialog page(kWelcomePageId);
    SetNetworkCheckEnabled(true);
    SetNetworkCheckInput({});
    struct Case {
        int answer;
        bool goes_on;
    } cases[] = {{platform::kIdOk, true}, {platform::kIdCancel, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        std::vector<platform::MessageBoxCall> calls;
        platform::SetMessageBoxHook([&](const platform::MessageBoxCall& call) {
            calls.push_back(call);
            return c.answer;
        });
        bool goes_on = !c.goes_on;
        ASSERT_TRUE(net.RunInPc([&] { goes_on = NetworkReadyForResetWait(page); }));
        EXPECT_EQ(goes_on, c.goes_on);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].buttons, (std::vector<std::string>{kContinueAnywayButton, "Back"}));
        EXPECT_NE(calls[0].text.find("qxv0, the interface the gateway is plugged into, carries "
                                     "this computer's default route"),
                  std::string::npos)
            << calls[0].text;
        EXPECT_NE(calls[0].text.find("through qxd0"), std::string::npos) << calls[0].text;
    }
    ASSERT_EQ(test::RunCommand({"ip", "-n", net.Pc(), "route", "del", "default"}), 0);
    int boxes = 0;
    platform::SetMessageBoxHook([&](const platform::MessageBoxCall&) {
        ++boxes;
        return platform::kIdCancel;
    });
    bool goes_on = false;
    ASSERT_TRUE(net.RunInPc([&] { goes_on = NetworkReadyForResetWait(page); }));
    EXPECT_TRUE(goes_on);
    EXPECT_EQ(boxes, 0);
    // The watch the check started ends before the namespaces do: their removal would otherwise
    // reach it as the address's loss, and its box would come after the hook is gone.
    StopAddressWatch();
    platform::SetMessageBoxHook(nullptr);
    SetNetworkCheckEnabled(false);
    SetNetworkCheckInput({});
}

}  // namespace
}  // namespace qx
