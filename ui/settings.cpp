#include "ui/settings.h"

#include <QSettings>

#include "link/link_state.h"

namespace qx {

namespace {
constexpr const char* kImageFolderKey = "ImageFolder";
}  // namespace

Settings LoadSettings() {
    QSettings file(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("qx-recovery"),
                   QStringLiteral("qx-recovery"));
    Settings settings;
    settings.boot_credential =
        file.value(QStringLiteral("BootCredential"), QString::fromLatin1(kDefaultBootCredential))
            .toString()
            .toStdString();
    bool ok = false;
    const int is_windows6 = file.value(QStringLiteral("IsWindows6"), 1).toInt(&ok);
    settings.is_windows6 = ok && is_windows6 == 0 ? 0 : 1;
    settings.image_folder = file.value(QLatin1String(kImageFolderKey)).toString().toStdString();
    return settings;
}

bool SaveImageFolderSetting(const std::string& folder) {
    QSettings file(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("qx-recovery"),
                   QStringLiteral("qx-recovery"));
    file.setValue(QLatin1String(kImageFolderKey), QString::fromStdString(folder));
    file.sync();
    return file.status() == QSettings::NoError;
}

}  // namespace qx
