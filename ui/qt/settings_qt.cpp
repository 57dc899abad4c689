#include "ui/settings.h"

#include <QSettings>

namespace qx {

bool SaveImageFolderSetting(const std::string& folder) {
    // The file the reader reads (recovery/settings_file.h), named by the same rule.
    QSettings file(QString::fromStdString(SettingsFilePath()), QSettings::IniFormat);
    file.setValue(QStringLiteral("ImageFolder"), QString::fromStdString(folder));
    file.sync();
    return file.status() == QSettings::NoError;
}

}  // namespace qx
