/*
 * Tests the comparison from the work file to the HTML page, and its core on its own.
 * RecordingProgress stands in for a front end: it logs each call in order and can ask for a stop
 * at a given position. CompareFixture holds the folder, photos and settings, and its run() loads
 * the work file and calls runCompare, so log, outcome and written files can be checked together.
 * The tests of compareWorkLines need no photos and look at the sorted keys, the pairs and when
 * each pair is told, up to a list long enough to be split among cores.
 */
#include "compare/CompareRun.h"

#include "compare/ComparisonKey.h"
#include "compare/KeyList.h"
#include "tests/compare/CompareFixtures.h"
#include "platform/Errors.h"
#include "platform/StringList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <stop_token>

namespace kelvara {
namespace {

using test::TempFolder;
using test::workDataLine;

// Writes down what a front end would show, and presses Stop where told.
class RecordingProgress : public CompareProgress {
public:
    // The maximum of step 1 is the number of work lines, headers and failures included, while that
    // of step 2 is the number of keys.
    void stepOneStarted(std::size_t maximum) override { log.push_back("step 1 of " + std::to_string(maximum)); }
    void stepOneProgress(std::size_t position, std::size_t maximum) override
    {
        // Logged before the stop is asked for, so the position at which a test stops is the last
        // one sure to be in the log.
        log.push_back(stepText(1, position, maximum));
        // Positions start at 1, so the default of 0 matches none and the run is not stopped.
        if (stopAtStepOne == position)
            stop.request_stop();
    }
    void stepOneFinished() override { log.push_back("Ready"); }
    void stepTwoStarted(std::size_t maximum) override { log.push_back("step 2 of " + std::to_string(maximum)); }
    void stepTwoProgress(std::size_t position, std::size_t maximum) override
    {
        log.push_back(stepText(2, position, maximum));
        // Asked for at the end of a pass, so the pairs of that pass are already found.
        if (stopAtStepTwo == position)
            stop.request_stop();
    }

    // The result file name as the window gives it, asked when the page is saved.
    std::function<std::string()> resultFile(std::string name)
    {
        // The entry is logged when the run calls the function, not when the test hands it over,
        // which shows when the name is asked for. It holds a pointer to this object, so it must
        // not be called after the object is gone.
        return [this, name = std::move(name)] {
            log.push_back("result name");
            return name;
        };
    }

    // Where the window keeps the sorted keys, asked at the end of step 1.
    std::function<std::string()> keyListFile(std::string name)
    {
        return [this, name = std::move(name)] {
            log.push_back("key list name");
            return name;
        };
    }

    // One list for all calls, so the order between progress, file names and pairs can be checked
    // and not just that they came.
    std::vector<std::string> log;
    std::size_t stopAtStepOne = 0;
    std::size_t stopAtStepTwo = 0;
    // Belongs to the object, so each run with a new RecordingProgress starts without a stop asked
    // for.
    std::stop_source stop;
};

// The same value in all twelve columns, so two photos differ by the same amount in each and one
// number says whether they are alike.
std::array<int, 12> all(int v)
{
    std::array<int, 12> values;
    values.fill(v);
    return values;
}

// The result page's line for a photo in the test's folder (no byte of it needs encoding).
std::string cellOf(const std::string& path, int thumbnailHeight, const std::string& size)
{
    // The text of the link is the part of the path after the last slash. The width is fixed at 150
    // and the height follows from the photo's shape.
    return "      <TD><FONT size=2><A href=\"file://" + path +
           "\"><IMG width=150 height=" + std::to_string(thumbnailHeight) + " src=\"file://" + path + "\"><BR>" +
           path.substr(path.rfind('/') + 1) + "</A> [" + size + "]<BR>";
}

// The last line of a complete page. Finding it at the end shows that the page was finished, also
// after a stop.
const char* const ClosingLine = "  </TBODY></TABLE></FONT></BODY></HTML>";

// The work file is not written by SetUp, so each test writes its own or goes without. Settings
// stay the same between several runs in one test unless the test changes them.
struct CompareFixture : ::testing::Test {
    void SetUp() override
    {
        test::writeHeaderOnlyPhoto(folder / "a.jpg", 800, 600);
        test::writeHeaderOnlyPhoto(folder / "b.jpg", 1920, 1080);
        // Shaped so that the height of its thumbnail falls on a half: 150 * 1 / 4 = 37.5.
        test::writeHeaderOnlyPhoto(folder / "c.jpg", 4, 1);
        settings.appTitle = "Kelvara";
    }

    void writeWork(const std::vector<std::string>& lines)
    {
        TStringList work;
        for (const std::string& line : lines)
            work.add(line);
        work.saveToFile(workFile);
    }

    // Three alike photos, listed out of order, between a failure line and the headers.
    void writeThreeAlike()
    {
        // Six lines for three keys. Their order (c, the failure, a, b) matters to the tests that
        // stop at a line or check the sorting.
        writeWork({test::WorkTitleLine, test::WorkHeaderLine, workDataLine(folder / "c.jpg", all(102)),
                   "\"" + folder / "gone.jpg" + "\",0,0,0,0,0,0,0,0,0,0,0,0,0",
                   workDataLine(folder / "a.jpg", all(100)), workDataLine(folder / "b.jpg", all(101))});
    }

    // Compare as a front end runs it: the work file loaded, then the run on its lines.
    CompareOutcome run(RecordingProgress& progress, const std::string& resultFile = "Result.html")
    {
        // Set anew for each run, because the function from the run before points to that run's
        // progress object.
        settings.resultFile = progress.resultFile(folder / resultFile);
        // Replaces whatever the list held, so one fixture can run several work files in turn.
        loadWorkLines(workFile, workLines);
        return runCompare(workLines, settings, progress, progress.stop.get_token());
    }

    TempFolder folder;
    std::string workFile = folder / "Work.txt";
    CompareSettings settings;
    // Starts with a line so that a load that fails, or finds an empty file, can be seen to clear
    // the list.
    TStringList workLines{"stale"};
};

// Follows one whole run: the outcome, the order of the calls and the page line by line.
TEST_F(CompareFixture, WritesTheReportOfTheAlikePairs)
{
    writeThreeAlike();
    RecordingProgress progress;
    const CompareOutcome outcome = run(progress);

    EXPECT_EQ(outcome.result, CompareOutcome::Result::ReportWritten);
    // Three of the six lines give no key: the title, the header and the failure. The values 100,
    // 101 and 102 are all alike, which makes three pairs.
    EXPECT_EQ(outcome.keyCount, 3u);
    EXPECT_EQ(outcome.pairCount, 3u);
    EXPECT_FALSE(outcome.stopped);
    EXPECT_EQ(outcome.resultFile, folder / "Result.html");
    EXPECT_EQ(workLines.count(), 6u);
    // Step 2 ends at 2/3 because the last key has no key after it to be compared with. The name of
    // the result file is asked for once the pairs are found.
    EXPECT_EQ(progress.log,
              (std::vector<std::string>{"step 1 of 6", "Step 1 of 2... 1/6", "Step 1 of 2... 2/6", "Step 1 of 2... 3/6",
                                        "Step 1 of 2... 4/6", "Step 1 of 2... 5/6", "Step 1 of 2... 6/6", "Ready",
                                        "step 2 of 3", "Step 2 of 2... 1/3", "Step 2 of 2... 2/3", "result name"}));

    TStringList page;
    page.loadFromFile(folder / "Result.html");
    // Seven lines of head, six for each pair and the closing line make 26. Pair n starts at index
    // 7 + 6 * (n - 1), so at 7, 13 and 19, and the closing line is at 25.
    ASSERT_EQ(page.count(), 7u + 3 * 6 + 1);
    EXPECT_EQ(page[7], "  <TR><TD>1</TD>");
    // 150 * 600 / 800 = 112.5 gives 112, while 37.5 gives 38 for c.jpg below. Halves go to the
    // even number, so rounding them all up or all down would fail here.
    EXPECT_EQ(page[8], cellOf(folder / "a.jpg", 112, "800x600"));
    EXPECT_EQ(page[9], "          100,100,100 - 100,100,100 - 100,100,100 - 100,100,100</FONT></TD>");
    // 150 * 1080 / 1920 = 84.375, so 84.
    EXPECT_EQ(page[10], cellOf(folder / "b.jpg", 84, "1920x1080"));
    EXPECT_EQ(page[11], "          101,101,101 - 101,101,101 - 101,101,101 - 101,101,101</FONT></TD></TR>");
    EXPECT_EQ(page[12], "");
    EXPECT_EQ(page[13], "  <TR><TD>2</TD>");
    // The first photo of pair 2 is a.jpg again, so its lines are the same as in pair 1.
    EXPECT_EQ(page[14], page[8]);
    EXPECT_EQ(page[16], cellOf(folder / "c.jpg", 38, "4x1"));
    EXPECT_EQ(page[19], "  <TR><TD>3</TD>");
    EXPECT_EQ(page[20], page[10]);
    EXPECT_EQ(page[22], page[16]);
    EXPECT_EQ(page[25], ClosingLine);
    // No key list was asked for in the settings, so none may be left beside the page.
    EXPECT_FALSE(std::filesystem::exists(folder / "tmp.txt"));
}

TEST_F(CompareFixture, TwoKeysWithoutAPairGiveTheEmptyPage)
{
    // The values are 16 apart in each column, which is just too far for the threshold in the
    // default settings.
    writeWork({workDataLine(folder / "a.jpg", all(100)), workDataLine(folder / "b.jpg", all(116))});
    RecordingProgress progress;
    const CompareOutcome outcome = run(progress);
    EXPECT_EQ(outcome.pairCount, 0u);
    TStringList page;
    page.loadFromFile(folder / "Result.html");
    // The seven lines of the head and the closing line: a page without pairs is still written, and
    // is complete.
    ASSERT_EQ(page.count(), 8u);
    EXPECT_EQ(page[6], "  <TBODY>");
    EXPECT_EQ(page[7], ClosingLine);
}

// An empty work file is an outcome of its own and no error. The run ends before step 1, so there
// is no progress and neither file name is asked for.
TEST_F(CompareFixture, EmptyWorkFileDoesNothingElse)
{
    test::writeFile(workFile, "");
    RecordingProgress progress;
    // Given so that the test can tell that the key list is skipped, and not merely left unset.
    settings.keyListFile = progress.keyListFile(folder / "tmp.txt");
    const CompareOutcome outcome = run(progress);
    EXPECT_EQ(outcome.result, CompareOutcome::Result::WorkFileEmpty);
    EXPECT_TRUE(progress.log.empty());
    EXPECT_TRUE(workLines.empty());
    EXPECT_FALSE(std::filesystem::exists(folder / "tmp.txt"));
    EXPECT_FALSE(std::filesystem::exists(folder / "Result.html"));
}

// Without two keys there is nothing to compare: the run ends after step 1, and a page from an
// earlier run must not be touched.
TEST_F(CompareFixture, FewerThanTwoKeysLeaveTheResultFileAlone)
{
    test::writeFile(folder / "Result.html", "earlier");
    for (const bool oneKey : {false, true}) {
        SCOPED_TRACE(oneKey ? "one key" : "headers only");
        std::vector<std::string> lines{test::WorkTitleLine, test::WorkHeaderLine};
        if (oneKey)
            lines.push_back(workDataLine(folder / "a.jpg", all(1)));
        writeWork(lines);
        RecordingProgress progress;
        settings.keyListFile = progress.keyListFile(folder / "tmp.txt");
        const CompareOutcome outcome = run(progress);
        EXPECT_EQ(outcome.result, CompareOutcome::Result::NoReport);
        EXPECT_EQ(outcome.keyCount, oneKey ? 1u : 0u);
        // The key list is saved at the end of step 1 even here, and step 2 does not start.
        EXPECT_EQ(progress.log.back(), "key list name") << "the result file name is never asked";
        EXPECT_EQ(test::readFile(folder / "Result.html"), "earlier");
        // With no keys the list is written as an empty file. With one, each value is padded to
        // three digits and followed by a blank, so 1 becomes "001 ", and the path ends the line.
        EXPECT_EQ(test::readFile(folder / "tmp.txt"),
                  oneKey ? "001 001 001 001 001 001 001 001 001 001 001 001 " + folder / "a.jpg" + "\r\n" : "");
    }
}

TEST_F(CompareFixture, KeyListIsSavedSortedAtTheEndOfStepOne)
{
    writeThreeAlike();
    RecordingProgress progress;
    settings.keyListFile = progress.keyListFile(folder / "keys.txt");
    run(progress);
    // The entries after "Ready" are reached from this position by index, so it must be found
    // before they are read.
    const auto ready = std::find(progress.log.begin(), progress.log.end(), "Ready");
    ASSERT_NE(ready, progress.log.end());
    EXPECT_EQ(ready[1], "key list name");
    EXPECT_EQ(ready[2], "step 2 of 3");
    // In the order of the values, although c.jpg comes first in the work file.
    EXPECT_EQ(test::readFile(folder / "keys.txt"),
              "100 100 100 100 100 100 100 100 100 100 100 100 " + folder / "a.jpg" + "\r\n" +
                  "101 101 101 101 101 101 101 101 101 101 101 101 " + folder / "b.jpg" + "\r\n" +
                  "102 102 102 102 102 102 102 102 102 102 102 102 " + folder / "c.jpg" + "\r\n");

    // The name after the last slash is replaced by tmp.txt and the folder kept. A colon is part of
    // the name and does not end a folder, as the last case shows.
    EXPECT_EQ(keyListFileFor("/x/y/Result.html"), "/x/y/tmp.txt");
    EXPECT_EQ(keyListFileFor("Result.html"), "tmp.txt");
    EXPECT_EQ(keyListFileFor("/Result.html"), "/tmp.txt");
    EXPECT_EQ(keyListFileFor("a:b.html"), "tmp.txt");
}

// The pass under way when Stop is pressed is the last one, and what it found still makes a proper
// page.
TEST_F(CompareFixture, StopInStepTwoSavesTheCompletePageSoFar)
{
    writeThreeAlike();
    RecordingProgress progress;
    progress.stopAtStepTwo = 1;
    const CompareOutcome outcome = run(progress);
    EXPECT_TRUE(outcome.stopped);
    // The first pass compares a.jpg with b.jpg and c.jpg. The pair of b.jpg and c.jpg belongs to
    // the second pass, which is not made.
    EXPECT_EQ(outcome.pairCount, 2u);
    TStringList page;
    page.loadFromFile(folder / "Result.html");
    ASSERT_EQ(page.count(), 7u + 2 * 6 + 1);
    EXPECT_EQ(page[page.count() - 1], ClosingLine);
}

// A stop in step 1 ends the reading of lines but not the run: the keys so far are sorted, one pass
// is made and the page is written.
TEST_F(CompareFixture, StopInStepOneStillMakesTheFirstPass)
{
    writeThreeAlike();
    RecordingProgress progress;
    progress.stopAtStepOne = 6 - 1; // after a.jpg's line: keys c and a
    const CompareOutcome outcome = run(progress);
    EXPECT_TRUE(outcome.stopped);
    // The line of b.jpg is the sixth and is not read any more, which leaves a.jpg and c.jpg and
    // the single pair they make.
    EXPECT_EQ(outcome.keyCount, 2u);
    EXPECT_EQ(outcome.pairCount, 1u);
    EXPECT_EQ(progress.log.back(), "result name");
    EXPECT_EQ(progress.log[progress.log.size() - 2], "Step 2 of 2... 1/2");
    // Stopping the run takes nothing from the loaded lines, so they can be used for another run.
    EXPECT_EQ(workLines.count(), 6u);
}

// Each case breaks one thing and expects the error's text. In all of them the result file from
// before must keep its content.
TEST_F(CompareFixture, FailuresEndTheRunAndWriteNoReport)
{
    struct Case {
        const char* name;
        std::function<void(CompareFixture&)> arrange;
        // A function, because the messages hold paths in the temporary folder, which are not known
        // until the test runs.
        std::function<std::string(CompareFixture&)> message;
        std::string resultFile = "Result.html";
    };
    const Case cases[] = {
        {"work file missing", [](CompareFixture& f) { std::filesystem::remove(f.workFile); },
         [](CompareFixture& f) { return "Cannot open file \"" + f.workFile + "\". No such file or directory"; }},
        {"a key column that is no number",
         [](CompareFixture& f) {
             // The bad column is padded like a number before it is read, so "x" turns up in the
             // message as '00x'.
             f.writeWork({workDataLine(f.folder / "a.jpg", all(100)), "\"" + f.folder / "x.jpg" + "\",1,100,x,1"});
         },
         [](CompareFixture&) { return std::string("'00x' is not a valid integer value"); }},
        {"a photo of a pair missing",
         [](CompareFixture& f) {
             // The missing photo has the same values as a.jpg. It has to be in a pair, since
             // photos are opened only for the pairs they are in.
             f.writeWork({workDataLine(f.folder / "a.jpg", all(100)), workDataLine(f.folder / "gone.jpg", all(100))});
         },
         [](CompareFixture& f) {
             return "Cannot open file \"" + f.folder / "gone.jpg" + "\". No such file or directory";
         }},
        {"a photo of a pair that is no JPEG",
         [](CompareFixture& f) {
             // The file can be opened but is no JPEG, so the run fails later than in the case
             // before and with another message.
             test::writeFile(f.folder / "text.jpg", "hello");
             f.writeWork({workDataLine(f.folder / "a.jpg", all(100)), workDataLine(f.folder / "text.jpg", all(100))});
         },
         [](CompareFixture& f) { return "Cannot read the JPEG header of \"" + f.folder / "text.jpg" + "\". "; }},
        {"result folder missing", [](CompareFixture& f) { f.writeThreeAlike(); },
         [](CompareFixture& f) {
             return "Cannot create file \"" + f.folder / "no/Result.html" + "\". No such file or directory";
         },
         "no/Result.html"},
        {"key list folder missing",
         [](CompareFixture& f) {
             f.writeThreeAlike();
             // Set on the fixture, which outlives the case, so the loop below clears it before
             // each one.
             f.settings.keyListFile = [&f] { return f.folder / "no/tmp.txt"; };
         },
         [](CompareFixture& f) {
             return "Cannot create file \"" + f.folder / "no/tmp.txt" + "\". No such file or directory";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeFile(folder / "Result.html", "earlier");
        // A sound starting point for each case. What arrange does must come after it, as it may
        // replace or remove the work file.
        writeThreeAlike();
        settings.keyListFile = nullptr;
        c.arrange(*this);
        RecordingProgress progress;
        try {
            run(progress, c.resultFile);
            ADD_FAILURE() << "no error";
        } catch (const EKelvaraError& error) {
            // Compares the start of the text, since a message may go on with details that differ,
            // such as what the JPEG reader reports.
            EXPECT_TRUE(std::string(error.what()).starts_with(c.message(*this))) << error.what();
        }
        EXPECT_EQ(test::readFile(folder / "Result.html"), "earlier");
    }
}

// Rows beyond memory wait in the folder the front end names, and the run stops, the result
// left as it was, as soon as that folder could not hold them and the page too.
TEST_F(CompareFixture, RowsWaitInTheirFolderAndStopBeforeTheDiskIsFull)
{
    // 200 alike photos: 19900 rows, megabytes of page.
    std::vector<std::string> lines{test::WorkTitleLine, test::WorkHeaderLine};
    // Each of the 200 photos is alike to every other: 200 * 199 / 2 = 19900 pairs.
    for (int i = 0; i < 200; ++i) {
        const std::string photo = folder / ("photo " + std::to_string(i) + ".jpg");
        test::writeHeaderOnlyPhoto(photo, 640, 480);
        lines.push_back(workDataLine(photo, all(100)));
    }
    writeWork(lines);
    RecordingProgress plainProgress;
    // A run without a rows folder gives the page that the later run must match byte for byte.
    run(plainProgress, "Plain.html");
    const std::string plain = test::readFile(folder / "Plain.html");
    // The page has to be larger than the 5 MB of free space given further down, or the cramped run
    // would have room enough.
    ASSERT_GT(plain.size(), std::size_t{5} << 20);

    const std::string rows = folder / "rows/";
    std::filesystem::create_directory(rows);
    std::vector<std::string> asked;
    // Read through the reference in freeSpace, so changing this variable later changes the answer
    // for the next run. It starts at a terabyte, far more than the rows need.
    std::uint64_t free = std::uint64_t{1} << 40;
    settings.rowsFolder = rows;
    settings.freeSpace = [&](const std::string& where) {
        asked.push_back(where);
        return free;
    };
    RecordingProgress roomy;
    run(roomy);
    EXPECT_EQ(test::readFile(folder / "Result.html"), plain);
    ASSERT_FALSE(asked.empty());
    // The space is asked for in the rows folder and nowhere else, in the very spelling the
    // settings gave.
    EXPECT_TRUE(std::all_of(asked.begin(), asked.end(), [&](const std::string& where) { return where == rows; }));

    test::writeFile(folder / "Result.html", "earlier");
    free = std::uint64_t{5} << 20; // room for the first rows, not for all of them twice
    asked.clear();
    RecordingProgress cramped;
    try {
        run(cramped);
        ADD_FAILURE() << "no error";
    } catch (const ENoSpaceForRows& error) {
        // The two amounts in the message depend on how the rows are written, so only the text
        // around them is checked.
        const std::string message = error.what();
        EXPECT_TRUE(
            message.starts_with("Not enough space in \"" + rows + "\" for the result's rows: they need more than "))
            << message;
        EXPECT_TRUE(message.ends_with(" MB are free. The result file was left as it was")) << message;
    }
    EXPECT_GT(asked.size(), 1u); // it stopped at a later piece, not the first
    EXPECT_EQ(test::readFile(folder / "Result.html"), "earlier");
    // The rows folder must be empty after a failure as well, so nothing that was written there
    // stays behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(rows), std::filesystem::directory_iterator()), 0);
}

TEST_F(CompareFixture, PhotoThatCannotBeReadEndsTheRunAtItsPair)
{
    // Sorted a, gone, b, c: the first pair of the first pass holds the photo that is gone,
    // so the run fails before that pass ends.
    writeWork({workDataLine(folder / "gone.jpg", all(10)), workDataLine(folder / "a.jpg", all(10)),
               workDataLine(folder / "b.jpg", all(20)), workDataLine(folder / "c.jpg", all(20))});
    RecordingProgress progress;
    EXPECT_THROW(run(progress), EFOpenError);
    // No progress of a pass follows this entry, so the photo is opened when its pair is found and
    // not when the page is written at the end.
    EXPECT_EQ(progress.log.back(), "step 2 of 4");
}

TEST_F(CompareFixture, MissingWorkFileLeavesWorkLinesEmpty)
{
    // Nothing has written the work file here. The list held "stale" before, so being empty
    // afterwards shows that it is cleared even though the load throws.
    EXPECT_THROW(loadWorkLines(workFile, workLines), EFOpenError);
    EXPECT_TRUE(workLines.empty());
}

// The core's data on work lines that need no photos: the sorted keys, and the pairs as
// indices into them in the order the page lists them.
TEST(CompareWorkLines, GivesTheSortedKeysAndThePairsInPageOrder)
{
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        // The largest difference still taken as alike; 0 asks for equal values.
        int maxDifference;
        // Both stop positions count from 1, and 0 means no stop.
        std::size_t stopAtStepOne;
        std::size_t stopAtStepTwo;
        std::vector<std::string> keys; // the paths, in the keys' order
        // Each pair gives the indices of two sorted keys, with the head before the other. Pairs
        // are ordered by head and then by the other key.
        std::vector<AlikePair> pairs;
        bool stopped;
    };
    const Case cases[] = {
        {"headers and a failure line give no key",
         {test::WorkTitleLine, test::WorkHeaderLine, "\"/p/x.jpg\",0,0,0,0,0,0,0,0,0,0,0,0,0"},
         15,
         0,
         0,
         {},
         {},
         false},
        {"one key, no pass", {workDataLine("/p/a.jpg", all(1))}, 15, 0, 0, {"/p/a.jpg"}, {}, false},
        {"ordered by value, then pairs by head",
         {workDataLine("/p/c.jpg", all(102)), workDataLine("/p/far.jpg", all(200)), workDataLine("/p/a.jpg", all(100)),
          workDataLine("/p/b.jpg", all(101))},
         15,
         0,
         0,
         {"/p/a.jpg", "/p/b.jpg", "/p/c.jpg", "/p/far.jpg"},
         {{0, 1}, {0, 2}, {1, 2}},
         false},
        {"equal values ordered by path",
         {workDataLine("/p/b.jpg", all(50)), workDataLine("/p/c.jpg", all(50)), workDataLine("/p/a.jpg", all(50))},
         0,
         0,
         0,
         {"/p/a.jpg", "/p/b.jpg", "/p/c.jpg"},
         {{0, 1}, {0, 2}, {1, 2}},
         false},
        {"the same line twice",
         {workDataLine("/p/a.jpg", all(7)), workDataLine("/p/a.jpg", all(7))},
         0,
         0,
         0,
         {"/p/a.jpg", "/p/a.jpg"},
         {{0, 1}},
         false},
        {"threshold 0 keeps only equal values",
         {workDataLine("/p/a.jpg", all(7)), workDataLine("/p/b.jpg", all(8)), workDataLine("/p/c.jpg", all(7))},
         0,
         0,
         0,
         {"/p/a.jpg", "/p/c.jpg", "/p/b.jpg"},
         {{0, 1}},
         false},
        {"Stop in step 1 keeps the keys so far and makes one pass",
         {workDataLine("/p/d.jpg", all(13)), workDataLine("/p/c.jpg", all(12)), workDataLine("/p/b.jpg", all(11)),
          workDataLine("/p/a.jpg", all(10))},
         15,
         3,
         0,
         {"/p/b.jpg", "/p/c.jpg", "/p/d.jpg"},
         {{0, 1}, {0, 2}},
         true},
        {"Stop in step 2 ends after the pass under way",
         {workDataLine("/p/d.jpg", all(13)), workDataLine("/p/c.jpg", all(12)), workDataLine("/p/b.jpg", all(11)),
          workDataLine("/p/a.jpg", all(10))},
         15,
         0,
         2,
         {"/p/a.jpg", "/p/b.jpg", "/p/c.jpg", "/p/d.jpg"},
         {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TStringList workLines;
        for (const std::string& line : c.lines)
            workLines.add(line);
        RecordingProgress progress;
        progress.stopAtStepOne = c.stopAtStepOne;
        progress.stopAtStepTwo = c.stopAtStepTwo;
        CompareOptions options;
        options.maxDifference = c.maxDifference;
        // Written to the same log as the progress, so the order between a pair and the progress of
        // its pass can be checked below.
        options.pairFound = [&progress](const KeyList&, AlikePair pair) {
            progress.log.push_back("pair " + std::to_string(pair.head) + " " + std::to_string(pair.other));
        };
        const CompareData data = compareWorkLines(workLines, options, progress, progress.stop.get_token());

        // Each key starts with its value columns. They are cut off here, since the cases list just
        // the paths.
        std::vector<std::string> keys;
        for (std::size_t i = 0; i < data.keys.count(); ++i)
            keys.emplace_back(KeyPath(KeyPathPosition, data.keys[i]));
        EXPECT_EQ(keys, c.keys);
        EXPECT_EQ(data.pairs, c.pairs);
        EXPECT_EQ(data.stopped, c.stopped);

        // Each pair is told as it is found, before the progress of its pass.
        std::vector<std::string> told;
        // The start of step 2 is logged with a small "s" and so is not picked up here; the entries
        // kept are the pairs and the ends of passes.
        for (const std::string& entry : progress.log)
            if (entry.starts_with("pair ") || entry.starts_with("Step 2"))
                told.push_back(entry);
        std::vector<std::string> expected;
        std::size_t next = 0;
        const auto passes = static_cast<std::size_t>(std::count_if(
            told.begin(), told.end(), [](const std::string& entry) { return entry.starts_with("Step 2"); }));
        // Builds the log that should have come: pass n has key n - 1 as its head, its pairs come
        // first and its progress last. For three equal values this is pair 0 1, pair 0 2, 1/3,
        // pair 1 2, 2/3.
        for (std::size_t pass = 1; pass <= passes; ++pass) {
            for (; next < data.pairs.size() && data.pairs[next].head == pass - 1; ++next)
                expected.push_back("pair " + std::to_string(pass - 1) + " " + std::to_string(data.pairs[next].other));
            expected.push_back(stepText(2, pass, keys.size()));
        }
        EXPECT_EQ(told, expected);
        // All pairs must have been used up, so none has a head beyond the passes that were
        // reported.
        EXPECT_EQ(next, data.pairs.size());
    }
}

// A work file long enough for its keys to be built on every core gives the keys of reading it
// line by line: the same keys in the same order, each with its line, and a key that fails is
// still traced to its line. Stop keeps the keys of every line up to some line before the end,
// none after it.
TEST(CompareWorkLines, ALongWorkFileGivesTheKeysOfReadingItLineByLine)
{
    // A fixed seed, so a failure can be repeated with the same lines.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> value(0, 255);
    TStringList lines{test::WorkTitleLine, test::WorkHeaderLine};
    for (int i = 0; lines.count() < 100'000; ++i) {
        // The number starts again after 5000, so each path comes up about twenty times. Those with
        // an odd number hold bytes that are not valid UTF-8 and must come through unchanged.
        const std::string path = "/p/" + std::to_string(i % 5000) + (i % 2 ? "\xff\xfe.jpg" : ".jpg");
        std::array<int, 12> values{};
        for (int& v : values)
            v = value(random);
        // Puts four unusual lines into each thousand. The paths repeat and two of these lines have
        // fixed values, so some keys are equal throughout and differ in their line number alone.
        switch (i % 1000) {
        case 17:
            // A photo that could not be read, which gives no key. The line numbers of later keys
            // must still count it.
            lines.add("\"" + path + "\",0,0,0,0,0,0,0,0,0,0,0,0,0");
            break;
        case 170:
            // Blanks before, between and after the fields, around the usual twelve values.
            lines.add("  \"" + path + "\" , 1 , 7 ,8,9,10,11,12,13,14,15,16,17, 255 ");
            break;
        case 340:
            // Quotes doubled inside a quoted path.
            lines.add("\"/p/say \"\"hi\"\" " + std::to_string(i) + ".jpg\",1,1,2,3,4,5,6,7,8,9,10,11,12");
            break;
        case 510:
            // A value of four digits, which does not fit a column of three.
            lines.add("\"" + path + "\",1,1234,2,3,4,5,6,7,8,9,10,11,12");
            break;
        default:
            lines.add(workDataLine(path, values));
        }
    }
    // The keys to compare with, made by calling ComparisonKey for one line after another and
    // sorting once at the end.
    KeyList expected;
    for (std::size_t i = 0; i < lines.count(); ++i) {
        std::optional<LongValue> longValue;
        // Lines without a key are left out, but the number passed on is that of the line, counted
        // from 1, and not that of the key.
        if (const std::optional<std::string> key = ComparisonKey(lines[i], longValue))
            expected.add(*key, i + 1, longValue);
    }
    expected.sort();

    CompareOptions options;
    options.maxDifference = -1; // no pairs: the keys are what is looked at
    CompareProgress progress;
    const CompareData data = compareWorkLines(lines, options, progress);
    ASSERT_EQ(data.keys.count(), expected.count());
    for (std::size_t k = 0; k < expected.count(); ++k) {
        // ASSERT and not EXPECT, so that one slip in the order is reported once and not for each
        // of the many keys after it.
        ASSERT_EQ(data.keys[k], expected[k]) << k;
        // Also settles the order of equal keys, which cannot be told apart by their text.
        ASSERT_EQ(data.keys.lineNumber(k), expected.lineNumber(k)) << k;
        ASSERT_EQ(data.keys.isCompact(k), expected.isCompact(k)) << k;
    }

    // A key of a late line whose value is no number, beside a key it is tested against.
    TStringList failing = lines;
    // The two keys agree in their first two columns, 1 and 1, so they are neighbours worth testing
    // and the third column of the other one has to be read.
    failing.add(workDataLine("/p/one.jpg", all(1)));
    failing.add("\"/p/x.jpg\",1,1,z");
    options.maxDifference = 0;
    try {
        (void)compareWorkLines(failing, options, progress);
        ADD_FAILURE() << "no conversion failure";
    } catch (const ELineConvertError& error) {
        // The bad line was added last, so its number is the count: 100,002, after the 100,000
        // lines and the line of one.jpg.
        EXPECT_EQ(error.lineNumber(), failing.count());
    }

    class StopMidway : public CompareProgress {
    public:
        void stepOneProgress(std::size_t position, std::size_t /*maximum*/) override
        {
            // At or beyond the position and not exactly at it, so the stop comes even if 40,000
            // itself is not reported.
            if (position >= 40'000)
                stop.request_stop();
        }
        std::stop_source stop;
    } stopping;
    options.maxDifference = -1;
    const CompareData stopped = compareWorkLines(lines, options, stopping, stopping.stop.get_token());
    EXPECT_TRUE(stopped.stopped);
    // Where the reading stopped is not fixed, so it is taken from the keys: the highest line
    // number among them.
    std::size_t lastLine = 0;
    for (std::size_t k = 0; k < stopped.keys.count(); ++k)
        lastLine = std::max(lastLine, stopped.keys.lineNumber(k));
    std::size_t keysUpToLast = 0;
    for (std::size_t k = 0; k < expected.count(); ++k)
        keysUpToLast += expected.lineNumber(k) <= lastLine ? 1 : 0;
    EXPECT_GT(lastLine, 0u);
    // Some lines must be left unread, or the stop had no effect.
    EXPECT_LT(lastLine, lines.count());
    EXPECT_EQ(stopped.keys.count(), keysUpToLast);
}

} // namespace
} // namespace kelvara
