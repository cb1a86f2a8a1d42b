#include "platform/BitmapFile.h"

#include "platform/BmpFormat.h"
#include "platform/Errors.h"
#include "platform/FileDescriptor.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <utility>

namespace kelvara {

BitmapFile::BitmapFile(const std::string& path)
    : mapping_(map(path)), view_(parseBmp(mapping_.data(), mapping_.size(), path))
{
}

MappedFile BitmapFile::map(const std::string& path)
{
    const FileDescriptor file = openFile(path.c_str(), O_RDONLY);
    if (!file)
        throw EFOpenError(path, errno);
    struct stat status {};
    if (::fstat(file.get(), &status) != 0)
        throw EFOpenError(path, errno);
    if (S_ISDIR(status.st_mode))
        throw EFOpenError(path, EISDIR);
    const auto size = static_cast<std::size_t>(status.st_size);
    MappedFile mapping;
    if (!S_ISREG(status.st_mode) || size < BmpHeadersSize) // an empty file cannot be mapped
        return mapping;
    if (!mapping.map(file.get(), size))
        throw EFOpenError(path, errno);
    return mapping;
}

BitmapFile::BitmapFile(BitmapFile&& other) noexcept
    : mapping_(std::move(other.mapping_)), view_(std::exchange(other.view_, {}))
{
}

BitmapFile& BitmapFile::operator=(BitmapFile&& other) noexcept
{
    if (this != &other) {
        view_ = std::exchange(other.view_, {});
        mapping_ = std::move(other.mapping_);
    }
    return *this;
}

} // namespace kelvara
