/*
 * Checks the HTML result page that resultPage builds from keys, pairs and photo sizes. Most tests
 * look at one photo's cell, cut out of a page of a single pair, to check the thumbnail height, the
 * escaping of names and the encoding of addresses. PhotoSizes supplies the sizes, either from
 * files on disk or through a function the test passes in. Its own test covers photos that cannot
 * be read, and the last test compares a page of three pairs in full.
 */
#include "compare/ResultReport.h"

#include "compare/KeyList.h"
#include "compare/PhotoSizes.h"
#include "platform/Errors.h"
#include "tests/compare/CompareFixtures.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace kelvara {
namespace {

using test::TempFolder;

// The cell the page shows for a photo of the given size: the first photo of a page
// of one pair.
std::string cellOf(const std::string& path, PhotoSize size)
{
    // The second photo is there because a page row needs two; its cell is never looked at.
    const KeyList keys{test::keyOf({}, path), test::keyOf({}, "/p/other.jpg")};
    const AlikePair pair{0, 1};
    PhotoSizes sizes([&](const std::string&) { return size; });
    const std::string page = resultPage("Kelvara", keys, {&pair, 1}, sizes);
    // The first indented TD belongs to the first photo, as the row number's cell starts on the TR
    // line. The cut ends before the line break, so callers compare the line without it.
    const std::size_t start = page.find("      <TD>");
    return page.substr(start, page.find("\r\n", start) - start);
}

TEST(PhotoCell, ThumbnailHeightRoundsHalvesToEven)
{
    // The height is 150 * height / width. For 800x600 that is 112.5, which goes to the even 112,
    // and for 4x1 it is 37.5, which goes to 38. Rounding halves up would give 113 for the first,
    // and cutting off would give 37 for the second.
    struct Case {
        int width;
        int height;
        int thumbnail;
    };
    const Case cases[] = {{800, 600, 112}, {1024, 768, 112}, {1920, 1080, 84},    {3000, 2000, 100},
                          {600, 800, 200}, {4, 1, 38},       {65500, 65500, 150}, {1, 65500, 9825000}};
    TempFolder folder;
    for (const Case& c : cases) {
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        SCOPED_TRACE(size);
        const std::string path = folder / (size + ".jpg");
        test::writeHeaderOnlyPhoto(path, c.width, c.height);
        PhotoSizes sizes;
        // The path is expected unchanged in the address, so the temporary folder's own path must
        // hold nothing that needs encoding.
        EXPECT_EQ(cellOf(path, sizes.pixelSize(path)), "      <TD><FONT size=2><A href=\"file://" + path +
                                                           "\"><IMG width=150 height=" + std::to_string(c.thumbnail) +
                                                           " src=\"file://" + path + "\"><BR>" + size + ".jpg</A> [" +
                                                           size + "]<BR>");
    }
}

// An empty file counts as a photo of 0x0 and raises no error, unlike a file with unreadable
// content. Its height must come out as 0 although the width to divide by is 0 too.
TEST(PhotoCell, ZeroByteFileShowsNoSize)
{
    TempFolder folder;
    test::writeFile(folder / "empty.jpg", "");
    PhotoSizes sizes;
    const std::string cell = cellOf(folder / "empty.jpg", sizes.pixelSize(folder / "empty.jpg"));
    EXPECT_NE(cell.find("<IMG width=150 height=0 src="), std::string::npos) << cell;
    EXPECT_TRUE(cell.ends_with("empty.jpg</A> [0x0]<BR>")) << cell;
}

TEST(PhotoSizes, PhotoThatCannotBeReadThrowsAndIsTriedAgain)
{
    TempFolder folder;
    const std::string jpeg = test::encodeJpeg(16, 16, {}, [](int, int) { return Rgb{1, 2, 3}; });
    test::writeFile(folder / "text.jpg", "this is no photo");
    // Forty bytes start like a real JPEG but end before its size can be read.
    test::writeFile(folder / "cut.jpg", jpeg.substr(0, 40));
    std::filesystem::create_directory(folder / "folder.jpg");

    PhotoSizes sizes;
    try {
        (void)sizes.pixelSize(folder / "gone.jpg");
        // Reached only if no error was thrown, since the call itself would otherwise leave the
        // block.
        ADD_FAILURE() << "no error for a missing photo";
    } catch (const EFOpenError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Cannot open file \"" + folder / "gone.jpg" + "\". No such file or directory");
    }
    // A folder exists under that name, yet it must be reported as a file that cannot be opened,
    // not as a bad JPEG.
    EXPECT_THROW((void)sizes.pixelSize(folder / "folder.jpg"), EFOpenError);
    for (const char* name : {"text.jpg", "cut.jpg"}) {
        SCOPED_TRACE(name);
        try {
            (void)sizes.pixelSize(folder / name);
            ADD_FAILURE() << "no error";
        } catch (const EJpegError& error) {
            EXPECT_TRUE(
                std::string(error.what()).starts_with("Cannot read the JPEG header of \"" + folder / name + "\". "))
                << error.what();
        }
    }
    // The same PhotoSizes object already failed on this path. It must look at the disk again now
    // that the photo is there, so a failure may not be remembered.
    test::writeHeaderOnlyPhoto(folder / "gone.jpg", 30, 20);
    EXPECT_EQ(sizes.pixelSize(folder / "gone.jpg"), (PhotoSize{30, 20}));
}

TEST(PhotoCell, EscapesTheNameAndEncodesTheAddress)
{
    // The size is given, so no such file need exist. The same name is written in two ways:
    // percent-encoded in both addresses, and with HTML entities in the visible text, where the
    // percent sign stays as it is.
    EXPECT_EQ(cellOf("/p/a b/<b>x & y#1%'\"q\".jpg", PhotoSize{4, 1}),
              "      <TD><FONT size=2><A href=\"file:///p/a%20b/%3Cb%3Ex%20%26%20y%231%25%27%22q%22.jpg\"><IMG "
              "width=150 height=38 src=\"file:///p/a%20b/%3Cb%3Ex%20%26%20y%231%25%27%22q%22.jpg\"><BR>&lt;b&gt;x "
              "&amp; y#1%&#39;&quot;q&quot;.jpg</A> [4x1]<BR>");
}

TEST(PhotoCell, AddressEncodesEveryByteButUnreservedAndSlash)
{
    struct Case {
        std::string path;
        std::string address;
    };
    const Case cases[] = {
        {"/p/a.jpg", "file:///p/a.jpg"},
        {"/AZaz09-._~/x", "file:///AZaz09-._~/x"},
        {"/a b", "file:///a%20b"},
        {"/#?%&;=+,:@!$'()*\"", "file:///%23%3F%25%26%3B%3D%2B%2C%3A%40%21%24%27%28%29%2A%22"},
        {"/caf\xC3\xA9", "file:///caf%C3%A9"},
        {"/\x01\x7F\xFF", "file:///%01%7F%FF"},
        {"rel/a.jpg", "file://rel/a.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_TRUE(
            cellOf(c.path, PhotoSize{4, 1}).starts_with("      <TD><FONT size=2><A href=\"" + c.address + "\">"));
    }
}

TEST(ResultReport, WritesHeadRowsAndClosingLine)
{
    std::vector<std::string> opened;
    // Records each request for a size, so the test can tell how often a photo was opened.
    PhotoSizes sizes([&](const std::string& path) {
        opened.push_back(path);
        return path == "/p/b.jpg" ? PhotoSize{1920, 1080} : PhotoSize{800, 600};
    });
    const KeyList keys{"012 034 005 200 000 099 255 007 018 064 128 003 /p/a.jpg",
                       "013 034 005 200 000 099 255 007 018 064 128 003 /p/b.jpg",
                       "014 034 005 200 000 099 255 007 018 064 128 003 /p/c.jpg"};
    // Three pairs make six cells, so each photo is shown twice although its size is asked for
    // once.
    const std::vector<AlikePair> pairs{{0, 1}, {0, 2}, {1, 2}};
    const std::string page = resultPage("Kelvara <&>", keys, pairs, sizes);
    // Each photo's header is read once however many pairs it is in.
    EXPECT_EQ(opened, (std::vector<std::string>{"/p/a.jpg", "/p/b.jpg", "/p/c.jpg"}));

    auto cell = [](const std::string& name, int height, const std::string& size) {
        return "      <TD><FONT size=2><A href=\"file:///p/" + name +
               "\"><IMG width=150 height=" + std::to_string(height) + " src=\"file:///p/" + name + "\"><BR>" + name +
               "</A> [" + size + "]<BR>\r\n";
    };
    const std::string aCell = cell("a.jpg", 112, "800x600");
    const std::string bCell = cell("b.jpg", 84, "1920x1080");
    const std::string cCell = cell("c.jpg", 112, "800x600");
    // The key's three-digit numbers lose their leading zeros, so "012" is shown as 12 and "000" as
    // 0, and they are grouped in threes.
    const std::string aValues = "12,34,5 - 200,0,99 - 255,7,18 - 64,128,3";
    const std::string bValues = "13,34,5 - 200,0,99 - 255,7,18 - 64,128,3";
    const std::string cValues = "14,34,5 - 200,0,99 - 255,7,18 - 64,128,3";
    auto row = [](int number, const std::string& first, const std::string& firstValues, const std::string& second,
                  const std::string& secondValues) {
        // Each cell leaves its FONT and TD tags open, and they are closed here after the values.
        return "  <TR><TD>" + std::to_string(number) + "</TD>\r\n" + first + "          " + firstValues +
               "</FONT></TD>\r\n" + second + "          " + secondValues + "</FONT></TD></TR>\r\n\r\n";
    };
    // The title has to be escaped in both places it appears, the TITLE tag and the page's first
    // line.
    const std::string expected = "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\r\n"
                                 "<HTML><HEAD><TITLE>Kelvara &lt;&amp;&gt;</TITLE>\r\n"
                                 "<META http-equiv=Content-Type content=\"text/html; charset=UTF-8\">\r\n"
                                 "<BODY><FONT face=Arial size=3>\r\n"
                                 "Kelvara &lt;&amp;&gt;<br><br>\r\n"
                                 "<TABLE cellSpacing=0 cellPadding=0 width=\"100%\" border=1>\r\n"
                                 "  <TBODY>\r\n" +
                                 row(1, aCell, aValues, bCell, bValues) + row(2, aCell, aValues, cCell, cValues) +
                                 row(3, bCell, bValues, cCell, cValues) + "  </TBODY></TABLE></FONT></BODY></HTML>\r\n";
    // The whole page is compared, so the CRLF line ends and the indentation are part of what must
    // not change.
    EXPECT_EQ(page, expected);
}

} // namespace
} // namespace kelvara
