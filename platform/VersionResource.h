// A version resource as a VS_VERSIONINFO block: built into the executable at build time
// and read back from a file by name, the way version queries on the file work.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvara {

struct VersionStringTable {
    std::string name;                                         // e.g. "041304E4"
    std::vector<std::pair<std::string, std::string>> strings; // name, value (UTF-8)
};

struct VersionResourceDescription {
    std::array<std::uint16_t, 4> fileVersion{};
    std::array<std::uint16_t, 4> productVersion{};
    std::vector<std::pair<std::uint16_t, std::uint16_t>> translations; // language, code page
    std::vector<VersionStringTable> stringTables;
};

// The block's bytes, laid out as the standard structure (UTF-16 keys and strings,
// 32-bit alignment, fixed file info with its signature).
std::string buildVersionBlock(const VersionResourceDescription& description);

// Size of the first version block found in the file; 0 when there is none or the file
// cannot be read.
std::uint32_t fileVersionInfoSize(const std::string& fileName);

// The block itself (size bytes); empty when the file has none.
std::string fileVersionInfo(const std::string& fileName, std::uint32_t size);

// Looks up a path such as "\VarFileInfo\Translation" or
// "\StringFileInfo\041304E4\FileVersion" in a block. Text values come back as UTF-8
// without their NUL; binary values as their bytes.
std::optional<std::string> queryVersionValue(std::string_view block, std::string_view path);

} // namespace kelvara
