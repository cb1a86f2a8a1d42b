#include "platform/FileReplacement.h"

#include "platform/Errors.h"

#include <cerrno>
#include <cstddef>
#include <filesystem>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvara {
namespace {

constexpr std::size_t BufferSize = std::size_t{1} << 20;

// ".name." and eight random letters; false, errno set, when the kernel gives no noise.
bool temporaryName(const std::string& targetName, std::string& name)
{
    static constexpr char Letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char noise[8] = {};
    for (std::size_t got = 0; got < sizeof noise;) {
        const ssize_t read = ::getrandom(noise + got, sizeof noise - got, 0);
        if (read < 0 && errno != EINTR)
            return false;
        got += read > 0 ? static_cast<std::size_t>(read) : 0;
    }
    name = "." + targetName + ".";
    for (const unsigned char byte : noise)
        name += Letters[byte % (sizeof Letters - 1)];
    return true;
}

} // namespace

FileReplacement::FileReplacement(const std::string& path) : path_(path), target_(path)
{
    namespace fs = std::filesystem;
    if (path.empty())
        throw EFCreateError(path, ENOENT);
    // Through a link to the file it names, as an in-place write would.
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
    if (exists && ::access(target_.c_str(), W_OK) != 0)
        throw EFCreateError(path, errno);

    const fs::path targetPath(target_);
    const fs::path folder = targetPath.has_parent_path() ? targetPath.parent_path() : fs::path(".");
    for (int attempt = 0; attempt < 100 && !fd_; ++attempt) {
        std::string name;
        if (!temporaryName(targetPath.filename().string(), name))
            throw EFCreateError(path, errno);
        std::string candidate = (folder / name).string();
        fd_ = openFile(candidate.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW, 0666);
        if (fd_)
            temporary_ = std::move(candidate);
        else if (errno != EEXIST)
            throw EFCreateError(path, errno);
    }
    if (!fd_)
        throw EFCreateError(path, EEXIST);
    if (exists)
        ::fchmod(fd_.get(), existing.st_mode & 07777);
    buffer_.reserve(BufferSize);
}

FileReplacement::~FileReplacement()
{
    if (!temporary_.empty())
        ::unlink(temporary_.c_str());
}

void FileReplacement::write(std::string_view bytes)
{
    if (buffer_.size() + bytes.size() <= BufferSize) {
        buffer_ += bytes;
        return;
    }
    flush();
    if (bytes.size() < BufferSize)
        buffer_ += bytes;
    else
        writeAll(bytes);
}

void FileReplacement::flush()
{
    writeAll(buffer_);
    buffer_.clear();
}

void FileReplacement::writeAll(std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t put = ::write(fd_.get(), bytes.data(), bytes.size());
        if (put < 0) {
            if (errno == EINTR)
                continue;
            throw EFCreateError(path_, errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
}

void FileReplacement::commit()
{
    flush();
    if (const int closeError = fd_.close(); closeError != 0)
        throw EFCreateError(path_, closeError);
    if (::rename(temporary_.c_str(), target_.c_str()) != 0)
        throw EFCreateError(path_, errno);
    temporary_.clear();
}

} // namespace kelvara
