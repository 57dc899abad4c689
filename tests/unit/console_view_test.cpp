// The console front end's recovery view (cli/console_view.h): each change a user would notice
// printed once, progress at most once per interval, calls outside the board ignored.
#include "cli/console_view.h"

#include "link/link_failure.h"
#include "link/link_state.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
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
    ConsoleView view(out.File(), milliseconds(0), BoardOutput::Lines);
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
    // 5% is below the first tenth: into a file only the tenths are news.
    EXPECT_EQ(out.Lines(),
              (std::vector<std::string>{Row(2, task, "started"), Row(2, task, "99%"),
                                        Row(2, task, "Complete"), "Status: Erasing Flash..."}));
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

// The first progress line for row after the line at index from.
int FirstProgressAfter(Capture& out, int row, size_t from) {
    const std::string prefix = "[" + std::to_string(row) + "]";
    const std::vector<std::string> lines = out.Lines();
    for (size_t i = from; i < lines.size(); ++i) {
        if (lines[i].rfind(prefix, 0) == 0 && lines[i].back() == '%')
            return std::atoi(lines[i].substr(lines[i].rfind(' ') + 1).c_str());
    }
    return -1;
}

TEST(RecoveryConsoleView, TimersAnimateTheirRowAndKeepTheirCount) {
    Capture out;
    ConsoleView view(out.File(), milliseconds(0), BoardOutput::Lines);
    view.ShowProgress(2, 0);
    view.StartTimer(1, 2);
    ASSERT_GE(WaitForProgress(out, 2, 10), 10);
    view.StopTimer(1);
    const int reached = LastProgress(out, 2);
    // A row animated a second time goes on from its count, not from 1: its first tenth after
    // the new start lies above what it had reached.
    const size_t restart = out.Lines().size();
    view.ShowProgress(2, 0);
    view.StartTimer(1, 2);
    WaitForProgress(out, 2, reached + 1);
    view.StopTimer(1);
    EXPECT_GT(FirstProgressAfter(out, 2, restart), reached);

    // Ids 4 and 6 move no bar.
    for (int row : {5, 7})
        view.ShowProgress(row, 0);
    view.StartTimer(4, 1);
    view.StartTimer(6, 1);
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_EQ(LastProgress(out, 5), -1);
    EXPECT_EQ(LastProgress(out, 7), -1);
}

// Into a pipe or a file: a task's start, each tenth percent it reaches (the first value in
// that tenth, as the transfer rows move by blocks) and its end.
TEST(RecoveryConsoleView, IntoAFileProgressIsPrintedAtEachTenth) {
    const struct {
        const char* name;
        std::vector<int> values;
        std::vector<std::string> printed;
    } cases[] = {
        {"one by one",
         [] {
             std::vector<int> v;
             for (int i = 1; i <= 120; ++i)
                 v.push_back(i);
             return v;
         }(),
         {"10%", "20%", "30%", "40%", "50%", "60%", "70%", "80%", "90%"}},
        {"by blocks", {7, 23, 25, 31, 38, 99}, {"23%", "31%", "99%"}},
        {"back and forth", {15, 9, 12, 19, 20}, {"15%", "20%"}},
    };
    const char* task = "Reboot.";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Capture out;
        ConsoleView view(out.File(), milliseconds(0), BoardOutput::Lines);
        view.ShowProgress(8, 0);
        for (int value : c.values)
            view.SetProgress(8, 0, value);
        view.HideProgress(8, 0);
        view.SetCellText(8, 0, "Complete");
        std::vector<std::string> expected{Row(8, task, "started")};
        for (const auto& what : c.printed)
            expected.push_back(Row(8, task, what.c_str()));
        expected.push_back(Row(8, task, "Complete"));
        EXPECT_EQ(out.Lines(), expected);
    }
}

// What a terminal shows of the bytes written to it: a carriage return goes to the line's
// start, ESC [ K erases to its end, a character overwrites the one under the cursor.
std::vector<std::string> Screen(const std::string& bytes) {
    std::vector<std::string> lines{""};
    size_t column = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::string& line = lines.back();
        const char c = bytes[i];
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            lines.emplace_back();
            column = 0;
        } else if (bytes.compare(i, 3, "\x1b[K") == 0) {
            line.resize(std::min(line.size(), column));
            i += 2;
        } else {
            if (column < line.size())
                line[column] = c;
            else
                line.push_back(c);
            ++column;
        }
    }
    return lines;
}

// A pseudo-terminal whose other side collects what the view writes (raw: no translation of
// line ends).
class Terminal {
  public:
    Terminal() {
        if (openpty(&m_master, &m_slave, nullptr, nullptr, nullptr) != 0)
            return;
        termios raw{};
        tcgetattr(m_slave, &raw);
        cfmakeraw(&raw);
        tcsetattr(m_slave, TCSANOW, &raw);
        m_file = fdopen(m_slave, "w");
    }
    ~Terminal() {
        if (m_file != nullptr)
            std::fclose(m_file);
        else if (m_slave >= 0)
            close(m_slave);
        if (m_master >= 0)
            close(m_master);
    }
    std::FILE* File() { return m_file; }
    // Everything written so far (it is all in the terminal's buffer once fflush returned).
    std::string Read() {
        for (int round = 0; round < 100; ++round) {
            pollfd p{m_master, POLLIN, 0};
            if (poll(&p, 1, 0) <= 0)
                break;
            char buffer[4096];
            const ssize_t n = read(m_master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            m_bytes.append(buffer, static_cast<size_t>(n));
        }
        return m_bytes;
    }

  private:
    int m_master = -1, m_slave = -1;
    std::FILE* m_file = nullptr;
    std::string m_bytes;
};

// On a terminal each task is one line, its progress redrawn in place; a line printed meanwhile
// (the status) goes above the line being redrawn, and the view's end finishes that line.
TEST(RecoveryConsoleView, OnATerminalATaskIsRedrawnInPlace) {
    Terminal terminal;
    ASSERT_NE(terminal.File(), nullptr) << "no pseudo-terminal";
    {
        ConsoleView view(terminal.File(), milliseconds(0));  // finds out itself
        view.ShowProgress(2, 0);
        for (int value = 1; value <= 15; ++value)
            view.SetProgress(2, 0, value);
        view.SetStatusText("Erasing Flash...");
        const char* erase = "Erase flash segment for image.";
        EXPECT_EQ(Screen(terminal.Read()),
                  (std::vector<std::string>{"Status: Erasing Flash...", Row(2, erase, "15%")}));
        view.SetProgress(2, 0, 16);
        view.HideProgress(2, 0);
        view.SetCellText(2, 0, "Complete");
        view.ShowProgress(8, 0);
        view.SetProgress(8, 0, 42);
        const std::string bytes = terminal.Read();
        EXPECT_NE(bytes.find("\r\x1b[K" + Row(2, erase, "9%")), std::string::npos);
        EXPECT_EQ(Screen(bytes),
                  (std::vector<std::string>{"Status: Erasing Flash...", Row(2, erase, "Complete"),
                                            Row(8, "Reboot.", "42%")}));
        // The one line per percent of a file would be 16 lines for row 2.
        EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 2);
        // Another task's start leaves the line of one not ended as it was last drawn.
        view.ShowProgress(6, 0);
        const std::vector<std::string> screen = Screen(terminal.Read());
        ASSERT_GE(screen.size(), 2u);
        EXPECT_EQ(screen[screen.size() - 2], Row(8, "Reboot.", "42%"));
        EXPECT_EQ(screen.back(), Row(6, "Erase flash segment for configuration.", "started"));
    }
    EXPECT_EQ(Screen(terminal.Read()).back(), "") << "the redrawn line was ended";
}

// A notice of another stream on the same terminal (the address watch's, on stderr) goes above
// the task line being redrawn, and the task line is drawn again below it, whole.
TEST(RecoveryConsoleView, ANoticeGoesAboveTheLineBeingRedrawn) {
    Terminal terminal;
    ASSERT_NE(terminal.File(), nullptr) << "no pseudo-terminal";
    const char* erase = "Erase flash segment for image.";
    const std::string notice = "qx-recovery: the address 192.168.0.99 is gone from eth1";
    {
        ConsoleView view(terminal.File(), milliseconds(0));
        view.PrintNotice(terminal.File(), "before the board");
        view.ShowProgress(2, 0);
        view.SetProgress(2, 0, 37);
        view.PrintNotice(terminal.File(), notice);
        EXPECT_EQ(Screen(terminal.Read()),
                  (std::vector<std::string>{"before the board", notice, Row(2, erase, "37%")}));
        // The line goes on being redrawn where it now is.
        view.SetProgress(2, 0, 38);
        EXPECT_EQ(Screen(terminal.Read()),
                  (std::vector<std::string>{"before the board", notice, Row(2, erase, "38%")}));
    }
}

// A pipe is no terminal: whole lines only, never a carriage return or an escape sequence.
TEST(RecoveryConsoleView, IntoAPipeNoLineIsRedrawn) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    std::FILE* write_end = fdopen(fds[1], "w");
    ASSERT_NE(write_end, nullptr);
    {
        ConsoleView view(write_end, milliseconds(0));  // finds out itself
        view.ShowProgress(3, 0);
        for (int value = 1; value <= 25; ++value)
            view.SetProgress(3, 0, value);
        view.SetCellText(3, 0, "Complete");
    }
    std::fclose(write_end);
    std::string bytes;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    const char* task = "Transfer image file to flash.";
    EXPECT_EQ(bytes, Row(3, task, "started") + "\n" + Row(3, task, "10%") + "\n" +
                         Row(3, task, "20%") + "\n" + Row(3, task, "Complete") + "\n");
}

// What the link noted about a failure follows the row's "FAILED" line; a failure that no row
// showed (noted before the view, or passed over by a row that completed) is not carried to a
// later row that failed for another reason.
TEST(RecoveryConsoleView, AFailedRowIsFollowedByWhatTheLinkNoted) {
    ClearLinkState();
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
    ClearLinkState();
}

}  // namespace
