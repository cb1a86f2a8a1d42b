// What the window program's command line asks for. Qt's own options are taken out by
// QApplication before these are read.
#pragma once

#include <QString>
#include <QStringList>

namespace kelvara {

struct StartOptions {
    enum class Action {
        Window,    // the main window, as ever
        Review,    // only the review window; closing it ends the program
        Help,      // the usage on standard output
        UsageError // the error and the usage on standard error, exit code 2
    };
    Action action = Action::Window;
    QString workFile; // Review: the work file named, empty for the main window's default
    QString error;    // UsageError: what was wrong
};

// arguments: the command line after the program's name.
StartOptions parseStartOptions(const QStringList& arguments);

inline constexpr const char* StartUsage = "Usage: kelvara [--review [WORKFILE]]";

} // namespace kelvara
