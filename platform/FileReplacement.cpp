#include "platform/FileReplacement.h"

#include "platform/Errors.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvara {
namespace {

// Many small writes of a big page cost one system call per this much.
constexpr std::size_t BufferSize = std::size_t{1} << 20;

bool writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
}

// Eight letters from the kernel's random source added to name; false, errno set, when it
// has none.
bool appendRandomLetters(std::string& name)
{
    static constexpr char Letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char noise[8] = {};
    for (std::size_t got = 0; got < sizeof noise;) {
        const ssize_t read = ::getrandom(noise + got, sizeof noise - got, 0);
        if (read < 0 && errno != EINTR)
            return false;
        got += read > 0 ? static_cast<std::size_t>(read) : 0;
    }
    for (const unsigned char byte : noise)
        name += Letters[byte % (sizeof Letters - 1)];
    return true;
}

// The rename itself is on disk only once the folder is: an editor that syncs the file
// alone can lose the new name, and with it both contents, in a crash.
int syncFolder(const std::string& folder)
{
    const FileDescriptor fd = openFile(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (!fd) {
        // A folder we may write but not read cannot be synced by us; the rename stands.
        return errno == EACCES ? 0 : errno;
    }
    if (::fsync(fd.get()) != 0 && errno != EINVAL) // some file systems sync no folders
        return errno;
    return 0;
}

} // namespace

FileReplacement::FileReplacement(const std::string& path) : path_(path), target_(path)
{
    namespace fs = std::filesystem;
    if (path.empty())
        throw EFCreateError(path, ENOENT);
    if (openStream())
        return;

    // Write through a link to the file it names, as an in-place write would.
    std::error_code error;
    if (fs::is_symlink(fs::path(path), error)) {
        const fs::path resolved = fs::weakly_canonical(fs::path(path), error);
        if (!error)
            target_ = resolved.string();
    }

    struct stat existing {};
    const bool exists = ::stat(target_.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode))
        throw EFCreateError(path, EISDIR);
    // A file we may not write stays as it is, as it would with an in-place write.
    if (exists && ::access(target_.c_str(), W_OK) != 0)
        throw EFCreateError(path, errno);

    const fs::path targetPath(target_);
    folder_ = targetPath.has_parent_path() ? targetPath.parent_path().string() : std::string(".");
    const std::string targetName = targetPath.filename().string();

    // Replacing the file would break its other names or hand it to us; replacing it in a
    // folder we may not write fails although the file itself may be written.
    if (exists && S_ISREG(existing.st_mode) &&
        (existing.st_uid != ::geteuid() || existing.st_nlink > 1 ||
         (::faccessat(AT_FDCWD, folder_.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES))) {
        openInPlace();
        return;
    }

    // The new contents get a name only once complete, so a save killed half way leaves
    // nothing behind; some file systems give no unnamed files and get a hidden named one.
    fd_ = openFile(folder_.c_str(), O_TMPFILE | O_WRONLY, 0666);
    if (!fd_) {
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            throw EFCreateError(path, errno);
        openNamedTemporary(targetName);
    }

    // A new file gets 0666 less the umask from the kernel: reading the umask means setting
    // it, and that would reach the files every other thread creates meanwhile.
    if (exists) {
        // A file system without modes refuses this; the contents are what the save is for.
        ::fchmod(fd_.get(), existing.st_mode & 07777);
    }
    buffer_.reserve(BufferSize);
}

std::string FileReplacement::temporaryName(const std::string& targetName) const
{
    std::string name = "." + targetName + ".";
    if (!appendRandomLetters(name))
        throw EFCreateError(path_, errno);
    return (std::filesystem::path(folder_) / name).string();
}

// A new file beside the target, hidden and named at random, that this save alone created
// (O_EXCL, never through a link).
void FileReplacement::openNamedTemporary(const std::string& targetName)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = temporaryName(targetName);
        fd_ = openFile(candidate.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW, 0666);
        if (fd_) {
            temporaryPath_ = std::move(candidate);
            return;
        }
        if (errno != EEXIST)
            throw EFCreateError(path_, errno);
    }
    throw EFCreateError(path_, EEXIST);
}

// Gives the complete unnamed file its hidden name, from which it is renamed into place.
void FileReplacement::nameTemporary()
{
    const std::string targetName = std::filesystem::path(target_).filename().string();
    const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = temporaryName(targetName);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            temporaryPath_ = std::move(candidate);
            return;
        }
        const int procError = errno;
        // Without /proc the descriptor itself can be named, where we are allowed to.
        if (procError != EEXIST && ::linkat(fd_.get(), "", AT_FDCWD, candidate.c_str(), AT_EMPTY_PATH) == 0) {
            temporaryPath_ = std::move(candidate);
            return;
        }
        if (procError != EEXIST && errno != EEXIST)
            fail(procError);
    }
    fail(EEXIST);
}

// Opens what cannot be replaced, only written: true when path is one. A FIFO is opened as
// the shell opens one, waiting for its reader.
bool FileReplacement::openStream()
{
    if (path_ == StandardOutputName) {
        fd_ = FileDescriptor(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0));
        if (!fd_)
            throw EFCreateError(path_, errno);
    } else {
        struct stat named {};
        if (::stat(path_.c_str(), &named) != 0 || S_ISREG(named.st_mode) || S_ISDIR(named.st_mode))
            return false;
        if (!S_ISFIFO(named.st_mode) && !S_ISCHR(named.st_mode))
            throw EFCreateError::notAFile(path_);
        fd_ = openFile(path_.c_str(), O_WRONLY | O_NOCTTY);
        if (!fd_)
            throw EFCreateError(path_, errno);
        // Swapped for a file since: that one is replaced as any file is.
        struct stat opened {};
        if (::fstat(fd_.get(), &opened) == 0 && (S_ISREG(opened.st_mode) || S_ISDIR(opened.st_mode))) {
            fd_.reset();
            return false;
        }
    }
    inPlace_ = true;
    stream_ = true;
    buffer_.reserve(BufferSize);
    return true;
}

void FileReplacement::openInPlace()
{
    fd_ = openFile(target_.c_str(), O_WRONLY);
    if (!fd_)
        throw EFCreateError(path_, errno);
    inPlace_ = true;
    buffer_.reserve(BufferSize);
}

FileReplacement::~FileReplacement()
{
    if (!temporaryPath_.empty())
        ::unlink(temporaryPath_.c_str());
}

void FileReplacement::fail(int errorNumber)
{
    failure_ = errorNumber;
    if (inPlace_)
        throw EFCreateError::writtenInPlace(path_, errorNumber);
    throw EFCreateError(path_, errorNumber);
}

void FileReplacement::put(std::string_view bytes)
{
    if (!writeAll(fd_.get(), bytes))
        fail(errno);
    written_ += bytes.size();
}

void FileReplacement::flush()
{
    put(buffer_);
    buffer_.clear();
}

void FileReplacement::write(std::string_view bytes)
{
    if (failure_ != 0 || committed_)
        throw EFCreateError(path_, failure_ != 0 ? failure_ : EBADF);
    if (buffer_.size() + bytes.size() > BufferSize) {
        flush();
        // A piece as big as the buffer gains nothing from a copy.
        if (bytes.size() >= BufferSize) {
            put(bytes);
            return;
        }
    }
    buffer_.append(bytes);
}

void FileReplacement::commit()
{
    if (failure_ != 0 || committed_)
        throw EFCreateError(path_, failure_ != 0 ? failure_ : EBADF);
    flush();
    if (stream_) {
        // Nothing to cut short or sync on a pipe or a terminal.
        if (const int closeError = fd_.close(); closeError != 0)
            fail(closeError);
        committed_ = true;
        return;
    }
    if (inPlace_) {
        if (::ftruncate(fd_.get(), static_cast<off_t>(written_)) != 0 || ::fsync(fd_.get()) != 0)
            fail(errno);
        if (const int closeError = fd_.close(); closeError != 0)
            fail(closeError);
        committed_ = true;
        return;
    }
    // The contents reach the disk before the name does, or a crash may leave an empty file.
    if (::fsync(fd_.get()) != 0)
        fail(errno);
    const bool unnamed = temporaryPath_.empty();
    if (unnamed)
        nameTemporary();
    if (const int closeError = fd_.close(); closeError != 0)
        fail(closeError);
    if (::rename(temporaryPath_.c_str(), target_.c_str()) != 0)
        fail(errno);
    temporaryPath_.clear();
    committed_ = true;
    if (const int syncError = syncFolder(folder_); syncError != 0)
        throw EFCreateError(path_, syncError);
    if (!unnamed)
        removeStaleTemporaries(target_);
}

void removeStaleTemporaries(const std::string& target) noexcept
{
    namespace fs = std::filesystem;
    const fs::path targetPath(target);
    // Appended piece by piece: GCC 12's -Wrestrict misreads "." + a temporary at -O3.
    std::string prefix = ".";
    prefix += targetPath.filename().string();
    prefix += ".";
    const fs::path folder = targetPath.has_parent_path() ? targetPath.parent_path() : fs::path(".");
    const time_t hourAgo = ::time(nullptr) - 3600;
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (name.size() != prefix.size() + 8 || !name.starts_with(prefix))
            continue;
        if (!std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                         [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }))
            continue;
        struct stat info {};
        const std::string path = entry->path().string();
        if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
            info.st_mtime < hourAgo)
            ::unlink(path.c_str());
    }
}

bool writtenAsItStands(const std::string& path)
{
    struct stat named {};
    return path == StandardOutputName ||
           (::stat(path.c_str(), &named) == 0 && (S_ISFIFO(named.st_mode) || S_ISCHR(named.st_mode)));
}

void replaceFileContents(const std::string& path, std::string_view bytes)
{
    FileReplacement replacement(path);
    replacement.write(bytes);
    replacement.commit();
}

} // namespace kelvara
