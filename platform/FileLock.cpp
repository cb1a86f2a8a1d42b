#include "platform/FileLock.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvara {
namespace {

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The descriptor refers to what the name holds now: not a lock file removed meanwhile.
bool stillNamed(int fd, const std::string& name)
{
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && ::lstat(name.c_str(), &named) == 0 && sameFile(held, named);
}

int lockNow(int fd)
{
    int result = 0;
    do
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
}

} // namespace

FileLock& FileLock::operator=(FileLock&& other) noexcept
{
    if (this != &other) {
        unlock();
        fd_ = std::move(other.fd_);
        companion_ = std::move(other.companion_);
    }
    return *this;
}

FileLock::Outcome FileLock::tryLock(const std::string& path)
{
    namespace fs = std::filesystem;
    unlock();
    std::string target = path;
    std::error_code error;
    if (fs::is_symlink(fs::path(path), error)) {
        const fs::path resolved = fs::weakly_canonical(fs::path(path), error);
        if (!error)
            target = resolved.string();
    }
    const fs::path targetPath(target);
    // Appended piece by piece: GCC 12's -Wrestrict misreads "." + a temporary at -O3.
    std::string companionName = ".";
    companionName += targetPath.filename().string();
    companionName += ".lock";
    const std::string companion = (targetPath.parent_path() / companionName).string();

    // A lock file is removed by whoever lets it go: one locked just after its removal is
    // not the lock any more, and the name is tried again.
    for (int attempt = 0; attempt < 100; ++attempt) {
        FileDescriptor fd = openFile(companion.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0666);
        if (!fd && (errno == EACCES || errno == EROFS))
            fd = openFile(companion.c_str(), O_RDONLY | O_NOFOLLOW); // made by a run of another user
        if (!fd) {
            if (errno != EACCES && errno != EROFS && errno != ENOENT)
                return Outcome::Unavailable;
            // Never waiting for a writer, should the name be a FIFO.
            if (fd = openFile(target.c_str(), O_RDONLY | O_NONBLOCK); !fd)
                return Outcome::Unavailable;
            const int lockError = lockNow(fd.get());
            if (lockError != 0)
                return lockError == EWOULDBLOCK ? Outcome::InUse : Outcome::Unavailable;
            fd_ = std::move(fd);
            return Outcome::Locked;
        }
        if (const int lockError = lockNow(fd.get()); lockError != 0)
            return lockError == EWOULDBLOCK ? Outcome::InUse : Outcome::Unavailable;
        if (stillNamed(fd.get(), companion)) {
            fd_ = std::move(fd);
            companion_ = companion;
            return Outcome::Locked;
        }
    }
    return Outcome::InUse;
}

void FileLock::unlock() noexcept
{
    // Removed while still held, so that no one locks the name in between; a lock file that
    // cannot be removed (another user's folder) only stays, empty and unlocked.
    if (fd_ && !companion_.empty() && stillNamed(fd_.get(), companion_))
        ::unlink(companion_.c_str());
    fd_.reset();
    companion_.clear();
}

} // namespace kelvara
