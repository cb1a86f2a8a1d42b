// Any bytes as a bitmap file: the loader maps it and must take exactly what the in-memory
// parser takes, with the same pixels; averaging and the preview then read only inside it.
#include "fuzz/FuzzSupport.h"
#include "photoid/CellAverage.h"
#include "photoid/MadePhoto.h"
#include "platform/BitmapFile.h"
#include "platform/BmpFormat.h"
#include "platform/Errors.h"

#include <cstdlib>
#include <cstring>
#include <optional>

namespace {

using namespace kelvara;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::optional<BitmapView> parsed;
    try {
        parsed = parseBmp(data, size, "input");
    } catch (const EBitmapError&) {
    }

    const fuzz::MemoryFile file(data, size);
    std::optional<BitmapFile> loaded;
    try {
        loaded.emplace(file.path());
    } catch (const EBitmapError&) {
    }
    FUZZ_REQUIRE(parsed.has_value() == loaded.has_value());
    if (!loaded)
        return 0;

    const BitmapView& view = loaded->view();
    FUZZ_REQUIRE(view.width() == parsed->width() && view.height() == parsed->height());
    for (int y = 0; y < view.height(); ++y)
        FUZZ_REQUIRE(std::memcmp(view.row(y), parsed->row(y), static_cast<std::size_t>(view.width()) * 3) == 0);

    const bool hasCells = view.width() >= PhotoIdGrid && view.height() >= PhotoIdGrid;
    try {
        (void)photoIdOf(view);
        FUZZ_REQUIRE(hasCells);
    } catch (const EDivByZero&) {
        FUZZ_REQUIRE(!hasCells);
    }
    const PreviewPicture preview = makePreview(view);
    FUZZ_REQUIRE(!preview.empty() && preview.width <= PreviewBox && preview.height <= PreviewBox);
    return 0;
}
