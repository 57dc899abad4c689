// The console's own readers against Qt's: its option parser against the wizard's
// QCommandLineParser, and the Qt-free settings reader against QSettings on the same files.
#include <gtest/gtest.h>

#include <QSettings>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "cli/console_options.h"
#include "recovery/settings_file.h"
#include "tests/unit/image_temp_dir.h"
#include "ui/options.h"
#include "ui/settings.h"

namespace qx {
namespace {

std::string Describe(const Options& o) {
    std::string text;
    auto add = [&](const std::string& part) { text += part + ";"; };
    add(o.control_port ? std::to_string(*o.control_port) : "-");
    add(o.discovery_port ? std::to_string(*o.discovery_port) : "-");
    add(o.broadcast_address.value_or("-"));
    for (const auto& a : o.local_addresses)
        add(a);
    add(o.time_scale ? std::to_string(*o.time_scale) : "-");
    add(o.image_folder.value_or("-"));
    add(o.credential_file.value_or("-"));
    add(o.is_windows6 ? std::to_string(*o.is_windows6) : "-");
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
    for (std::vector<std::string> arguments : cases) {
        arguments.insert(arguments.begin(), "qx-recovery");
        std::string line;
        for (const auto& a : arguments)
            line += a + " ";
        SCOPED_TRACE(line);
        const ParseResult qt = ParseOptions(arguments);
        const ParseResult console = ParseConsoleOptions(arguments);
        ASSERT_EQ(static_cast<int>(console.outcome), static_cast<int>(qt.outcome));
        if (qt.outcome == ParseOutcome::Help) {
            // Its own layout, the same options.
            for (const OptionEntry& entry : OptionTable())
                EXPECT_NE(console.message.find("--" + entry.names.back()), std::string::npos);
            continue;
        }
        EXPECT_EQ(console.message, qt.message);
        EXPECT_EQ(Describe(console.options), Describe(qt.options));
    }
}

TEST(ConsoleOptionsTest, OnlyTheConsolesCommandLinesGoToItsParser) {
    EXPECT_TRUE(WantsConsole({"qx-recovery", "--debug", "--cli"}));
    EXPECT_TRUE(WantsConsole({"qx-recovery", "--check"}));
    EXPECT_FALSE(WantsConsole({"qx-recovery", "--debug"}));
    EXPECT_FALSE(WantsConsole({"qx-recovery", "--", "--cli"}));
}

class SettingsReaderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* saved = std::getenv("XDG_CONFIG_HOME");
        m_saved = saved != nullptr ? std::optional<std::string>(saved) : std::nullopt;
        setenv("XDG_CONFIG_HOME", m_dir.path().c_str(), 1);
    }
    void TearDown() override {
        if (m_saved)
            setenv("XDG_CONFIG_HOME", m_saved->c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }
    test::TempDir m_dir;
    std::optional<std::string> m_saved;
};

TEST_F(SettingsReaderTest, ReadsWhatQSettingsReads) {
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
    ASSERT_EQ(SettingsFilePath(), path);
    std::system(("mkdir -p " + m_dir.path() + "/qx-recovery").c_str());
    for (const std::string& text : files) {
        SCOPED_TRACE(text);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        QSettings qt(QString::fromStdString(path), QSettings::IniFormat);
        for (const char* key : {"BootCredential", "IsWindows6", "ImageFolder"}) {
            SCOPED_TRACE(key);
            const SettingValue ours = ReadSetting(key);
            const QString name = QString::fromLatin1(key);
            ASSERT_EQ(ours.present, qt.contains(name));
            if (!ours.present)
                continue;
            const QVariant value = qt.value(name);
            const bool list = value.typeId() == QMetaType::QStringList;
            EXPECT_EQ(ours.list, list);
            const QString text =
                list ? value.toStringList().join(QLatin1Char(',')) : value.toString();
            EXPECT_EQ(ours.text, text.toStdString());
        }
    }
}

TEST_F(SettingsReaderTest, ReadsBackTheFolderTheWizardWrites) {
    for (const std::string folder :
         {"/plain", "/with,comma", "/semi;colon", "/quote\"d", "/back\\slash", " /lead", "/trail ",
          "@at", "/eq=ual", "/t\tab", "/d\xc3\xa9j\xc3\xa0 vu",
          "/x\x01"
          "1"}) {
        SCOPED_TRACE(folder);
        ASSERT_TRUE(SaveImageFolderSetting(folder));
        EXPECT_EQ(LoadSettings().image_folder, folder);
    }
}

}  // namespace
}  // namespace qx
