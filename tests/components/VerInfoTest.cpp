/*
 * Reads version resources through TVersionInfo, from the running program and from files built
 * here, and compares the strings it exposes. The built files wrap a block from buildVersionBlock
 * in unrelated bytes, and allStrings gathers the ten string fields so that "all empty" is one
 * comparison. VersionDataSize tells a file without a resource, where it is 0, from one whose
 * resource yields no strings.
 */
#include "components/VerInfo.h"
#include "platform/Paths.h"
#include "platform/VersionResource.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

namespace kelvara {
namespace {

using test::TempFolder;
using test::writeFile;

// Tests compare this with a vector of ten empty strings, so a field added here changes that number
// as well.
std::vector<std::string> allStrings(const TVersionInfo& info)
{
    return {info.CompanyName,     info.FileDescription,  info.FileVersion, info.InternalName,   info.LegalCopyright,
            info.LegalTrademarks, info.OriginalFilename, info.ProductName, info.ProductVersion, info.Comments};
}

TEST(VersionInfo, ReadsTheProgramsOwnResource)
{
    const TVersionInfo info(programFile());
    EXPECT_GT(info.VersionDataSize, 0u);
    // This version comes from a macro, while the product version below is a fixed text.
    EXPECT_EQ(info.FileVersion, KELVARA_VERSION);
    EXPECT_EQ(info.ProductVersion, "06.11.2005");
    EXPECT_EQ(info.InternalName, "Kelvara");
    EXPECT_EQ(info.ProductName, "Kelvara");
    EXPECT_EQ(info.OriginalFilename, "Kelvara.exe");
    EXPECT_EQ(info.FileDescription, "");
    EXPECT_EQ(info.LegalTrademarks, "");
    EXPECT_EQ(info.Comments, "");
    EXPECT_FALSE(info.CompanyName.empty());
    EXPECT_FALSE(info.LegalCopyright.empty());
}

// Each half is padded to four digits in upper case: language 0x0413 with code page 0x04E4 gives
// "041304E4", and language 0 still gives "0000".
TEST(VersionInfo, TableNameIsLanguageThenCodePageInEightHexDigits)
{
    const struct {
        std::uint16_t language, codePage;
        const char* name;
    } cases[] = {
        {0x0413, 0x04E4, "041304E4"}, {0x1009, 0x04B0, "100904B0"}, {0x0409, 0x04B0, "040904B0"},
        {0x0000, 0x04B0, "000004B0"}, {0xABCD, 0x00EF, "ABCD00EF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TVersionInfo::translationBlockName(c.language, c.codePage), c.name);
    }
}

// A block written into the middle of an arbitrary file, as a linker would place it.
std::string fileWith(const VersionResourceDescription& description)
{
    // The 1001 leading bytes put the block at an odd offset, so the reader can count neither on
    // its place nor on its alignment in the file.
    return std::string(1001, '\x7f') + buildVersionBlock(description) + std::string(77, '\0');
}

TEST(VersionInfo, ReadsOnlyTheFirstTranslationAndLeavesMissingStringsEmpty)
{
    VersionResourceDescription description;
    // The first pair selects the table "040904B0". The second table has a product name and version
    // that the first lacks, and they must not be used to fill the gaps.
    description.translations = {{0x0409, 0x04B0}, {0x0413, 0x04E4}};
    description.stringTables = {
        {"040904B0", {{"FileVersion", "2.0"}, {"CompanyName", ""}, {"Comments", "caf\xc3\xa9 \xf0\x9f\x93\xb7"}}},
        {"041304E4", {{"FileVersion", "9.9"}, {"ProductName", "Other"}, {"ProductVersion", "01.01.2001"}}},
    };
    TempFolder folder;
    writeFile(folder / "two.bin", fileWith(description));
    const TVersionInfo info(folder / "two.bin");
    EXPECT_GT(info.VersionDataSize, 0u);
    EXPECT_EQ(info.FileVersion, "2.0");
    EXPECT_EQ(info.CompanyName, "");
    // The text comes back as UTF-8. Its last character lies beyond the 16-bit range, so in UTF-16
    // it takes a surrogate pair.
    EXPECT_EQ(info.Comments, "caf\xc3\xa9 \xf0\x9f\x93\xb7");
    EXPECT_EQ(info.ProductName, "");
    EXPECT_EQ(info.ProductVersion, "");
}

TEST(VersionInfo, AFileWithoutAResourceGivesSizeZeroAndEmptyStrings)
{
    TempFolder folder;
    writeFile(folder / "plain.txt", "no version here");
    VersionResourceDescription noTranslation;
    // This resource has a string table but no translation to choose it by, so its strings stay
    // empty although its size is above 0.
    noTranslation.stringTables = {{"041304E4", {{"FileVersion", "1.0"}}}};
    writeFile(folder / "untranslated.bin", fileWith(noTranslation));

    // A missing file and a folder count as having no resource; the constructor does not throw for
    // them.
    const std::string cases[] = {folder / "plain.txt", folder / "missing.exe", folder.path()};
    for (const std::string& file : cases) {
        SCOPED_TRACE(file);
        const TVersionInfo info(file);
        EXPECT_EQ(info.VersionDataSize, 0u);
        EXPECT_EQ(allStrings(info), std::vector<std::string>(10));
    }
    const TVersionInfo untranslated(folder / "untranslated.bin");
    EXPECT_GT(untranslated.VersionDataSize, 0u);
    EXPECT_EQ(allStrings(untranslated), std::vector<std::string>(10));
}

} // namespace
} // namespace kelvara
