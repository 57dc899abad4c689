// The Windows wizard's settings write (ui/win32/settings_win32.cpp, plain C++, so checked here
// too): the reader both front ends share reads back every folder it writes, and the file's other
// keys and sections stay as they were.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "recovery/settings_file.h"
#include "tests/unit/image_temp_dir.h"
#include "ui/settings.h"

namespace qx {
namespace {

class SettingsWriteWin32Test : public ::testing::Test {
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

TEST_F(SettingsWriteWin32Test, TheReaderReadsBackEveryFolder) {
    for (const std::string folder :
         {"C:\\Users\\me\\images", "/with,comma", "/semi;colon", "/quote\"d", " /lead", "/trail ",
          "@at", "/eq=ual", "/t\tab", "/d\xc3\xa9j\xc3\xa0 vu", ""}) {
        SCOPED_TRACE(folder);
        ASSERT_TRUE(SaveImageFolderSetting(folder));
        EXPECT_EQ(LoadSettings().image_folder, folder);
    }
}

TEST_F(SettingsWriteWin32Test, OtherKeysAndSectionsStay) {
    std::filesystem::create_directories(m_dir.path() + "/qx-recovery");
    std::ofstream(SettingsFilePath(), std::ios::binary)
        << "[General]\nBootCredential=\"a,b\"\nImageFolder=/old\nIsWindows6=0\n"
           "[Other]\nImageFolder=/elsewhere\n";
    ASSERT_TRUE(SaveImageFolderSetting("/new"));
    const Settings settings = LoadSettings();
    EXPECT_EQ(settings.image_folder, "/new");
    EXPECT_EQ(settings.boot_credential, "a,b");
    EXPECT_EQ(settings.is_windows6, 0);
    std::ifstream in(SettingsFilePath(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("[Other]\nImageFolder=/elsewhere\n"), std::string::npos);
    EXPECT_EQ(text.str().find("/old"), std::string::npos);
}

// Files an editor saved: a byte-order mark before the first section, CR LF line ends, the
// section's name in another letter case. The old folder must not survive in a second
// [General] (the reader takes the last key of the top level), and the line ends stay.
TEST_F(SettingsWriteWin32Test, AnEditorsFileKeepsItsMarkAndLineEnds) {
    std::filesystem::create_directories(m_dir.path() + "/qx-recovery");
    const struct {
        const char* name;
        std::string before;
        std::string after;
    } cases[] = {
        {"mark, CR LF",
         "\xef\xbb\xbf[General]\r\nImageFolder=/old\r\nIsWindows6=0\r\n[Other]\r\nX=1\r\n",
         "\xef\xbb\xbf[General]\r\nImageFolder=\"/new\"\r\nIsWindows6=0\r\n[Other]\r\nX=1\r\n"},
        {"mark, CR LF, no ImageFolder yet, last line unended",
         "\xef\xbb\xbf[General]\r\nIsWindows6=0",
         "\xef\xbb\xbf[General]\r\nIsWindows6=0\r\nImageFolder=\"/new\"\r\n"},
        {"CR LF, no section", "; note\r\n", "[General]\r\nImageFolder=\"/new\"\r\n; note\r\n"},
        {"LF, lower-case section", "[general]\nImageFolder=/old\n",
         "[general]\nImageFolder=\"/new\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(SettingsFilePath(), std::ios::binary | std::ios::trunc) << c.before;
        ASSERT_TRUE(SaveImageFolderSetting("/new"));
        std::ifstream in(SettingsFilePath(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_EQ(text.str(), c.after);
        EXPECT_EQ(LoadSettings().image_folder, "/new");
    }
}

}  // namespace
}  // namespace qx
