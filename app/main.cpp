// Kelvara: finds duplicate photos by their visual content.
#include "app/MainUnit.h"
#include "app/QtDialogs.h"
#include "help/HelpUnit.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    kelvara::QtDialogs dialogs;
    kelvara::TMainForm mainForm(dialogs);
    kelvara::THelpForm helpForm(mainForm, dialogs);
    mainForm.setHelpForm(&helpForm);
    mainForm.show();
    return application.exec();
}
