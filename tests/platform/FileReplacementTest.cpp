#include "platform/Errors.h"
#include "platform/FileReplacement.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

// A save killed half way leaves the old file and nothing else: the new contents have no name
// until they are complete.
TEST(FileReplacement, ASaveKilledHalfWayLeavesNothingBesideTheFile)
{
    TempFolder folder;
    const std::string path = folder / "work.txt";
    writeFile(path, "old\r\n");
    int started[2];
    ASSERT_EQ(::pipe(started), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(started[0]);
        try {
            FileReplacement replacement(path);
            const std::string chunk = numbered(std::size_t{3} << 20);
            replacement.write(chunk);
            const char ready = 'w';
            if (::write(started[1], &ready, 1) != 1)
                ::_exit(1);
            for (;;)
                replacement.write(chunk);
        } catch (...) {
        }
        ::_exit(1);
    }
    ::close(started[1]);
    char ready = 0;
    ssize_t got = 0;
    do
        got = ::read(started[0], &ready, 1);
    while (got < 0 && errno == EINTR);
    ::close(started[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(got, 1) << "the child did not start writing";
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(readFile(path), "old\r\n");
    EXPECT_EQ(entriesOf(folder.path()), std::vector<std::string>{"work.txt"});
}

// Where the file system gives no unnamed files, a killed save leaves its named temporary;
// the next save beside it removes those of ours that are old, and nothing else.
TEST(FileReplacement, RemovesOnlyOldTemporariesOfOursOfTheSameFile)
{
    struct LeftCase {
        const char* name;
        bool old;
        bool removed;
    };
    const LeftCase cases[] = {
        {".work.txt.AbCd0123", true, true},   {".work.txt.Zz9yXx8w", false, false}, // a save may be writing it now
        {".work.txt.AbCd012", true, false},                                         // not eight letters
        {".work.txt.AbCd01234", true, false}, {".work.txt.AbCd-123", true, false},  {".work.txt.lock", true, false},
        {".other.txt.AbCd0123", true, false}, {"work.txt.AbCd0123", true, false},   {"photo.jpg", true, false},
    };
    TempFolder folder;
    const std::string target = folder / "work.txt";
    writeFile(target, "old");
    const timespec hoursAgo[2] = {{std::time(nullptr) - 3 * 3600, 0}, {std::time(nullptr) - 3 * 3600, 0}};
    for (const LeftCase& c : cases) {
        writeFile(folder / c.name, "left");
        if (c.old) {
            ASSERT_EQ(::utimensat(AT_FDCWD, (folder / c.name).c_str(), hoursAgo, 0), 0);
        }
    }
    // A folder of that name, and a temporary of another user, stay too.
    std::filesystem::create_directory(folder / ".work.txt.Folder00");
    ASSERT_EQ(::utimensat(AT_FDCWD, (folder / ".work.txt.Folder00").c_str(), hoursAgo, 0), 0);
    const passwd* nobody = ::getpwnam("nobody");
    const bool chowned = nobody != nullptr && ::geteuid() == 0;
    if (chowned) {
        writeFile(folder / ".work.txt.Others00", "theirs");
        ASSERT_EQ(::chown((folder / ".work.txt.Others00").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        ASSERT_EQ(::utimensat(AT_FDCWD, (folder / ".work.txt.Others00").c_str(), hoursAgo, 0), 0);
    }

    removeStaleTemporaries(target);

    for (const LeftCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(std::filesystem::exists(folder / c.name), !c.removed);
    }
    EXPECT_TRUE(std::filesystem::is_directory(folder / ".work.txt.Folder00"));
    if (chowned) {
        EXPECT_TRUE(std::filesystem::exists(folder / ".work.txt.Others00"));
    }
    EXPECT_EQ(readFile(target), "old");
}

} // namespace
} // namespace kelvara
