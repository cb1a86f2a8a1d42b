#include "platform/Errors.h"
#include "platform/StringList.h"
#include "platform/Collation.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvara {
namespace {

using test::readFile;
using test::TempFolder;
using test::writeFile;

struct LoadCase {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
};

TEST(StringListLoad, SplitsAtEveryKindOfLineBreak)
{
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
    const std::string fill(Read - 1, 'a'); // the next byte is the last of the first read
    struct ReadCase {
        const char* name;
        std::string bytes;
    };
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
        TStringList reference;
        reference.setText(c.bytes);
        TStringList list{"old"};
        list.loadFromFile(folder / "list.txt");
        EXPECT_EQ(list.lines(), reference.lines());
    }
    // The reference itself, on the first row.
    TStringList first;
    first.setText(cases[0].bytes);
    EXPECT_EQ(first.lines(), (std::vector<std::string>{fill, "b"}));
}

TEST(StringListSave, WritesCrLfAfterEveryLine)
{
    TempFolder folder;
    TStringList list{"a", "", "b"};
    list.saveToFile(folder / "out.txt");
    EXPECT_EQ(readFile(folder / "out.txt"), "a\r\n\r\nb\r\n");

    TStringList none;
    none.saveToFile(folder / "out.txt");
    EXPECT_EQ(readFile(folder / "out.txt"), "");
}

TEST(StringListSave, ReplacesTheFileAndLeavesNoTemporaryBehind)
{
    TempFolder folder;
    writeFile(folder / "out.txt", "a much longer old content\r\n");
    ::chmod((folder / "out.txt").c_str(), 0640);
    TStringList{"new"}.saveToFile(folder / "out.txt");
    EXPECT_EQ(readFile(folder / "out.txt"), "new\r\n");
    struct stat info {};
    ASSERT_EQ(::stat((folder / "out.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);

    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path()))
        ++entries;
    EXPECT_EQ(entries, 1);
}

TEST(StringListErrors, NameThePathAndTheReasonWithoutFullStop)
{
    TempFolder folder;
    TStringList list;
    try {
        list.loadFromFile(folder / "missing.txt");
        FAIL() << "no error";
    } catch (const EFOpenError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Cannot open file \"" + (folder / "missing.txt") + "\". No such file or directory");
    }
    try {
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
    if (::geteuid() != 0) {
        EXPECT_THROW(TStringList{"new"}.saveToFile(folder / "keep.txt"), EFCreateError);
        EXPECT_EQ(readFile(folder / "keep.txt"), "old\r\n");
    }
    EXPECT_THROW(TStringList{"new"}.saveToFile(folder.path()), EFCreateError);
}

TEST(StringListSort, IgnoresCaseAndOrdersFixedWidthDigitsNumerically)
{
    TStringList list{"010 b", "009 z", "B", "a", "c", "255 x", "000 y"};
    list.sort();
    EXPECT_EQ(list.lines(), (std::vector<std::string>{"000 y", "009 z", "010 b", "255 x", "a", "B", "c"}));

    TStringList cased{"/P/X.JPG", "/p/x.jpg"};
    cased.sort();
    EXPECT_EQ(collateCompare(cased[0], cased[1]), 0);
}

TEST(ErrorBox, AddsAFullStopOnlyAfterCharactersThatSortAfterIt)
{
    EXPECT_EQ(withClosingFullStop("Cannot open"), "Cannot open.");
    EXPECT_EQ(withClosingFullStop("Done."), "Done.");
    EXPECT_EQ(withClosingFullStop("Ends with -"), "Ends with -");
    EXPECT_EQ(withClosingFullStop("Value 7"), "Value 7.");
    EXPECT_EQ(withClosingFullStop(""), "");
}

} // namespace
} // namespace kelvara
