/*
 * Runs a table of loads, saves and version queries, some meant to succeed and some meant to throw,
 * and compares the process's open descriptors after each with a figure taken before the first. The
 * cases share one temporary folder and one list, which they reach by reference, so both have to
 * outlive the table. Rows run in the order written.
 */
#include "platform/BitmapFile.h"
#include "platform/Errors.h"
#include "platform/StringList.h"
#include "platform/VersionResource.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace kelvara {
namespace {

using test::TempFolder;
using test::writeFile;

using test::openDescriptors;

// Every way out of a load or a save, failed or not, closes what it opened.
TEST(FileDescriptors, LoadsAndSavesCloseWhatTheyOpenOnEveryPath)
{
    TempFolder folder;
    writeFile(folder / "list.txt", "a\r\nb\r\n");
    // Present but only two bytes long, which the table expects to be refused.
    writeFile(folder / "short.bmp", "BM");
    std::filesystem::create_directory(folder / "dir");
    const std::string missing = folder / "missing";
    const std::string dir = folder / "dir";
    struct Case {
        const char* name;
        bool throws;
        std::function<void()> run;
    };
    TStringList list;
    const Case cases[] = {
        {"load a list", false, [&] { list.loadFromFile(folder / "list.txt"); }},
        {"load a folder as a list", true, [&] { list.loadFromFile(dir); }},
        {"load a missing list", true, [&] { list.loadFromFile(missing); }},
        {"save a list", false, [&] { list.saveToFile(folder / "saved.txt"); }},
        {"save over a folder", true, [&] { list.saveToFile(dir); }},
        {"save into a missing folder", true, [&] { list.saveToFile(missing + "/x.txt"); }},
        {"open a folder as a bitmap", true, [&] { const BitmapFile bitmap(dir); }},
        {"open a missing bitmap", true, [&] { const BitmapFile bitmap(missing); }},
        {"open a cut-off bitmap", true, [&] { const BitmapFile bitmap(folder / "short.bmp"); }},
        {"version of a file without one", false, [&] { EXPECT_EQ(fileVersionInfoSize(folder / "list.txt"), 0u); }},
        {"version of a folder", false, [&] { EXPECT_EQ(fileVersionInfo(dir, 100), ""); }},
        {"version of a missing file", false, [&] { EXPECT_EQ(fileVersionInfoSize(missing), 0u); }},
    };
    // Taken once for the whole table, so a descriptor leaked by one row also fails the rows after
    // it: with 5 here and one leak, each later row sees 6. The first trace that fails names the
    // culprit.
    const std::size_t before = openDescriptors();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.throws)
            EXPECT_THROW(c.run(), EKelvaraError);
        else
            EXPECT_NO_THROW(c.run());
        EXPECT_EQ(openDescriptors(), before);
    }
}

} // namespace
} // namespace kelvara
