/*
 * Turns the photo at one path into a plain record: size, preview, photo ID and the kind of
 * work-file line it gets. Both makePhoto overloads hand madeThrough a lambda that converts the
 * JPEG to a bitmap, maps it and passes it to measure; madeThrough does the checks before and turns
 * exceptions into failure lines after. They differ only in where the bitmap lives: a named file
 * deleted once mapped, or a descriptor the caller keeps from photo to photo. That descriptor is
 * the one thing carried from call to call, so two calls running at once must not share it.
 */
#include "photoid/MadePhoto.h"

#include "components/JpgToBmp.h"
#include "platform/BitmapFile.h"
#include "photoid/CellAverage.h"
#include "photoid/WorkFile.h"
#include "platform/Errors.h"
#include "platform/Paths.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace kelvara {
namespace {

// Caps a preview pixel at 16 samples, so a colour's sum is at most 16 * 255 = 4080.
constexpr int SamplesPerSide = 4;

// Up to SamplesPerSide positions spread over [first, end).
std::vector<int> samplesOf(int first, int end)
{
    std::vector<int> samples;
    const int span = end - first;
    if (span <= SamplesPerSide) {
        for (int i = first; i < end; ++i)
            samples.push_back(i);
        return samples;
    }
    // Takes the middle of each quarter of the span: for [0, 10) that is 1, 3, 6 and 8. The largest
    // offset is 7/8 of the span, so end is never reached.
    for (int k = 0; k < SamplesPerSide; ++k)
        samples.push_back(first +
                          static_cast<int>(static_cast<long long>(span) * (2LL * k + 1) / (2LL * SamplesPerSide)));
    return samples;
}

// Size shrunk into box x box with the proportions kept, the way the window scales pictures.
void fitInto(int width, int height, int box, int& outWidth, int& outHeight)
{
    if (width <= box && height <= box) {
        outWidth = width;
        outHeight = height;
        return;
    }
    // The height fills the box unless the width would then overflow it. For 4000 x 3000 in a box
    // of 171 the width would be 228, so the width becomes 171 and the height 128.
    const long long scaledWidth = static_cast<long long>(box) * width / height;
    if (scaledWidth <= box) {
        outWidth = static_cast<int>(scaledWidth);
        outHeight = box;
    } else {
        outWidth = box;
        outHeight = static_cast<int>(static_cast<long long>(box) * height / width);
    }
    // A very long, thin picture rounds down to nothing: 10000 x 20 in a box of 171 gives a height
    // of 0, raised here to 1.
    outWidth = std::max(outWidth, 1);
    outHeight = std::max(outHeight, 1);
}

// The checks before a photo is read. False when they decide its outcome.
bool checkedForMaking(MadePhoto& photo)
{
    if (!fileExists(photo.path)) {
        photo.shown = true;
        return false;
    }
    if (!pathFitsWorkFile(photo.path)) {
        photo.line = MadePhoto::Line::Failure;
        photo.reason = "The path holds a line break, which no line of the work file can hold";
        return false;
    }
    return true;
}

// Sets shown before the photo ID is tried, so a photo too small for an ID is still shown, with no
// line, and one whose averaging throws keeps its size and preview beside its failure line. The
// line becomes Data last, once the cells and ID are in place.
void measure(MadePhoto& photo, const BitmapFile& bitmap)
{
    photo.width = bitmap.width();
    photo.height = bitmap.height();
    photo.preview = makePreview(bitmap.view());
    photo.shown = true;
    if (hasPhotoId(bitmap.view())) {
        photo.cells = orientationCellsOf(bitmap.view());
        photo.id = photoIdOfCells(*photo.cells);
        photo.line = MadePhoto::Line::Data;
    }
}

// A worker keeps its bitmap file for the run; a photo's pixels must not hold its disk or memory
// while the next photos are made. Declared before the mapping, so it runs after the mapping goes.
class EmptiedOnReturn {
public:
    // Borrows the descriptor: it empties the file but does not close it.
    explicit EmptiedOnReturn(int fd) : fd_(fd) {}
    ~EmptiedOnReturn() { (void)::ftruncate(fd_, 0); }
    EmptiedOnReturn(const EmptiedOnReturn&) = delete;
    EmptiedOnReturn& operator=(const EmptiedOnReturn&) = delete;

private:
    int fd_;
};

} // namespace

PreviewPicture makePreview(const BitmapView& bitmap, int box)
{
    PreviewPicture preview;
    // Returns an empty preview, and keeps a zero height from being a divisor in fitInto.
    if (bitmap.width() <= 0 || bitmap.height() <= 0)
        return preview;
    fitInto(bitmap.width(), bitmap.height(), box, preview.width, preview.height);
    // Where part i starts. Each part ends where the next begins, so the parts cover the whole
    // side: 400 pixels in 171 parts start at 0, 2, 4, 7.
    const auto spread = [](int size, int parts, int i) {
        return static_cast<int>(static_cast<long long>(size) * i / parts);
    };
    std::vector<std::vector<int>> columns(static_cast<std::size_t>(preview.width));
    for (int x = 0; x < preview.width; ++x) {
        const int first = spread(bitmap.width(), preview.width, x);
        // At least one column for each preview pixel, so the count divided by below is never zero.
        // The lists are the same for every row, hence worked out once.
        columns[static_cast<std::size_t>(x)] =
            samplesOf(first, std::max(first + 1, spread(bitmap.width(), preview.width, x + 1)));
    }
    preview.rgb.resize(static_cast<std::size_t>(preview.width) * static_cast<std::size_t>(preview.height) * 3);
    std::uint8_t* out = preview.rgb.data();
    // Sums for one preview row, filled a bitmap row at a time and cleared before the next preview
    // row.
    std::vector<unsigned> sums(static_cast<std::size_t>(preview.width) * 3);
    for (int y = 0; y < preview.height; ++y) {
        const int first = spread(bitmap.height(), preview.height, y);
        const std::vector<int> rows =
            samplesOf(first, std::max(first + 1, spread(bitmap.height(), preview.height, y + 1)));
        std::fill(sums.begin(), sums.end(), 0U);
        for (const int row : rows) {
            const std::uint8_t* bgr = bitmap.row(row);
            for (int x = 0; x < preview.width; ++x) {
                unsigned* sum = &sums[static_cast<std::size_t>(x) * 3];
                for (const int column : columns[static_cast<std::size_t>(x)]) {
                    const std::uint8_t* pixel = bgr + static_cast<std::ptrdiff_t>(column) * 3;
                    // The bitmap holds blue first, the preview red first.
                    sum[0] += pixel[2];
                    sum[1] += pixel[1];
                    sum[2] += pixel[0];
                }
            }
        }
        for (int x = 0; x < preview.width; ++x) {
            // The samples really taken, fewer than 16 where an area is small. Adding half of it
            // rounds to nearest: a sum of 1000 over 16 gives 63, not 62.
            const auto count = static_cast<unsigned>(rows.size() * columns[static_cast<std::size_t>(x)].size());
            for (int c = 0; c < 3; ++c)
                *out++ = static_cast<std::uint8_t>((sums[static_cast<std::size_t>(x) * 3 + c] + count / 2) / count);
        }
    }
    return preview;
}

std::string workLineOf(const MadePhoto& photo)
{
    // A failure line is built from the path alone; the reason stays in the record.
    switch (photo.line) {
    case MadePhoto::Line::Data:
        return workFileDataLine(photo.path, photo.id);
    case MadePhoto::Line::Failure:
        return workFileFailureLine(photo.path);
    case MadePhoto::Line::None:
        break;
    }
    return {};
}

namespace {

// One photo through convert: a photo that is not to be made gets no conversion, and any
// failure of the photo, whatever its kind, is its failure line and the run goes on; a stop
// is no failure of the photo.
template <typename Convert>
MadePhoto madeThrough(const std::string& path, std::string bmpFile, std::uint64_t memoryLimit,
                      const DecodeControl& control, const Convert& convert)
{
    MadePhoto photo;
    photo.path = path;
    if (!checkedForMaking(photo))
        return photo;
    // Lives outside the try block, so the handlers can still read which file and bytes it got to
    // before the failure.
    TJpegToBmp converter;
    converter.BmpFile = std::move(bmpFile);
    converter.JpegFile = path;
    converter.MemoryLimit = memoryLimit;
    converter.Control = control;
    try {
        convert(converter, photo);
    } catch (const EStopped&) {
        throw;
    } catch (const std::exception& error) {
        photo.identity = converter.JpegIdentity;
        photo.content = converter.JpegContent;
        photo.line = MadePhoto::Line::Failure;
        photo.reason = error.what();
    } catch (...) {
        photo.identity = converter.JpegIdentity;
        photo.content = converter.JpegContent;
        photo.line = MadePhoto::Line::Failure;
        photo.reason = "An unknown failure";
    }
    return photo;
}

} // namespace

MadePhoto makePhoto(const std::string& path, const std::string& bmpFile, std::uint64_t memoryLimit,
                    const DecodeControl& control)
{
    return madeThrough(path, bmpFile, memoryLimit, control, [](TJpegToBmp& converter, MadePhoto& photo) {
        converter.Convert();
        photo.identity = converter.JpegIdentity;
        photo.content = converter.JpegContent;
        const BitmapFile bitmap(converter.BmpFile);
        // The mapping outlives the name.
        if (fileExists(converter.BmpFile))
            ::unlink(converter.BmpFile.c_str());
        // Runs after the name is gone, so a failure while measuring leaves no bitmap file behind.
        measure(photo, bitmap);
    });
}

MadePhoto makePhoto(const std::string& path, FileDescriptor& bitmapFile, const std::string& tempDir,
                    std::uint64_t memoryLimit, const DecodeControl& control)
{
    // The name is only ever shown in an error, which becomes a failure line.
    return madeThrough(path, tempDir + "(unnamed bitmap)", memoryLimit, control,
                       [&bitmapFile, &tempDir](TJpegToBmp& converter, MadePhoto& photo) {
                           // Made inside the lambda so that a failure here is caught as this
                           // photo's own; the descriptor then stays unset and the next photo tries
                           // again.
                           if (!bitmapFile) {
                               bitmapFile = createUnnamedFile(tempDir);
                               if (!bitmapFile)
                                   throw EFCreateError(converter.BmpFile, errno);
                           }
                           // Set up before the conversion, so a bitmap left half written by an
                           // exception is emptied too.
                           const EmptiedOnReturn emptied(bitmapFile.get());
                           converter.ConvertInto(bitmapFile.get());
                           photo.identity = converter.JpegIdentity;
                           photo.content = converter.JpegContent;
                           const BitmapFile bitmap(bitmapFile.get(), converter.BmpFile);
                           measure(photo, bitmap);
                       });
}

} // namespace kelvara
