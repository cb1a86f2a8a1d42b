#include "app/Dialogs.h"
#include "app/MainUnit.h"
#include "help/HelpUnit.h"

#include <QLineEdit>

namespace kelvara {
namespace {

// The dialog always opens on the bare default name, whatever the edit box holds; the
// box changes only when a name is confirmed.
void browseFor(TMainForm& form, const QString& defaultName, QLineEdit* edit)
{
    if (const std::optional<QString> chosen = form.dialogs().askSaveFileName(&form, defaultName))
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
