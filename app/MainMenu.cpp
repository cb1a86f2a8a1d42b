/*
 * Builds the main window's menu and the text of its build information box. Command items go
 * through one helper that ties an action to a TMainForm method under guard, while the two
 * checkable options write straight to QSettings when toggled. The returned struct holds plain
 * pointers into Qt's parent tree: the bar is a child of the form and goes with it.
 */
#include "app/MainMenu.h"

#include "app/MainUnit.h"
#include "platform/AppTitle.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QtGlobal>

#include <cstdio> // before jpeglib.h, which needs FILE
#include <jpeglib.h>

namespace kelvara {
namespace {

// libjpeg-turbo numbers its versions as major * 1000000 + minor * 1000 + patch.
QString libjpegTurboVersion()
{
    // For example 2001005 gives 2001005 / 1000000 = 2, 2001 % 1000 = 1 and 2001005 % 1000 = 5,
    // shown as 2.1.5.
    constexpr int number = LIBJPEG_TURBO_VERSION_NUMBER;
    return QStringLiteral("%1.%2.%3").arg(number / 1000000).arg(number / 1000 % 1000).arg(number % 1000);
}

} // namespace

MainMenu buildMainMenu(TMainForm& form)
{
    MainMenu menu;
    menu.bar = new QMenuBar(&form);
    // Access keys clear of the window's own: C, D, H, L, M and X.
    const auto item = [&form](QMenu* parent, const QString& caption, void (TMainForm::*handler)()) {
        QAction* action = parent->addAction(caption);
        // The form is the connection's context, so the link ends with it. guard turns an exception
        // from the handler into an error box instead of letting it run into Qt's event loop.
        QObject::connect(action, &QAction::triggered, &form,
                         [&form, handler] { form.guard([&form, handler] { (form.*handler)(); }); });
        return action;
    };

    menu.file = menu.bar->addMenu(QStringLiteral("&File"));
    menu.workFile = item(menu.file, QStringLiteral("&Work file..."), &TMainForm::Button4Click);
    menu.resultFile = item(menu.file, QStringLiteral("Res&ult file..."), &TMainForm::Button9Click);
    menu.showWorkFile = item(menu.file, QStringLiteral("&Show work file"), &TMainForm::Button10Click);
    menu.showResultFile = item(menu.file, QStringLiteral("Show resul&t file"), &TMainForm::Button11Click);
    menu.file->addSeparator();
    menu.exit = item(menu.file, QStringLiteral("&Exit"), &TMainForm::Button5Click);

    menu.make = menu.bar->addMenu(QStringLiteral("Ma&ke"));
    menu.usePhotoIdCache = menu.make->addAction(QStringLiteral("&Use the photo-ID cache"));
    menu.usePhotoIdCache->setCheckable(true);
    // On when nothing is stored yet. The state is set before toggled is connected, so loading it
    // does not write it back.
    menu.usePhotoIdCache->setChecked(QSettings().value(QLatin1String(UsePhotoIdCacheKey), true).toBool());
    QObject::connect(menu.usePhotoIdCache, &QAction::toggled, &form,
                     [](bool checked) { QSettings().setValue(QLatin1String(UsePhotoIdCacheKey), checked); });
    menu.allPhotoFormats = menu.make->addAction(QStringLiteral("&All photo formats"));
    menu.allPhotoFormats->setCheckable(true);
    // Off when nothing is stored yet. Set before the connection too, so showWhatSelectTakes is not
    // called from here; the form's constructor calls it once Menu is assigned.
    menu.allPhotoFormats->setChecked(QSettings().value(QLatin1String(AllPhotoFormatsKey), false).toBool());
    QObject::connect(menu.allPhotoFormats, &QAction::toggled, &form, [&form](bool checked) {
        QSettings().setValue(QLatin1String(AllPhotoFormatsKey), checked);
        form.showWhatSelectTakes();
    });

    menu.review = menu.bar->addMenu(QStringLiteral("&Review"));
    menu.reviewDuplicates =
        item(menu.review, QStringLiteral("Re&view duplicates..."), &TMainForm::ReviewDuplicatesClick);
    // Compare reads this shortcut back for its closing hint, so a new key here shows there too.
    menu.reviewDuplicates->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));

    menu.help = menu.bar->addMenu(QStringLiteral("Hel&p"));
    menu.helpWindow = item(menu.help, QStringLiteral("&Kelvara help..."), &TMainForm::Button6Click);
    menu.buildInformation = item(menu.help, QStringLiteral("&Build information..."), &TMainForm::BuildInformationClick);
    return menu;
}

QString buildInformationText(const TMainForm& form)
{
    // AppTitle is empty until the first activation and VersionStrings null until FormCreate has
    // run, so both have a fallback.
    const std::string title = form.AppTitle.empty() ? std::string(kelvara::AppTitle) : form.AppTitle;
    const QString version = form.VersionStrings ? QString::fromStdString(form.VersionStrings->FileVersion) : QString();
    return QString::fromStdString(title) + QStringLiteral("\nVersion: ") + version +
           QStringLiteral("\nBuilt with Qt ") + QLatin1String(QT_VERSION_STR) + QStringLiteral(" and libjpeg-turbo ") +
           libjpegTurboVersion();
}

void TMainForm::BuildInformationClick()
{
    showMessage(buildInformationText(*this));
}

} // namespace kelvara
