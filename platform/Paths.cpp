/*
 * Splits and encodes path texts, finds the user's and the program's folders, and checks or creates
 * folders. The folder lookups end in a separator, so a file name can be appended directly. The XDG
 * folders come from baseFolder, which takes an absolute environment value or else builds on
 * homeFolder. These lookups create nothing: forceFolders and forcePrivateFolderOf do that, and the
 * second reports a failure of its own mkdir as an errno instead of throwing.
 */
#include "platform/Paths.h"

#include "platform/Errors.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kelvara {

std::string includeTrailingSeparator(std::string text)
{
    if (text.empty() || text.back() != PathSeparator)
        text += PathSeparator;
    return text;
}

std::string fileNamePart(std::string_view path)
{
    const std::size_t last = path.rfind(PathSeparator);
    return std::string(last == std::string_view::npos ? path : path.substr(last + 1));
}

std::string folderPart(std::string_view path)
{
    const std::size_t last = path.rfind(PathSeparator);
    // The separator itself is kept, so this and fileNamePart together give the path back:
    // "/a/b.jpg" splits into "/a/" and "b.jpg".
    return last == std::string_view::npos ? std::string() : std::string(path.substr(0, last + 1));
}

std::string temporaryFolder()
{
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    return includeTrailingSeparator(error ? std::string() : folder.string());
}

std::string programFile()
{
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : self.string();
}

std::string programFolder()
{
    return includeTrailingSeparator(folderPart(programFile()));
}

namespace {

std::string homeFolder()
{
    if (const char* home = std::getenv("HOME"); home && *home == PathSeparator)
        return home;
    // No usable HOME (a service, a stripped environment): the password database knows.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // A result of 0 with found still null means the user has no entry. The entry's texts lie in
    // buffer, so pw_dir must be copied into the returned string before buffer goes.
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir == PathSeparator)
        return found->pw_dir;
    return "/";
}

std::string baseFolder(const char* variable, const char* underHome)
{
    if (const char* value = std::getenv(variable); value && *value == PathSeparator)
        return includeTrailingSeparator(value);
    // underHome must bring its own last separator: HOME=/home/u with ".cache/" gives
    // "/home/u/.cache/".
    return includeTrailingSeparator(homeFolder()) + underHome;
}

} // namespace

std::string userDataFolder()
{
    return baseFolder("XDG_DATA_HOME", ".local/share/");
}

std::string userCacheFolder()
{
    return baseFolder("XDG_CACHE_HOME", ".cache/");
}

bool folderWritable(const std::string& folder)
{
    // Creating a file takes both write and search permission on the folder; without AT_EACCESS the
    // real user would be tested.
    return folderExists(folder) && ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

void forceFolders(const std::string& folder)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error || !folderExists(folder))
        throw EKelvaraError("Cannot create folder \"" + folder + "\". " +
                            systemReason(error ? error.value() : ENOTDIR));
}

int forcePrivateFolderOf(const std::string& path)
{
    const std::string folder = folderPart(path);
    if (folder.empty() || folderExists(folder))
        return 0;
    // Dropping the last separator makes folderPart give the parent: for "/a/b/c.db", folder is
    // "/a/b/" and "/a/" is made here.
    forceFolders(folderPart(std::string_view(folder).substr(0, folder.size() - 1)));
    // EEXIST counts as success, since another process may have made the folder after the check
    // above.
    return ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST ? errno : 0;
}

std::string percentEncodedPath(std::string_view path)
{
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size() * 3);
    for (const char c : path) {
        // Where char is signed, a byte such as 0xE9 would be negative and index outside Hex;
        // unsigned, it gives "%E9".
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                           (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~' ||
                           byte == '/';
        if (plain) {
            out += c;
        } else {
            out += '%';
            out += Hex[byte >> 4];
            out += Hex[byte & 0xF];
        }
    }
    return out;
}

bool fileExists(const std::string& path)
{
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool folderExists(const std::string& path)
{
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace kelvara
