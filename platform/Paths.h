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

// A regular file (or a link to one) exists at path; a folder does not count.
bool fileExists(const std::string& path);
// A folder (or a link to one) exists at path; "" is no folder.
bool folderExists(const std::string& path);

} // namespace kelvara
