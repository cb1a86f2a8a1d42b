#include "components/JpegOrigin.h"

#include "platform/Errors.h"
#include "platform/FileDescriptor.h"

#include <cerrno>
#include <span>
#include <sys/stat.h>
#include <vector>

namespace kelvara {

JpegOrigin readJpegOrigin(const std::string& path)
{
    struct stat status {};
    const FileDescriptor fd = openRegularForReading(path, status);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(status.st_size));
    const ssize_t read = readUpTo(fd.get(), bytes.data(), bytes.size());
    if (read < 0)
        throw EFOpenError(path, errno);
    // A file that shrank since it was opened is read as far as it goes.
    bytes.resize(static_cast<std::size_t>(read));
    const std::span<const std::uint8_t> jpeg(bytes);
    JpegOrigin origin;
    origin.exif = readExifFacts(jpeg);
    origin.quality = readJpegQuality(jpeg);
    origin.detail = measureJpegDetail(jpeg);
    return origin;
}

} // namespace kelvara
