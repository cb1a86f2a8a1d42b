#include "app/Dialogs.h"
#include "app/MainUnit.h"
#include "help/HelpUnit.h"

#include <QFileInfo>
#include <QLineEdit>

namespace kelvara {
namespace {

// The folder the box's name is in, where it exists; "" leaves the dialog its own choice.
QString existingFolderOf(const QString& fileName)
{
    if (fileName.isEmpty())
        return {};
    const QFileInfo folder(QFileInfo(fileName).absolutePath());
    return folder.isDir() ? folder.absoluteFilePath() : QString();
}

// The dialog opens on the bare default name, whatever name the edit box holds, in the
// folder that name is in; the box changes only when a name is confirmed.
void browseFor(TMainForm& form, const QString& defaultName, QLineEdit* edit)
{
    if (const std::optional<QString> chosen =
            form.dialogs().askSaveFileName(&form, existingFolderOf(edit->text()), defaultName))
        edit->setText(*chosen);
}

} // namespace

void TMainForm::Button4Click()
{
    browseFor(*this, QStringLiteral("Work.txt"), Edit1);
}

void TMainForm::Button9Click()
{
    browseFor(*this, QStringLiteral("Result.html"), Edit2);
}

// Show hands the name over as typed; a missing file or one without a program for its
// type is the desktop's business, never a message of ours.
void TMainForm::Button10Click()
{
    dialogs().openDocument(Edit1->text(), /*maximized=*/false);
}

void TMainForm::Button11Click()
{
    dialogs().openDocument(Edit2->text(), /*maximized=*/false);
}

void TMainForm::Button5Click()
{
    close();
}

void TMainForm::Button6Click()
{
    if (helpForm_)
        helpForm_->exec();
}

void TMainForm::Label4DblClick()
{
    SaveKeyList = true;
}

} // namespace kelvara
