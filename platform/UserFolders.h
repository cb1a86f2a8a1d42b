// The user's folders as the XDG Base Directory rules place them.
#pragma once

#include <string>

namespace kelvara {

// $XDG_DATA_HOME, or ~/.local/share when it is unset, empty or not absolute (the rules
// say to ignore a relative one); ends with a separator. Throws EKelvaraError when
// neither it nor a home folder is known.
std::string userDataFolder();

} // namespace kelvara
