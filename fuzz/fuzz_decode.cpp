// Any bytes as a photo: the decoder in memory, the bitmap it makes read back, and Make's
// plain road for one photo (file, bitmap file, loader, photo-ID), which must agree with it.
#include "components/JpgToBmp.h"
#include "fuzz/FuzzSupport.h"
#include "photoid/CellAverage.h"
#include "photoid/MadePhoto.h"
#include "platform/BmpFormat.h"
#include "platform/Errors.h"

#include <cstdlib>
#include <cstring>
#include <optional>

namespace {

using namespace kelvara;

// About 300 000 pixels at most, so the largest picture a header may claim decodes in a few
// milliseconds even under the sanitizers.
constexpr std::uint64_t MemoryLimit = std::uint64_t{1} << 20;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    bool decoded = false;
    int width = 0;
    int height = 0;
    std::optional<PhotoId> id;
    try {
        const BmpBuffer bitmap = decodeJpegToBmp(data, size, MemoryLimit);
        decoded = true;
        width = bitmap.width();
        height = bitmap.height();
        // What the decoder writes, the loader takes, pixel for pixel.
        const BitmapView view = parseBmp(bitmap.data(), bitmap.size(), "decoded");
        const BitmapView written = bitmap.view();
        FUZZ_REQUIRE(view.width() == width && view.height() == height);
        FUZZ_REQUIRE(written.width() == width && written.height() == height);
        for (int y = 0; y < height; ++y)
            FUZZ_REQUIRE(std::memcmp(view.row(y), written.row(y), static_cast<std::size_t>(width) * 3) == 0);
        if (hasPhotoId(view))
            id = photoIdOf(view);
    } catch (const EJpegError&) {
        // Not a photo the decoder can read: Make gives it a failure line below.
    }

    const fuzz::MemoryFile file(data, size);
    const MadePhoto photo = makePhoto(file.path(), fuzz::privateFolder() + "photo.bmp", MemoryLimit);
    if (!decoded) {
        FUZZ_REQUIRE(photo.line == MadePhoto::Line::Failure);
        return 0;
    }
    FUZZ_REQUIRE(photo.shown && photo.width == width && photo.height == height);
    FUZZ_REQUIRE(!photo.preview.empty());
    if (id)
        FUZZ_REQUIRE(photo.line == MadePhoto::Line::Data && photo.id == *id);
    else
        FUZZ_REQUIRE(photo.line == MadePhoto::Line::None);
    return 0;
}
