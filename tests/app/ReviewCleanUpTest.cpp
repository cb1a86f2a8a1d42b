/*
 * Runs a clean-up of 400 small files on disk, asks it to stop straight after the start, and then
 * undoes it from a second session. The two sessions share no object, only the journal file, so the
 * undo can go by nothing but what the first one wrote there. photoAt builds the photo facts from
 * the files themselves, and waitForEnd turns the session's finished signal into a plain return
 * value.
 */
#include "app/CleanUpJournal.h"
#include "app/ReviewCleanUp.h"

#include "tests/platform/TrashFixtures.h"
#include "tests/support/JpegFixtures.h"
#include "tests/support/TempFolder.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace kelvara::test {
namespace {

SetPhoto photoAt(const std::string& path)
{
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    SetPhoto photo;
    photo.path = path;
    photo.width = 16;
    photo.height = 16;
    photo.bytes = static_cast<std::uint64_t>(status.st_size);
    photo.modified = status.st_mtime;
    return photo;
}

// The spy is connected only here, after the session was started, so call this before the event
// loop runs again: a finished signal sent earlier would be missed and the wait would fail after 60
// s.
CleanUpOutcome waitForEnd(CleanUpSession& session)
{
    CleanUpOutcome outcome;
    QSignalSpy finished(&session, &CleanUpSession::finished);
    QObject::connect(&session, &CleanUpSession::finished, [&outcome](const CleanUpOutcome& ended) { outcome = ended; });
    EXPECT_TRUE(finished.wait(60000));
    return outcome;
}

// Stop ends a clean-up between files: whatever moved is in the journal, whatever did not is
// where it was, and Undo puts back exactly what moved.
TEST(ReviewCleanUp, StopLeavesEveryMovedFileInTheJournalAndUndoPutsThemBack)
{
    const TemporaryDataHome home;
    const TempFolder photos;
    const std::string jpeg = encodeJpeg(16, 16, {}, [](int x, int y) { return gradientPixel(x, y, 16, 16); });
    ComparisonResult result;
    std::vector<std::string> copies;
    for (int set = 0; set < 40; ++set) {
        const std::string keeper = photos / ("keeper" + std::to_string(set) + ".jpg");
        writeFile(keeper, jpeg + std::string(64, '\0'));
        CopySet copySet;
        copySet.keeper = photoAt(keeper);
        for (int i = 0; i < 10; ++i) {
            copies.push_back(photos / ("copy" + std::to_string(set) + "-" + std::to_string(i) + ".jpg"));
            writeFile(copies.back(), jpeg);
            // photoAt reads the size and time from disk, so the file must be written first.
            copySet.copies.push_back({photoAt(copies.back()), 1});
        }
        result.sets.push_back(copySet);
    }

    CleanUpSession session(defaultCleanUpJournalFile());
    session.start(result);
    EXPECT_TRUE(session.running());
    session.stop();
    const CleanUpOutcome moved = waitForEnd(session);
    EXPECT_FALSE(session.running());
    ASSERT_FALSE(moved.failure);
    std::size_t gone = 0;
    for (const std::string& copy : copies)
        gone += std::filesystem::exists(copy) ? 0 : 1;
    EXPECT_EQ(gone, moved.summary.moved);
    EXPECT_EQ(session.undoable(), moved.summary.moved);
    EXPECT_EQ(CleanUpJournal(defaultCleanUpJournalFile()).moves().size(), moved.summary.moved);
    // How far the run got is left open: with 37 of the 400 copies moved, stopped must be true;
    // with all 400 moved before the stop took hold, it must be false.
    EXPECT_EQ(moved.stopped, moved.summary.moved < copies.size());

    // Then all of them, from a session that knows them only from the journal.
    CleanUpSession later(defaultCleanUpJournalFile());
    EXPECT_EQ(later.undoable(), moved.summary.moved);
    later.startUndo();
    const CleanUpOutcome undone = waitForEnd(later);
    EXPECT_EQ(undone.restored, moved.summary.moved);
    EXPECT_TRUE(undone.notRestored.isEmpty());
    for (const std::string& copy : copies)
        EXPECT_EQ(readFile(copy), jpeg) << copy;
    EXPECT_EQ(later.undoable(), 0u);
    EXPECT_FALSE(std::filesystem::exists(defaultCleanUpJournalFile()));
}

} // namespace
} // namespace kelvara::test
