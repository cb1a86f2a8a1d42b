#include "compare/JpegHeader.h"

#include "components/PhotoHeader.h"

#include "components/JpegGuard.h"
#include "platform/Errors.h"
#include "platform/FileDescriptor.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <sys/stat.h>

namespace kelvara {
namespace {

struct CloseFile {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

void readHeader(JpegDecompressor& jpeg, void* file)
{
    jpeg_stdio_src(&jpeg.cinfo, static_cast<std::FILE*>(file));
    jpeg_read_header(&jpeg.cinfo, TRUE);
}

} // namespace

PhotoSize readJpegHeaderSize(const std::string& path)
{
    struct stat info {};
    FileDescriptor fd = openRegularForReading(path, info);
    if (info.st_size == 0)
        return {};
    const std::unique_ptr<std::FILE, CloseFile> file(::fdopen(fd.get(), "rb"));
    if (!file)
        throw EFOpenError(path, errno);
    (void)fd.release(); // the stream closes it now

    const JpegDecompressorPtr jpeg = makeJpegDecompressor();
    if (!runGuarded(*jpeg, readHeader, file.get()))
        throwJpegFailure(*jpeg, "Cannot read the JPEG header of \"" + path + "\". ");
    return {static_cast<int>(jpeg->cinfo.image_width), static_cast<int>(jpeg->cinfo.image_height)};
}

PhotoSize readPhotoPixelSize(const std::string& path)
{
    return readPhotoHeaderSize(path);
}

} // namespace kelvara
