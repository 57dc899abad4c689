// The Qt-free readers against Qt's: the option parser of both programs against
// QCommandLineParser (which the wizard parsed with before; its grammar, messages and help layout
// are what users and scripts know), and the settings reader against QSettings on the same files.
#include <gtest/gtest.h>

#include <QCommandLineParser>
#include <QSettings>
#include <QStringList>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "recovery/command_line.h"
#include "recovery/settings_file.h"
#include "tests/unit/image_temp_dir.h"
#include "ui/settings.h"

namespace qx {
namespace {

// The reference: QCommandLineParser over the same table (for the console program without what
// only the wizard acts on), its result through the same checks.
ParseResult ParseWithQt(const std::vector<std::string>& arguments,
                        HelpFor which = HelpFor::kWizardProgram) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(kOptionsDescription));
    for (const OptionEntry& entry : OptionTable()) {
        // Must match what the console help leaves out, or the two help texts could never agree.
        if (which == HelpFor::kConsoleProgram && entry.wizard_only)
            continue;
        QStringList names;
        for (const std::string& name : entry.names)
            names << QString::fromStdString(name);
        // An empty value name makes Qt treat the option as a flag that takes no value.
        parser.addOption(QCommandLineOption(names, QString::fromStdString(entry.description),
                                            QString::fromStdString(entry.value_name)));
    }
    QStringList list;
    for (const std::string& argument : arguments)
        list << QString::fromStdString(argument);
    // parse() only reports a failure, where process() would print and end the test program. A
    // grammar error returns here with default options, before the value checks in ResultFromFound.
    if (!parser.parse(list)) {
        ParseResult result;
        result.outcome = ParseOutcome::Error;
        result.message = parser.errorText().toStdString();
        return result;
    }
    // Options are gathered in table order, not in the order given on the command line; only the
    // values of one option keep their given order.
    FoundOptions found;
    for (const OptionEntry& entry : OptionTable()) {
        // The last name stands for the option on both sides; Qt resolves aliases, so a short form
        // given on the command line is found under it too.
        const QString name = QString::fromStdString(entry.names.back());
        // A wizard-only option that was not added above also counts as unset here.
        if (!parser.isSet(name))
            continue;
        // Repeats are kept: two --local-address options give two values, and a flag gives an empty
        // list that still marks it as found.
        std::vector<std::string> values;
        for (const QString& value : parser.values(name))
            values.push_back(value.toStdString());
        found.values.emplace_back(entry.names.back(), std::move(values));
    }
    for (const QString& argument : parser.positionalArguments())
        found.positional.push_back(argument.toStdString());
    QString help = parser.helpText();
    // Qt writes this placeholder into the usage line when no QCoreApplication exists, so the
    // program name has to be put in by hand before the texts can be compared.
    help.replace(QStringLiteral("<executable_name>"), which == HelpFor::kConsoleProgram
                                                          ? QStringLiteral("qx-recovery-cli")
                                                          : QStringLiteral("qx-recovery"));
    return ResultFromFound(found, help.toStdString());
}

// Flattens the options into one line, so a single comparison covers them and a failure prints both
// sides. An unset optional shows as "-", which keeps it apart from a value of 0.
std::string Describe(const Options& o) {
    std::string text;
    auto add = [&](const std::string& part) { text += part + ";"; };
    add(o.control_port ? std::to_string(*o.control_port) : "-");
    add(o.discovery_port ? std::to_string(*o.discovery_port) : "-");
    add(o.broadcast_address.value_or("-"));
    for (const auto& a : o.local_addresses)
        add(a);
    // to_string keeps six decimals: 0.01 shows as 0.010000, and a difference beyond the sixth
    // decimal would not show.
    add(o.time_scale ? std::to_string(*o.time_scale) : "-");
    add(o.image_folder.value_or("-"));
    add(o.credential_file.value_or("-"));
    add(o.is_windows6 ? std::to_string(*o.is_windows6) : "-");
    // The flags are told apart by position alone, so a new flag may go anywhere in this list but
    // must be added to it to be compared at all.
    for (bool flag : {o.debug, o.cli, o.auto_next, o.auto_finish, o.quit_after_shown,
                      o.no_network_check, o.list_interfaces, o.check})
        add(flag ? "1" : "0");
    add(o.device);
    add(o.screenshot_dir);
    add(o.interface_name);
    add(o.set_address);
    return text;
}

TEST(ConsoleOptionsTest, AgreeWithTheWizardsParser) {
    // No expected outcome is written down: Qt's answer is the expectation, for accepted and
    // refused lines alike. A new case needs only its arguments, without the program name.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--cli"},
        {"--cli", "--device", "192.168.0.1", "--control-port=2121", "--debug"},
        {"--cli", "--control-port", " 21 "},
        {"--cli", "--control-port", "+21"},
        {"--cli", "--control-port", "-21"},
        {"--cli", "--control-port", "0"},
        {"--cli", "--control-port", "65535"},
        {"--cli", "--control-port", "65536"},
        {"--cli", "--control-port"},
        {"--cli", "--discovery-port", "x"},
        {"--cli", "--local-address", "127.0.0.1", "--local-address=127.0.0.2"},
        {"--cli", "--local-address", "1.2.3"},
        {"--cli", "--broadcast-address", "127.255.255.255"},
        {"--cli", "--time-scale", "0.01"},
        {"--cli", "--time-scale", "1e-3"},
        {"--cli", "--time-scale", "101"},
        {"--cli", "--time-scale", "nan"},
        {"--cli", "--time-scale", "0x10"},
        {"--cli", "--time-scale", "-1"},
        {"--cli", "--image-folder="},
        {"--cli", "--image-folder", "/tmp/a b"},
        {"--cli", "--credential-file", "/x", "--is-windows6", "0"},
        {"--cli", "--is-windows6", "2"},
        {"--cli", "--device", "example.org"},
        {"--cli", "--device", "--cli"},
        {"--cli", "--debug=1"},
        {"--cli", "--nonsense"},
        {"--cli", "--nonsense", "--other"},
        {"--cli", "-x"},
        {"--cli", "-help"},
        {"--cli", "-h=1"},
        {"--cli", "-hv"},
        {"--cli", "-v"},
        {"--cli", "--h"},
        {"--cli", "extra"},
        {"--cli", "--", "--debug"},
        {"--cli", "-"},
        {"--check", "--interface", "lo"},
        {"--cli", "--interface", "a/b"},
        {"--cli", "--set-address", ""},
        {"--cli", "--no-network-check", "--list-interfaces", "--auto-next", "--auto-finish",
         "--quit-after-shown", "--screenshot-dir", "/tmp/s", "--screenshot-dir", "/tmp/t"},
        {"--cli", "--version"},
        {"--cli", "--help", "--nonsense"},
    };
    // Taken by value, because the program name is inserted into the copy.
    for (std::vector<std::string> arguments : cases) {
        // Both parsers skip the first element as the program name; without it the first option
        // would be lost.
        arguments.insert(arguments.begin(), "qx-recovery");
        std::string line;
        for (const auto& a : arguments)
            line += a + " ";
        SCOPED_TRACE(line);
        const ParseResult qt = ParseWithQt(arguments);
        const ParseResult console = ParseOptions(arguments);
        // Stops at a differing outcome, since messages and options of two different outcomes say
        // nothing when compared.
        ASSERT_EQ(static_cast<int>(console.outcome), static_cast<int>(qt.outcome));
        if (qt.outcome == ParseOutcome::Help) {
            // The same options, in the layout the wizard's help always had.
            for (const OptionEntry& entry : OptionTable())
                EXPECT_NE(console.message.find("--" + entry.names.back()), std::string::npos);
            EXPECT_EQ(console.message, qt.message);
            continue;
        }
        EXPECT_EQ(console.message, qt.message);
        // Also holds after an error: for a line Qt's grammar refuses, the reference carries
        // default options, so the console parser must not leave half-parsed values behind.
        EXPECT_EQ(Describe(console.options), Describe(qt.options));
    }
}

// The console program's help names what it acts on, and nothing only the wizard does.
TEST(ConsoleOptionsTest, TheConsoleProgramsHelpLeavesOutTheWizardsOptions) {
    const std::vector<std::string> arguments = {"qx-recovery-cli", "--cli", "--help"};
    const ParseResult ours = ParseOptions(arguments, HelpFor::kConsoleProgram);
    ASSERT_EQ(ours.outcome, ParseOutcome::Help);
    // (The console program still accepts --cli and the other wizard options: Qt's reference is
    // asked only for its help.)
    EXPECT_EQ(ours.message,
              ParseWithQt({"qx-recovery-cli", "--help"}, HelpFor::kConsoleProgram).message);
    // rfind from position 0 can only match at the very start, so this tests for a prefix without
    // searching the whole text.
    EXPECT_EQ(ours.message.rfind("Usage: qx-recovery-cli [options]\n", 0), 0u) << ours.message;
    for (const OptionEntry& entry : OptionTable()) {
        SCOPED_TRACE(entry.names.back());
        // The trailing space keeps a longer option that begins with the same letters from passing
        // for this one.
        const bool named = ours.message.find("--" + entry.names.back() + " ") != std::string::npos;
        // Checks both directions: a wizard-only option must be absent and each other option must
        // be present.
        EXPECT_EQ(named, !entry.wizard_only);
    }
}

// Points the settings lookup at a temporary folder for the length of one test, so the user's own
// settings are neither read nor overwritten, then puts the environment back.
class SettingsReaderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* saved = std::getenv("XDG_CONFIG_HOME");
        // Copied at once, because the setenv below may invalidate the pointer getenv returned.
        m_saved = saved != nullptr ? std::optional<std::string>(saved) : std::nullopt;
        setenv("XDG_CONFIG_HOME", m_dir.path().c_str(), 1);
    }
    void TearDown() override {
        // A variable that was unset must be removed again; setting it to an empty string would
        // leave a different environment for later tests.
        if (m_saved)
            setenv("XDG_CONFIG_HOME", m_saved->c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }
    // googletest builds a new fixture for each test, so files written by one are not seen by the
    // next.
    test::TempDir m_dir;
    std::optional<std::string> m_saved;
};

TEST_F(SettingsReaderTest, ReadsWhatQSettingsReads) {
    // Each entry is the whole content of one file. C++ escapes are resolved first: in the "tab"
    // entry the file holds a backslash and a t, which the settings readers must decode, while the
    // "multi" entry holds a real line break inside quotes.
    const std::vector<std::string> files = {
        "BootCredential=kelp7\n",
        "[General]\nBootCredential=\"a,b\"\nIsWindows6=0\n",
        "BootCredential=a,b\n",
        "BootCredential = spaced value   \n",
        "BootCredential=\"  kept  \"\n",
        "BootCredential=x ; a comment\n; BootCredential=no\n",
        "BootCredential=first\nBootCredential=second\n",
        "[Other]\nBootCredential=elsewhere\n",
        "[general]\nIsWindows6=1\n[Other]\nIsWindows6=0\n",
        "BootCredential=tab\\there\\\\back\\\"quote\\x41\\101\n",
        "BootCredential=\"multi\nline\"\n",
        "ImageFolder=@@at\n",
        "ImageFolder=/a/b,c\nIsWindows6= 0 \n",
        "IsWindows6=0,1\n",
        "\xef\xbb\xbfImageFolder=/bom\n",
        "ImageFolder=/d\xc3\xa9j\xc3\xa0\r\nIsWindows6=0\r\n",
    };
    const std::string path = m_dir.path() + "/qx-recovery/qx-recovery.ini";
    // ReadSetting takes no path, so this makes sure it looks at the file written below; otherwise
    // the two readers would be compared on different files.
    ASSERT_EQ(SettingsFilePath(), path);
    // ofstream does not create folders, so the folder has to exist before the first write.
    std::system(("mkdir -p " + m_dir.path() + "/qx-recovery").c_str());
    for (const std::string& text : files) {
        SCOPED_TRACE(text);
        // The temporary stream closes at the end of this statement, so the text is on file before
        // either reader opens it. Truncation removes what a longer earlier case left behind.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        // Nothing is set through this object, so its destructor has no changes to write back over
        // the test file.
        QSettings qt(QString::fromStdString(path), QSettings::IniFormat);
        for (const char* key : {"BootCredential", "IsWindows6", "ImageFolder"}) {
            SCOPED_TRACE(key);
            const SettingValue ours = ReadSetting(key);
            const QString name = QString::fromLatin1(key);
            // Absence has to agree as well: a key under [Other] must not be taken for the
            // top-level one.
            ASSERT_EQ(ours.present, qt.contains(name));
            if (!ours.present)
                continue;
            const QVariant value = qt.value(name);
            const bool list = value.typeId() == QMetaType::QStringList;
            EXPECT_EQ(ours.list, list);
            // Joined with commas to match the single text our reader returns. BootCredential=a,b
            // and BootCredential="a,b" both end as a,b here, so only the list flag checked above
            // tells them apart.
            const QString text =
                list ? value.toStringList().join(QLatin1Char(',')) : value.toString();
            EXPECT_EQ(ours.text, text.toStdString());
        }
    }
}

TEST_F(SettingsReaderTest, ReadsBackTheFolderTheWizardWrites) {
    // The folders hold characters with a meaning in the file format, or spaces at the ends that a
    // reader would trim. The last literal is split because \x takes as many hex digits as follow.
    // It is byte 0x01 and then the digit 1: written carelessly as \x1 followed by 1, it would read
    // back as the single byte 0x11.
    for (const std::string folder :
         {"/plain", "/with,comma", "/semi;colon", "/quote\"d", "/back\\slash", " /lead", "/trail ",
          "@at", "/eq=ual", "/t\tab", "/d\xc3\xa9j\xc3\xa0 vu",
          "/x\x01"
          "1"}) {
        SCOPED_TRACE(folder);
        // Each save replaces the folder of the turn before, so after a failed save the load would
        // only return an old value.
        ASSERT_TRUE(SaveImageFolderSetting(folder));
        EXPECT_EQ(LoadSettings().image_folder, folder);
    }
}

}  // namespace
}  // namespace qx
