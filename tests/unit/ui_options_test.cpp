// The command line, the settings file and the single-instance lock.
#include <gtest/gtest.h>
#include <pwd.h>

#include <sys/stat.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <utility>
#include <vector>

#include "detect/discovery.h"
#include "detect/network_check.h"
#include "link/link_state.h"
#include "netsetup/address_setup.h"
#include "platform/time_scale.h"
#include "recovery/image_plan.h"
#include "recovery/recovery_sequence.h"
#include "recovery/run_options.h"
#include "ui/options.h"
#include "ui/settings.h"
#include "ui/single_instance.h"

namespace qx {
namespace {

// Takes the arguments by value, so putting the program name in front leaves the caller's list
// alone. ParseOptions gets a whole command line with the name first, as main would pass it;
// without it the first real option would stand in the name's place.
ParseResult Parse(std::vector<std::string> args) {
    args.insert(args.begin(), "qx-recovery");
    return ParseOptions(args);
}

// One command line that must be refused, with a fragment its message must hold. The fragment is
// usually the option's name, so a refusal for some other reason does not pass.
struct BadCase {
    std::vector<std::string> args;
    const char* says;  // part of the message
};

class BadOptionTest : public ::testing::TestWithParam<BadCase> {};

// Runs once for each BadCase. The whole message is printed when the fragment is not found, so a
// failure shows what was said instead.
TEST_P(BadOptionTest, IsRefusedWithAReason) {
    const ParseResult result = Parse(GetParam().args);
    EXPECT_EQ(result.outcome, ParseOutcome::Error);
    EXPECT_NE(result.message.find(GetParam().says), std::string::npos) << result.message;
}

// The numbers sit just outside what is accepted: 0 and 65536 around the ports 1 to 65535, and
// 100.5 above the largest time scale, 100. "21x" begins as a valid port, so a parser that stops at
// the first non-digit would let it through. The --local-address row gives a good address before
// the bad one, so a repeated option has to be checked at each use and not only at its first.
INSTANTIATE_TEST_SUITE_P(
    Options, BadOptionTest,
    ::testing::Values(
        BadCase{{"--control-port", "0"}, "--control-port"},
        BadCase{{"--control-port", "65536"}, "--control-port"},
        BadCase{{"--control-port", "21x"}, "--control-port"},
        BadCase{{"--discovery-port", "-1"}, "--discovery-port"},
        BadCase{{"--broadcast-address", "256.0.0.1"}, "--broadcast-address"},
        BadCase{{"--local-address", "127.0.0.1", "--local-address", "host"}, "--local-address"},
        BadCase{{"--time-scale", "-1"}, "--time-scale"},
        BadCase{{"--time-scale", "nan"}, "--time-scale"},
        // Past the bound the ten-minute limit overflows the wait arithmetic, or every pause
        // vanishes.
        BadCase{{"--time-scale", "100.5"}, "--time-scale"},
        BadCase{{"--time-scale", "2e7"}, "--time-scale"},
        BadCase{{"--time-scale", "1e300"}, "--time-scale"},
        BadCase{{"--is-windows6", "2"}, "--is-windows6"},
        BadCase{{"--device", "1.2.3.4.5"}, "--device"}, BadCase{{"--device", "1.2.3"}, "--device"},
        BadCase{{"--credential", "kelp7"}, "credential"}, BadCase{{"extra"}, "unexpected"}));

// Absence must be told apart from a value. --is-windows6 0 is a valid choice that overrides the
// settings file, so an option that was not given has to read as unset and not as 0.
TEST(OptionsTest, NoOptionsChangeNothing) {
    const ParseResult result = Parse({});
    ASSERT_EQ(result.outcome, ParseOutcome::Run);
    const Options& o = result.options;
    EXPECT_FALSE(o.control_port || o.discovery_port || o.broadcast_address || o.time_scale ||
                 o.image_folder || o.credential_file || o.is_windows6);
    EXPECT_TRUE(o.local_addresses.empty());
    EXPECT_TRUE(o.device.empty());
    EXPECT_FALSE(o.debug || o.cli || o.auto_next || o.auto_finish || o.quit_after_shown);
}

// The two ports, the addresses and the paths mostly differ from one another, so a value stored in
// the wrong field shows up. --local-address is given twice and must collect both addresses in the
// order given, while --is-windows6 0 checks that a zero is kept as a given value.
TEST(OptionsTest, EveryOptionReachesItsField) {
    const ParseResult result = Parse({"--control-port",
                                      "2121",
                                      "--discovery-port",
                                      "15035",
                                      "--broadcast-address",
                                      "127.255.255.255",
                                      "--local-address",
                                      "127.0.0.1",
                                      "--local-address",
                                      "127.0.0.2",
                                      "--time-scale",
                                      "0.05",
                                      "--image-folder",
                                      "/tmp/img",
                                      "--credential-file",
                                      "/tmp/c",
                                      "--is-windows6",
                                      "0",
                                      "--debug",
                                      "--cli",
                                      "--device",
                                      "127.0.0.2",
                                      "--auto-next",
                                      "--auto-finish",
                                      "--screenshot-dir",
                                      "/tmp/s",
                                      "--quit-after-shown"});
    ASSERT_EQ(result.outcome, ParseOutcome::Run) << result.message;
    const Options& o = result.options;
    EXPECT_EQ(o.control_port, 2121);
    EXPECT_EQ(o.discovery_port, 15035);
    EXPECT_EQ(o.broadcast_address, "127.255.255.255");
    EXPECT_EQ(o.local_addresses, (std::vector<std::string>{"127.0.0.1", "127.0.0.2"}));
    EXPECT_EQ(o.time_scale, 0.05);
    EXPECT_EQ(o.image_folder, "/tmp/img");
    EXPECT_EQ(o.credential_file, "/tmp/c");
    EXPECT_EQ(o.is_windows6, 0);
    EXPECT_EQ(o.device, "127.0.0.2");
    EXPECT_EQ(o.screenshot_dir, "/tmp/s");
    // The switches take no value, so being present is all that sets them. A failure here does not
    // say which one is missing.
    EXPECT_TRUE(o.debug && o.cli && o.auto_next && o.auto_finish && o.quit_after_shown);
}

// The inclusive ends of the range, for both port options, as a counterpart to 0 and 65536 in the
// refused cases.
TEST(OptionsTest, ThePortBoundsAreAccepted) {
    for (const char* option : {"--control-port", "--discovery-port"}) {
        for (const char* port : {"1", "65535"}) {
            SCOPED_TRACE(std::string(option) + " " + port);
            const ParseResult result = Parse({option, port});
            ASSERT_EQ(result.outcome, ParseOutcome::Run) << result.message;
            // Picks the field that belongs to the option under test, so "--discovery-port 65535"
            // is compared with discovery_port alone.
            const auto& value = std::string(option) == "--control-port"
                                    ? result.options.control_port
                                    : result.options.discovery_port;
            EXPECT_EQ(value, std::stoi(port));
        }
    }
}

// Both ends are inclusive: 0 and 100 parse, while -1 and 100.5 are refused by the cases above.
// Both are exact as doubles, so comparing them for equality is sound.
TEST(OptionsTest, TheTimeScaleBoundsAreAccepted) {
    for (const char* scale : {"0", "100"}) {
        const ParseResult result = Parse({"--time-scale", scale});
        ASSERT_EQ(result.outcome, ParseOutcome::Run) << scale << ": " << result.message;
        EXPECT_EQ(result.options.time_scale, std::stod(scale));
    }
}

// Each row is a file and what ReadCredentialFile makes of it: either a credential and an empty
// error, or an empty credential and an error that names the path. The special files are made
// first, the plain ones inside the loop.
TEST(OptionsTest, CredentialFileGivesItsFirstLineOrSaysWhatIsWrong) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string base = dir.path().toStdString();
    // The longest length still accepted. The row one character longer expects "longer than 1016"
    // in its error, so a change of kMaxCredentialLength has to be followed in that text.
    const std::string longest(kMaxCredentialLength, 'k');
    ASSERT_EQ(mkfifo((base + "/fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir((base + "/folder").c_str(), 0700), 0);
    // The name does double duty: it labels the row in a failure and, where path is empty, is the
    // file's name under the temporary folder. A file made ahead of the loop must therefore bear
    // exactly its row's name.
    struct Case {
        const char* name;
        const char* content;  // nullptr: no file written (missing, or made above)
        std::string path;     // empty: base/name
        std::string credential;
        const char* error;  // part of the error text; "" for none
    } cases[] = {
        {"first line", "kelp7\r\nsecond\n", "", "kelp7", ""},
        {"no line end", "kelp7", "", "kelp7", ""},
        {"empty file", "", "", "", "is empty"},
        {"empty first line", "\nkelp7\n", "", "", "is empty"},
        {"missing", nullptr, "", "", "cannot read"},
        // A folder opens, reads nothing and was called empty.
        {"folder", nullptr, "", "", "is a folder"},
        // Its open would wait for a writer for ever.
        {"fifo", nullptr, "", "", "not a regular file"},
        // Read whole, it grew until the process was killed.
        {"endless device", nullptr, "/dev/zero", "", "not a regular file"},
        {"NUL inside", nullptr, "", "", "NUL"},
        {"carriage return inside", "kel\rp7\n", "", "", "line break"},
        {"longest credential", nullptr, "", longest, ""},
        {"one character too long", nullptr, "", "", "longer than 1016"},
        {"first line past the read limit", nullptr, "", "", "longer than 4096 bytes"},
    };
    // The length 7 is passed because a string built from the bare literal would end at the NUL and
    // hold only "kel". For the same reason this content cannot go through the table's const char*
    // column.
    std::ofstream(base + "/NUL inside", std::ios::binary) << std::string("kel\0p7\n", 7);
    std::ofstream(base + "/longest credential") << longest << "\n";
    std::ofstream(base + "/one character too long") << longest << "k\n";
    // One line of 1,048,576 bytes with no line end. It is also longer than a credential may be,
    // yet the error expected is the one about the 4096-byte read limit, so that limit has to be
    // noticed first.
    std::ofstream(base + "/first line past the read limit") << std::string(1 << 20, 'k');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.path.empty() ? base + "/" + c.name : c.path;
        // Only rows with content are written here. Opening the FIFO for writing would block for
        // want of a reader, and the files prepared above would be truncated.
        if (c.content != nullptr)
            std::ofstream(path) << c.content;
        std::string error;
        EXPECT_EQ(ReadCredentialFile(path, &error), c.credential);
        // An empty error column means success, and then the error text must stay empty too.
        // Otherwise the message has to give both the reason and the path.
        if (*c.error == '\0') {
            EXPECT_EQ(error, "");
        } else {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            EXPECT_NE(error.find(path), std::string::npos) << error;
            // This bites on the "empty first line" row, whose second line holds the credential:
            // the refusal may not quote what it found there.
            EXPECT_EQ(error.find("kelp7"), std::string::npos) << "the content is never shown";
        }
    }
}

TEST(OptionsTest, HelpNamesEveryOptionAndVersionTheProgram) {
    const ParseResult help = Parse({"--help"});
    ASSERT_EQ(help.outcome, ParseOutcome::Help);
    for (const char* option :
         {"--control-port", "--discovery-port", "--broadcast-address", "--local-address",
          "--time-scale", "--image-folder", "--credential-file", "--is-windows6", "--debug",
          "--cli", "--device", "--auto-next", "--auto-finish", "--screenshot-dir",
          "--quit-after-shown", "--version"}) {
        EXPECT_NE(help.message.find(option), std::string::npos) << option;
    }
    // A placeholder left in the usage text would mean the program's name was never filled in.
    EXPECT_EQ(help.message.find("<executable_name>"), std::string::npos);
    const ParseResult version = Parse({"--version"});
    ASSERT_EQ(version.outcome, ParseOutcome::Version);
    // rfind with position 0 can match only at the very start, so this is a "begins with" check;
    // the version number after the name is left open.
    EXPECT_EQ(version.message.rfind("qx-recovery ", 0), 0u);
}

// Gives each test a configuration folder of its own. The options and settings end up in
// process-wide state, so the fixture clears that state on both sides of a test; otherwise one
// test's credential or time scale would reach the next, and the user's real settings file could
// decide the outcome.
class ApplyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a
        // folder that was not made.
        ASSERT_TRUE(m_dir.isValid());
        // Both ways of finding the file: where QSettings reads, and where the checks look.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.path());
        // The value is copied because the pointer from getenv may become invalid once setenv
        // changes the variable. An empty optional records that it was unset, which TearDown must
        // restore as unset and not as an empty string.
        const char* saved = std::getenv("XDG_CONFIG_HOME");
        m_savedConfig = saved != nullptr ? std::optional<std::string>(saved) : std::nullopt;
        setenv("XDG_CONFIG_HOME", m_dir.path().toLocal8Bit().constData(), 1);
        ClearLinkState();
    }
    void TearDown() override {
        if (m_savedConfig)
            setenv("XDG_CONFIG_HOME", m_savedConfig->c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        ClearLinkState();
        // Scale 1.0 and setting 1 are the defaults that WithoutSettingsOrOptionsTheDefaultsHold
        // expects. Putting them back keeps the tests independent of their order.
        platform::SetTimeScale(1.0);
        SetWindows6Setting(1);
    }
    // Writes the application's own file, qx-recovery/qx-recovery.ini under the temporary folder.
    // Each call replaces the whole file, so a key left out of the new text is gone. mkpath also
    // succeeds when the folder is already there.
    void WriteSettings(const std::string& text) {
        QDir().mkpath(m_dir.path() + "/qx-recovery");
        std::ofstream(m_dir.filePath("qx-recovery/qx-recovery.ini").toStdString()) << text;
    }
    // Writes a file directly in the temporary folder and returns its full path. The stream is a
    // temporary that closes at the end of its statement, so the content is on disk before the path
    // is handed out. Called with "qx-recovery.ini" it makes the folder-wide settings file, not the
    // application's own.
    std::string Write(const char* name, const std::string& text) {
        const std::string path = m_dir.filePath(name).toStdString();
        std::ofstream(path) << text;
        return path;
    }
    QTemporaryDir m_dir;
    std::optional<std::string> m_savedConfig;
};

// ApplyOptions answers with an error text, and an empty one means success. The values here are the
// baseline that later tests compare with when they check that a refused start changed nothing.
TEST_F(ApplyTest, WithoutSettingsOrOptionsTheDefaultsHold) {
    ASSERT_EQ(ApplyOptions(Options{}), "");
    EXPECT_EQ(BootCredential(), "kelp7");
    EXPECT_EQ(IsWindows6.load(), 1);
    EXPECT_EQ(Windows6Setting(), 1);
    EXPECT_EQ(ControlPort(), 21);
    EXPECT_EQ(platform::TimeScale(), 1.0);
}

// Checks the precedence in two steps: the file beats the defaults, then the options beat the file.
// The file stays in place for the second step, so "secret" and 1 can come only from the options.
TEST_F(ApplyTest, TheSettingsFileAndThenTheOptionsDecide) {
    WriteSettings("[General]\nBootCredential=fromfile\nIsWindows6=0\n");
    const Settings settings = LoadSettings();
    EXPECT_EQ(settings.boot_credential, "fromfile");
    EXPECT_EQ(settings.is_windows6, 0);
    ASSERT_EQ(ApplyOptions(Options{}), "");
    EXPECT_EQ(BootCredential(), "fromfile");
    EXPECT_EQ(Windows6Setting(), 0);

    Options options;
    options.is_windows6 = 1;
    options.control_port = 2121;
    options.time_scale = 0.25;
    // Only the first line counts, without its carriage return, so the credential is "secret" and
    // not "secret\r".
    options.credential_file = Write("credential", "secret\r\nsecond line\n");
    ASSERT_EQ(ApplyOptions(options), "");
    EXPECT_EQ(BootCredential(), "secret");
    EXPECT_EQ(Windows6Setting(), 1);
    EXPECT_EQ(IsWindows6.load(), 1);
    EXPECT_EQ(ControlPort(), 2121);
    EXPECT_EQ(platform::TimeScale(), 0.25);
}

// One file exists with an empty first line, the other is missing. In both cases the error names
// the path and the default credential stays in force, so a failed ApplyOptions leaves no
// half-applied credential.
TEST_F(ApplyTest, AnUnusableCredentialFileStopsTheStartWithoutItsContent) {
    for (const std::string& path :
         {Write("empty", "\n"), m_dir.filePath("missing").toStdString()}) {
        Options options;
        options.credential_file = path;
        const std::string error = ApplyOptions(options);
        EXPECT_NE(error, "") << path;
        EXPECT_NE(error.find(path), std::string::npos);
        EXPECT_EQ(BootCredential(), "kelp7");
    }
}

// Settings the boot loader would never see as meant stop the start with a sentence that names
// the file, before anything is applied (and so before anything is sent).
TEST_F(ApplyTest, UnusableSettingsStopTheStart) {
    const std::string longest(kMaxCredentialLength, 'k');
    // The credential column is what BootCredential() must give afterwards. Rows with an error
    // expect "kelp7", the default, which shows that the refused setting was not applied. One row
    // points into the string longest, so that string has to outlive the table.
    const struct {
        const char* name;
        std::string settings;
        const char* error;  // part of the error text; "" for none
        const char* credential;
    } cases[] = {
        {"comma outside quotes is a list", "BootCredential=kelp7,x\n", "comma", "kelp7"},
        {"empty credential", "BootCredential=\n", "BootCredential setting", "kelp7"},
        {"credential too long", "BootCredential=" + longest + "k\n", "longer than 1016", "kelp7"},
        {"IsWindows6 not a number", "IsWindows6=yes\n", "IsWindows6", "kelp7"},
        {"IsWindows6 another number", "IsWindows6=2\n", "IsWindows6", "kelp7"},
        {"quoted comma is the credential", "BootCredential=\"kelp7,x\"\n", "", "kelp7,x"},
        {"longest credential", "BootCredential=" + longest + "\n", "", longest.c_str()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this a credential applied by an earlier row would still be in force, and a
        // refused row could not show that it left the default alone.
        ClearLinkState();
        WriteSettings("[General]\n" + c.settings);
        const std::string error = ApplyOptions(Options{});
        if (*c.error == '\0') {
            EXPECT_EQ(error, "");
        } else {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            EXPECT_NE(error.find("qx-recovery.ini"), std::string::npos) << error;
        }
        EXPECT_EQ(BootCredential(), c.credential);
    }
    // Where an option stands in for the setting, the setting does not matter.
    WriteSettings("[General]\nBootCredential=kelp7,x\nIsWindows6=yes\n");
    // The last row left the longest credential applied and nothing was cleared since, so reading
    // "secret" shows that the file given by the option replaced it. Both settings on disk are
    // unusable at this point, and neither may stop the start.
    Options options;
    options.credential_file = Write("credential", "secret\n");
    options.is_windows6 = 0;
    EXPECT_EQ(ApplyOptions(options), "");
    EXPECT_EQ(BootCredential(), "secret");
}

// The checks and the values come from one reading of the files: a file rewritten after it was
// read (by the user's editor, by another program) cannot slip an unchecked value past the
// checks, and the start reads each file once.
TEST_F(ApplyTest, TheChecksAndTheValuesComeFromOneReading) {
    WriteSettings("[General]\nBootCredential=checked\nIsWindows6=0\nImageFolder=/first\n");
    const SettingsFiles files = ReadSettingsFiles();
    // The file on disk is now bad in both settings, so any step that read it again instead of
    // using the values in hand would fail or give /second.
    WriteSettings("[General]\nBootCredential=un,checked\nIsWindows6=7\nImageFolder=/second\n");
    // The two flags choose what is checked: the first the credential, the second IsWindows6. The
    // calls further down switch on one at a time and get the matching complaint.
    EXPECT_EQ(SettingsValueProblem(files, true, true), "");
    const Settings settings = LoadSettings(files);
    EXPECT_EQ(settings.boot_credential, "checked");
    EXPECT_EQ(settings.is_windows6, 0);
    EXPECT_EQ(settings.image_folder, "/first");
    EXPECT_EQ(ReadSetting(files, "ImageFolder").text, "/first");
    // A fresh reading sees the rewrite, and its checks refuse it.
    EXPECT_NE(SettingsValueProblem(ReadSettingsFiles(), true, false).find("comma"),
              std::string::npos);
    EXPECT_NE(SettingsValueProblem(ReadSettingsFiles(), false, true).find("IsWindows6"),
              std::string::npos);
    // Called without files, LoadSettings makes a reading of its own and so sees the second text.
    EXPECT_EQ(LoadSettings().image_folder, "/second");

    // The folder-wide file below the application's: a key missing in the first comes from it.
    WriteSettings("[General]\nIsWindows6=0\n");
    // The two files disagree on IsWindows6, 0 in the application's and 1 here, and the
    // application's must win. BootCredential is only in this one, so "wide" shows that the
    // fallback works key by key and not file by file.
    Write("qx-recovery.ini", "[General]\nBootCredential=wide\nIsWindows6=1\n");
    const Settings both = LoadSettings(ReadSettingsFiles());
    EXPECT_EQ(both.boot_credential, "wide");
    EXPECT_EQ(both.is_windows6, 0);
}

// The command a user is told to run as root names the image folder this run resolved (the
// root run's HOME finds no folder of the user's), quoted for the shell where it must be.
TEST(RootRunAdviceTest, NamesTheResolvedImageFolderAndRootsLog) {
    // A plain path stays unquoted, and a space calls for single quotes. In the third row the
    // apostrophe closes the quotes, follows as an escaped quote and opens them again; $HOME stays
    // inside single quotes, so the shell does not expand it.
    const struct {
        std::string folder;
        std::string interface_name;
        std::string command;
    } cases[] = {
        {"/home/u/.local/share/qx-recovery/image", "eth0",
         "sudo qx-recovery --cli --set-address eth0 --image-folder "
         "/home/u/.local/share/qx-recovery/image"},
        {"/tmp/my images", "enp0s31f6",
         "sudo qx-recovery --cli --set-address enp0s31f6 --image-folder '/tmp/my images'"},
        {"/tmp/it's $HOME", "eth0",
         "sudo qx-recovery --cli --set-address eth0 --image-folder '/tmp/it'\\''s $HOME'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        // RootRunCommand takes only the interface name. The folder reaches it through this
        // process-wide choice, which must therefore be set before the call.
        SetImageFolderChoice({c.folder, "as given", {}});
        EXPECT_EQ(RootRunCommand(c.interface_name), c.command);
    }
    // Drops the folder chosen by the last row, so later tests do not inherit it.
    ClearRecoveryState();
    // The expected home comes from the password database entry for user 0, not from HOME, which in
    // this process is that of whoever runs the tests.
    const passwd* root = getpwuid(0);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(RootRunLogNote(),
              std::string("that run's log goes to ") + root->pw_dir + "/.local/state/qx-recovery/");
}

// --credential-file stands in for the BootCredential setting only: IsWindows6 is still the
// setting's, and still checked.
TEST_F(ApplyTest, ACredentialFileLeavesTheIsWindows6SettingCheckedAndOnlyTheCredentialAside) {
    // The second row has both settings wrong but must complain about IsWindows6 alone, because the
    // credential file has set the other check aside. The fourth accepts an empty BootCredential
    // and still takes the 0 from the same file.
    const struct {
        const char* settings;
        const char* error;  // part of the error text; "" for none
        const char* credential;
        int is_windows6;
    } cases[] = {
        {"IsWindows6=yes\n", "IsWindows6 setting", "kelp7", 1},
        {"IsWindows6=2\nBootCredential=kelp7,x\n", "IsWindows6 setting", "kelp7", 1},
        {"BootCredential=kelp7,x\n", "", "secret", 1},
        {"BootCredential=\nIsWindows6=0\n", "", "secret", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        ClearLinkState();
        // Sets a known start, so that a 1 after a refused row means the setting was left alone.
        SetWindows6Setting(1);
        WriteSettings(std::string("[General]\n") + c.settings);
        Options options;
        options.credential_file = Write("credential", "secret\n");
        const std::string error = ApplyOptions(options);
        if (*c.error == '\0') {
            EXPECT_EQ(error, "");
        } else {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
        // In the refused rows this is "kelp7" although the credential file itself is good: a bad
        // IsWindows6 stops the start before that file's credential is applied.
        EXPECT_EQ(BootCredential(), c.credential);
        EXPECT_EQ(Windows6Setting(), c.is_windows6);
    }
}

// The folder-wide file beside the user's folder (~/.config/qx-recovery.ini), which QSettings
// also reads: a FIFO there stops the start as one in the user's folder does, without a wait.
TEST_F(ApplyTest, AFolderWideSettingsFileThatIsAFifoStopsTheStart) {
    const std::string path = m_dir.filePath("qx-recovery.ini").toStdString();
    // Nobody ever writes to this FIFO, so an ordinary blocking open for reading would hang the
    // test instead of failing it.
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    const std::string error = ApplyOptions(Options{});
    EXPECT_NE(error.find("the settings file " + path + " is not a regular file"), std::string::npos)
        << error;
    // Also where an option stands in for every setting it holds.
    Options options;
    // With both options given no value from the file is needed, yet the start is still refused:
    // the kind of file is checked independently of which settings are used.
    options.credential_file = Write("credential", "secret\n");
    options.is_windows6 = 1;
    EXPECT_NE(ApplyOptions(options).find(path), std::string::npos);
    // LoadSettings has no error to return, so it passes over the FIFO and gives the default, again
    // without waiting.
    EXPECT_EQ(LoadSettings().boot_credential, "kelp7");
}

// The same refusal for the application's own file. The folder is made by hand because
// WriteSettings would put a regular file where the FIFO has to be.
TEST_F(ApplyTest, ASettingsFileThatIsAFifoIsRefusedWithoutWaiting) {
    QDir().mkpath(m_dir.path() + "/qx-recovery");
    const std::string path = m_dir.filePath("qx-recovery/qx-recovery.ini").toStdString();
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    const std::string error = ApplyOptions(Options{});
    EXPECT_NE(error.find(path + " is not a regular file"), std::string::npos) << error;
    EXPECT_EQ(LoadSettings().boot_credential, "kelp7");
}

TEST(SingleInstanceTest, TheLockIsHeldUntilTheHolderEnds) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("x.lock").toStdString();
    // No handle comes back, so the caller has nothing to release and the lock stays until the
    // process ends. The second attempt comes from the same process and must still be refused;
    // plain fcntl record locks do not conflict within one process, so they could not pass this.
    EXPECT_EQ(AcquireInstanceLock(path), InstanceLock::Acquired);
    // Another open of the file, as a second process makes it, is refused.
    EXPECT_EQ(AcquireInstanceLock(path), InstanceLock::HeldElsewhere);
    // A different path is a different lock, so the one already held does not get in its way.
    EXPECT_EQ(AcquireInstanceLock(dir.filePath("y.lock").toStdString()), InstanceLock::Acquired);
}

// What another user (or a mistake) can leave at the lock's place: the lock is not had, and the
// reason names the path.
TEST(SingleInstanceTest, ALockThatCannotBeHadSaysWhy) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to leave files owned by another user";
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    const uid_t other = 65534;
    // The link's target does not exist. Opening through the link with creation allowed would make
    // it, which the last check of this test looks for.
    ASSERT_EQ(symlink((base + "/target").c_str(), (base + "/planted.lock").c_str()), 0);
    ASSERT_EQ(mkfifo((base + "/fifo.lock").c_str(), 0600), 0);
    std::ofstream(base + "/foreign.lock") << "";
    ASSERT_EQ(chmod((base + "/foreign.lock").c_str(), 0666), 0);
    ASSERT_EQ(chown((base + "/foreign.lock").c_str(), other, other), 0);
    ASSERT_EQ(mkdir((base + "/open").c_str(), 0777), 0);
    // The mode given to mkdir is cut down by the umask, so chmod is needed for the folder to be
    // really writable by all.
    ASSERT_EQ(chmod((base + "/open").c_str(), 0777), 0);
    ASSERT_EQ(mkdir((base + "/theirs").c_str(), 0700), 0);
    ASSERT_EQ(chown((base + "/theirs").c_str(), other, other), 0);
    // In the "open" and "theirs" rows x.lock itself does not exist, so the refusal has to come
    // from the folder: one may be written by others, the other is private but not this user's. The
    // empty path stands for having found no folder at all.
    const struct {
        std::string path;
        const char* why;
    } cases[] = {
        {base + "/planted.lock", "symbolic link"},
        {base + "/fifo.lock", "not a regular file"},
        {base + "/foreign.lock", "belongs to another user"},
        {base + "/open/x.lock", "may be written by other users"},
        {base + "/theirs/x.lock", "belongs to another user"},
        {"", "no folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string why;
        // Unavailable is kept apart from HeldElsewhere, so a lock that cannot be made is not
        // mistaken for a program that is already running.
        EXPECT_EQ(AcquireInstanceLock(c.path, &why), InstanceLock::Unavailable);
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
    EXPECT_FALSE(QFile::exists(dir.filePath("target")));
}

TEST(SingleInstanceTest, TheLockIsNamedAfterTheExecutableInAPrivateFolder) {
    // This is the name of the test's own executable, so renaming the test target breaks the check.
    // The paths below pass "qx-recovery" explicitly and do not depend on it.
    EXPECT_EQ(ExecutableBaseName(), "ui_options_test");
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    ASSERT_EQ(mkdir((base + "/runtime").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((base + "/home").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((base + "/shared").c_str(), 0777), 0);
    // Writable by everybody with the sticky bit, as /tmp usually is. The bit does not make the
    // folder private, so it must still be passed over.
    ASSERT_EQ(chmod((base + "/shared").c_str(), 01777), 0);
    // The test changes these variables for the whole process, so their values are copied first,
    // with an empty optional for one that was unset.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    for (const char* name : {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "HOME"}) {
        const char* value = std::getenv(name);
        saved.emplace_back(name,
                           value != nullptr ? std::optional<std::string>(value) : std::nullopt);
    }
    setenv("HOME", (base + "/home").c_str(), 1);
    // With XDG_CACHE_HOME unset the fallback is built from HOME, which gives .cache below the
    // test's own home folder.
    unsetenv("XDG_CACHE_HOME");
    const std::string fallback = base + "/home/.cache/qx-recovery/qx-recovery.lock";
    const struct {
        const char* runtime;  // nullptr: unset
        std::string path;
    } cases[] = {
        {"/runtime", base + "/runtime/qx-recovery.lock"},
        {nullptr, fallback},
        // A runtime folder anyone may write is no place for the lock.
        {"/shared", fallback},
        {"/missing", fallback},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.runtime != nullptr ? c.runtime : "unset");
        if (c.runtime != nullptr)
            setenv("XDG_RUNTIME_DIR", (base + c.runtime).c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        // The path is worked out from the environment at each call, so every row sees the
        // XDG_RUNTIME_DIR just set.
        EXPECT_EQ(InstanceLockPath("qx-recovery"), c.path);
    }
    // The fallback's folders are made on the way, the last one for the user alone.
    std::string why;
    EXPECT_EQ(AcquireInstanceLock(fallback, &why), InstanceLock::Acquired) << why;
    struct stat info {};
    ASSERT_EQ(stat((base + "/home/.cache/qx-recovery").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // XDG_RUNTIME_DIR still names the missing folder from the last row, so the fallback is in use
    // here too, and XDG_CACHE_HOME now takes the place of .cache under HOME.
    setenv("XDG_CACHE_HOME", (base + "/cache").c_str(), 1);
    EXPECT_EQ(InstanceLockPath("qx-recovery"), base + "/cache/qx-recovery/qx-recovery.lock");
    for (const auto& [name, value] : saved) {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
}

}  // namespace
}  // namespace qx

namespace qx {
namespace {

TEST(NetworkOptionsTest, ReachTheirFieldsAndTheCheck) {
    // Names that cannot be a Linux interface: one with a colon, an empty one, one with a slash,
    // and one of 16 characters where the kernel allows 15.
    for (const auto& [args, says] : std::vector<std::pair<std::vector<std::string>, const char*>>{
             {{"--interface", "eth0:1"}, "--interface"},
             {{"--interface", ""}, "--interface"},
             {{"--set-address", "a/b"}, "--set-address"},
             {{"--set-address", "abcdefghijklmnop"}, "--set-address"}}) {
        const ParseResult bad = Parse(args);
        EXPECT_EQ(bad.outcome, ParseOutcome::Error) << args[0];
        EXPECT_NE(bad.message.find(says), std::string::npos) << bad.message;
    }
    const ParseResult result =
        Parse({"--no-network-check", "--list-interfaces", "--interface", "eth1", "--set-address",
               "eth2", "--device", "127.0.0.2", "--local-address", "10.1.2.3",
               "--broadcast-address", "10.1.2.255"});
    ASSERT_EQ(result.outcome, ParseOutcome::Run) << result.message;
    const Options& o = result.options;
    EXPECT_TRUE(o.no_network_check && o.list_interfaces);
    EXPECT_EQ(o.interface_name, "eth1");
    EXPECT_EQ(o.set_address, "eth2");

    // Passes the parsed fields on to process-wide settings, which the getters below read back. The
    // one --interface value must reach both the network check and discovery.
    ApplyNetworkOptions(o);
    EXPECT_FALSE(NetworkCheckEnabled());
    const NetworkCheckInput input = NetworkCheckSettings();
    EXPECT_EQ(input.interface_name, "eth1");
    // The order is fixed as local address, device, broadcast address. On the command line --device
    // came before --local-address, so the list does not follow the order typed.
    ASSERT_EQ(input.given.size(), 3u);
    EXPECT_EQ(platform::Dotted(input.given[0]), "10.1.2.3");
    EXPECT_EQ(platform::Dotted(input.given[1]), "127.0.0.2");
    EXPECT_EQ(platform::Dotted(input.given[2]), "10.1.2.255");
    EXPECT_EQ(AddressSetupRequest(), "eth2");
    EXPECT_EQ(DiscoveryInterface(), "eth1");

    // Applying options with nothing given must undo all of the above and not merely add to it: the
    // check is on again, and the address list and the setup request are empty.
    ApplyNetworkOptions(Parse({}).options);
    EXPECT_TRUE(NetworkCheckEnabled());
    EXPECT_TRUE(NetworkCheckSettings().given.empty());
    EXPECT_EQ(AddressSetupRequest(), "");
    // The line above has just switched the check on, so it is turned off again for the tests that
    // run later in this process.
    SetNetworkCheckEnabled(false);
}

// 255.255.255.255 given explicitly is the default: the check looks at the interfaces, as it does
// without the option, instead of asking for a subnet that holds it. Any other broadcast address
// is checked as given.
TEST(OptionsTest, TheDefaultBroadcastAddressGivenExplicitlyIsCheckedLikeTheDefault) {
    // The second column is the list of addresses the check must be left with. In the second row
    // the default broadcast address drops out while the local address given beside it stays.
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> given;
    } cases[] = {
        {{"--broadcast-address", "255.255.255.255"}, {}},
        {{"--broadcast-address", "255.255.255.255", "--local-address", "127.0.0.1"}, {"127.0.0.1"}},
        {{"--broadcast-address", "192.168.0.255"}, {"192.168.0.255"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1]);
        const ParseResult result = Parse(c.args);
        ASSERT_EQ(result.outcome, ParseOutcome::Run) << result.message;
        ApplyNetworkOptions(result.options);
        std::vector<std::string> given;
        for (uint32_t a : NetworkCheckSettings().given)
            given.push_back(platform::Dotted(a));
        EXPECT_EQ(given, c.given);
    }
    // Clears the last row's address from the process-wide settings; this also enables the check,
    // hence the call after it.
    ApplyNetworkOptions(Parse({}).options);
    SetNetworkCheckEnabled(false);
}

}  // namespace
}  // namespace qx
