#include "app/Label.h"
#include "app/MainUnit.h"
#include "app/ShellTreeView.h"
#include "components/FindFile.h"
#include "components/PhotoFormats.h"
#include "platform/Paths.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QPushButton>

#include <string>

namespace kelvara {
namespace {

QString totalText(bool allFormats, std::size_t count)
{
    return (allFormats ? QStringLiteral("Total photos=%1") : QStringLiteral("Total jpg=%1")).arg(count);
}

} // namespace

void TMainForm::showWhatSelectTakes()
{
    const bool allFormats = Menu.allPhotoFormats->isChecked();
    Panel2->setText(allFormats ? QStringLiteral(" 1. Select photos (all formats)")
                               : QStringLiteral(" 1. Select photos (jpg)"));
    Button7->setText(allFormats ? QStringLiteral("Se&lect photos") : QStringLiteral("Se&lect *.jpg"));
    if (PhotoList.empty())
        Label8->setText(totalText(allFormats, 0));
}

// Runs to the end without letting window events in; the hourglass says so. A failure
// leaves the hourglass up, and the next Select puts it back to normal: the screen
// cursor is one setting, so a repeated Select never stacks overrides.
void TMainForm::Button7Click()
{
    if (QApplication::overrideCursor() != nullptr)
        QApplication::changeOverrideCursor(QCursor(Qt::WaitCursor));
    else
        QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    PhotoList.clear();
    const bool allFormats = Menu.allPhotoFormats->isChecked();
    {
        TFindFile finder;
        finder.Recurse = CheckBox1->isChecked();
        // Nothing selected, or a folder gone since the tree showed it: searches nothing.
        const std::string folder = ShellTreeView1->selectedPath();
        if (folderExists(folder))
            finder.Directory = folder;
        (allFormats ? PhotoSelection::allFormats() : PhotoSelection()).applyTo(finder);
        finder.Execute();
        PhotoList.addStrings(finder.Files);
    }
    Label8->setText(totalText(allFormats, PhotoList.count()));
    QApplication::restoreOverrideCursor();
}

} // namespace kelvara
