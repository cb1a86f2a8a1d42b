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
    struct stat status {};
    const FileDescriptor file = openForReading(path, status);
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
