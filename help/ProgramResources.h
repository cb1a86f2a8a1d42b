// What the program carries inside itself: its icon and the help text.
#pragma once

#include <QIcon>
#include <QStringList>

namespace kelvara {

// The icon of both windows and of the taskbar button.
QIcon programIcon();

// The help window's text, one entry per line.
QStringList helpTextLines();

} // namespace kelvara
