#pragma once
// The user's settings: an INI file in the user's config folder (qx-recovery/qx-recovery.ini),
// read here without a toolkit so that both front ends share one reader. The wizard writes
// ImageFolder through QSettings (ui/settings.h); this reader follows QSettings' INI rules for
// what it reads (sections, quotes, escapes, an unquoted comma making a list, "@@"), so that
// both agree on every value. Missing keys take the defaults.
#include <cstddef>
#include <string>
#include <vector>

namespace qx {

struct Settings {
    std::string boot_credential;  // "BootCredential", default "kelp7"
    int is_windows6;              // "IsWindows6", default 1
    std::string image_folder;     // "ImageFolder", default "": the usual places
};

// The user's settings files as read at one moment, in QSettings' order (the application's file,
// the folder-wide one, then the system's): a start reads each once, however many keys and
// checks it asks of them.
struct SettingsFiles {
    std::vector<std::string> texts;  // of the regular files that could be read
    std::string problem;             // SettingsFileProblem's answer at that moment
};
SettingsFiles ReadSettingsFiles();

// The defaults when the file cannot be read safely (SettingsFileProblem).
Settings LoadSettings();
Settings LoadSettings(const SettingsFiles& files);

// Checks made before anything is sent, so that a setting the boot loader would never see as
// meant is reported instead of ending as a failed login. Each answer is empty when all is well,
// otherwise a sentence for the user.

// $XDG_CONFIG_HOME (or ~/.config)/qx-recovery/qx-recovery.ini, where QSettings looks.
std::string SettingsFilePath();
// The settings file (or the folder-wide fallback beside it) exists but is no regular file:
// reading a FIFO would wait for ever, a device might never end.
std::string SettingsFileProblem();
// A credential that cannot be sent as given: empty, holding a NUL, CR or LF (which would end
// the command line early), or too long for the USER and PASS lines.
std::string CredentialProblem(const std::string& credential);
inline constexpr size_t kMaxCredentialLength = 1016;  // "USER " + it + "\r\n" in 1023 chars
// The present keys' raw values: BootCredential read as a list (an unquoted comma) or refused
// by CredentialProblem, IsWindows6 other than 0 or 1. Only the keys asked about are checked
// (an option may stand in for the setting). Call after SettingsFileProblem.
std::string SettingsValueProblem(bool check_credential, bool check_is_windows6);
std::string SettingsValueProblem(const SettingsFiles& files, bool check_credential,
                                 bool check_is_windows6);

// One key as QSettings would read it from the user's files (the application's file first, then
// the folder-wide one): present or not, a list (an unquoted comma) or one text.
struct SettingValue {
    bool present = false;
    bool list = false;
    std::string text;  // a list's items joined with ","
};
SettingValue ReadSetting(const std::string& key);
SettingValue ReadSetting(const SettingsFiles& files, const std::string& key);
// The same from an INI text (tests).
SettingValue ReadSettingFrom(const std::string& ini_text, const std::string& key);

}  // namespace qx
