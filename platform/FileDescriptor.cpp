#include "platform/FileDescriptor.h"

#include "platform/Errors.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvara {

int FileDescriptor::close() noexcept
{
    if (fd_ < 0)
        return 0;
    // Linux frees the descriptor even when close fails, so it is never retried.
    const int result = ::close(std::exchange(fd_, -1)) == 0 ? 0 : errno;
    return result == EINTR ? 0 : result;
}

void FileDescriptor::reset(int fd) noexcept
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

FileDescriptor openFile(const char* path, int flags, unsigned mode)
{
    int fd = -1;
    do
        fd = ::open(path, flags | O_CLOEXEC, static_cast<mode_t>(mode));
    while (fd < 0 && errno == EINTR);
    return FileDescriptor(fd);
}

FileDescriptor openForReading(const std::string& path, struct stat& status)
{
    FileDescriptor fd = openFile(path.c_str(), O_RDONLY);
    if (!fd)
        throw EFOpenError(path, errno);
    if (::fstat(fd.get(), &status) != 0)
        throw EFOpenError(path, errno);
    if (S_ISDIR(status.st_mode))
        throw EFOpenError(path, EISDIR);
    return fd;
}

} // namespace kelvara
