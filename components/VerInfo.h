// The ten version strings of a file's version resource (first translation only), read
// once when the object is made. A file without one gives ten empty strings.
#pragma once

#include <cstdint>
#include <string>

namespace kelvara {

class TVersionInfo {
public:
    explicit TVersionInfo(const std::string& fileName);
    virtual ~TVersionInfo() = default;

    // The table name for a translation: language then code page, eight upper-case hex digits.
    static std::string translationBlockName(std::uint16_t language, std::uint16_t codePage);

    std::string VersionData;
    std::uint32_t VersionDataSize = 0;
    std::string CompanyName;
    std::string FileDescription;
    std::string FileVersion;
    std::string InternalName;
    std::string LegalCopyright;
    std::string LegalTrademarks;
    std::string OriginalFilename;
    std::string ProductName;
    std::string ProductVersion;
    std::string Comments;
};

} // namespace kelvara
