/*
 * Checks how a person's verdict that two photos are no copies is remembered and applied. The first
 * tests ask NotAlikeDecisions directly which photos it still recognises after a move, copy or
 * edit. The store tests write such verdicts to a file, read them back through new NotAlikeStore
 * objects, take some away, and feed the store files it must refuse. The last tests run a real
 * comparison on small photos and let removeNotAlikePairs drop the decided pairs, counting how
 * often file facts are read on the way.
 */
#include "compare/NotAlike.h"

#include "compare/CompareRun.h"
#include "compare/CopySets.h"
#include "compare/PhotoSizes.h"
#include "platform/StringList.h"
#include "tests/compare/CompareFixtures.h"
#include "tests/platform/TrashFixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sys/stat.h>

namespace kelvara {
namespace {

using test::TempFolder;

// Every value is the same number, so a test sets how far two photos lie apart with one figure:
// allValues(10) and allValues(14) differ by 4 at each position.
std::array<int, KeyValueCount> allValues(int value)
{
    std::array<int, KeyValueCount> values{};
    values.fill(value);
    return values;
}

// The first four numbers are the file's identity on disk, and the last stands for its picture. The
// tests change one side at a time to see which of them a decision is recognised by.
DecidedPhoto photo(std::uint64_t device, std::uint64_t inode, std::uint64_t size, std::int64_t modifiedNs, int value)
{
    return {{device, inode, size, modifiedNs}, allValues(value)};
}

// The sea at dusk and at dawn: alike, but a person said they are no copies.
const DecidedPhoto Dusk = photo(1, 100, 5000, 1'700'000'000'000'000'000, 20);
// Dawn differs from Dusk in inode, size, time and values, so neither can be taken for the other by
// a partial match.
const DecidedPhoto Dawn = photo(1, 200, 6000, 1'700'000'100'000'000'000, 22);

// A photo counts as the decided one if its file facts all match, or if its values and its size
// both match. Either route is enough, but inode alone, values alone or size alone are not.
TEST(NotAlikeDecisions, APhotoIsTheSameFileUnchangedOrOneOfItsValuesAndSize)
{
    NotAlikeDecisions decisions;
    EXPECT_TRUE(decisions.empty());
    EXPECT_FALSE(decisions.apart(Dusk, Dawn));
    decisions.add(Dusk, Dawn);
    EXPECT_FALSE(decisions.empty());

    DecidedPhoto duskEditedInPlace = Dusk; // same size, other time: its values say it is the same
    duskEditedInPlace.file.modifiedNs += 1'000'000'000;
    DecidedPhoto duskRenamed = Dusk; // values read anew by another decoder; the file is the same
    // One value goes from 20 to 21, which closes the route through values and size. Only the
    // unchanged device, inode, size and time can still identify this photo.
    duskRenamed.values[3] += 1;
    // The false rows each break both routes. Size 5001 at Dusk's own inode fails although the
    // values are still 20, and inode 400 with values of 21 fails although size and time are
    // Dusk's.
    const struct {
        const char* name;
        DecidedPhoto a;
        DecidedPhoto b;
        bool apart;
    } rows[] = {
        {"as decided", Dusk, Dawn, true},
        {"the other way round", Dawn, Dusk, true},
        {"moved: a new inode, the same values and size", photo(1, 300, 5000, 1'800'000'000'000'000'000, 20), Dawn,
         true},
        {"copied to another drive", photo(7, 9, 5000, 1'800'000'000'000'000'000, 20), Dawn, true},
        {"edited in place, size kept", duskEditedInPlace, Dawn, true},
        {"the same file with other values", duskRenamed, Dawn, true},
        {"both copied", photo(7, 1, 5000, 5, 20), photo(7, 2, 6000, 6, 22), true},
        {"rewritten at another size", photo(1, 100, 5001, 1'800'000'000'000'000'000, 20), Dawn, false},
        {"the same values at another size", photo(1, 300, 4999, 1'700'000'000'000'000'000, 20), Dawn, false},
        {"other values and another file", photo(1, 400, 5000, 1'700'000'000'000'000'000, 21), Dawn, false},
        {"a photo and itself", Dusk, Dusk, false},
        {"a decided photo and an undecided one", Dusk, photo(1, 500, 7000, 1, 30), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(decisions.apart(row.a, row.b), row.apart);
        // The question has no direction: swapping the two photos must give the same answer,
        // whichever order they were added in.
        EXPECT_EQ(decisions.apart(row.b, row.a), row.apart);
    }
}

// Copying must give independent decisions: what is added to the copy may not show up in the object
// it was copied from.
TEST(NotAlikeDecisions, ACopyIsAddedToOnItsOwn)
{
    NotAlikeDecisions first;
    first.add(Dusk, Dawn);
    NotAlikeDecisions second = first;
    const DecidedPhoto noon = photo(1, 600, 8000, 3, 40);
    second.add(Dawn, noon);
    EXPECT_TRUE(second.apart(Dusk, Dawn));
    EXPECT_TRUE(second.apart(noon, Dawn));
    EXPECT_FALSE(first.apart(noon, Dawn));
    // Dusk–Dawn and Dawn–noon are both decided here, yet Dusk–noon stays open, because a verdict
    // covers just the two photos it names.
    EXPECT_FALSE(second.apart(noon, Dusk)); // no decision is drawn from two others
}

TEST(NotAlikeStore, DefaultFileIsInTheUsersDataFolder)
{
    const test::TemporaryDataHome home;
    EXPECT_EQ(defaultNotAlikeFile(), home.scratch() / "data/kelvara/not-duplicates.sqlite");
    ::setenv("XDG_DATA_HOME", "relative/data", 1);
    // The XDG rules say a relative XDG_DATA_HOME is to be ignored, so the expected path falls back
    // to .local/share under HOME.
    const char* userHome = std::getenv("HOME");
    // This has to stop the test, since building a std::string from a null pointer is undefined.
    ASSERT_NE(userHome, nullptr);
    EXPECT_EQ(defaultNotAlikeFile(), std::string(userHome) + "/.local/share/kelvara/not-duplicates.sqlite");
}

TEST(NotAlikeStore, DecisionsOutliveTheStoreThatKeptThem)
{
    const test::TemporaryDataHome home;
    const std::string file = defaultNotAlikeFile();
    EXPECT_TRUE(NotAlikeStore(file).load().empty()); // no file yet, and none made
    EXPECT_FALSE(std::filesystem::exists(home.scratch() / "data/kelvara"));

    const DecidedPhoto noon = photo(2, 7, 900, 4, 90);
    // Night shares noon's device and size, so their values, 1 against 90, are what keeps them
    // apart when a photo has moved.
    const DecidedPhoto night = photo(2, 8, 900, 5, 1);
    {
        // The store is destroyed at the end of this block, so what the later loads find must have
        // come from the file.
        NotAlikeStore store(file);
        // Remembering a group decides each pair within it: three photos give Dusk–Dawn, Dusk–noon
        // and Dawn–noon.
        store.remember({Dusk, Dawn, noon});
        store.remember({Dawn, Dusk}); // again, the other way round
        store.remember({night});      // a photo alone decides nothing
    }
    struct stat status {};
    ASSERT_EQ(::stat((home.scratch() / "data/kelvara").c_str(), &status), 0);
    // The mask drops the file type bits and leaves the permissions. The folder the store made must
    // be open to its owner alone.
    EXPECT_EQ(status.st_mode & 0777, 0700u);

    const NotAlikeDecisions decisions = NotAlikeStore(file).load();
    EXPECT_TRUE(decisions.apart(Dusk, Dawn));
    EXPECT_TRUE(decisions.apart(noon, Dusk));
    EXPECT_TRUE(decisions.apart(Dawn, noon));
    EXPECT_FALSE(decisions.apart(night, Dusk));
    // Moved since: known by its values and size.
    EXPECT_TRUE(decisions.apart(photo(3, 1, 900, 9, 90), Dusk));

    // A new store on an existing file must add to it: the new pair is found afterwards, and so is
    // one from the first group.
    NotAlikeStore(file).remember({night, Dusk});
    EXPECT_TRUE(NotAlikeStore(file).load().apart(Dusk, night));
    EXPECT_TRUE(NotAlikeStore(file).load().apart(Dawn, noon));
}

// Forgetting takes back exactly the pairs among the photos given; other marks stay.
TEST(NotAlikeStore, ForgettingTakesBackOnlyThosePairs)
{
    const test::TemporaryDataHome home;
    const std::string file = defaultNotAlikeFile();
    const DecidedPhoto noon = photo(2, 7, 900, 4, 90);
    // Forgetting is not allowed to create the file as a side effect, just as loading is not.
    NotAlikeStore(file).forget({Dusk, Dawn}); // no file: nothing to take back, none made
    EXPECT_FALSE(std::filesystem::exists(file));

    NotAlikeStore store(file);
    store.remember({Dusk, Dawn, noon});
    // The pair is given in the opposite order to the one it was remembered in, and must still be
    // found.
    store.forget({Dawn, Dusk});
    // Noon is known but its partner is not, so there is no such pair to take back. Noon's pairs
    // with Dusk and Dawn must survive, as the checks below show.
    store.forget({photo(9, 9, 9, 9, 9), noon}); // a photo it never held
    const NotAlikeDecisions decisions = store.load();
    EXPECT_FALSE(decisions.apart(Dusk, Dawn));
    EXPECT_TRUE(decisions.apart(Dusk, noon));
    EXPECT_TRUE(decisions.apart(Dawn, noon));
}

TEST(NotAlikeStore, AFileItCannotTrustIsNamedAndLeftAsItWas)
{
    const TempFolder folder;
    const std::string garbage = folder / "garbage.sqlite";
    test::writeFile(garbage, std::string(3000, 'x') + "not a database at all");
    const std::string later = folder / "later.sqlite";
    // A real store file is made first, so that the version changed below is the one thing wrong
    // with it.
    NotAlikeStore(later).remember({Dusk, Dawn});
    // The layout's version is the header's user_version, big-endian at byte 60.
    std::string bytes = test::readFile(later);
    // Byte 63 is written next, so the file must be long enough to hold it.
    ASSERT_GT(bytes.size(), 64u);
    // This is the lowest byte of the four-byte number, so with the upper three at zero the version
    // reads as 99.
    bytes[63] = 99;
    test::writeFile(later, bytes);

    // The third entry is a folder, which exists but cannot be opened as a database file.
    for (const std::string& file : {garbage, later, folder.path()}) {
        SCOPED_TRACE(file);
        const std::string before = std::filesystem::is_regular_file(file) ? test::readFile(file) : "";
        try {
            (void)NotAlikeStore(file).load();
            ADD_FAILURE() << "loaded";
        } catch (const ENotAlikeStoreError& error) {
            // The message must give the path in quotes, so that the user learns which file is
            // meant. That is why the error is caught here instead of being checked with
            // EXPECT_THROW.
            EXPECT_NE(std::string(error.what()).find("\"" + file + "\""), std::string::npos) << error.what();
        }
        // A folder has no bytes to compare, so the write checks below are for the two regular
        // files.
        if (file == folder.path())
            continue;
        // Writing must be refused as well as reading. The comparison after it then shows that
        // neither attempt changed a byte.
        EXPECT_THROW(NotAlikeStore(file).remember({Dusk, Dawn}), ENotAlikeStoreError);
        EXPECT_EQ(test::readFile(file), before);
    }
}

// Pairs as "name name", the names relative to folder and in name order.
std::set<std::string> pairNames(const CompareData& data, const TempFolder& folder)
{
    // A set makes the result independent of the order in which pairs were found, and the swap
    // below makes it independent of which photo is the head.
    std::set<std::string> names;
    for (const AlikePair& pair : data.pairs) {
        std::string head(data.keys.path(pair.head).substr(folder.path().size()));
        std::string other(data.keys.path(pair.other).substr(folder.path().size()));
        if (other < head)
            std::swap(head, other);
        names.insert(head + " " + other);
    }
    return names;
}

TEST(NotAlike, RemovingPairsDropsExactlyTheDecidedOnesAfterAMoveOrACopyToo)
{
    const struct {
        const char* name;
        // What befalls sea.jpg after the decision; its work line then names where it is.
        std::function<std::string(const TempFolder& folder)> after;
        std::set<std::string> pairs;
    } rows[] = {
        {"as decided",
         [](const TempFolder&) { return std::string("sea.jpg"); },
         {"sea.jpg tree.jpg", "sky.jpg tree.jpg"}},
        {"moved",
         [](const TempFolder& folder) {
             // The decision below was taken at the old path, so the path can play no part in
             // recognising the photo.
             std::filesystem::create_directory(folder / "moved");
             std::filesystem::rename(folder / "sea.jpg", folder / "moved/sea.jpg");
             return std::string("moved/sea.jpg");
         },
         {"moved/sea.jpg tree.jpg", "sky.jpg tree.jpg"}},
        {"copied and the first removed",
         [](const TempFolder& folder) {
             // The copy is a different file from the decided one, so values and size have to
             // identify it.
             std::filesystem::copy_file(folder / "sea.jpg", folder / "copy.jpg");
             std::filesystem::remove(folder / "sea.jpg");
             return std::string("copy.jpg");
         },
         {"copy.jpg tree.jpg", "sky.jpg tree.jpg"}},
        {"rewritten at another size",
         [](const TempFolder& folder) {
             test::writeHeaderOnlyPhoto(folder / "sea.jpg", 100, 100);
             // Six more bytes change the size, which closes both routes to the decision, and the
             // sea–sky pair comes back.
             test::writeFile(folder / "sea.jpg", test::readFile(folder / "sea.jpg") + "longer");
             return std::string("sea.jpg");
         },
         {"sea.jpg sky.jpg", "sea.jpg tree.jpg", "sky.jpg tree.jpg"}},
        {"gone: its pairs are left for the sets to name",
         [](const TempFolder& folder) {
             // With the file gone there are no facts to match against the decision, so the pair is
             // kept rather than dropped.
             std::filesystem::remove(folder / "sea.jpg");
             return std::string("sea.jpg");
         },
         {"sea.jpg sky.jpg", "sea.jpg tree.jpg", "sky.jpg tree.jpg"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const TempFolder folder;
        // Sea and sky alike but decided apart; a tree alike to both.
        test::writeHeaderOnlyPhoto(folder / "sea.jpg", 100, 100);
        test::writeHeaderOnlyPhoto(folder / "sky.jpg", 200, 200);
        test::writeHeaderOnlyPhoto(folder / "tree.jpg", 300, 300);
        NotAlikeDecisions decisions;
        // The facts must be taken before row.after changes the disk, since the decision is about
        // the files as they were then.
        decisions.add(decidedPhotoOf(folder / "sea.jpg", allValues(10)),
                      decidedPhotoOf(folder / "sky.jpg", allValues(14)));
        const std::string sea = row.after(folder);

        TStringList workLines{test::WorkTitleLine, test::WorkHeaderLine,
                              test::workDataLine(folder / sea, allValues(10)),
                              test::workDataLine(folder / "sky.jpg", allValues(14)),
                              test::workDataLine(folder / "tree.jpg", allValues(12))};
        CompareOptions options;
        CompareProgress progress;
        CompareData data = compareWorkLines(workLines, options, progress);
        // Values of 10, 14 and 12 are all close enough to pair up, so each row starts from three
        // pairs and any loss is due to the removal.
        ASSERT_EQ(data.pairs.size(), 3u);

        std::map<std::string, int> reads;
        PhotoSizes photos(readJpegHeaderSize, [&reads](const std::string& path) {
            ++reads[path];
            return readPhotoFileFacts(path);
        });
        removeNotAlikePairs(data, decisions, photos);
        EXPECT_EQ(pairNames(data, folder), row.pairs);
        // The count still tells how many pairs the comparison found; only the list gets shorter.
        EXPECT_EQ(data.pairCount, 3u);

        // The sets read each readable photo's file no more.
        const CopySets sets = buildCopySets(data, workLines, {}, photos);
        // The sky–tree pair survives in every row, so there is always something left to form a
        // set.
        EXPECT_EQ(sets.sets.size(), 1u);
        // Facts read during the removal are kept in photos and serve buildCopySets too, hence one
        // read. A failed read is not kept, so a missing photo is tried once in each of the two
        // steps.
        for (const auto& [path, count] : reads)
            EXPECT_EQ(count, std::filesystem::exists(path) ? 1 : 2) << path;
    }
}

// Without decisions no pair can be dropped, so the removal must not touch the disk at all. The
// second photo is never even written.
TEST(NotAlike, NoDecisionsReadNothing)
{
    const TempFolder folder;
    test::writeHeaderOnlyPhoto(folder / "a.jpg", 100, 100);
    TStringList workLines{test::WorkTitleLine, test::WorkHeaderLine,
                          test::workDataLine(folder / "a.jpg", allValues(10)),
                          test::workDataLine(folder / "a copy.jpg", allValues(10))};
    CompareOptions options;
    CompareProgress progress;
    CompareData data = compareWorkLines(workLines, options, progress);
    int reads = 0;
    PhotoSizes photos(readJpegHeaderSize, [&reads](const std::string& path) {
        ++reads;
        return readPhotoFileFacts(path);
    });
    removeNotAlikePairs(data, NotAlikeDecisions(), photos);
    EXPECT_EQ(data.pairs.size(), 1u);
    EXPECT_EQ(reads, 0);
}

} // namespace
} // namespace kelvara
