/*
 * Takes the result of a direct in-memory decode as the reference and holds the two path-based
 * routes to it. The size and photo-ID are copied out of the sink before it goes. The same bytes
 * are then linked under a name with the format's extension, and what each route reports is
 * compared with those copies. A failed comparison aborts through FUZZ_REQUIRE.
 */
#include "fuzz/PhotoFormatFuzz.h"

#include "fuzz/FuzzSupport.h"
#include "photoid/CellAverage.h"
#include "photoid/FastPhotoId.h"
#include "photoid/MadePhoto.h"
#include "platform/BmpFormat.h"
#include "platform/Errors.h"

#include <optional>
#include <string>
#include <unistd.h>

namespace kelvara::fuzz {
namespace {

// About 300 000 pixels at most, so the largest picture a header may claim decodes in a few
// milliseconds even under the sanitizers.
constexpr std::uint64_t MemoryLimit = std::uint64_t{1} << 20;

// Turns the order of a decoder's calls into checks: begin once, then row and rowsDone in step.
// done_ counts the finished rows from the top, so it is also the first row still open.
class CheckedBitmapSink final : public RowSink {
public:
    [[nodiscard]] std::uint64_t bytesFor(int width, int height) const override
    {
        return bitmapSinkBytes(width, height);
    }
    void begin(int width, int height) override
    {
        FUZZ_REQUIRE(!begun_ && width > 0 && height > 0);
        begun_ = true;
        bitmap_ = BmpBuffer(width, height);
    }
    [[nodiscard]] std::uint8_t* row(int y) override
    {
        // A finished row may not be asked for again: after rowsDone(0, 4), row(3) aborts and
        // row(4) is allowed.
        FUZZ_REQUIRE(begun_ && y >= done_ && y < bitmap_.height());
        return bitmap_.row(y);
    }
    void rowsDone(int firstRow, int count) override
    {
        // Each batch must start where the last one ended, so a gap, a repeat or an empty batch
        // aborts.
        FUZZ_REQUIRE(firstRow == done_ && count > 0 && firstRow + count <= bitmap_.height());
        done_ = firstRow + count;
    }

    [[nodiscard]] bool whole() const { return begun_ && done_ == bitmap_.height(); }
    [[nodiscard]] const BmpBuffer& bitmap() const { return bitmap_; }

private:
    BmpBuffer bitmap_;
    bool begun_ = false;
    int done_ = 0;
};

// The input under a name with the format's extension: a link to the memory file.
class NamedInput {
public:
    // The name is the same for every input of a format, and symlink fails on an existing name, so
    // a leftover link is removed first.
    NamedInput(const MemoryFile& file, const char* extension) : path_(privateFolder() + "photo." + extension)
    {
        ::unlink(path_.c_str());
        FUZZ_REQUIRE(::symlink(file.path().c_str(), path_.c_str()) == 0);
    }
    ~NamedInput() { ::unlink(path_.c_str()); }
    NamedInput(const NamedInput&) = delete;
    NamedInput& operator=(const NamedInput&) = delete;

    [[nodiscard]] const std::string& path() const { return path_; }

private:
    std::string path_;
};

} // namespace

void checkPhotoFormat(PhotoCodec codec, const char* extension, const std::uint8_t* data, std::size_t size)
{
    bool decoded = false;
    int width = 0;
    int height = 0;
    std::optional<PhotoId> id;
    try {
        CheckedBitmapSink sink;
        const MemoryGrant grant = decodePhotoInto(codec, data, size, MemoryLimit, sink);
        FUZZ_REQUIRE(sink.whole());
        decoded = true;
        width = sink.bitmap().width();
        height = sink.bitmap().height();
        // A picture can decode and still have no photo-ID; id then stays empty and the last branch
        // expects a None line.
        if (hasPhotoId(sink.bitmap().view()))
            id = photoIdOf(sink.bitmap().view());
    } catch (const EPhotoError&) {
        // Not a photo the decoder can read: Make gives it a failure line below.
    }

    const MemoryFile file(data, size);
    // Declared after file, so the link is removed before the memory file it points to goes.
    const NamedInput input(file, extension);
    const MadePhoto photo = makePhoto(input.path(), privateFolder() + "photo.bmp", MemoryLimit);
    const std::optional<FastPhotoId> fast = fastPhotoIdOf(input.path(), MemoryLimit);
    if (!decoded) {
        FUZZ_REQUIRE(photo.line == MadePhoto::Line::Failure);
        FUZZ_REQUIRE(!fast);
        return;
    }
    FUZZ_REQUIRE(photo.shown && photo.width == width && photo.height == height);
    FUZZ_REQUIRE(fast && fast->width == width && fast->height == height);
    if (id) {
        FUZZ_REQUIRE(photo.line == MadePhoto::Line::Data && photo.id == *id);
        FUZZ_REQUIRE(fast->id && *fast->id == *id && fast->cells == photo.cells);
    } else {
        FUZZ_REQUIRE(photo.line == MadePhoto::Line::None && !fast->id);
    }
}

} // namespace kelvara::fuzz
