/*
 * Maps a bitmap file into memory and parses its headers in place, so the pixel view points
 * straight into the mapping. Both constructors go through map() first and parseBmp() second; a
 * file too short for the headers is left unmapped, so its rejection comes from the parser.
 */
#include "platform/BitmapFile.h"

#include "platform/BmpFormat.h"
#include "platform/Errors.h"
#include "platform/FileDescriptor.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <utility>

namespace kelvara {

namespace {

struct stat statusOf(int fd, const std::string& name)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        throw EFOpenError(name, errno);
    // A directory can be opened for reading and passes fstat, so it is turned away here as an open
    // failure.
    if (S_ISDIR(status.st_mode))
        throw EFOpenError(name, EISDIR);
    return status;
}

} // namespace

BitmapFile::BitmapFile(const std::string& path)
{
    struct stat status {};
    const FileDescriptor file = openRegularForReading(path, status);
    mapping_ = map(file.get(), status, path);
    view_ = parseBmp(mapping_.data(), mapping_.size(), path);
}

BitmapFile::BitmapFile(int fd, const std::string& name)
    : mapping_(map(fd, statusOf(fd, name), name)), view_(parseBmp(mapping_.data(), mapping_.size(), name))
{
}

MappedFile BitmapFile::map(int fd, const struct stat& status, const std::string& name)
{
    const auto size = static_cast<std::size_t>(status.st_size);
    MappedFile mapping;
    if (!S_ISREG(status.st_mode) || size < BmpHeadersSize) // an empty file cannot be mapped
        return mapping;
    if (!mapping.map(fd, size))
        throw EFOpenError(name, errno);
    return mapping;
}

BitmapFile::BitmapFile(BitmapFile&& other) noexcept
    : mapping_(std::move(other.mapping_)), view_(std::exchange(other.view_, {}))
{
}

BitmapFile& BitmapFile::operator=(BitmapFile&& other) noexcept
{
    if (this != &other) {
        // Taking the view out with exchange leaves other at 0 x 0 pixels instead of pointing into
        // a mapping it has given up.
        view_ = std::exchange(other.view_, {});
        mapping_ = std::move(other.mapping_);
    }
    return *this;
}

} // namespace kelvara
