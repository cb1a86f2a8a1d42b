#include "app/Label.h"
#include "app/MainUnit.h"
#include "app/ShellTreeView.h"
#include "components/FindFile.h"
#include "platform/Paths.h"

#include <QApplication>
#include <QCheckBox>
#include <QCursor>

#include <string>

namespace kelvara {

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
    {
        TFindFile finder;
        finder.Recurse = CheckBox1->isChecked();
        // Nothing selected, or a folder gone since the tree showed it: searches nothing.
        const std::string folder = ShellTreeView1->selectedPath();
        if (folderExists(folder))
            finder.Directory = folder;
        finder.Filter = "*.jpg";
        finder.Execute();
        PhotoList.addStrings(finder.Files);
    }
    Label8->setText(QStringLiteral("Total jpg=%1").arg(PhotoList.count()));
    QApplication::restoreOverrideCursor();
}

} // namespace kelvara
