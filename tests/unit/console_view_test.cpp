// The console front end's recovery view (cli/console_view.h): each change a user would notice
// printed once, progress at most once per interval, calls outside the board ignored.
#include "cli/console_view.h"

#include "link/link_failure.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace qx;
using namespace std::chrono;

namespace {

// Collects what a view prints.
class Capture {
  public:
    Capture() { m_file = open_memstream(&m_buffer, &m_size); }
    ~Capture() {
        std::fclose(m_file);
        std::free(m_buffer);
    }
    std::FILE* File() { return m_file; }
    std::vector<std::string> Lines() {
        std::fflush(m_file);
        std::vector<std::string> out;
        std::istringstream in(std::string(m_buffer, m_size));
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }

  private:
    std::FILE* m_file;
    char* m_buffer = nullptr;
    size_t m_size = 0;
};

std::string Row(int row, const char* task, const char* what) {
    char line[160];
    std::snprintf(line, sizeof line, "[%d] %-40s %s", row, task, what);
    return line;
}

TEST(RecoveryConsoleView, PrintsEachChangeOnce) {
    Capture out;
    ConsoleView view(out.File(), milliseconds(0));
    view.ShowProgress(2, 0);
    view.ShowProgress(2, 0);  // already shown: no new line
    view.SetProgress(2, 0, 5);
    view.SetProgress(2, 0, 5);
    view.SetProgress(2, 0, 150);
    view.HideProgress(2, 0);
    view.SetCellText(2, 0, "Complete");
    view.SetCellText(2, 0, "Complete");
    view.SetCellText(2, 1, "Erase flash segment for image.");  // task texts are not news
    view.SetStatusText("Erasing Flash...");
    view.SetStatusText("Erasing Flash...");
    view.SetProgress(3, 0, 40);  // no bar on row 3: nothing to show
    const char* task = "Erase flash segment for image.";
    EXPECT_EQ(out.Lines(), (std::vector<std::string>{Row(2, task, "started"), Row(2, task, "5%"),
                                                     Row(2, task, "99%"), Row(2, task, "Complete"),
                                                     "Status: Erasing Flash..."}));
    EXPECT_EQ(view.StateText(2), "Complete");
}

// The small images reuse rows that are already "Complete": their second start and end are
// both printed, so that no row is left looking unfinished.
TEST(RecoveryConsoleView, ARowStartedAgainPrintsItsEndAgain) {
    Capture out;
    ConsoleView view(out.File(), milliseconds(0));
    view.ShowProgress(3, 0);
    view.SetCellText(3, 0, "Complete");
    view.HideProgress(3, 0);
    view.ShowProgress(3, 0);
    view.SetCellText(3, 0, "Complete");
    view.SetCellText(3, 0, "Complete");  // nothing new
    const char* task = "Transfer image file to flash.";
    EXPECT_EQ(out.Lines(),
              (std::vector<std::string>{Row(3, task, "started"), Row(3, task, "Complete"),
                                        Row(3, task, "started"), Row(3, task, "Complete")}));
}

TEST(RecoveryConsoleView, ProgressIsPrintedAtMostOncePerInterval) {
    Capture out;
    ConsoleView view(out.File(), minutes(10));
    view.ShowProgress(3, 0);
    for (int i = 1; i <= 60; ++i)
        view.SetProgress(3, 0, i);
    EXPECT_EQ(out.Lines().size(), 1u) << "only the start within the interval";
}

TEST(RecoveryConsoleView, OutOfRangeCallsChangeNothing) {
    Capture out;
    ConsoleView view(out.File(), milliseconds(0));
    const struct { int row, column; } cells[] = {{9, 0}, {-1, 0}, {0, 2}, {0, -1}};
    for (auto c : cells) {
        EXPECT_EQ(view.SetCellText(c.row, c.column, "x"), 0);
        EXPECT_EQ(view.ShowProgress(c.row, c.column), 0);
        EXPECT_EQ(view.SetCellBold(c.row, c.column, 1), 0);
        view.HideProgress(c.row, c.column);
        view.SetProgress(c.row, c.column, 3);
    }
    EXPECT_EQ(view.SetRowEnabled(9, 0), 0);
    view.StartTimer(8, 1);
    view.StartTimer(-1, 1);
    EXPECT_TRUE(out.Lines().empty());
}

// Waits (bounded) until the last progress line printed for row is at least value.
int LastProgress(Capture& out, int row) {
    int last = -1;
    const std::string prefix = "[" + std::to_string(row) + "]";
    for (const auto& line : out.Lines()) {
        if (line.rfind(prefix, 0) != 0 || line.back() != '%')
            continue;
        last = std::atoi(line.substr(line.rfind(' ') + 1).c_str());
    }
    return last;
}

int WaitForProgress(Capture& out, int row, int value) {
    for (int i = 0; i < 400; ++i) {
        const int last = LastProgress(out, row);
        if (last >= value)
            return last;
        std::this_thread::sleep_for(milliseconds(5));
    }
    return LastProgress(out, row);
}

TEST(RecoveryConsoleView, TimersAnimateTheirRowAndKeepTheirCount) {
    Capture out;
    ConsoleView view(out.File(), milliseconds(0));
    view.ShowProgress(2, 0);
    view.StartTimer(1, 2);
    ASSERT_GE(WaitForProgress(out, 2, 3), 3);
    view.StopTimer(1);
    const int reached = LastProgress(out, 2);
    // A row animated a second time goes on from its count, not from 1.
    view.ShowProgress(2, 0);
    view.StartTimer(1, 2);
    EXPECT_GT(WaitForProgress(out, 2, reached + 1), reached);
    view.StopTimer(1);

    // Ids 4 and 6 move no bar.
    for (int row : {5, 7})
        view.ShowProgress(row, 0);
    view.StartTimer(4, 1);
    view.StartTimer(6, 1);
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_EQ(LastProgress(out, 5), -1);
    EXPECT_EQ(LastProgress(out, 7), -1);
}

// What the link noted about a failure follows the row's "FAILED" line; a failure that no row
// showed (noted before the view, or passed over by a row that completed) is not carried to a
// later row that failed for another reason.
TEST(RecoveryConsoleView, AFailedRowIsFollowedByWhatTheLinkNoted) {
    ResetLinkFailure();
    NoteLinkFailure("login", 530, "before the view");
    Capture out;
    ConsoleView view(out.File(), milliseconds(0));
    NoteLinkFailure("STOR", 451, "the boot loader refused it");
    view.SetCellText(2, 0, "FAILED");
    NoteLinkFailure("226", 0, "passed over");
    view.SetCellText(3, 0, "Complete");
    view.SetCellText(4, 0, "FAILED");
    EXPECT_EQ(out.Lines(),
              (std::vector<std::string>{Row(2, "Erase flash segment for image.", "FAILED"),
                                        "    cause: STOR, reply 451: the boot loader refused it",
                                        Row(3, "Transfer image file to flash.", "Complete"),
                                        Row(4, "Erase flash segment for binary.", "FAILED")}));
    EXPECT_EQ(DescribeLinkFailure({"STOR", "STOR fw.img mtd0", 0, "the connection closed"}),
              "STOR: sent \"STOR fw.img mtd0\", reply 0: the connection closed");
    ResetLinkFailure();
}

}  // namespace
