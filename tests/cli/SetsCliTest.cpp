// compare --json and --prefer, and the trash command, run as the user runs them.
#include "compare/CopyKind.h"
#include "compare/JsonResult.h"
#include "compare/NotAlike.h"
#include "platform/StringList.h"
#include "tests/compare/CompareFixtures.h"
#include "tests/platform/TrashFixtures.h"
#include "tests/support/DetailFixtures.h"
#include "tests/support/JpegFixtures.h"
#include "tests/support/RunProgram.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace kelvara {
namespace {

using test::TempFolder;

// The two literals join at compile time. The program is started after a change of folder, so the
// binary folder must be absolute: a relative one would be looked up inside the collection.
const std::string Cli = KELVARA_BINARY_DIR "/cli/kelvara-cli";

// One row of the made-up collection: the name is relative to the collection's folder, the value
// goes to the work file and the side to the JPEG. Matching takes the value, while the choice of a
// keeper and the finer check look at the photo itself, so the two can be set independently.
struct Photo {
    const char* name;
    // Beaches at 10, 11 and 12 lie within the limit of 15 that a plain run reports; the forests at
    // 100 and the lone photo at 200 are far from them and from each other.
    int value; // all twelve
    int side;  // the pixel size the header claims, side x side
};

// A photo that the sets' finer check sees as what it is: the same picture at every side up to
// 400 that divides 400 (a smaller copy is the mean of the larger's pixels), another at 300.
void writePhoto(const std::string& path, int side)
{
    // Sides 400, 200 and 100 divide 400 and take the shared picture, 200 at a scale of 0.5; the
    // divisor is 400.0 because 200 / 400 in whole numbers would be 0. Side 300 leaves a remainder
    // of 100 and gets a picture read from right to left, x = 0 taking column 299. The forests and
    // the lone photo therefore have the same pixels, and only their values in the work file keep
    // them apart. The side must not be zero.
    const test::PixelFunction pixel =
        400 % side == 0 ? test::resizedNaturalPicture(400, 400, side / 400.0)
                        : [side](int x, int y) { return test::naturalPixel(side - 1 - x, y, side, side); };
    test::writeFile(path, test::encodeJpeg(side, side, {}, pixel));
}

// What compare --json says of photos whose orientation cells the cache does not hold, as
// here, where the work file is made up and the cache has never seen the photos.
std::string withoutCells(std::size_t photos)
{
    // The count is the number of photos in the work file, 6 in these tests. The wording is plural,
    // so it would not fit a single photo.
    return std::to_string(photos) +
           " photos without orientation cells in the photo-ID cache: their rotated and mirrored copies were "
           "looked for only from the other side (make them again to keep the cells)\n";
}

// Three copies of a beach, two of a forest, one photo alone.
const Photo Photos[] = {
    {"2019/beach.jpg", 10, 400},   {"backup/beach.jpg", 11, 200},   {"phone/beach small.jpg", 12, 100},
    {"2019/forest.jpg", 100, 300}, {"backup/forest.jpg", 100, 300}, {"2019/alone.jpg", 200, 300},
};

// A collection and its work file; kelvara-cli runs in the collection's folder.
class SetsCli : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so a test may delete, rename or overwrite
    // these files without disturbing the next one.
    void SetUp() override
    {
        // The title and header lines come first, then one line per photo with its full path and
        // twelve equal values. A test that replaces the work file has to begin it with the same
        // two lines.
        TStringList work{test::WorkTitleLine, test::WorkHeaderLine};
        for (const Photo& photo : Photos) {
            writePhoto(folder / photo.name, photo.side);
            std::array<int, 12> values{};
            values.fill(photo.value);
            work.add(test::workDataLine(folder / photo.name, values));
        }
        // Kept outside the collection, so that files() lists nothing but photos as long as a test
        // writes its results to the outputs folder as well.
        work.saveToFile(outputs / "Work.txt");
    }

    // Lets env change into the collection's folder and then start the program there, so relative
    // names in the arguments, such as "sets.json" or "phone", are taken from the collection.
    test::ProgramRun run(const std::vector<std::string>& args) const
    {
        std::vector<std::string> argv{"env", "-C", folder.path(), Cli};
        argv.insert(argv.end(), args.begin(), args.end());
        return test::runProgram(argv, outputs.path());
    }

    // Puts the command and the fixture's work file before the given arguments, then goes through
    // run(). An empty list is thus a compare with a work file but nowhere to write. A test with
    // another work file has to call run() itself.
    test::ProgramRun compare(const std::vector<std::string>& args) const
    {
        std::vector<std::string> argv{"compare", "--work", outputs / "Work.txt"};
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv);
    }

    // Every file of the collection, by name.
    [[nodiscard]] std::set<std::string> files() const
    {
        // Cutting off the folder's length gives "2019/beach.jpg" only because the folder's path
        // ends in a slash. Folders are not listed, so one emptied by a move leaves no trace, and
        // the set sorts the names, whatever order the file system gives them in.
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.path()))
            if (entry.is_regular_file())
                names.insert(entry.path().string().substr(folder.path().size()));
        return names;
    }

    // "keeper: copy, copy" per set, names relative to the collection.
    [[nodiscard]] std::string setsText(const ComparisonResult& result) const
    {
        // Sets and copies keep the order of the result, so comparing this text checks the order
        // too. Each set ends its own line, and a result without sets gives an empty text. A path
        // shorter than the collection's would make substr throw.
        std::string text;
        for (const CopySet& set : result.sets) {
            text += set.keeper.path.substr(folder.path().size()) + ":";
            for (const SetCopy& copy : set.copies)
                text += " " + copy.photo.path.substr(folder.path().size());
            text += "\n";
        }
        return text;
    }

    TempFolder folder;  // the photos
    TempFolder outputs; // the work file, the results and the program's outputs
};

// Runs compare with the report alone, with both outputs and with the JSON alone, then compares the
// files byte for byte. Neither output may change because the other was asked for, nor the JSON
// because of the name it was written to.
TEST_F(SetsCli, JsonAloneOrBesideTheReportFromOneMatching)
{
    const test::ProgramRun page = compare({"--result", outputs / "page.html"});
    ASSERT_EQ(page.exitStatus, 0) << page.err;
    const test::ProgramRun both = compare({"--result", outputs / "both.html", "--json", outputs / "both.json"});
    ASSERT_EQ(both.exitStatus, 0) << both.err;
    const test::ProgramRun json = compare({"--json", "sets.json"}); // relative to the folder it runs in
    ASSERT_EQ(json.exitStatus, 0) << json.err;

    EXPECT_EQ(test::readFile(outputs / "both.html"), test::readFile(outputs / "page.html"));
    // The JSON-only run was given a bare name, which lands in the collection's folder because the
    // program runs there.
    EXPECT_EQ(test::readFile(folder / "sets.json"), test::readFile(outputs / "both.json"));
    const ComparisonResult result = loadComparisonResult(outputs / "both.json");
    EXPECT_EQ(setsText(result), "2019/beach.jpg: backup/beach.jpg phone/beach small.jpg\n"
                                "2019/forest.jpg: backup/forest.jpg\n");
    EXPECT_EQ(result.workFile, outputs / "Work.txt");
    EXPECT_EQ(result.maxDifference, 15);
    // Three pairs among the beaches (10-11, 10-12, 11-12) and one between the forests. The lone
    // photo's 200 is 100 away from its nearest neighbour.
    EXPECT_EQ(result.pairs, 4u);
    // The second copy is the phone's beach, value 12, measured against the keeper's 10.
    EXPECT_EQ(result.sets[0].copies[1].difference, 2);
    EXPECT_EQ(result.sets[0].keeper.width, 400);

    // Only the counts are fixed here. The size depends on the encoded JPEGs, so the exact lines
    // below take it from the program's own summary function.
    const std::string summary = copySetsSummary(result.sets);
    EXPECT_TRUE(summary.starts_with("2 sets, 3 copies, ")) << summary;
    // A run that writes only the report says nothing of sets or orientation cells; those lines
    // come with the JSON.
    EXPECT_EQ(page.out, "Ready: 6 photos, 4 pairs, report written to " + outputs / "page.html" + "\n");
    EXPECT_EQ(both.out, "Ready: 6 photos, 4 pairs, report written to " + outputs / "both.html" + "\n" + summary +
                            "; sets written to " + outputs / "both.json" + "\n" + withoutCells(6));
    EXPECT_EQ(json.out, "Ready: 6 photos, 4 pairs\n" + summary + "; sets written to sets.json\n" + withoutCells(6));
    // Joined, so that output on standard error from either run fails the check.
    EXPECT_EQ(both.err + json.err, "");
}

TEST_F(SetsCli, FewerThanTwoPhotosStillWriteTheJson)
{
    // Replaces the work file from SetUp. The other five photos are still on disk, but compare goes
    // by the work file and sees one.
    TStringList work{test::WorkTitleLine, test::WorkHeaderLine, test::workDataLine(folder / "2019/alone.jpg", {})};
    work.saveToFile(outputs / "Work.txt");
    const test::ProgramRun run = compare({"--json", outputs / "sets.json"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    // With no pairs to look for, the line about orientation cells does not appear either; the
    // whole output is compared, so an extra line would fail here.
    EXPECT_EQ(run.out, "Ready: 1 photo, no pairs to look for\n0 sets, 0 copies, " + megabytesText(0) +
                           " that the copies take; sets written to " + outputs / "sets.json" + "\n");
    const ComparisonResult result = loadComparisonResult(outputs / "sets.json");
    EXPECT_TRUE(result.sets.empty());
    EXPECT_EQ(result.pairs, 0u);
}

TEST_F(SetsCli, PreferredFoldersChooseTheKeepersTheFirstGivenWinning)
{
    // Each row holds whole arguments, option and folder alternating. The last two rows name the
    // same two folders in opposite order and expect opposite keepers for the beach, and "phone/"
    // must mean the same as "phone". The order of the sets is checked as well: in the third row
    // the backup's forest, side 300, stands before its beach, side 200.
    const struct {
        std::vector<std::string> prefer;
        std::string sets;
    } rows[] = {
        {{}, "2019/beach.jpg: backup/beach.jpg phone/beach small.jpg\n2019/forest.jpg: backup/forest.jpg\n"},
        {{"--prefer", "phone"},
         "phone/beach small.jpg: 2019/beach.jpg backup/beach.jpg\n"
         "2019/forest.jpg: backup/forest.jpg\n"},
        // Keeper order: a preferred folder first, then the most pixels; copies in that order.
        {{"--prefer", "backup", "--prefer", "phone"},
         "backup/forest.jpg: 2019/forest.jpg\n"
         "backup/beach.jpg: phone/beach small.jpg 2019/beach.jpg\n"},
        {{"--prefer", "phone/", "--prefer", "backup"},
         "phone/beach small.jpg: backup/beach.jpg 2019/beach.jpg\n"
         "backup/forest.jpg: 2019/forest.jpg\n"},
    };
    for (const auto& row : rows) {
        std::vector<std::string> args{"--json", outputs / "sets.json"};
        args.insert(args.end(), row.prefer.begin(), row.prefer.end());
        // Names the row in a failure message. Index 1 is the first preferred folder, and it exists
        // because a row that is not empty starts with the option and its value.
        SCOPED_TRACE(row.prefer.empty() ? "no --prefer" : row.prefer[1]);
        const test::ProgramRun run = compare(args);
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_EQ(setsText(loadComparisonResult(outputs / "sets.json")), row.sets);
    }
}

TEST_F(SetsCli, APhotoThatCannotBeReadIsNamedAndLeftOutOfTheSets)
{
    // Only the photo goes; its line stays in the work file, so the matching still finds it and the
    // failure comes when the sets are made.
    std::filesystem::remove(folder / "backup/forest.jpg");
    const test::ProgramRun run = compare({"--json", outputs / "sets.json"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const std::string missing = folder / "backup/forest.jpg";
    EXPECT_EQ(run.err, "kelvara-cli: warning: " + missing + ": Cannot open file \"" + missing +
                           "\". No such file or directory; left out of the sets\n");
    EXPECT_EQ(setsText(loadComparisonResult(outputs / "sets.json")),
              "2019/beach.jpg: backup/beach.jpg phone/beach small.jpg\n");
    // The pair count stays 4 because pairs come from the values in the work file. The forest set
    // is gone altogether, since one photo left of two has no copy.
    EXPECT_TRUE(run.out.starts_with("Ready: 6 photos, 4 pairs\n1 set, 2 copies, ")) << run.out;
}

TEST_F(SetsCli, PairsDecidedNotDuplicatesAreLeftOutUnlessIgnored)
{
    // Made before the decisions are stored, so that this process and the program it starts share a
    // data folder of the test's own. It has to live until the last run.
    const test::TemporaryDataHome home;
    // The same twelve values that SetUp writes for both forests.
    std::array<int, 12> forest{};
    forest.fill(100);
    // The decision goes to the default file, which is how the program, a separate process, gets to
    // see it.
    NotAlikeStore(defaultNotAlikeFile())
        .remember(
            {decidedPhotoOf(folder / "2019/forest.jpg", forest), decidedPhotoOf(folder / "backup/forest.jpg", forest)});
    const std::string bothSets = "2019/beach.jpg: backup/beach.jpg phone/beach small.jpg\n"
                                 "2019/forest.jpg: backup/forest.jpg\n";
    // The last row shows that preferring a folder changes the beach's keeper but does not bring
    // the decided pair back.
    const struct {
        std::vector<std::string> args;
        std::string sets;
    } rows[] = {
        {{}, "2019/beach.jpg: backup/beach.jpg phone/beach small.jpg\n"},
        {{"--ignore-decisions"}, bothSets},
        {{"--prefer", "backup"}, "backup/beach.jpg: 2019/beach.jpg phone/beach small.jpg\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.args.empty() ? "decisions honoured" : row.args[0]);
        std::vector<std::string> args{"--json", outputs / "sets.json", "--result", outputs / "page.html"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const test::ProgramRun run = compare(args);
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_EQ(run.err, "");
        const ComparisonResult result = loadComparisonResult(outputs / "sets.json");
        EXPECT_EQ(setsText(result), row.sets);
        EXPECT_EQ(result.pairs, 4u); // the pairs found, as the report shows them
        // The report still names the forest: a decision takes a pair out of the sets, not out of
        // the report.
        EXPECT_NE(test::readFile(outputs / "page.html").find("backup/forest.jpg"), std::string::npos);
    }
}

// Without the decisions every marked pair would be back in the sets, for trash to move: the run
// fails before it writes anything, unless told to go on without them.
TEST_F(SetsCli, DecisionsThatCannotBeReadFailTheRunUnlessIgnored)
{
    const test::TemporaryDataHome home;
    // Made while there are no decisions yet. It is the yardstick for the run at the end that
    // ignores them.
    ASSERT_EQ(compare({"--json", outputs / "plain.json"}).exitStatus, 0);
    const std::string file = defaultNotAlikeFile();
    const std::string garbage(5000, '\x7f');
    test::writeFile(file, garbage);
    // An earlier result is put in place, so that a run that emptied or replaced its output before
    // failing would be noticed.
    test::writeFile(outputs / "sets.json", "old");

    const test::ProgramRun run = compare({"--json", outputs / "sets.json", "--result", outputs / "page.html"});
    EXPECT_EQ(run.exitStatus, 1);
    // Start and end are fixed and the reason between them is left open. The count of one newline
    // then makes sure that the whole message is a single line.
    EXPECT_TRUE(run.err.starts_with("kelvara-cli: Cannot read the \"Not duplicates\" decisions \"" + file + "\". "))
        << run.err;
    EXPECT_TRUE(run.err.ends_with("; nothing written (--ignore-decisions goes on without them)\n")) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(test::readFile(outputs / "sets.json"), "old");
    EXPECT_FALSE(std::filesystem::exists(outputs / "page.html"));

    const test::ProgramRun ignoring = compare({"--json", outputs / "sets.json", "--ignore-decisions"});
    ASSERT_EQ(ignoring.exitStatus, 0) << ignoring.err;
    EXPECT_EQ(test::readFile(outputs / "sets.json"), test::readFile(outputs / "plain.json"));
    // Going on without the decisions must not replace the unreadable file with a new one.
    EXPECT_EQ(test::readFile(file), garbage);
}

// "-" puts the JSON or the key list on standard output, for a pipe; the lines for people go to
// standard error then.
TEST_F(SetsCli, DashWritesTheJsonOrTheKeysToStandardOutput)
{
    // The same outputs written to files first, as the yardstick for the runs that write to
    // standard output.
    const test::ProgramRun files =
        compare({"--json", outputs / "sets.json", "--keys", outputs / "keys.txt", "--result", outputs / "a.html"});
    ASSERT_EQ(files.exitStatus, 0) << files.err;
    const std::string summary = copySetsSummary(loadComparisonResult(outputs / "sets.json").sets);

    const test::ProgramRun json = compare({"--json", "-"});
    ASSERT_EQ(json.exitStatus, 0) << json.err;
    // Byte for byte the file's content, so one stray line for people among the JSON would fail
    // here.
    EXPECT_EQ(json.out, test::readFile(outputs / "sets.json"));
    EXPECT_EQ(json.err,
              "Ready: 6 photos, 4 pairs\n" + summary + "; sets written to standard output\n" + withoutCells(6));
    // Standard output by its own name, too: nothing but the JSON goes there.
    const test::ProgramRun named = compare({"--json", "/dev/stdout"});
    ASSERT_EQ(named.exitStatus, 0) << named.err;
    EXPECT_EQ(named.out, test::readFile(outputs / "sets.json"));
    EXPECT_EQ(named.err, "Ready: 6 photos, 4 pairs\n" + summary + "; sets written to /dev/stdout\n" + withoutCells(6));

    const test::ProgramRun keys = compare({"--keys", "-", "--result", outputs / "b.html"});
    ASSERT_EQ(keys.exitStatus, 0) << keys.err;
    EXPECT_EQ(keys.out, test::readFile(outputs / "keys.txt"));
    EXPECT_EQ(keys.err, "Ready: 6 photos, 4 pairs, report written to " + outputs / "b.html" + "\n");
    EXPECT_EQ(test::readFile(outputs / "b.html"), test::readFile(outputs / "a.html"));
    // A program that took the dash for a file name would have left this file in the folder it runs
    // in.
    EXPECT_FALSE(std::filesystem::exists(folder / "-"));

    // Two outputs on one stream could not be told apart by the reader, so this counts as wrong
    // use, status 2, and nothing is written.
    const test::ProgramRun both = compare({"--keys", "-", "--json", "-"});
    EXPECT_EQ(both.exitStatus, 2);
    EXPECT_TRUE(both.err.starts_with("kelvara-cli: --json and --keys cannot both write to standard output\n"))
        << both.err;
    EXPECT_EQ(both.out, "");
}

TEST_F(SetsCli, WrongSetUpIsReportedBeforeAnythingIsWritten)
{
    // Status 2 stands for a wrong command line and 1 for a run that failed, here because a
    // preferred folder does not exist. Only the start of the message is compared, as the usage
    // text can follow it.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err; // its start
    } rows[] = {
        {{}, 2, "kelvara-cli: --result or --json is required\nusage: kelvara-cli compare "},
        {{"--keys", outputs / "keys.txt"}, 2, "kelvara-cli: --result or --json is required\n"},
        {{"--json", ""}, 2, "kelvara-cli: --json takes a file name, not ''\n"},
        {{"--json", outputs / "j", "--prefer", ""}, 2, "kelvara-cli: --prefer takes a folder name, not ''\n"},
        {{"--json", outputs / "j", "--prefer", "phone", "backup"}, 2, "kelvara-cli: unexpected 'backup'\n"},
        {{"--json", outputs / "j", "--prefer", "elsewhere"},
         1,
         "kelvara-cli: Cannot open file \"elsewhere\". No such file or directory\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.err);
        const test::ProgramRun run = compare(row.args);
        EXPECT_EQ(run.exitStatus, row.status);
        EXPECT_TRUE(run.err.starts_with(row.err)) << run.err;
        EXPECT_EQ(run.out, "");
        // No row may leave an output behind, not even those that named a good file before the
        // wrong argument.
        EXPECT_FALSE(std::filesystem::exists(outputs / "j"));
        EXPECT_FALSE(std::filesystem::exists(outputs / "keys.txt"));
    }
}

TEST_F(SetsCli, TrashMovesExactlyTheCopiesAfterADryRunMovedNothing)
{
    const test::TemporaryDataHome home;
    ASSERT_EQ(compare({"--json", outputs / "sets.json"}).exitStatus, 0);
    const std::set<std::string> before = files();
    // In the order of the result, the beach's copies before the forest's, since the lines of
    // output are compared in that order.
    const std::string copies[] = {folder / "backup/beach.jpg", folder / "phone/beach small.jpg",
                                  folder / "backup/forest.jpg"};
    std::uint64_t bytes = 0;
    // Added up before the real run, which takes the files away from these paths.
    for (const std::string& copy : copies)
        bytes += std::filesystem::file_size(copy);

    const test::ProgramRun dry = run({"trash", "--dry-run", outputs / "sets.json"});
    EXPECT_EQ(dry.exitStatus, 0) << dry.err;
    EXPECT_EQ(dry.out, "would move: " + copies[0] + "\nwould move: " + copies[1] + "\nwould move: " + copies[2] +
                           "\n3 would move, 0 skipped, " + megabytesText(bytes) + " would be freed\n");
    EXPECT_EQ(dry.err, "");
    EXPECT_EQ(files(), before);
    // The dry run may not even create the trash folder.
    EXPECT_FALSE(std::filesystem::exists(home.trash()));

    const test::ProgramRun real = run({"trash", outputs / "sets.json"});
    EXPECT_EQ(real.exitStatus, 0) << real.err;
    EXPECT_EQ(real.out, "moved: " + copies[0] + "\nmoved: " + copies[1] + "\nmoved: " + copies[2] +
                            "\n3 moved, 0 skipped, " + megabytesText(bytes) + " freed\n");
    EXPECT_EQ(real.err, "");
    EXPECT_EQ(files(), (std::set<std::string>{"2019/alone.jpg", "2019/beach.jpg", "2019/forest.jpg"}));
    std::set<std::string> trashed;
    std::set<std::string> infos;
    // A trash folder keeps the moved files under "files" and, for each, a record of the same name
    // plus ".trashinfo" under "info". The three copies have different names, so none needs
    // renaming on arrival.
    for (const auto& entry : std::filesystem::directory_iterator(home.trash() + "files"))
        trashed.insert(entry.path().filename());
    for (const auto& entry : std::filesystem::directory_iterator(home.trash() + "info"))
        infos.insert(entry.path().filename());
    EXPECT_EQ(trashed, (std::set<std::string>{"beach.jpg", "beach small.jpg", "forest.jpg"}));
    EXPECT_EQ(infos,
              (std::set<std::string>{"beach.jpg.trashinfo", "beach small.jpg.trashinfo", "forest.jpg.trashinfo"}));
    // An outside tool reads the trash back where it is installed; elsewhere this check is left
    // out. The space before and the newline after the path make sure that the whole path is
    // listed, not a part of a longer one.
    if (!test::programOnPath("trash-list").empty()) {
        const std::string listed = test::trashList(home.scratch());
        for (const std::string& copy : copies)
            EXPECT_NE(listed.find(" " + copy + "\n"), std::string::npos) << listed;
    }
}

TEST_F(SetsCli, TrashMovesOnlyUnchangedCopiesUnlessKindsAsksForMore)
{
    const test::TemporaryDataHome home;
    ASSERT_EQ(compare({"--json", outputs / "sets.json"}).exitStatus, 0);
    // The kinds the finer check gives, written into the result as compare writes them.
    ComparisonResult result = loadComparisonResult(outputs / "sets.json");
    const std::string resized = folder / "backup/beach.jpg";
    const std::string turned = folder / "phone/beach small.jpg";
    const std::string grey = folder / "backup/forest.jpg";
    for (CopySet& set : result.sets)
        for (SetCopy& copy : set.copies) {
            // One copy of each sort: the phone's beach rotated, the backup's forest greyscale, the
            // backup's beach a plain copy. The orientation is set along with the kind because the
            // output names the angle.
            copy.kind = copy.photo.path == turned ? CopyKind::Rotated
                        : copy.photo.path == grey ? CopyKind::Greyscale
                                                  : CopyKind::Copy;
            copy.orientation = copy.photo.path == turned ? Orientation::Rotate90 : Orientation::Normal;
        }
    saveComparisonResult(outputs / "sets.json", result);
    const std::set<std::string> before = files();
    // Reads the size when it is called, so it works only while the file is still in the
    // collection. After the real run the sizes are taken from the trash instead.
    const auto mb = [](const std::string& path) { return megabytesText(std::filesystem::file_size(path)); };

    const test::ProgramRun dry = run({"trash", "--dry-run", outputs / "sets.json"});
    EXPECT_EQ(dry.exitStatus, 0) << dry.err;
    // A copy held back for its kind is "kept", which is not "skipped": the exit status stays 0.
    EXPECT_EQ(dry.out, "would move: " + resized + "\nkept: " + turned + ": rotated 90 degrees\nkept: " + grey +
                           ": greyscale\n1 would move, 2 kept, 0 skipped, " + mb(resized) + " would be freed\n");
    EXPECT_EQ(dry.err, "");
    EXPECT_EQ(files(), before);

    const test::ProgramRun real = run({"trash", "--kinds", "copy,rotated", outputs / "sets.json"});
    EXPECT_EQ(real.exitStatus, 0) << real.err;
    // Everything but the last line. The search starts before the final newline and finds the one
    // that ends the line above: for "a\nb\n" it finds position 1 and leaves "a\n".
    EXPECT_EQ(real.out.substr(0, real.out.rfind('\n', real.out.size() - 2) + 1),
              "moved: " + resized + "\nmoved: " + turned + "\nkept: " + grey + ": greyscale\n");
    EXPECT_TRUE(real.out.ends_with("2 moved, 1 kept, 0 skipped, " +
                                   megabytesText(std::filesystem::file_size(home.trash() + "files/beach.jpg") +
                                                 std::filesystem::file_size(home.trash() + "files/beach small.jpg")) +
                                   " freed\n"))
        << real.out;
    EXPECT_EQ(files(),
              (std::set<std::string>{"2019/alone.jpg", "2019/beach.jpg", "2019/forest.jpg", "backup/forest.jpg"}));

    // "all" and the option given twice add up.
    const test::ProgramRun rest = run({"trash", "--kinds", "similar", "--kinds=all", outputs / "sets.json"});
    EXPECT_EQ(rest.exitStatus, 1) << "the two moved already are skipped";
    EXPECT_NE(rest.out.find("moved: " + grey + "\n"), std::string::npos) << rest.out;
    EXPECT_EQ(files(), (std::set<std::string>{"2019/alone.jpg", "2019/beach.jpg", "2019/forest.jpg"}));
}

TEST_F(SetsCli, TrashSkipsACopyThatChangedAfterCompare)
{
    const test::TemporaryDataHome home;
    ASSERT_EQ(compare({"--json", outputs / "sets.json"}).exitStatus, 0);
    const std::string changed = folder / "phone/beach small.jpg";
    // Replaces the photo with one of another size and then adds bytes to it, so the file no longer
    // matches what compare recorded.
    test::writeHeaderOnlyPhoto(changed, 50, 50);
    test::writeFile(changed, test::readFile(changed) + "edited");

    // The new variable hides the method of the same name from its own initialiser on, hence
    // this->.
    const test::ProgramRun run = this->run({"trash", outputs / "sets.json"});
    // One skipped copy is enough for status 1, although the other two are moved.
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_TRUE(run.err.starts_with("skipped: " + changed + ": ")) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    // The first 20 characters of the last line, exactly the length of the expected text; the size
    // that follows is left open.
    EXPECT_EQ(run.out.substr(run.out.rfind("\n", run.out.size() - 2) + 1, 20), "2 moved, 1 skipped, ");
    EXPECT_EQ(files(),
              (std::set<std::string>{"2019/alone.jpg", "2019/beach.jpg", "2019/forest.jpg", "phone/beach small.jpg"}));
}

TEST_F(SetsCli, TrashOfAFileThatIsNoResultFails)
{
    test::writeFile(outputs / "page.json", "<html>");
    // The rows with a wrong list of kinds name a file that is no result either. They expect status
    // 2, so the command line is judged before the file. "Copy" shows that capitals matter, and an
    // empty list is refused rather than taken as nothing to move.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } rows[] = {
        {{"trash", outputs / "none.json"}, 1, "kelvara-cli: Cannot open file \"" + outputs / "none.json" + "\""},
        {{"trash", outputs / "page.json"}, 1, "kelvara-cli: "},
        {{"trash"}, 2, "kelvara-cli: RESULT is required\nusage: kelvara-cli trash [--dry-run] [--kinds LIST] RESULT\n"},
        {{"trash", ""}, 2, "kelvara-cli: RESULT takes a file name, not ''\n"},
        {{"trash", "--kinds", "identical,turned", outputs / "page.json"},
         2,
         "kelvara-cli: --kinds takes identical, copy, greyscale, rotated, mirrored, similar or all, separated by "
         "commas, not 'turned'\nusage: kelvara-cli trash "},
        {{"trash", "--kinds", "Copy", outputs / "page.json"}, 2, "kelvara-cli: --kinds takes identical, "},
        {{"trash", "--kinds", "", outputs / "page.json"}, 2, "kelvara-cli: --kinds takes identical, "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.err);
        const test::ProgramRun run = this->run(row.args);
        EXPECT_EQ(run.exitStatus, row.status);
        EXPECT_TRUE(run.err.starts_with(row.err)) << run.err;
        EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(files().size(), std::size(Photos));
}

TEST_F(SetsCli, TrashRefusesAResultNamingAFileOtherThanAnAbsolutePath)
{
    const test::TemporaryDataHome home;
    ASSERT_EQ(compare({"--json", outputs / "sets.json"}).exitStatus, 0);
    const std::string good = test::readFile(outputs / "sets.json");
    const std::string copy = folder / "backup/beach.jpg";
    // Swaps the path entry of one copy in an otherwise good result. If the JSON were laid out
    // differently, the search would find nothing and replace would throw, so the test cannot pass
    // on an unedited text.
    const auto with = [&](const std::string& to) {
        std::string text = good;
        const std::string from = "\"path\": \"" + copy + "\"";
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // An escaped NUL is valid JSON, but a C file function would stop at it and act on the shorter
    // name, which here is a real photo.
    const struct {
        const char* name;
        std::string text;
    } rows[] = {
        {"relative", with("\"path\": \"backup/beach.jpg\"")},
        {"a NUL", with("\"path\": \"" + copy + "\\u0000.txt\"")},
        // jq shows the text, so the bytes may not name another file ("/etc/passwd").
        {"other bytes", with("\"path\": \"" + copy + "\", \"pathBytes\": \"L2V0Yy9wYXNzd2Q=\"")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test::writeFile(outputs / "edited.json", row.text);
        const test::ProgramRun run = this->run({"trash", outputs / "edited.json"});
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_TRUE(
            run.err.starts_with("kelvara-cli: " + outputs / "edited.json" + ": Not a comparison result: sets[0]"))
            << run.err;
        EXPECT_EQ(run.out, "");
        // The other copies in the result are valid, yet none is moved: one bad entry refuses the
        // whole file.
        EXPECT_EQ(files().size(), std::size(Photos));
    }
}

TEST_F(SetsCli, NamesWithControlCharactersAreEscapedOnATerminalOnly)
{
    const test::TemporaryDataHome home;
    // The name holds the terminal sequences that clear the screen and set the window title. Each
    // hex escape is followed by a character that is no hex digit, as C++ would otherwise read on
    // into it.
    const std::string sly = "backup/\x1B[2J\x1B]0;owned\x07.jpg";
    std::filesystem::rename(folder / "backup/beach.jpg", folder / sly);
    TStringList work;
    work.loadFromFile(outputs / "Work.txt");
    // Points the line at the renamed photo with the same value 11, so it is still found as a copy
    // of the beach.
    for (std::size_t i = 0; i < work.count(); ++i)
        if (work[i].find("backup/beach.jpg") != std::string::npos) {
            std::array<int, 12> values{};
            values.fill(11);
            work[i] = test::workDataLine(folder / sly, values);
        }
    work.saveToFile(outputs / "Work.txt");
    ASSERT_EQ(compare({"--json", outputs / "sets.json"}).exitStatus, 0);

    // A pipe gets the bytes, for scripts.
    const test::ProgramRun piped = run({"trash", "--dry-run", outputs / "sets.json"});
    EXPECT_NE(piped.out.find("would move: " + folder / sly + "\n"), std::string::npos) << piped.out;

    // A terminal gets them escaped, so the name cannot clear it or retitle it.
    const std::string command =
        "cd '" + folder.path() + "' && '" + Cli + "' trash --dry-run '" + outputs / "sets.json" + "'";
    // script gives the command a pseudo-terminal, which is what makes the program escape names.
    // Its -e option passes on the command's own exit status, and the recording goes to /dev/null.
    const test::ProgramRun onTerminal = test::runProgram({"script", "-qec", command, "/dev/null"}, outputs.path());
    EXPECT_EQ(onTerminal.exitStatus, 0) << onTerminal.err;
    EXPECT_EQ(onTerminal.out.find('\x1B'), std::string::npos) << onTerminal.out;
    // Byte 1B is 033 in octal. The newline is left out of the expected text, unlike in the piped
    // check, because a terminal turns it into a carriage return and a newline.
    EXPECT_NE(onTerminal.out.find("would move: " + folder / "backup/\\033[2J\\033]0;owned\\a.jpg"), std::string::npos)
        << onTerminal.out;
}

TEST_F(SetsCli, TwoTrashRunsWithOppositeKeepersNeverMoveBothPhotosOfAPair)
{
    const test::TemporaryDataHome home;
    constexpr int Pairs = 100;
    TStringList work{test::WorkTitleLine, test::WorkHeaderLine};
    for (int i = 0; i < Pairs; ++i) {
        std::array<int, 12> values{};
        values.fill(128);
        // Gives each pair its own place on a grid with steps of 16, one more than the limit of 15:
        // pair 17 gets 16 and 16, pair 18 gets 32 and 16. The photos of one pair share all twelve
        // values.
        values[0] = 16 * (i % 16);
        values[1] = 16 * (i / 16);
        for (const char* side : {"A/", "B/"}) {
            // Each pair its own picture, a window of one large scene: the finer check tells them apart.
            const std::string path = folder / (side + std::to_string(i) + ".jpg");
            // Pair 17 shows the window that starts at 100, 100. The last rows reach 699, well
            // inside the scene of 1600, and A and B get the same pixels.
            test::writeFile(path, test::encodeJpeg(100, 100, {}, [i](int x, int y) {
                                return test::naturalPixel(x + 100 * (i % 16), y + 100 * (i / 16), 1600, 1600);
                            }));
            work.add(test::workDataLine(path, values));
        }
    }
    work.saveToFile(outputs / "Pairs.txt");
    for (const char* side : {"A", "B"}) {
        // Each folder is preferred once, so A.json lists the photos in B as copies and B.json
        // those in A. It calls run() because compare() would pass the fixture's own work file.
        const test::ProgramRun made = run({"compare", "--work", outputs / "Pairs.txt", "--json",
                                           outputs / (std::string(side) + ".json"), "--prefer", folder / side});
        ASSERT_EQ(made.exitStatus, 0) << made.err;
    }

    // The first trash runs in the background while the second starts. Without the wait, the count
    // below could begin while the first is still moving files. The exit statuses are not checked,
    // since either run may have to skip copies whose keeper the other has taken.
    const std::string both = "'" + Cli + "' trash '" + outputs / "A.json" + "' > /dev/null 2>&1 & '" + Cli +
                             "' trash '" + outputs / "B.json" + "' > /dev/null 2>&1; wait";
    (void)test::runProgram({"sh", "-c", both}, outputs.path());
    // A pair counts as lost when neither photo is in its place. Which of the two stays depends on
    // timing, so only the loss of both is checked; a hundred pairs give the runs many chances to
    // meet.
    int lost = 0;
    for (int i = 0; i < Pairs; ++i)
        if (!std::filesystem::exists(folder / ("A/" + std::to_string(i) + ".jpg")) &&
            !std::filesystem::exists(folder / ("B/" + std::to_string(i) + ".jpg")))
            ++lost;
    EXPECT_EQ(lost, 0);
}

} // namespace
} // namespace kelvara
