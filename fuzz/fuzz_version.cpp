// Any bytes as a file with a version resource: the block is found, cut out and queried
// without reading outside the file, and the version strings come out of the same block.
#include "components/VerInfo.h"
#include "fuzz/FuzzSupport.h"
#include "platform/VersionResource.h"

#include <string>
#include <string_view>

namespace {

using namespace kelvara;

constexpr std::string_view Queries[] = {
    "\\",
    "\\VarFileInfo\\Translation",
    "\\StringFileInfo",
    "\\StringFileInfo\\041304E4\\FileVersion",
    "\\StringFileInfo\\041304E4\\",
    "VarFileInfo\\\\Translation\\",
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // The bytes as a block themselves, and as a file with a block somewhere in it.
    for (const std::string_view query : Queries)
        (void)queryVersionValue(bytes, query);

    const fuzz::MemoryFile file(data, size);
    const std::uint32_t blockSize = fileVersionInfoSize(file.path());
    const std::string block = fileVersionInfo(file.path(), blockSize);
    FUZZ_REQUIRE(block.size() <= blockSize && block.size() <= size);
    FUZZ_REQUIRE(blockSize == 0 || bytes.find(block) != std::string_view::npos);
    for (const std::string_view query : Queries)
        (void)queryVersionValue(block, query);

    const TVersionInfo info(file.path());
    FUZZ_REQUIRE(info.VersionDataSize == blockSize && info.VersionData == block);
    if (blockSize == 0)
        FUZZ_REQUIRE(info.CompanyName.empty() && info.FileVersion.empty() && info.Comments.empty());
    return 0;
}
