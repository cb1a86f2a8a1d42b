// The photo list of make --files-from: paths one a line, or ended by NULs.
#pragma once

#include "platform/StringList.h"

#include <string>

namespace kelvara::cli {

// A path as the folder search gives it: full, and normal as the searched folder's name is made,
// so that one photo has one path whether it came from a FOLDER or from a list.
std::string searchedForm(const std::string& path);

// The paths of listFile ("-": standard input) in its own order, one a line or ended by NULs;
// empty ones skipped. A line may end with CR LF, as a list written on another system does; a
// path that ends with a CR needs NULs. Read a piece at a time, so a line longer than any path
// the system takes (such as all of /dev/zero) is refused as soon as it is, naming the list.
// Throws EFOpenError or EKelvaraError.
TStringList photosFromList(const std::string& listFile, bool nulSeparated);

} // namespace kelvara::cli
