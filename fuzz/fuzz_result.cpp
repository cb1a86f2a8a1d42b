// Any bytes as a comparison result file, as `kelvara-cli trash` and the review window read it.
// The reader either refuses the text with EResultFileError or gives a result whose every photo
// path is absolute and free of NUL, and that result written out reads back the same.
#include "compare/JsonResult.h"
#include "fuzz/FuzzSupport.h"

#include <string>
#include <string_view>

namespace {

using namespace kelvara;

void checkPhoto(const SetPhoto& photo)
{
    FUZZ_REQUIRE(!photo.path.empty() && photo.path[0] == '/');
    FUZZ_REQUIRE(photo.path.find('\0') == std::string::npos);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    ComparisonResult result;
    try {
        result = parseComparisonResult(text);
    } catch (const EResultFileError&) {
        return 0;
    }
    FUZZ_REQUIRE(result.version >= 1 && result.version <= ComparisonResultVersion);
    for (const CopySet& set : result.sets) {
        checkPhoto(set.keeper);
        for (const SetCopy& copy : set.copies)
            checkPhoto(copy.photo);
    }
    const std::string written = comparisonResultJson(result);
    FUZZ_REQUIRE(parseComparisonResult(written) == result);
    FUZZ_REQUIRE(comparisonResultJson(result, 2) == written);
    return 0;
}
