#include "compare/JpegHeader.h"

namespace kelvara {

PhotoSize readJpegHeaderSize(const std::string& path)
{
    // A JPEG's by its own reader, whatever the name says.
    return readPhotoHeaderSize(path, PhotoCodec::Jpeg);
}

PhotoSize readPhotoPixelSize(const std::string& path)
{
    return readPhotoHeaderSize(path);
}

} // namespace kelvara
