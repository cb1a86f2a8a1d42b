// Where the program finds its user guide and where its files go by default. Each takes
// the program's folder (ending with a separator), so it holds in the build tree and
// wherever the program is installed.
#pragma once

#include <string>

namespace kelvara {

// The user guide: copied beside the program in the build tree, under share/doc/kelvara/
// of the prefix the program is installed in.
std::string helpLinkGuide(const std::string& programDir);

// The guide's section on reporting problems, as a file:// address the desktop opens.
std::string helpLinkProblems(const std::string& programDir);

// The folder Work.txt and Result.html start in: the program's own where this user may
// write there, else Kelvara's folder under $XDG_DATA_HOME. Makes nothing; the caller
// creates the folder when it is the fallback.
std::string defaultFilesFolder(const std::string& programDir);

} // namespace kelvara
