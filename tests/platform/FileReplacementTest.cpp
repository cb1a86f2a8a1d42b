#include "platform/Errors.h"
#include "platform/FileLock.h"
#include "platform/FileReplacement.h"
#include "tests/platform/SpecialFiles.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/sysmacros.h>
#include <thread>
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

// Runs action in a child process, as the user nobody where asUser, and gives back what it
// returns (or what it threw); nothing the child does reaches this process.
std::string inChild(const std::function<std::string()>& action, const passwd* asUser = nullptr)
{
    int report[2];
    if (::pipe(report) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child < 0)
        return "no child";
    if (child == 0) {
        ::close(report[0]);
        std::string message;
        try {
            if (asUser != nullptr &&
                (::setgroups(0, nullptr) != 0 || ::setgid(asUser->pw_gid) != 0 || ::setuid(asUser->pw_uid) != 0))
                throw std::runtime_error("cannot become nobody");
            message = action();
        } catch (const std::exception& error) {
            message = std::string("threw: ") + error.what();
        }
        const bool sent = ::write(report[1], message.data(), message.size()) == static_cast<ssize_t>(message.size());
        ::_exit(sent ? 0 : 1);
    }
    ::close(report[1]);
    std::string message;
    char buffer[512];
    for (ssize_t got; (got = ::read(report[0], buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        message.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(report[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return message;
}

// The user nobody, when this test runs as root and the system has one; else null.
const passwd* otherUser()
{
    return ::geteuid() == 0 ? ::getpwnam("nobody") : nullptr;
}

struct stat statusOf(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        throw std::runtime_error("no " + path);
    return info;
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
    const timespec hoursAgo[2] = {{std::time(nullptr) - time_t{3} * 3600, 0},
                                  {std::time(nullptr) - time_t{3} * 3600, 0}};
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

// Where a new file cannot take the old one's place with its folder, owner and links, the
// file itself is written: a file we may write is saved, and stays the same file.
TEST(FileReplacement, WritesInPlaceWhereANewFileWouldLoseTheFolderOwnerOrLinks)
{
    const passwd* nobody = otherUser();
    if (nobody == nullptr)
        GTEST_SKIP() << "needs root and the user nobody";
    TempFolder folder;
    ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
    const std::string text = numbered(5000);

    // A writable file in a folder its user may not write.
    const std::string locked = folder / "locked";
    const std::string inLocked = locked + "/work.txt";
    writeFile(inLocked, numbered(9000));
    ASSERT_EQ(::chown(locked.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    ASSERT_EQ(::chown(inLocked.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    ASSERT_EQ(::chmod(inLocked.c_str(), 0640), 0);
    ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
    EXPECT_EQ(inChild(
                  [&] {
                      replaceFileContents(inLocked, text);
                      return std::string("saved");
                  },
                  nobody),
              "saved");

    // A file with a second name, and a file of another user saved by root.
    const std::string linked = folder / "linked.txt";
    writeFile(linked, numbered(9000));
    ASSERT_EQ(::link(linked.c_str(), (folder / "second name.txt").c_str()), 0);
    const std::string others = folder / "others.txt";
    writeFile(others, numbered(9000));
    ASSERT_EQ(::chown(others.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    ASSERT_EQ(::chmod(others.c_str(), 0604), 0);
    const struct stat linkedBefore = statusOf(linked);
    replaceFileContents(linked, text);
    replaceFileContents(others, text);

    struct Expected {
        std::string path;
        uid_t owner;
        mode_t mode;
    };
    const Expected expected[] = {{inLocked, nobody->pw_uid, 0640},
                                 {linked, 0, linkedBefore.st_mode & 07777},
                                 {folder / "second name.txt", 0, linkedBefore.st_mode & 07777},
                                 {others, nobody->pw_uid, 0604}};
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.path);
        EXPECT_TRUE(readFile(e.path) == text);
        const struct stat after = statusOf(e.path);
        EXPECT_EQ(after.st_uid, e.owner);
        EXPECT_EQ(after.st_mode & 07777, e.mode);
    }
    EXPECT_EQ(statusOf(linked).st_ino, linkedBefore.st_ino);
    EXPECT_EQ(statusOf(linked).st_nlink, 2u);
    EXPECT_EQ(entriesOf(folder.path()),
              (std::vector<std::string>{"linked.txt", "locked", "others.txt", "second name.txt"}));
}

// A write in place that fails half way cannot keep the old contents: its error says so.
TEST(FileReplacement, AWriteInPlaceCutShortSaysTheFileMayBeIncomplete)
{
    TempFolder folder;
    const std::string path = folder / "work.txt";
    writeFile(path, "old\r\n");
    ASSERT_EQ(::link(path.c_str(), (folder / "work link.txt").c_str()), 0);
    const std::string message = inChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return std::string("no limit");
        try {
            replaceFileContents(path, numbered(100000));
            return std::string("saved");
        } catch (const EFCreateError& error) {
            return std::string(error.what());
        }
    });
    EXPECT_EQ(message, "Cannot create file \"" + path +
                           "\". File too large. The file was written in place and may be incomplete");
    EXPECT_TRUE(readFile(path) == numbered(4096));
}

// What the other end of a FIFO reads while the save writes it.
std::string savedThroughFifo(const std::string& name, const std::string& fifo, const std::string& bytes)
{
    std::string received;
    std::thread reader([&] {
        const int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
        char buffer[65536];
        for (ssize_t got; fd >= 0 && (got = ::read(fd, buffer, sizeof buffer)) != 0;)
            if (got > 0)
                received.append(buffer, static_cast<std::size_t>(got));
            else if (errno != EINTR)
                break;
        if (fd >= 0)
            ::close(fd);
    });
    try {
        replaceFileContents(name, bytes);
    } catch (...) {
        ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)); // lets the reader end
        reader.join();
        throw;
    }
    reader.join();
    return received;
}

// A pipe to another program, or a link to one, gets the bytes and stays a pipe: never a file
// put in its place.
TEST(FileReplacement, WritesAFifoAsItIsAndNeverReplacesIt)
{
    TempFolder folder;
    const std::string fifo = folder / "pipe";
    test::makeFifo(fifo);
    std::filesystem::create_symlink("pipe", folder / "link");
    const std::string bytes = numbered(3 << 20);
    for (const std::string& name : {fifo, std::string(folder / "link")}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(test::withinDeadline([&] { return savedThroughFifo(name, fifo, bytes); }, {fifo}), bytes);
        EXPECT_TRUE(S_ISFIFO(statusOf(fifo).st_mode));
    }
    EXPECT_EQ(entriesOf(folder.path()), (std::vector<std::string>{"link", "pipe"}));
}

// A character device (here a node of /dev/null) is written, never replaced.
TEST(FileReplacement, WritesACharacterDeviceAsItIs)
{
    TempFolder folder;
    const std::string device = folder / "null";
    if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "no device node can be made here";
    if (const int fd = ::open(device.c_str(), O_WRONLY | O_CLOEXEC); fd < 0)
        GTEST_SKIP() << "device nodes cannot be opened here";
    else
        ::close(fd);
    replaceFileContents(device, numbered(2 << 20));
    EXPECT_TRUE(S_ISCHR(statusOf(device).st_mode));
    EXPECT_EQ(entriesOf(folder.path()), std::vector<std::string>{"null"});
}

// What is neither a file nor a pipe nor a character device is refused as it stands.
TEST(FileReplacement, RefusesASocketAndLeavesIt)
{
    TempFolder folder;
    const std::string path = folder / "socket";
    const test::BoundSocket socket(path);
    try {
        replaceFileContents(path, "new");
        ADD_FAILURE() << "a socket replaced";
    } catch (const EFCreateError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Cannot create file \"" + path + "\". It is not a regular file, a FIFO or a character device");
    }
    EXPECT_TRUE(S_ISSOCK(statusOf(path).st_mode));
    EXPECT_EQ(entriesOf(folder.path()), std::vector<std::string>{"socket"});
}

// Standard output is written where it stands: a file opened by the shell to append keeps what
// it held, and no file takes its place.
TEST(FileReplacement, StandardOutputIsWrittenWhereItStands)
{
    TempFolder folder;
    const std::string log = folder / "log.txt";
    writeFile(log, "before\n");
    const std::string outcome = inChild([&] {
        const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd < 0 || ::dup2(fd, STDOUT_FILENO) != STDOUT_FILENO)
            return std::string("no standard output");
        const struct stat before = statusOf(log);
        replaceFileContents(StandardOutputName, "saved\n");
        const struct stat after = statusOf(log);
        return std::string(before.st_ino == after.st_ino ? "same file" : "replaced");
    });
    EXPECT_EQ(outcome, "same file");
    EXPECT_EQ(readFile(log), "before\nsaved\n");
    EXPECT_EQ(entriesOf(folder.path()), std::vector<std::string>{"log.txt"});
}

// Where no lock file can be made beside it, saves write the file in place, so the lock is
// held on the file itself (this test sits here for the child it runs as another user).
TEST(FileLock, InAFolderNotOursTheFileItselfIsLocked)
{
    const passwd* nobody = otherUser();
    if (nobody == nullptr)
        GTEST_SKIP() << "needs root and the user nobody";
    TempFolder folder;
    ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
    const std::string locked = folder / "locked";
    const std::string work = locked + "/Work.txt";
    writeFile(work, "old");
    ASSERT_EQ(::chown(work.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
    const std::string outcome = inChild(
        [&] {
            FileLock first;
            FileLock second;
            std::string text = first.tryLock(work) == FileLock::Outcome::Locked ? "locked" : "not locked";
            text += second.tryLock(work) == FileLock::Outcome::InUse ? ", in use" : ", free";
            replaceFileContents(work, "new");
            text += second.tryLock(work) == FileLock::Outcome::InUse ? ", in use after a save" : ", free after a save";
            first.unlock();
            text += second.tryLock(work) == FileLock::Outcome::Locked ? ", let go" : ", still held";
            return text;
        },
        nobody);
    EXPECT_EQ(outcome, "locked, in use, in use after a save, let go");
    EXPECT_EQ(entriesOf(locked), std::vector<std::string>{"Work.txt"});
    EXPECT_EQ(readFile(work), "new");
}

// A work file that is a FIFO in a folder not ours is locked without waiting for a writer.
TEST(FileLock, AFifoInAFolderNotOursIsLockedWithoutWaiting)
{
    const passwd* nobody = otherUser();
    if (nobody == nullptr)
        GTEST_SKIP() << "needs root and the user nobody";
    TempFolder folder;
    ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
    const std::string locked = folder / "locked";
    const std::string fifo = locked + "/Work.txt";
    std::filesystem::create_directory(locked);
    test::makeFifo(fifo);
    ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
    const std::string outcome = test::withinDeadline(
        [&] {
            return inChild(
                [&] {
                    FileLock lock;
                    return std::string(lock.tryLock(fifo) == FileLock::Outcome::InUse ? "in use" : "returned");
                },
                nobody);
        },
        {fifo});
    EXPECT_EQ(outcome, "returned");
    EXPECT_EQ(entriesOf(locked), std::vector<std::string>{"Work.txt"});
}

} // namespace
} // namespace kelvara
