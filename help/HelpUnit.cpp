#include "help/HelpUnit.h"

#include "app/MainUnit.h"

namespace kelvara {

THelpForm::THelpForm(TMainForm& mainForm, Dialogs& dialogs) : QDialog(&mainForm), mainForm_(mainForm), dialogs_(dialogs)
{
    setWindowTitle(QStringLiteral("Help"));
}

} // namespace kelvara
