// Kelvara: finds duplicate photos by their visual content.
#include "app/Fonts.h"
#include "app/MainUnit.h"
#include "app/QtDialogs.h"
#include "help/HelpUnit.h"
#include "help/ProgramResources.h"

#include <QApplication>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

int main(int argc, char** argv)
{
    // Compare's big buffers (work file, key order, report page) come and go. glibc raises
    // its threshold for giving memory straight from the system each time such a buffer
    // is freed, so later ones land in the heap, where freed room stays resident and the
    // report grows into it: a fixed threshold hands every big buffer back when freed.
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 256 * 1024); // NOLINT(concurrency-mt-unsafe): no thread runs yet
#endif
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
