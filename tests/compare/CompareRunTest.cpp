#include "compare/CompareRun.h"

#include "tests/compare/CompareFixtures.h"
#include "compare/ResultReport.h"
#include "platform/Errors.h"
#include "platform/StringList.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace kelvara {
namespace {

using test::TempFolder;
using test::workDataLine;

// Writes down what a front end would show, and presses Stop where told.
class RecordingObserver : public CompareObserver {
  public:
    explicit RecordingObserver(std::string resultFile) : resultFile_(std::move(resultFile)) {}

    void workFileLoaded() override { log.push_back("loaded"); }
    void stepOneStarted(std::size_t maximum) override { log.push_back("step 1 of " + std::to_string(maximum)); }
    void stepOneProgress(std::size_t position, std::size_t maximum) override
    {
        log.push_back(stepText(1, position, maximum));
        if (stopAtStepOne == position)
            stop_ = true;
    }
    void stepOneFinished() override { log.push_back("Ready"); }
    void stepTwoStarted(std::size_t maximum) override { log.push_back("step 2 of " + std::to_string(maximum)); }
    void stepTwoProgress(std::size_t position, std::size_t maximum) override
    {
        log.push_back(stepText(2, position, maximum));
        if (stopAtStepTwo == position)
            stop_ = true;
    }
    bool stopRequested() override { return stop_; }
    std::string resultFileName() override
    {
        log.push_back("result name");
        return resultFile_;
    }

    std::vector<std::string> log;
    std::size_t stopAtStepOne = 0;
    std::size_t stopAtStepTwo = 0;

  private:
    std::string resultFile_;
    bool stop_ = false;
};

std::array<int, 12> all(int v)
{
    std::array<int, 12> values;
    values.fill(v);
    return values;
}

struct CompareFixture : ::testing::Test {
    void SetUp() override
    {
        test::writeHeaderOnlyPhoto(folder / "a.jpg", 800, 600);
        test::writeHeaderOnlyPhoto(folder / "b.jpg", 1920, 1080);
        test::writeHeaderOnlyPhoto(folder / "c.jpg", 4, 1);
        settings.workFile = folder / "Work.txt";
        settings.appTitle = "Kelvara";
    }

    void writeWork(const std::vector<std::string>& lines)
    {
        TStringList work;
        for (const std::string& line : lines)
            work.add(line);
        work.saveToFile(settings.workFile);
    }

    // Three alike photos, listed out of order, between a failure line and the headers.
    void writeThreeAlike()
    {
        writeWork({test::WorkTitleLine, test::WorkHeaderLine, workDataLine(folder / "c.jpg", all(102)),
                   "\"" + folder / "gone.jpg" + "\",0,0,0,0,0,0,0,0,0,0,0,0,0",
                   workDataLine(folder / "a.jpg", all(100)), workDataLine(folder / "b.jpg", all(101))});
    }

    TempFolder folder;
    CompareSettings settings;
    TStringList workLines{"stale"};
};

TEST_F(CompareFixture, WritesTheReportOfTheAlikePairs)
{
    writeThreeAlike();
    RecordingObserver observer(folder / "Result.html");
    const CompareOutcome outcome = runCompare(settings, workLines, observer);

    EXPECT_EQ(outcome.result, CompareOutcome::Result::ReportWritten);
    EXPECT_EQ(outcome.keyCount, 3u);
    EXPECT_EQ(outcome.pairCount, 3u);
    EXPECT_FALSE(outcome.stopped);
    EXPECT_EQ(outcome.resultFile, folder / "Result.html");
    EXPECT_EQ(workLines.count(), 6u);
    EXPECT_EQ(observer.log, (std::vector<std::string>{
                                "loaded", "step 1 of 6", "Step 1 of 2... 1/6", "Step 1 of 2... 2/6",
                                "Step 1 of 2... 3/6", "Step 1 of 2... 4/6", "Step 1 of 2... 5/6", "Step 1 of 2... 6/6",
                                "Ready", "step 2 of 3", "Step 2 of 2... 1/3", "Step 2 of 2... 2/3", "result name"}));

    TStringList page;
    page.loadFromFile(folder / "Result.html");
    ASSERT_EQ(page.count(), 7u + 3 * 6 + 1);
    const std::string a = folder / "a.jpg";
    const std::string b = folder / "b.jpg";
    const std::string c = folder / "c.jpg";
    EXPECT_EQ(page[7], "  <TR><TD>1</TD>");
    EXPECT_EQ(page[8], PhotoCell(a, PhotoSize{800, 600}));
    EXPECT_EQ(page[9], "          100,100,100 - 100,100,100 - 100,100,100 - 100,100,100</FONT></TD>");
    EXPECT_EQ(page[10], PhotoCell(b, PhotoSize{1920, 1080}));
    EXPECT_EQ(page[11], "          101,101,101 - 101,101,101 - 101,101,101 - 101,101,101</FONT></TD></TR>");
    EXPECT_EQ(page[12], "");
    EXPECT_EQ(page[13], "  <TR><TD>2</TD>");
    EXPECT_EQ(page[14], page[8]);
    EXPECT_EQ(page[16], PhotoCell(c, PhotoSize{4, 1}));
    EXPECT_EQ(page[19], "  <TR><TD>3</TD>");
    EXPECT_EQ(page[20], page[10]);
    EXPECT_EQ(page[22], page[16]);
    EXPECT_EQ(page[25], ReportClosingLine);
    EXPECT_FALSE(std::filesystem::exists(folder / "tmp.txt"));
}

TEST_F(CompareFixture, TwoKeysWithoutAPairGiveTheEmptyPage)
{
    writeWork({workDataLine(folder / "a.jpg", all(100)), workDataLine(folder / "b.jpg", all(116))});
    RecordingObserver observer(folder / "Result.html");
    const CompareOutcome outcome = runCompare(settings, workLines, observer);
    EXPECT_EQ(outcome.pairCount, 0u);
    TStringList page;
    page.loadFromFile(folder / "Result.html");
    ASSERT_EQ(page.count(), 8u);
    EXPECT_EQ(page[6], "  <TBODY>");
    EXPECT_EQ(page[7], ReportClosingLine);
}

TEST_F(CompareFixture, EmptyWorkFileDoesNothingElse)
{
    test::writeFile(settings.workFile, "");
    RecordingObserver observer(folder / "Result.html");
    settings.saveKeyList = true;
    const CompareOutcome outcome = runCompare(settings, workLines, observer);
    EXPECT_EQ(outcome.result, CompareOutcome::Result::WorkFileEmpty);
    EXPECT_EQ(observer.log, (std::vector<std::string>{"loaded"}));
    EXPECT_TRUE(workLines.empty());
    EXPECT_FALSE(std::filesystem::exists(folder / "tmp.txt"));
    EXPECT_FALSE(std::filesystem::exists(folder / "Result.html"));
}

TEST_F(CompareFixture, FewerThanTwoKeysLeaveTheResultFileAlone)
{
    test::writeFile(folder / "Result.html", "earlier");
    for (const bool oneKey : {false, true}) {
        SCOPED_TRACE(oneKey ? "one key" : "headers only");
        std::vector<std::string> lines{test::WorkTitleLine, test::WorkHeaderLine};
        if (oneKey)
            lines.push_back(workDataLine(folder / "a.jpg", all(1)));
        writeWork(lines);
        settings.saveKeyList = true;
        RecordingObserver observer(folder / "Result.html");
        const CompareOutcome outcome = runCompare(settings, workLines, observer);
        EXPECT_EQ(outcome.result, CompareOutcome::Result::NoReport);
        EXPECT_EQ(outcome.keyCount, oneKey ? 1u : 0u);
        EXPECT_EQ(test::readFile(folder / "Result.html"), "earlier");
        EXPECT_EQ(test::readFile(folder / "tmp.txt"),
                  oneKey ? "001 001 001 001 001 001 001 001 001 001 001 001 " + folder / "a.jpg" + "\r\n" : "");
    }
}

TEST_F(CompareFixture, KeyListGoesBesideTheResultFile)
{
    writeThreeAlike();
    settings.saveKeyList = true;
    std::filesystem::create_directory(folder / "out");
    RecordingObserver observer(folder / "out/r.html");
    runCompare(settings, workLines, observer);
    EXPECT_EQ(test::readFile(folder / "out/tmp.txt"),
              "100 100 100 100 100 100 100 100 100 100 100 100 " + folder / "a.jpg" + "\r\n" +
                  "101 101 101 101 101 101 101 101 101 101 101 101 " + folder / "b.jpg" + "\r\n" +
                  "102 102 102 102 102 102 102 102 102 102 102 102 " + folder / "c.jpg" + "\r\n");

    EXPECT_EQ(keyListFileFor("/x/y/Result.html"), "/x/y/tmp.txt");
    EXPECT_EQ(keyListFileFor("Result.html"), "tmp.txt");
    EXPECT_EQ(keyListFileFor("/Result.html"), "/tmp.txt");
    EXPECT_EQ(keyListFileFor("a:b.html"), "tmp.txt");
}

TEST_F(CompareFixture, StopInStepTwoSavesTheCompletePageSoFar)
{
    writeThreeAlike();
    RecordingObserver observer(folder / "Result.html");
    observer.stopAtStepTwo = 1;
    const CompareOutcome outcome = runCompare(settings, workLines, observer);
    EXPECT_TRUE(outcome.stopped);
    EXPECT_EQ(outcome.pairCount, 2u);
    TStringList page;
    page.loadFromFile(folder / "Result.html");
    ASSERT_EQ(page.count(), 7u + 2 * 6 + 1);
    EXPECT_EQ(page[page.count() - 1], ReportClosingLine);
}

TEST_F(CompareFixture, StopInStepOneStillMakesTheFirstPass)
{
    writeThreeAlike();
    RecordingObserver observer(folder / "Result.html");
    observer.stopAtStepOne = 6 - 1; // after a.jpg's line: keys c and a
    const CompareOutcome outcome = runCompare(settings, workLines, observer);
    EXPECT_TRUE(outcome.stopped);
    EXPECT_EQ(outcome.keyCount, 2u);
    EXPECT_EQ(outcome.pairCount, 1u);
    EXPECT_EQ(observer.log.back(), "result name");
    EXPECT_EQ(observer.log[observer.log.size() - 2], "Step 2 of 2... 1/2");
    EXPECT_EQ(workLines.count(), 6u);
}

TEST_F(CompareFixture, FailuresEndTheRunAndWriteNoReport)
{
    struct Case {
        const char* name;
        std::function<void(CompareFixture&)> arrange;
        std::function<std::string(CompareFixture&)> message;
        std::string resultFile = "Result.html";
    };
    const Case cases[] = {
        {"work file missing", [](CompareFixture& f) { std::filesystem::remove(f.settings.workFile); },
         [](CompareFixture& f) {
             return "Cannot open file \"" + f.settings.workFile + "\". No such file or directory";
         }},
        {"a key column that is no number",
         [](CompareFixture& f) {
             f.writeWork({workDataLine(f.folder / "a.jpg", all(100)), "\"" + f.folder / "x.jpg" + "\",1,100,x,1"});
         },
         [](CompareFixture&) { return std::string("'00x' is not a valid integer value"); }},
        {"a photo of a pair missing",
         [](CompareFixture& f) {
             f.writeWork({workDataLine(f.folder / "a.jpg", all(100)), workDataLine(f.folder / "gone.jpg", all(100))});
         },
         [](CompareFixture& f) {
             return "Cannot open file \"" + f.folder / "gone.jpg" + "\". No such file or directory";
         }},
        {"a photo of a pair that is no JPEG",
         [](CompareFixture& f) {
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
             f.settings.saveKeyList = true;
         },
         [](CompareFixture& f) {
             return "Cannot create file \"" + f.folder / "no/tmp.txt" + "\". No such file or directory";
         },
         "no/Result.html"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeFile(folder / "Result.html", "earlier");
        writeThreeAlike();
        settings.saveKeyList = false;
        c.arrange(*this);
        RecordingObserver observer(folder / c.resultFile);
        try {
            runCompare(settings, workLines, observer);
            ADD_FAILURE() << "no error";
        } catch (const EKelvaraError& error) {
            EXPECT_TRUE(std::string(error.what()).starts_with(c.message(*this))) << error.what();
        }
        EXPECT_EQ(test::readFile(folder / "Result.html"), "earlier");
    }
}

TEST_F(CompareFixture, MissingWorkFileLeavesWorkLinesEmptyAndStopAlone)
{
    RecordingObserver observer(folder / "Result.html");
    EXPECT_THROW(runCompare(settings, workLines, observer), EFOpenError);
    EXPECT_TRUE(workLines.empty());
    EXPECT_TRUE(observer.log.empty());
}

} // namespace
} // namespace kelvara
