#include "platform/Errors.h"
#include "platform/FileReplacement.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kelvara {
namespace {

using test::readFile;
using test::TempFolder;
using test::writeFile;

std::vector<std::string> entriesOf(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Text that tells every position apart, so a piece written twice or dropped shows.
std::string numbered(std::size_t size)
{
    std::string text;
    text.reserve(size + 16);
    for (std::size_t i = 0; text.size() < size; ++i)
        text += std::to_string(i) + ",";
    text.resize(size);
    return text;
}

TEST(FileReplacement, WritesThePiecesInOrderWhateverTheirSizes)
{
    constexpr std::size_t MiB = std::size_t{1} << 20;
    struct PieceCase {
        const char* name;
        std::vector<std::size_t> pieces;
    };
    const PieceCase cases[] = {
        {"nothing", {}},
        {"one empty piece", {0}},
        {"many single bytes", std::vector<std::size_t>(5000, 1)},
        {"pieces that fill the buffer exactly", {MiB / 2, MiB / 2, 7}},
        {"a piece across the buffer's end", {MiB - 3, 10, 5}},
        {"a piece bigger than the buffer between small ones", {3, 3 * MiB + 1, 4, 0, 9}},
        {"many pieces over several buffers", std::vector<std::size_t>(300, 12345)},
    };
    TempFolder folder;
    const std::string path = folder / "page.html";
    for (const PieceCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t total = 0;
        for (const std::size_t size : c.pieces)
            total += size;
        const std::string text = numbered(total);
        writeFile(path, "old");
        ::chmod(path.c_str(), 0604);
        {
            FileReplacement replacement(path);
            std::size_t at = 0;
            for (const std::size_t size : c.pieces) {
                replacement.write(std::string_view(text).substr(at, size));
                at += size;
            }
            replacement.commit();
        }
        EXPECT_EQ(readFile(path), text);
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0604u);
        EXPECT_EQ(entriesOf(folder.path()), std::vector<std::string>{"page.html"});
    }
}

// A replacement given up half way, after more than a buffer's worth, changes nothing.
TEST(FileReplacement, NotCommittedLeavesTheFileAsItWasAndNothingBesideIt)
{
    TempFolder folder;
    const std::string old = folder / "old.txt";
    writeFile(old, "old\r\n");
    const std::string fresh = folder / "fresh.txt";
    for (const std::string& path : {old, fresh}) {
        SCOPED_TRACE(path);
        FileReplacement replacement(path);
        replacement.write(numbered(3 << 20));
        replacement.write("tail");
    }
    EXPECT_EQ(readFile(old), "old\r\n");
    EXPECT_EQ(entriesOf(folder.path()), std::vector<std::string>{"old.txt"});
}

TEST(FileReplacement, WritesThroughALinkToTheFileItNames)
{
    TempFolder folder;
    writeFile(folder / "real.txt", "old");
    std::filesystem::create_symlink("real.txt", folder / "link.txt");
    replaceFileContents(folder / "link.txt", "new");
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "link.txt"));
    EXPECT_EQ(readFile(folder / "real.txt"), "new");
}

TEST(FileReplacement, FailuresNameThePathAndTheReason)
{
    TempFolder folder;
    const auto expectError = [](const std::function<void()>& action, const std::string& text) {
        try {
            action();
            ADD_FAILURE() << "no error for " << text;
        } catch (const EFCreateError& error) {
            EXPECT_EQ(std::string(error.what()), text);
        }
    };
    const std::string missing = folder / "no such folder/file.txt";
    expectError([&] { FileReplacement replacement(missing); },
                "Cannot create file \"" + missing + "\". No such file or directory");
    const std::string asFolder = folder / "sub";
    std::filesystem::create_directory(asFolder);
    expectError([&] { FileReplacement replacement(asFolder); },
                "Cannot create file \"" + asFolder + "\". Is a directory");

    // Once committed it is done: more bytes or a second commit are refused, the file stays.
    const std::string path = folder / "done.txt";
    FileReplacement replacement(path);
    replacement.write("done");
    replacement.commit();
    expectError([&] { replacement.write("more"); }, "Cannot create file \"" + path + "\". Bad file descriptor");
    expectError([&] { replacement.commit(); }, "Cannot create file \"" + path + "\". Bad file descriptor");
    EXPECT_EQ(readFile(path), "done");
}

} // namespace
} // namespace kelvara
