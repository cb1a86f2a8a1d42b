/*
 * Takes paths from the environment first and asks the password database only when HOME holds no
 * absolute path. Each call looks again, so nothing is cached.
 */
#include "platform/UserFolders.h"

#include "platform/Errors.h"
#include "platform/Paths.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace kelvara {
namespace {

bool isAbsolute(const char* path)
{
    return path != nullptr && path[0] == PathSeparator;
}

std::string homeFolder()
{
    if (const char* home = std::getenv("HOME"); isAbsolute(home))
        return home;
    // A service without HOME still has an entry in the password database.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it knows no limit, hence the fallback size. The strings of entry point
    // into this buffer.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r also returns 0 for a user without an entry and then leaves found null, so both
    // are tested.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        isAbsolute(found->pw_dir))
        return found->pw_dir;
    throw EKelvaraError("No home folder: HOME is not set and the user has none in the password database");
}

} // namespace

std::string userDataFolder()
{
    if (const char* dataHome = std::getenv("XDG_DATA_HOME"); isAbsolute(dataHome))
        return includeTrailingSeparator(dataHome);
    return includeTrailingSeparator(homeFolder()) + ".local/share/";
}

} // namespace kelvara
