// Path texts as the program handles them: folder texts end with a separator, a file
// name is the part after the last separator.
#pragma once

#include <string>
#include <string_view>

namespace kelvara {

inline constexpr char PathSeparator = '/';

// Appends one separator when the text does not end with one; "" becomes "/".
std::string includeTrailingSeparator(std::string text);

// The part after the last separator (the whole text when there is none).
std::string fileNamePart(std::string_view path);
// The part up to and including the last separator ("" when there is none).
std::string folderPart(std::string_view path);

// The user's temporary folder (honours TMPDIR), ending with a separator.
std::string temporaryFolder();
// The folder of the running program's file, ending with a separator.
std::string programFolder();
// The full path of the running program's file.
std::string programFile();

// The user's folders of the XDG base directory layout, ending with a separator:
// $XDG_DATA_HOME (else ~/.local/share) and $XDG_CACHE_HOME (else ~/.cache). A variable that
// is unset, empty or relative counts as unset, as the layout asks.
std::string userDataFolder();
std::string userCacheFolder();

// This process may create files in folder (its effective user, as open() would judge).
bool folderWritable(const std::string& folder);
// Creates folder and the parents it lacks; an existing folder is left as it is. Throws
// EKelvaraError naming the folder when it cannot be made.
void forceFolders(const std::string& folder);
// Makes the folder the file at path goes in when it is missing, private to the user (0700), as
// the base directory layout asks of the folders it makes: what goes in it names the user's
// photos. The folders above it are made as forceFolders makes them (and what it throws).
// Returns 0, or the errno of the folder's own creation.
[[nodiscard]] int forcePrivateFolderOf(const std::string& path);

// The path with every byte outside A-Z a-z 0-9 - . _ ~ / written as %XX: the form a file
// address and a trash entry's Path= both take.
std::string percentEncodedPath(std::string_view path);

// A regular file (or a link to one) exists at path; a folder does not count.
bool fileExists(const std::string& path);
// A folder (or a link to one) exists at path; "" is no folder.
bool folderExists(const std::string& path);

} // namespace kelvara
