#include "app/CleanUpJournal.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace kelvara::test {
namespace {

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Names with a line break, a space, a percent sign and bytes that are no UTF-8 come back
// byte for byte; a line a crash cut short is left out.
TEST(CleanUpJournal, MovesComeBackAsTheirBytes)
{
    TempFolder folder;
    const std::string file = folder / "kelvara/last-clean-up";
    CleanUpJournal journal(file);
    const std::vector<JournalEntry> entries = {
        {"/photos/lat\xe9in.jpg", {"/t/info/lat\xe9in.jpg.trashinfo", "/t/files/lat\xe9in.jpg"}},
        {"/photos/new\nline 100%.jpg", {"/t/info/new\nline 100%.jpg.trashinfo", "/t/files/new\nline 100%.jpg"}},
        {"/photos/\xff\xfe.jpg", {"/t/info/\xff\xfe.jpg.trashinfo", "/t/files/\xff\xfe.jpg"}},
    };
    EXPECT_TRUE(journal.moves().empty()) << "no journal yet";
    journal.begin({entries[0].original, entries[1].original, entries[2].original});
    EXPECT_TRUE(journal.moves().empty()) << "planned, none moved";
    for (const JournalEntry& entry : entries)
        journal.recordMove(entry.original, entry.trashed);
    journal.sync();
    EXPECT_EQ(journal.moves(), entries);
    EXPECT_EQ(CleanUpJournal(file).moves(), entries) << "read by another window";

    {
        std::ofstream torn(file, std::ios::binary | std::ios::app);
        torn << "moved /photos/cut%20sh";
    }
    EXPECT_EQ(journal.moves(), entries);

    journal.keepOnly({entries[1]});
    EXPECT_EQ(journal.moves(), std::vector<JournalEntry>{entries[1]});
    journal.keepOnly({});
    EXPECT_FALSE(std::filesystem::exists(file));

    // A new clean-up replaces the last one's journal.
    journal.begin({"/photos/x.jpg"});
    journal.recordMove("/photos/x.jpg", {"/t/info/x.jpg.trashinfo", "/t/files/x.jpg"});
    journal.sync();
    EXPECT_EQ(journal.moves().size(), 1u);
    EXPECT_EQ(readAll(file).substr(0, 19), "kelvara clean-up 1\n");
}

} // namespace
} // namespace kelvara::test
