#include "platform/Paths.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace kelvara {
namespace {

TEST(Paths, FolderTextsEndWithExactlyOneSeparator)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"", "/"}, {"/", "/"}, {"/tmp", "/tmp/"}, {"/tmp/", "/tmp/"}, {"rel", "rel/"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(includeTrailingSeparator(c.in), c.out);
    }
}

TEST(Paths, FileNameIsThePartAfterTheLastSeparatorAndAColonIsOrdinary)
{
    EXPECT_EQ(fileNamePart("/photos/a.jpg"), "a.jpg");
    EXPECT_EQ(folderPart("/photos/a.jpg"), "/photos/");
    EXPECT_EQ(fileNamePart("/photos/12:30 party.jpg"), "12:30 party.jpg");
    EXPECT_EQ(fileNamePart("bare.jpg"), "bare.jpg");
    EXPECT_EQ(folderPart("bare.jpg"), "");
    EXPECT_EQ(fileNamePart("/photos/"), "");
}

TEST(Paths, TheTemporaryFolderFollowsTmpdir)
{
    test::TempFolder folder;
    const char* old = std::getenv("TMPDIR");
    const std::string saved = old ? old : "";
    // This test runs no other thread, so changing the environment is safe here.
    ::setenv("TMPDIR", folder.path().c_str(), 1); // NOLINT(concurrency-mt-unsafe)
    EXPECT_EQ(temporaryFolder(), includeTrailingSeparator(std::filesystem::path(folder.path()).string()));
    if (old)
        ::setenv("TMPDIR", saved.c_str(), 1); // NOLINT(concurrency-mt-unsafe)
    else
        ::unsetenv("TMPDIR"); // NOLINT(concurrency-mt-unsafe)
    EXPECT_EQ(programFolder(), folderPart(programFile()));
}

TEST(Paths, OnlyRegularFilesExistAsFiles)
{
    test::TempFolder folder;
    test::writeFile(folder / "f.jpg", "x");
    std::filesystem::create_symlink(folder / "f.jpg", folder / "link.jpg");
    EXPECT_TRUE(fileExists(folder / "f.jpg"));
    EXPECT_TRUE(fileExists(folder / "link.jpg"));
    EXPECT_FALSE(fileExists(folder.path()));
    EXPECT_FALSE(fileExists(folder / "missing.jpg"));
    EXPECT_FALSE(fileExists(""));
    EXPECT_TRUE(folderExists(folder.path()));
    EXPECT_FALSE(folderExists(folder / "f.jpg"));
    EXPECT_FALSE(folderExists(""));
}

} // namespace
} // namespace kelvara
