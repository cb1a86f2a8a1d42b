/*
 * Turns the arguments into one action in two passes: the loop sorts them into flags and names,
 * then the checks after it judge the combination. An unknown option ends the loop at once, so it
 * wins even over a --help before it. After "--" everything is a name: "--review -- -x" reviews the
 * file "-x".
 */
#include "app/StartOptions.h"

namespace kelvara {

StartOptions parseStartOptions(const QStringList& arguments)
{
    StartOptions options;
    const auto fail = [&options](const QString& error) {
        options.action = StartOptions::Action::UsageError;
        options.error = error;
        return options;
    };
    bool review = false;
    bool help = false;
    bool optionsEnded = false;
    QStringList names;
    for (const QString& argument : arguments) {
        if (!optionsEnded && argument == QLatin1String("--"))
            optionsEnded = true;
        else if (!optionsEnded && argument == QLatin1String("--review"))
            review = true;
        else if (!optionsEnded && (argument == QLatin1String("--help") || argument == QLatin1String("-h")))
            help = true;
        // A lone "-" is a name, as elsewhere on the command line.
        else if (!optionsEnded && argument.startsWith(u'-') && argument != QLatin1String("-"))
            return fail(QStringLiteral("unknown option '%1'").arg(argument));
        else
            names.append(argument);
    }
    // Decided before the names are checked, so --help with stray names still shows the help.
    if (help) {
        options.action = StartOptions::Action::Help;
        return options;
    }
    if (!review && !names.isEmpty())
        return fail(QStringLiteral("a work file is named only with --review"));
    if (names.size() > 1)
        return fail(QStringLiteral("more than one work file: '%1'").arg(names[1]));
    // An empty workFile stands for the default, so an explicit empty name is refused rather than
    // taken for it.
    if (names.size() == 1 && names[0].isEmpty())
        return fail(QStringLiteral("the work file's name is empty"));
    if (review) {
        options.action = StartOptions::Action::Review;
        options.workFile = names.value(0);
    }
    return options;
}

} // namespace kelvara
