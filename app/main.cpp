// Kelvara: finds duplicate photos by their visual content.
#include "app/Fonts.h"
#include "app/MainUnit.h"
#include "app/QtDialogs.h"
#include "help/HelpUnit.h"
#include "help/ProgramResources.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    application.setWindowIcon(kelvara::programIcon());
    kelvara::loadTahomaIfMissing();
    kelvara::QtDialogs dialogs;
    kelvara::TMainForm mainForm(dialogs);
    kelvara::THelpForm helpForm(mainForm, dialogs);
    mainForm.setHelpForm(&helpForm);
    mainForm.show();
    mainForm.activateWindow();
    return application.exec();
}
