#include "app/SettingsHome.h"

#include "platform/AppTitle.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

namespace kelvara {

void setSettingsNames()
{
    QCoreApplication::setOrganizationName(QLatin1String(OrganizationName));
    QCoreApplication::setApplicationName(QLatin1String(AppTitle));
}

void moveSettingsOfUnknownOrganization()
{
    QSettings current;
    // The application was named after the program's file until the window's start-up steps
    // named it after its title.
    for (const char* application : {AppTitle, "kelvara"}) {
        QSettings old(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Unknown Organization"),
                      QLatin1String(application));
        const QStringList keys = old.allKeys();
        if (keys.isEmpty())
            continue;
        for (const QString& key : keys)
            if (!current.contains(key))
                current.setValue(key, old.value(key));
        current.sync();
        if (current.status() != QSettings::NoError)
            return;
        const QString oldFile = old.fileName();
        old.clear();
        old.sync();
        QFile::remove(oldFile);
        // Only when no other program keeps its settings there.
        QDir().rmdir(QFileInfo(oldFile).path());
    }
}

} // namespace kelvara
