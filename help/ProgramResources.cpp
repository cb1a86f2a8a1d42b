#include "help/ProgramResources.h"

#include <QFile>

// The resources sit in a static library; naming their initialiser keeps the linker from
// dropping them.
static void initProgramResources()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(kelvara);
        return true;
    }();
    (void)done;
}

namespace kelvara {

QIcon programIcon()
{
    initProgramResources();
    QIcon icon;
    icon.addFile(QStringLiteral(":/kelvara/KelvaraIcon32.png"), QSize(32, 32));
    icon.addFile(QStringLiteral(":/kelvara/KelvaraIcon64.png"), QSize(64, 64));
    return icon;
}

QStringList helpTextLines()
{
    initProgramResources();
    QFile file(QStringLiteral(":/kelvara/HelpText.txt"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString text = QString::fromUtf8(file.readAll());
    if (text.endsWith(u'\n'))
        text.chop(1);
    return text.split(u'\n');
}

} // namespace kelvara
