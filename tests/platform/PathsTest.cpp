/*
 * Checks the text rules for splitting and ending paths, the lookup of the temporary, data and
 * cache folders, and the making of missing folders. The lookups read environment variables, which
 * belong to the whole process, so the tests set them and put the old values back before they end.
 * File checks work in temporary folders made for each test.
 */
#include "platform/Paths.h"

#include "platform/Errors.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

namespace kelvara {
namespace {

TEST(Paths, FolderTextsEndWithExactlyOneSeparator)
{
    // A separator is added only where the text lacks one: "/tmp" gains one, "/tmp/" stays as it
    // is, and empty text becomes the root "/".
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
    // Copied because setenv may overwrite the text getenv points to; old itself serves afterwards
    // only as the sign that the variable was set.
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

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
public:
    // Keeps the name pointer, not a copy, so the name has to outlive the object; a null value
    // unsets the variable.
    ScopedEnv(const char* name, const char* value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    // Holds nothing when the variable was not set, which differs from set to an empty text: the
    // destructor unsets in the first case and restores "" in the second.
    std::optional<std::string> old_;
};

TEST(Paths, UserFoldersFollowTheirVariablesAndFallBackUnderHome)
{
    const ScopedEnv home("HOME", "/home/someone");
    const struct {
        const char* value; // nullptr: unset
        const char* data;
        const char* cache;
    } cases[] = {
        {"/srv/data", "/srv/data/", "/srv/data/"},
        {"/srv/data/", "/srv/data/", "/srv/data/"},
        {nullptr, "/home/someone/.local/share/", "/home/someone/.cache/"},
        {"", "/home/someone/.local/share/", "/home/someone/.cache/"},
        {"relative/data", "/home/someone/.local/share/", "/home/someone/.cache/"},
    };
    // An empty or relative value counts as unset: "relative/data" gives the folders under HOME,
    // just as nullptr does.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        const ScopedEnv data("XDG_DATA_HOME", c.value);
        const ScopedEnv cache("XDG_CACHE_HOME", c.value);
        EXPECT_EQ(userDataFolder(), c.data);
        EXPECT_EQ(userCacheFolder(), c.cache);
    }
}

TEST(Paths, WithoutAUsableHomeTheUserFoldersComeFromThePasswordDatabase)
{
    // A relative HOME is passed over, and with XDG_DATA_HOME unset the folder must come from
    // elsewhere; only its shape is checked, as the home differs between machines.
    const ScopedEnv home("HOME", "not/absolute");
    const ScopedEnv data("XDG_DATA_HOME", nullptr);
    const std::string folder = userDataFolder();
    EXPECT_EQ(folder.front(), '/');
    EXPECT_EQ(folder.find("not/absolute"), std::string::npos);
    EXPECT_TRUE(folder.ends_with("/.local/share/")) << folder;
}

TEST(Paths, ForceFoldersMakesTheMissingPartsOrNamesTheFolderItCannotMake)
{
    test::TempFolder folder;
    const std::string deep = folder / "a/b/c/";
    EXPECT_FALSE(folderWritable(deep));
    forceFolders(deep);
    EXPECT_TRUE(folderWritable(deep));
    forceFolders(deep); // already there: nothing to do
    EXPECT_TRUE(folderWritable(folder.path()));

    test::writeFile(folder / "file", "x");
    EXPECT_FALSE(folderWritable(folder / "file"));
    try {
        // A regular file stands where a folder is needed, so no user can make this path, root
        // included.
        forceFolders(folder / "file/below");
        FAIL() << "no error for a folder below a file";
    } catch (const EKelvaraError& error) {
        // Searching back from position 0 matches only at the start, so this checks the prefix and
        // leaves the system's reason open.
        EXPECT_EQ(std::string(error.what()).rfind("Cannot create folder \"" + (folder / "file/below") + "\". ", 0), 0u)
            << error.what();
    }
}

} // namespace
} // namespace kelvara
