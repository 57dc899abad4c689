/*
 * Reads, checks and writes the user's INI settings through QSettings. LoadSettings does not report
 * bad values but falls back to defaults or takes the text as read; the Problem functions give the
 * message for the user, with an empty string meaning no problem. The paths built by hand here have
 * to match the ones QSettings picks, because they are used for the file check and in the messages.
 */
#include "ui/settings.h"

#include <sys/stat.h>

#include <QSettings>
#include <QStringList>
#include <QVariant>
#include <cstdlib>

#include "link/link_state.h"

namespace qx {

namespace {
constexpr const char* kImageFolderKey = "ImageFolder";
}  // namespace

Settings LoadSettings() {
    // An irregular file is not opened at all: reading a FIFO, for example, could block. The
    // defaults stand in for every setting.
    if (!SettingsFileProblem().empty())
        return Settings{kDefaultBootCredential, 1, {}};
    QSettings file(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("qx-recovery"),
                   QStringLiteral("qx-recovery"));
    Settings settings;
    settings.boot_credential =
        file.value(QStringLiteral("BootCredential"), QString::fromLatin1(kDefaultBootCredential))
            .toString()
            .toStdString();
    bool ok = false;
    const int is_windows6 = file.value(QStringLiteral("IsWindows6"), 1).toInt(&ok);
    // Only a value that converts to 0 gives 0. A missing key, 7 and "no" all give 1.
    settings.is_windows6 = ok && is_windows6 == 0 ? 0 : 1;
    settings.image_folder = file.value(QLatin1String(kImageFolderKey)).toString().toStdString();
    return settings;
}

namespace {

// The user's config folder as QSettings finds it on this system.
std::string ConfigFolder() {
    // An unset or empty variable gives $HOME/.config, an absolute path is used as it is, and a
    // relative one is put under HOME: "cfg" becomes $HOME/cfg.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    const std::string home_folder = home != nullptr ? home : "";
    if (config == nullptr || *config == '\0')
        return home_folder + "/.config";
    if (*config == '/')
        return config;
    return home_folder + "/" + config;
}

// stat follows links, so a link to a regular file passes. A path that is missing or cannot be
// examined counts as no problem.
bool PresentButIrregular(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
}

}  // namespace

std::string SettingsFilePath() {
    return ConfigFolder() + "/qx-recovery/qx-recovery.ini";
}

std::string SettingsFileProblem() {
    // QSettings also reads the folder-wide file of the same name when the user's has no key.
    for (const std::string& path : {SettingsFilePath(), ConfigFolder() + "/qx-recovery.ini"}) {
        if (PresentButIrregular(path))
            return "the settings file " + path + " is not a regular file";
    }
    return {};
}

// Returns the end of a sentence, such as "is empty", for the caller to put its subject in front. A
// text of exactly kMaxCredentialLength bytes still passes.
std::string CredentialProblem(const std::string& credential) {
    if (credential.empty())
        return "is empty";
    if (credential.find('\0') != std::string::npos)
        return "holds a NUL byte";
    if (credential.find_first_of("\r\n") != std::string::npos)
        return "holds a line break";
    if (credential.size() > kMaxCredentialLength)
        return "is longer than " + std::to_string(kMaxCredentialLength) + " characters";
    return {};
}

// Reports the first problem only, the credential before IsWindows6. A missing key is fine because
// LoadSettings has a default for it, but a key present with an empty value is reported.
std::string SettingsValueProblem(bool check_credential, bool check_is_windows6) {
    QSettings file(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("qx-recovery"),
                   QStringLiteral("qx-recovery"));
    const std::string where = " in " + SettingsFilePath();
    const QString credential_key = QStringLiteral("BootCredential");
    if (check_credential && file.contains(credential_key)) {
        const QVariant value = file.value(credential_key);
        // Tested before toString(), which gives an empty text for a list of several items and
        // would lead to a misleading "is empty".
        if (value.typeId() == QMetaType::QStringList) {
            return "the BootCredential setting" + where +
                   " holds a comma outside double quotes and would be read as a list; write it "
                   "as BootCredential=\"...\"";
        }
        const std::string problem = CredentialProblem(value.toString().toStdString());
        if (!problem.empty())
            return "the BootCredential setting" + where + " " + problem;
    }
    const QString windows6_key = QStringLiteral("IsWindows6");
    if (check_is_windows6 && file.contains(windows6_key)) {
        const QVariant value = file.value(windows6_key);
        // A list is joined again so that the message can show it: 0,1 is reported as "0,1".
        const QString text = value.typeId() == QMetaType::QStringList
                                 ? value.toStringList().join(QLatin1Char(','))
                                 : value.toString();
        if (text != QLatin1String("0") && text != QLatin1String("1")) {
            return "the IsWindows6 setting" + where + " must be 0 or 1, not \"" +
                   text.toStdString() + "\"";
        }
    }
    return {};
}

bool SaveImageFolderSetting(const std::string& folder) {
    QSettings file(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("qx-recovery"),
                   QStringLiteral("qx-recovery"));
    file.setValue(QLatin1String(kImageFolderKey), QString::fromStdString(folder));
    // setValue only changes the copy in memory. sync() does the writing, so status() can report a
    // failed write only after it.
    file.sync();
    return file.status() == QSettings::NoError;
}

}  // namespace qx
