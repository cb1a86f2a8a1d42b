#include "platform/FolderWithoutLinks.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <string_view>
#include <sys/syscall.h>
#include <unistd.h>

namespace kelvara {
namespace {

constexpr int FolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// Each name opened below the last with O_NOFOLLOW: a link anywhere fails the open.
FileDescriptor openStepByStep(std::string_view folder)
{
    FileDescriptor at = openFile("/", FolderFlags);
    while (at && !folder.empty()) {
        const std::size_t start = folder.find_first_not_of('/');
        if (start == std::string_view::npos)
            break;
        folder.remove_prefix(start);
        const std::string name(folder.substr(0, folder.find('/')));
        folder.remove_prefix(name.size());
        int fd = -1;
        do
            fd = ::openat(at.get(), name.c_str(), FolderFlags | O_NOFOLLOW);
        while (fd < 0 && errno == EINTR);
        // O_PATH with O_NOFOLLOW opens a link itself; O_DIRECTORY then refuses it.
        if (fd < 0 && errno == ENOTDIR)
            errno = ELOOP;
        at.reset(fd);
    }
    return at;
}

} // namespace

FileDescriptor openFolderWithoutLinks(const std::string& folder)
{
    if (folder.empty() || folder[0] != '/') {
        errno = EINVAL;
        return FileDescriptor();
    }
    open_how how{};
    how.flags = static_cast<std::uint64_t>(FolderFlags);
    how.resolve = RESOLVE_NO_SYMLINKS;
    long fd = -1;
    do
        fd = ::syscall(SYS_openat2, AT_FDCWD, folder.c_str(), &how, sizeof how);
    while (fd < 0 && (errno == EINTR || errno == EAGAIN));
    if (fd >= 0)
        return FileDescriptor(static_cast<int>(fd));
    if (errno != ENOSYS && errno != EPERM)
        return FileDescriptor();
    // No openat2 here (an older kernel, or a sandbox that forbids it).
    return openStepByStep(folder);
}

} // namespace kelvara
