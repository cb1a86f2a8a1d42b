// Kelvara: finds duplicate photos by their visual content.
#include "app/Fonts.h"
#include "app/MainUnit.h"
#include "app/QtDialogs.h"
#include "app/SettingsHome.h"
#include "app/StartOptions.h"
#include "help/HelpUnit.h"
#include "help/ProgramResources.h"

#include <QApplication>

#include <cstdio>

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
    // The check of the sets reads photo after photo; with glibc's small margin the heap is
    // trimmed after each one and the next faults its pages in afresh (kelvara-cli's main says
    // more).
    mallopt(M_TOP_PAD, 64 * 1024 * 1024); // NOLINT(concurrency-mt-unsafe): no thread runs yet
#endif
    QApplication application(argc, argv);
    using Action = kelvara::StartOptions::Action;
    const kelvara::StartOptions options = kelvara::parseStartOptions(QApplication::arguments().mid(1));
    if (options.action == Action::UsageError) {
        std::fprintf(stderr, "kelvara: %s\n%s\n", qPrintable(options.error), kelvara::StartUsage);
        return 2;
    }
    if (options.action == Action::Help) {
        std::printf("%s\n", kelvara::StartUsage);
        return 0;
    }
    kelvara::setSettingsNames();
    kelvara::moveSettingsOfUnknownOrganization();
    application.setWindowIcon(kelvara::programIcon());
    kelvara::loadTahomaIfMissing();
    kelvara::QtDialogs dialogs;
    kelvara::TMainForm mainForm(dialogs);
    kelvara::THelpForm helpForm(mainForm, dialogs);
    mainForm.setHelpForm(&helpForm);
    if (options.action == Action::Review) {
        // Queued: the signal may come before the event loop runs.
        QObject::connect(&mainForm, &kelvara::TMainForm::reviewOnlyClosed, &application, &QApplication::quit,
                         Qt::QueuedConnection);
        mainForm.openReviewOnly(options.workFile);
    } else {
        mainForm.show();
        mainForm.activateWindow();
    }
    return application.exec();
}
