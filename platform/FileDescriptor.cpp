#include "platform/FileDescriptor.h"

#include "platform/Errors.h"

#include <cerrno>
#include <cstdlib>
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

namespace {

// Opened with flags and its status read through the descriptor; a folder is refused.
FileDescriptor openAndStat(const std::string& path, int flags, struct stat& status)
{
    FileDescriptor fd = openFile(path.c_str(), flags);
    if (!fd)
        throw EFOpenError(path, errno);
    if (::fstat(fd.get(), &status) != 0)
        throw EFOpenError(path, errno);
    if (S_ISDIR(status.st_mode))
        throw EFOpenError(path, EISDIR);
    return fd;
}

} // namespace

ssize_t readUpTo(int fd, void* into, std::size_t size)
{
    auto* bytes = static_cast<char*>(into);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, bytes + done, size - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

FileDescriptor openForReading(const std::string& path, struct stat& status)
{
    return openAndStat(path, O_RDONLY, status);
}

FileDescriptor openRegularForReading(const std::string& path, struct stat& status)
{
    FileDescriptor fd = openAndStat(path, O_RDONLY | O_NONBLOCK, status);
    if (!S_ISREG(status.st_mode))
        throw EFOpenError(path, ENXIO);
    // Reads of a regular file never wait anyway; cleared so nothing downstream sees the flag.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        throw EFOpenError(path, errno);
    return fd;
}

FileDescriptor createUnnamedFile(const std::string& folder, bool viaPrivateFolder)
{
    if (!viaPrivateFolder) {
        FileDescriptor fd = openFile(folder.c_str(), O_TMPFILE | O_RDWR | O_EXCL, 0600);
        // Only a file system without unnamed files takes the other way; any other failure
        // would fail there too.
        if (fd || (errno != EOPNOTSUPP && errno != EISDIR))
            return fd;
    }
    std::string privateFolder = folder;
    if (!privateFolder.empty() && privateFolder.back() != '/')
        privateFolder += '/';
    privateFolder += "kelvara-XXXXXX";
    if (::mkdtemp(privateFolder.data()) == nullptr)
        return {};
    const std::string name = privateFolder + "/bitmap";
    FileDescriptor fd = openFile(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    const int openError = errno;
    ::unlink(name.c_str());
    ::rmdir(privateFolder.c_str());
    errno = openError;
    return fd;
}

} // namespace kelvara
