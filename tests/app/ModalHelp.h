// Drives the main window's Help command, whose modal loop would otherwise wait for a
// person.
#pragma once

#include "app/MainUnit.h"
#include "help/HelpUnit.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace kelvara::test {

// Clicks Help; `whileShown` runs inside the modal loop once the help window is active,
// and the window is closed afterwards unless the body closed it. A watchdog ends the loop
// should the window stay up, so no test can hang.
inline void runHelpCommand(TMainForm& form, THelpForm& help, const std::function<void()>& whileShown)
{
    bool bodyRan = false;
    // Timers owned here, so nothing can fire into this frame after it has returned.
    QTimer opener;
    opener.setSingleShot(true);
    QObject::connect(&opener, &QTimer::timeout, &help, [&] {
        // Being exposed is not enough: the labels are filled when the window is activated.
        EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &help; }))
            << "the help window never became active";
        whileShown();
        bodyRan = true;
        if (help.isVisible())
            help.reject();
    });
    opener.start(0);
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, &help, [&] {
        ADD_FAILURE() << "the help window was still open after 10 s";
        help.reject();
    });
    watchdog.start(10000);
    form.Button6->click();
    EXPECT_TRUE(bodyRan) << "Help returned before its window was shown";
    EXPECT_FALSE(help.isVisible());
}

} // namespace kelvara::test
