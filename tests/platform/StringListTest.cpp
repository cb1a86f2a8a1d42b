/*
 * Runs TStringList's loading, saving and sorting against real files in a TempFolder, and checks
 * the error texts and withClosingFullStop beside them. Loads are compared with literal lines or
 * with setText on the same bytes; saves are read back, and some tests also look at the mode bits
 * and at what else is in the folder. Two tests touch state of the whole process: one swaps the
 * umask and TMPDIR and puts both back, the other sets its file-size limit in a forked child, which
 * reports through a pipe.
 */
#include "platform/Errors.h"
#include "platform/StringList.h"
#include "platform/Collation.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <fcntl.h>
#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kelvara {
namespace {

using test::readFile;
using test::TempFolder;
using test::writeFile;

struct LoadCase {
    const char* name;
    // A std::string rather than a C string, so that a row can hold a NUL.
    std::string bytes;
    std::vector<std::string> lines;
};

TEST(StringListLoad, SplitsAtEveryKindOfLineBreak)
{
    // A break closes a line, so "a\nb\n" gives two lines, and text after the last break gives one
    // more. The NUL row passes its length, 9, because the constructor would otherwise stop at the
    // NUL and the row would hold just "a\r\nb".
    const LoadCase cases[] = {
        {"empty file", "", {}},
        {"CR LF", "a\r\nb\r\n", {"a", "b"}},
        {"lone LF", "a\nb\n", {"a", "b"}},
        {"lone CR", "a\rb\r", {"a", "b"}},
        {"LF CR is two breaks", "a\n\rb", {"a", "", "b"}},
        {"last line without a break", "a\r\nb", {"a", "b"}},
        {"break at the end adds no line", "a\r\n", {"a"}},
        {"empty lines kept", "\r\n\r\nx", {"", "", "x"}},
        {"NUL ends the text", std::string("a\r\nb\0c\r\nd", 9), {"a", "b"}},
        {"mixed", "1\r2\n3\r\n4", {"1", "2", "3", "4"}},
    };
    TempFolder folder;
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(folder / "in.txt", c.bytes);
        // The list starts with a line of its own, so a load that appended instead of replacing
        // would fail, even on the empty file.
        TStringList list{"stale"};
        list.loadFromFile(folder / "in.txt");
        EXPECT_EQ(list.lines(), c.lines);
    }
}

// The file is read 64 KiB at a time: a break, a NUL or a line that meets a read's
// end must split as the whole text would.
TEST(StringListLoad, SplitsAcrossReadsAsTheWholeText)
{
    constexpr std::size_t Read = 1 << 16;
    // 65535 bytes fill indexes 0 to 65534. In the first row the CR is then byte 65535, the last of
    // the first read, and its LF is byte 65536, the first of the second.
    const std::string fill(Read - 1, 'a'); // the next byte is the last of the first read
    struct ReadCase {
        const char* name;
        std::string bytes;
    };
    // In the row of l's the line runs from byte 3 to byte 196610, beyond the end of the third read
    // at 196608. The NULs are added as std::string(1, '\0') because appending a literal would end
    // at the NUL.
    const ReadCase cases[] = {
        {"CR LF across a read's end is one break", fill + "\r\nb"},
        {"CR at a read's end, then text", fill + "\rb"},
        {"CR at a read's end, then CR", fill + "\r\rb"},
        {"LF at a read's end, then CR", fill + "\n\rb"},
        {"CR at a read's end ends the file", fill + "\r"},
        {"NUL first in a read", fill + "b" + std::string(1, '\0') + "c"},
        {"NUL after CR at a read's end", fill + "\r" + std::string(1, '\0') + "\nc"},
        {"line over three reads", "x\r\n" + std::string(3 * Read, 'l') + "\r\ny"},
        {"line ending exactly at a read's end", fill + "b"},
        {"break after a read's end", fill + "b\nc"},
    };
    TempFolder folder;
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(folder / "list.txt", c.bytes);
        // setText gets the text in one call, with no file reads to split it, so it can stand as
        // the expected result.
        TStringList reference;
        reference.setText(c.bytes);
        TStringList list{"old"};
        list.loadFromFile(folder / "list.txt");
        EXPECT_EQ(list.lines(), reference.lines());
    }
    // The reference itself, on the first row.
    TStringList first;
    first.setText(cases[0].bytes);
    // Comparing two results shows just that they agree; a literal here catches a mistake that both
    // would share.
    EXPECT_EQ(first.lines(), (std::vector<std::string>{fill, "b"}));
}

TEST(StringListSave, WritesCrLfAfterEveryLine)
{
    TempFolder folder;
    TStringList list{"a", "", "b"};
    list.saveToFile(folder / "out.txt");
    EXPECT_EQ(readFile(folder / "out.txt"), "a\r\n\r\nb\r\n");

    // Saved over the first list's output, so the empty result shows that the earlier bytes went.
    TStringList none;
    none.saveToFile(folder / "out.txt");
    EXPECT_EQ(readFile(folder / "out.txt"), "");

    // Written line by line: lines that fill the write buffer exactly, straddle it and exceed
    // it come out as the whole text.
    TStringList big;
    // With its CR LF the second line is exactly 1048576 bytes; the first is 1048576 before its
    // break, and the third is three times that.
    for (const std::size_t size : {std::size_t{1} << 20, std::size_t{(1 << 20) - 2}, std::size_t{3} << 20})
        big.add(std::string(size, 'x'));
    for (int i = 0; i < 100000; ++i)
        big.add("line " + std::to_string(i));
    big.saveToFile(folder / "big.txt");
    EXPECT_EQ(readFile(folder / "big.txt"), big.text());
}

TEST(StringListSave, ReplacesTheFileAndLeavesNoTemporaryBehind)
{
    TempFolder folder;
    // The old content has 27 bytes and the new one 5, so a save that wrote over the start without
    // cutting the rest would show. Mode 0640 differs from the 0644 that a plain create gives under
    // the usual umask 022, so it has to be carried over from the old file.
    writeFile(folder / "out.txt", "a much longer old content\r\n");
    ::chmod((folder / "out.txt").c_str(), 0640);
    TStringList{"new"}.saveToFile(folder / "out.txt");
    EXPECT_EQ(readFile(folder / "out.txt"), "new\r\n");
    struct stat info {};
    ASSERT_EQ(::stat((folder / "out.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);

    // Just out.txt may be left; a forgotten temporary would make this 2.
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path()))
        ++entries;
    EXPECT_EQ(entries, 1);
}

// The umask belongs to the whole process: a save must never change it, even for a moment,
// while other threads create files that rely on it.
TEST(StringListSave, LeavesTheUmaskToFilesOtherThreadsCreate)
{
    // Under umask 022 a create with 0666 gives 0644, so a world-writable file means that the umask
    // was changed meanwhile. The destructor puts the old mask back even when an ASSERT returns
    // early.
    struct UmaskGuard {
        mode_t previous = ::umask(022);
        ~UmaskGuard() { ::umask(previous); }
    } umaskGuard;
    // Every save syncs to disk: thousands of them run in memory where the system has a
    // folder there, or the test would wait on the disk for minutes.
    const char* const previousTmpdir = std::getenv("TMPDIR"); // NOLINT(concurrency-mt-unsafe): no thread runs yet
    // Copied, because setenv may invalidate the pointer that getenv returned. Below, the pointer
    // itself only tells whether the variable was set.
    const std::string savedTmpdir = previousTmpdir != nullptr ? previousTmpdir : "";
    if (std::filesystem::is_directory("/dev/shm"))
        ::setenv("TMPDIR", "/dev/shm", 1); // NOLINT(concurrency-mt-unsafe): no thread runs yet
    TempFolder folder;
    if (previousTmpdir != nullptr)
        ::setenv("TMPDIR", savedTmpdir.c_str(), 1); // NOLINT(concurrency-mt-unsafe)
    else
        ::unsetenv("TMPDIR"); // NOLINT(concurrency-mt-unsafe)
    std::atomic<int> worldWritable{0};
    // Counted apart, so that creators that failed to create files cannot pass for creators that
    // found nothing wrong.
    std::atomic<int> createFailures{0};
    {
        // The creators run for as long as the saves do, no longer.
        auto create = [&](const std::stop_token& stop, const std::string& path) {
            while (!stop.stop_requested()) {
                // O_EXCL makes the open fail on an existing file, so the mode seen comes from the
                // umask at this very moment. The unlink at the end of the round frees the name for
                // the next one, and each thread has its own path.
                const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
                struct stat info {};
                if (fd < 0 || ::fstat(fd, &info) != 0) {
                    ++createFailures;
                } else if ((info.st_mode & S_IWOTH) != 0) {
                    ++worldWritable;
                }
                if (fd >= 0)
                    ::close(fd);
                ::unlink(path.c_str());
            }
        };
        // std::jthread hands its stop token to create as the first argument. Its destructor
        // requests the stop and joins, so both threads have ended when the block is left, also by
        // a failed ASSERT, and before the counters go or are checked.
        const std::jthread first(create, folder / "other1");
        const std::jthread second(create, folder / "other2");
        const TStringList list{"line"};
        // Ends early at the first world-writable file, since one is enough to fail. saved.txt is
        // removed after each save, so the next has no old mode to copy and must arrive at 0644
        // through the umask.
        for (int i = 0; i < 20000 && worldWritable == 0; ++i) {
            list.saveToFile(folder / "saved.txt");
            struct stat info {};
            ASSERT_EQ(::stat((folder / "saved.txt").c_str(), &info), 0);
            ASSERT_EQ(info.st_mode & 0777, 0644u);
            ::unlink((folder / "saved.txt").c_str());
        }
    }
    EXPECT_EQ(worldWritable, 0);
    EXPECT_EQ(createFailures, 0);
}

TEST(StringListErrors, NameThePathAndTheReasonWithoutFullStop)
{
    TempFolder folder;
    TStringList list;
    try {
        list.loadFromFile(folder / "missing.txt");
        // FAIL returns from the test, so a load that throws nothing is reported here. An exception
        // of another type passes the catch and fails the test too.
        FAIL() << "no error";
    } catch (const EFOpenError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Cannot open file \"" + (folder / "missing.txt") + "\". No such file or directory");
    }
    try {
        // The parent folders do not exist, and the save is expected to report that rather than
        // create them.
        list.saveToFile(folder / "no/such/folder.txt");
        FAIL() << "no error";
    } catch (const EFCreateError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Cannot create file \"" + (folder / "no/such/folder.txt") + "\". No such file or directory");
    }
}

TEST(StringListErrors, AFailedSaveKeepsTheOldFile)
{
    TempFolder folder;
    writeFile(folder / "keep.txt", "old\r\n");
    ::chmod((folder / "keep.txt").c_str(), 0444);
    // Root may write whatever the mode bits say, so the read-only case is left out for it.
    // Renaming a temporary over the file would need write permission on the folder alone, so the
    // refusal must respect the mode of the file itself.
    if (::geteuid() != 0) {
        EXPECT_THROW(TStringList{"new"}.saveToFile(folder / "keep.txt"), EFCreateError);
        EXPECT_EQ(readFile(folder / "keep.txt"), "old\r\n");
    }
    // The target is a folder, which has to fail for root as well.
    EXPECT_THROW(TStringList{"new"}.saveToFile(folder.path()), EFCreateError);
}

// A write that stops half way (here the file-size limit) fails the save with the create
// error and leaves the old file whole. Run in a child, whose limit nothing else shares.
TEST(StringListErrors, ASaveCutShortKeepsTheOldFileAndLeavesNoTemporary)
{
    TempFolder folder;
    const std::string path = folder / "keep.txt";
    writeFile(path, "old\r\n");
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    // The child has its own copy of the test's memory, so a failed EXPECT there would not reach
    // this process; it sends a text through the pipe instead.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(report[0]);
        std::string message;
        try {
            ::signal(SIGXFSZ, SIG_IGN);
            // The list comes to 1000 * 102 = 102000 bytes, far over 4096. With SIGXFSZ ignored, as
            // done just before, the write over the limit fails with EFBIG; by default the signal
            // would kill the child.
            const rlimit limit{4096, 4096};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                throw std::runtime_error("no limit");
            TStringList big;
            for (int i = 0; i < 1000; ++i)
                big.add(std::string(100, 'x'));
            try {
                big.saveToFile(path);
                message = "saved";
            } catch (const EFCreateError& error) {
                message = error.what();
            }
            message += readFile(path) == "old\r\n" ? "\nintact" : "\nchanged";
            int entries = 0;
            for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path()))
                ++entries;
            message += "\nfiles " + std::to_string(entries);
        } catch (const std::exception& error) {
            // Turned into a message, so that the child goes on to _exit rather than unwinding into
            // the test runner.
            message = std::string("failed: ") + error.what();
        }
        // The limit applies to files, not to pipes, so the report still gets through. _exit then
        // skips the destructors, and the child's copy of folder does not clean up the folder that
        // the parent still uses.
        const bool sent = ::write(report[1], message.data(), message.size()) == static_cast<ssize_t>(message.size());
        ::_exit(sent ? 0 : 1);
    }
    ::close(report[1]);
    std::string message;
    char buffer[512];
    // read gives 0 once no write end is open, which is why the parent closed its own copy of
    // report[1] first; otherwise this would wait for ever.
    for (ssize_t got; (got = ::read(report[0], buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        message.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(report[0]);
    // Waited for after the pipe is drained, so the child cannot be stuck writing while the parent
    // waits for its end.
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // "File too large" is the system's text for EFBIG, and the one file counted is keep.txt.
    EXPECT_EQ(message, "Cannot create file \"" + path + "\". File too large\nintact\nfiles 1");
}

TEST(StringListSort, IgnoresCaseAndOrdersFixedWidthDigitsNumerically)
{
    TStringList list{"010 b", "009 z", "B", "a", "c", "255 x", "000 y"};
    list.sort();
    // Three digits each make character order the same as number order: "009" comes before "010".
    // "B" stands between "a" and "c", where a comparison by bytes would put it before "a".
    EXPECT_EQ(list.lines(), (std::vector<std::string>{"000 y", "009 z", "010 b", "255 x", "a", "B", "c"}));

    TStringList cased{"/P/X.JPG", "/p/x.jpg"};
    cased.sort();
    EXPECT_EQ(Collator().compare(cased[0], cased[1]), 0);
}

// Lines that collate equal (they differ only in letter case) keep their list order.
TEST(StringListSort, KeepsTheListOrderOfLinesThatCollateEqual)
{
    const char* const words[] = {"gamma", "alpha", "beta"};
    TStringList list;
    for (int i = 0; i < 300; ++i) {
        // i % 3 picks the word, and the bits of i / 3 pick the letters to raise. For i = 16 that
        // is "alpha" and 5, binary 101, so letters 0 and 2 are raised: "AlPha".
        std::string line = words[i % 3];
        // Each line of a word gets its own letter case, so its place can be told.
        for (std::size_t c = 0; c < line.size(); ++c)
            if (((i / 3) >> c) & 1)
                line[c] = static_cast<char>(std::toupper(static_cast<unsigned char>(line[c])));
        list.add(line);
    }
    // Copied before the sort, as the expected order depends on the original one. The comparison
    // uses tolower instead of the Collator, so the two orders are reached independently.
    std::vector<std::string> expected = list.lines();
    std::stable_sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
        });
    });
    list.sort();
    EXPECT_EQ(list.lines(), expected);
}

TEST(ErrorBox, AddsAFullStopOnlyAfterCharactersThatSortAfterIt)
{
    // 'n' and '7' come after '.' in ASCII and get the full stop. '.' itself and '-', which is one
    // code before it, do not, and an empty text stays empty.
    EXPECT_EQ(withClosingFullStop("Cannot open"), "Cannot open.");
    EXPECT_EQ(withClosingFullStop("Done."), "Done.");
    EXPECT_EQ(withClosingFullStop("Ends with -"), "Ends with -");
    EXPECT_EQ(withClosingFullStop("Value 7"), "Value 7.");
    EXPECT_EQ(withClosingFullStop(""), "");
}

} // namespace
} // namespace kelvara
