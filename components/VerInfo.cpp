/*
 * Fills the public strings of TVersionInfo from a file's version resource, all in the constructor.
 * The resource's first translation entry gives a language and a code page, translationBlockName
 * turns them into a table name, and each string is then looked up in that table. Without a
 * resource or a translation the constructor returns early and leaves the strings empty.
 */
#include "components/VerInfo.h"

#include "platform/VersionResource.h"

#include <cstdio>
#include <optional>

namespace kelvara {

std::string TVersionInfo::translationBlockName(std::uint16_t language, std::uint16_t codePage)
{
    // Eight digits and the terminator: language 0x0409 with code page 0x04B0 gives "040904B0".
    char name[9];
    std::snprintf(name, sizeof name, "%08X", (std::uint32_t{language} << 16) | codePage);
    return name;
}

TVersionInfo::TVersionInfo(const std::string& fileName)
{
    VersionDataSize = fileVersionInfoSize(fileName);
    if (VersionDataSize == 0)
        return;
    VersionData = fileVersionInfo(fileName, VersionDataSize);

    const std::optional<std::string> translation = queryVersionValue(VersionData, "\\VarFileInfo\\Translation");
    if (!translation || translation->size() < 4)
        return;
    // The entry is two little-endian 16-bit numbers, so bytes 09 04 B0 04 read as 0x0409 and
    // 0x04B0. Going through unsigned char keeps bytes from 0x80 up from turning negative.
    const auto byte = [&](std::size_t i) {
        return static_cast<std::uint16_t>(static_cast<unsigned char>((*translation)[i]));
    };
    const std::string table = translationBlockName(static_cast<std::uint16_t>(byte(0) | (byte(1) << 8)),
                                                   static_cast<std::uint16_t>(byte(2) | (byte(3) << 8)));

    const std::pair<const char*, std::string*> fields[] = {
        {"CompanyName", &CompanyName},           {"FileDescription", &FileDescription},
        {"FileVersion", &FileVersion},           {"InternalName", &InternalName},
        {"LegalCopyright", &LegalCopyright},     {"LegalTrademarks", &LegalTrademarks},
        {"OriginalFilename", &OriginalFilename}, {"ProductName", &ProductName},
        {"ProductVersion", &ProductVersion},     {"Comments", &Comments},
    };
    for (const auto& [name, field] : fields) {
        // A name the table lacks leaves its field empty.
        if (const std::optional<std::string> text =
                queryVersionValue(VersionData, "\\StringFileInfo\\" + table + "\\" + name))
            *field = *text;
    }
}

} // namespace kelvara
