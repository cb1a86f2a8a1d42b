#include "platform/Paths.h"

#include <filesystem>
#include <sys/stat.h>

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
