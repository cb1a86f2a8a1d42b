// libjpeg's way out of a fatal error is a longjmp from deep inside the library. Every user of a
// decompressor goes through this one guard: the decompressor lives on the heap, so its state is
// defined after the jump; each call into libjpeg runs as a small step that owns nothing with a
// destructor; the failure comes back as false and is thrown once the step has returned.
// Warnings are ignored: a damaged or short file decodes as far as libjpeg gets.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <cstdio> // jpeglib.h needs FILE
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include <jpeglib.h>

namespace kelvara {

struct JpegDecompressor {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr errorManager;
    // Installed when the stop token can be stopped: libjpeg calls it once per row group and
    // once per pass over the data, so a stop lands within a few rows of any photo.
    jpeg_progress_mgr progress;
    std::jmp_buf jump;
    // libjpeg's text of the failure.
    char message[JMSG_LENGTH_MAX];
    std::stop_token stop;
    // The failure was the stop request, not the photo.
    bool stopped;
    // jpeg_create_decompress succeeded; when it did not, the first guarded step fails with its text.
    bool created;
};

struct JpegDecompressorDeleter {
    void operator()(JpegDecompressor* jpeg) const noexcept;
};

// Owns the decompressor; destroying it also destroys libjpeg's side, whatever state it was left in.
using JpegDecompressorPtr = std::unique_ptr<JpegDecompressor, JpegDecompressorDeleter>;

// A decompressor created and ready for a data source. Never throws but for std::bad_alloc.
[[nodiscard]] JpegDecompressorPtr makeJpegDecompressor(std::stop_token stop = {});

// A call into libjpeg. It must own no object with a destructor while it calls libjpeg, which may
// leave it by longjmp. A C++ exception thrown by the step itself (not from within a libjpeg
// callback) goes on to the caller of runGuarded.
using JpegStep = void (*)(JpegDecompressor& jpeg, void* context);

// Runs step; false when libjpeg failed or the stop request abandoned the step. Then the
// decompressor is fit only to be destroyed, and throwJpegFailure says why.
[[nodiscard]] bool runGuarded(JpegDecompressor& jpeg, JpegStep step, void* context);

// EStopped after a stop, otherwise EJpegError with what comes before libjpeg's text.
[[noreturn]] void throwJpegFailure(const JpegDecompressor& jpeg, std::string_view before = {});

// The header step every route starts with: the file held in memory as the data source, and its
// header read. Runs inside a guarded step.
void readJpegHeader(jpeg_decompress_struct& c, const std::uint8_t* jpeg, unsigned long size);

// Why a photo whose header has been read must not be decoded at all; "" when it may be. Every
// route asks this before it allocates for the picture: a header of a few hundred bytes can
// claim a picture that takes gigabytes and minutes to decode, grey almost throughout. Judged
// on the picture the file codes, whatever scale a route decodes it at.
[[nodiscard]] std::string implausibleJpeg(const jpeg_decompress_struct& c, std::size_t size);

// One colour of a pixel libjpeg hands out as Adobe's inverted CMYK (a sample is 255 minus the
// ink), on the 0..255 scale.
[[nodiscard]] inline std::uint8_t fromInvertedInk(unsigned colour, unsigned black)
{
    return static_cast<std::uint8_t>((colour * black + 127) / 255);
}

// What libjpeg hands out after applyDecodeSettings: blue, green, red per pixel; a grey level
// per pixel; or CMYK (YCCK is turned into CMYK by libjpeg).
enum class JpegOutput { Bgr, Grey, Cmyk };

// The decoder settings every route applies after jpeg_read_header, so that the whole picture
// and a part of it give the same pixels: float IDCT, fancy upsampling, block smoothing, and
// grey pictures dithered to 236 levels.
JpegOutput applyDecodeSettings(jpeg_decompress_struct& c);

} // namespace kelvara
