/*
 * Holds the work file's text format from both sides: the functions that write title, header, data
 * and failure lines, and WorkLineFields, which takes a line apart again. Literal strings fix the
 * written form, and paths with commas, quotes and blanks are written and then read back whole. For
 * lines with no comma inside a quoted field, a plain splitter kept in the test gives the expected
 * fields. Fields are numbered from 1: the path, a flag of 1 or 0, then twelve values, 14 in all.
 */
#include "photoid/WorkFile.h"

#include "platform/StringList.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvara {
namespace {

// Twelve different values, so that a swapped, repeated or dropped one shows; 0 and 255 are the
// ends of a byte's range.
const PhotoId Values{12, 34, 5, 200, 0, 99, 255, 7, 18, 64, 128, 3};

// How files were read before the reader knew quotes: split at every comma, each field trimmed
// of blanks and control characters, then stripped of one quote at each end.
std::vector<std::string> oldReaderFields(const std::string& line)
{
    std::vector<std::string> fields;
    std::size_t start = 0;
    // A line with n commas gives n + 1 fields, so an empty line gives one empty field. The last
    // field has no comma behind it and ends the loop.
    for (;;) {
        const std::size_t comma = line.find(',', start);
        std::string field = line.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // Without the cast, bytes of UTF-8 letters would be negative where char is signed, count
        // as 32 or less and be trimmed away.
        while (!field.empty() && static_cast<unsigned char>(field.front()) <= 32)
            field.erase(0, 1);
        while (!field.empty() && static_cast<unsigned char>(field.back()) <= 32)
            field.pop_back();
        if (!field.empty() && field.front() == '"')
            field.erase(0, 1);
        // Emptiness is tested again because a field of one lone quote was emptied just above. One
        // quote at most goes from each end: "/photos/trailing".jpg" keeps its inner quote.
        if (!field.empty() && field.back() == '"')
            field.pop_back();
        fields.push_back(field);
        if (comma == std::string::npos)
            return fields;
        start = comma + 1;
    }
}

std::vector<std::string> fieldsOf(const std::string& line)
{
    const WorkLineFields fields(line);
    std::vector<std::string> result;
    // Field numbers start at 1, so the loop has to include count() itself.
    for (std::size_t i = 1; i <= fields.count(); ++i)
        result.push_back(fields.field(i));
    return result;
}

TEST(WorkFileTest, LinesAreExactlyAsWritten)
{
    EXPECT_EQ(workFileTitleLine("Kelvara"), R"("Kelvara","100")");
    EXPECT_EQ(workFileHeaderLine(), R"("FileName","JPG_OK","Cube1R","Cube1G","Cube1B","Cube2R","Cube2G","Cube2B",)"
                                    R"("Cube3R","Cube3G","Cube3B","Cube4R","Cube4G","Cube4B")");
    EXPECT_EQ(workFileDataLine("/photos/a b.jpg", Values), R"("/photos/a b.jpg",1,12,34,5,200,0,99,255,7,18,64,128,3)");
    EXPECT_EQ(workFileFailureLine("/photos/b.jpg"), R"("/photos/b.jpg",0,0,0,0,0,0,0,0,0,0,0,0,0)");
}

TEST(WorkFileTest, SavedFileEndsEveryLineWithCrLf)
{
    test::TempFolder folder;
    TStringList lines{workFileTitleLine("Kelvara"), workFileHeaderLine(), workFileDataLine("/p/a.jpg", Values),
                      workFileFailureLine("/p/b.jpg")};
    lines.saveToFile(folder / "Work.txt");
    EXPECT_EQ(test::readFile(folder / "Work.txt"), "\"Kelvara\",\"100\"\r\n" + workFileHeaderLine() + "\r\n" +
                                                       "\"/p/a.jpg\",1,12,34,5,200,0,99,255,7,18,64,128,3\r\n"
                                                       "\"/p/b.jpg\",0,0,0,0,0,0,0,0,0,0,0,0,0\r\n");

    // Read back with LF only and without a last line end: the same lines.
    test::writeFile(folder / "Lf.txt", "\"Kelvara\",\"100\"\n" + workFileHeaderLine() + "\n" +
                                           "\"/p/a.jpg\",1,12,34,5,200,0,99,255,7,18,64,128,3");
    // This text leaves out the failure line, hence three lines here against four in the saved
    // file; index 2 is the data line in both.
    TStringList lf;
    lf.loadFromFile(folder / "Lf.txt");
    ASSERT_EQ(lf.count(), 3u);
    EXPECT_EQ(lf[2], lines[2]);
}

TEST(WorkFileTest, PathsComeBackWholeFromTheLinesMakeWrites)
{
    const struct {
        const char* name;
        std::string path;
        // How the data line must begin, through the comma after the flag. In the row with a quote
        // before a comma, doubling is what keeps the path's own ",1 from reading as the end of the
        // path and a flag.
        std::string written;
    } rows[] = {
        {"plain", "/photos/a.jpg", R"("/photos/a.jpg",1,)"},
        {"comma", "/photos/2020,1,summer.jpg", R"("/photos/2020,1,summer.jpg",1,)"},
        {"quote doubled", R"(/photos/the "big" one.jpg)", R"("/photos/the ""big"" one.jpg",1,)"},
        {"quote before a comma", R"(/photos/x",1.jpg)", R"("/photos/x"",1.jpg",1,)"},
        {"blanks inside", "/photos/ a .jpg", R"("/photos/ a .jpg",1,)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string line = workFileDataLine(row.path, Values);
        EXPECT_EQ(line.substr(0, row.written.size()), row.written);
        const WorkLineFields fields(line);
        EXPECT_EQ(fields.path(), row.path);
        EXPECT_TRUE(fields.isDataLine());
        // Splitting /photos/2020,1,summer.jpg at its commas would give 16 fields. The count is
        // asserted before fields 3 and 14 are looked at, since a number past the end yields the
        // last field and could hide a short line.
        ASSERT_EQ(fields.count(), 14u);
        EXPECT_EQ(fields.field(3), "12");
        EXPECT_EQ(fields.field(14), "3");

        const WorkLineFields failure(workFileFailureLine(row.path));
        EXPECT_EQ(failure.path(), row.path);
        EXPECT_FALSE(failure.isDataLine());
        EXPECT_EQ(failure.field(2), "0");
    }
}

TEST(WorkFileTest, APathWithALineBreakStaysOneLine)
{
    EXPECT_TRUE(pathFitsWorkFile("/photos/a.jpg"));
    for (const std::string path : {"/photos/a\nb.jpg", "/photos/a\rb.jpg", "/photos/a\r\nb.jpg"}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(pathFitsWorkFile(path));
        const std::string line = workFileFailureLine(path);
        // A line break left in the path would make one photo two lines when the file is loaded,
        // which the setText check below confirms from the reading side.
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
        TStringList lines;
        lines.setText(line + "\r\n");
        ASSERT_EQ(lines.count(), 1u);
    }
    // CR and LF are replaced one by one, so a CRLF becomes two question marks. The written path
    // then no longer names the photo, which is why pathFitsWorkFile has to answer false for it.
    EXPECT_EQ(workFileFailureLine("/photos/a\r\nb.jpg"), R"("/photos/a??b.jpg",0,0,0,0,0,0,0,0,0,0,0,0,0)");
}

TEST(WorkFileTest, LinesWithoutCommasInsideQuotesReadAsTheOldReaderReadThem)
{
    // Including lines of older files whose quotes inside a path were not doubled, lines
    // typed by hand, and cut-off lines.
    const std::string lines[] = {
        workFileTitleLine("Kelvara"),
        workFileHeaderLine(),
        workFileDataLine("/photos/a.jpg", Values),
        workFileFailureLine("/photos/a.jpg"),
        R"("/photos/the "big" one.jpg",1,1,2,3,4,5,6,7,8,9,10,11,12)",
        R"("/photos/trailing".jpg",1,1,2,3,4,5,6,7,8,9,10,11,12)",
        R"("/photos/"lead.jpg",1,1,2,3,4,5,6,7,8,9,10,11,12)",
        R"(  "/photos/a.jpg" , 1 ,7,8,9,10,11,12,13,14,15,16,17,18 )",
        R"(/photos/bare.jpg,1,1,2,3,4,5,6,7,8,9,10,11,12)",
        R"("/photos/a.jpg",1)",
        R"("/photos/unclosed.jpg,1,2,3)",
        "",
        "\"\",\"1\"",
    };
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        // The unclosed line shows what agreement asks for: its opening quote must not swallow the
        // commas after it, so both sides give /photos/unclosed.jpg, 1, 2 and 3.
        EXPECT_EQ(fieldsOf(line), oldReaderFields(line));
    }
}

TEST(WorkFileTest, FieldsPastTheLastAreTheLastField)
{
    // Only two fields, yet still a data line: code that needs all twelve values has to look at
    // count(), because fields 3 and 14 both repeat the flag here.
    const WorkLineFields cut(R"("/photos/a.jpg",1)");
    EXPECT_TRUE(cut.isDataLine());
    EXPECT_EQ(cut.field(3), "1");
    EXPECT_EQ(cut.field(14), "1");
}

} // namespace
} // namespace kelvara
