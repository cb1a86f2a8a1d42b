#include "compare/JpegHeader.h"

#include "platform/Errors.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <sys/stat.h>

#include <jpeglib.h>

namespace kelvara {
namespace {

struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void failJpeg(j_common_ptr info)
{
    auto* manager = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, manager->message);
    std::longjmp(manager->jump, 1);
}

void ignoreMessage(j_common_ptr, int) {}

// Owns no object with a destructor: libjpeg leaves it by longjmp on a bad header.
bool readHeader(std::FILE* file, ErrorManager& manager, JDIMENSION& width, JDIMENSION& height)
{
    jpeg_decompress_struct info;
    info.err = jpeg_std_error(&manager.base);
    manager.base.error_exit = failJpeg;
    manager.base.emit_message = ignoreMessage;
    manager.message[0] = '\0';
    if (setjmp(manager.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    width = info.image_width;
    height = info.image_height;
    jpeg_destroy_decompress(&info);
    return true;
}

} // namespace

PhotoSize readJpegHeaderSize(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rbe");
    if (!file)
        throw EFOpenError(path, errno);
    struct stat info {};
    if (::fstat(::fileno(file), &info) != 0 || S_ISDIR(info.st_mode)) {
        const int error = S_ISDIR(info.st_mode) ? EISDIR : errno;
        std::fclose(file);
        throw EFOpenError(path, error);
    }
    if (info.st_size == 0) {
        std::fclose(file);
        return {};
    }
    ErrorManager manager;
    JDIMENSION width = 0;
    JDIMENSION height = 0;
    const bool read = readHeader(file, manager, width, height);
    std::fclose(file);
    if (!read)
        throw EJpegError("Cannot read the JPEG header of \"" + path + "\". " + manager.message);
    return {static_cast<int>(width), static_cast<int>(height)};
}

} // namespace kelvara
