/*
 * Starts the built program's compare command as a child process and checks its exit status, both
 * output streams and the files it leaves. The fixture lays out three photos and a work file in a
 * temporary folder, and the tests change that set-up before they run the program. One test also
 * runs the same comparison in process through runCompare and expects identical files. The others
 * pin the exit statuses: 1 for a run that fails, 0 with too few photos, 2 for wrong arguments.
 */
#include "compare/CompareRun.h"
#include "platform/StringList.h"
#include "tests/compare/CompareFixtures.h"
#include "tests/support/RunProgram.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace kelvara {
namespace {

using test::TempFolder;
using test::workDataLine;

const std::string Cli = KELVARA_BINARY_DIR "/cli/kelvara-cli";

// runCompareCli fills this by position, so the order of the fields matters.
struct CliRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Takes args by value because the program's path and the command word are put in front of them.
CliRun runCompareCli(const TempFolder& folder, std::vector<std::string> args)
{
    args.insert(args.begin(), {Cli, "compare"});
    const test::ProgramRun run = test::runProgram(args, folder.path());
    return {run.exitStatus, run.out, run.err};
}

// With twelve equal values, two photos differ by the same amount in each column: all(30) and
// all(40) are 10 apart throughout.
std::array<int, 12> all(int v)
{
    std::array<int, 12> values;
    values.fill(v);
    return values;
}

struct CompareCli : ::testing::Test {
    void SetUp() override
    {
        // The space in the third name is there for the report's links, where it has to appear as
        // %20.
        for (const char* name : {"a.jpg", "b.jpg", "c d.jpg"})
            test::writeHeaderOnlyPhoto(folder / name, 640, 480);
        // The lines follow neither name nor value order. The outer values, 30 and 50, are 20
        // apart, beyond the largest limit tested, so a.jpg and b.jpg never pair with each other.
        TStringList work{test::WorkTitleLine, test::WorkHeaderLine, workDataLine(folder / "c d.jpg", all(40)),
                         workDataLine(folder / "a.jpg", all(30)), workDataLine(folder / "b.jpg", all(50))};
        work.saveToFile(folder / "Work.txt");
    }
    TempFolder folder;
};

TEST_F(CompareCli, WritesTheReportTheWindowWrites)
{
    // 10 equals the neighbours' difference and must still pair them; 9 is the first limit that
    // must not.
    for (const int maxDifference : {15, 10, 9, 0}) {
        SCOPED_TRACE("max difference " + std::to_string(maxDifference));
        const CliRun run =
            runCompareCli(folder, {"--max-diff", std::to_string(maxDifference), "--keys", folder / "keys.txt", "--work",
                                   folder / "Work.txt", "--result", folder / "cli.html"});
        // Stops the test on failure, since files of the same names from the round before would
        // otherwise be compared.
        ASSERT_EQ(run.status, 0) << run.err;

        // These settings have to match the options given to the program, but write to files of
        // their own so that neither run overwrites the other's.
        CompareSettings settings;
        settings.maxDifference = maxDifference;
        settings.keyListFile = [this] { return folder / "window-keys.txt"; };
        settings.resultFile = [this] { return folder / "window.html"; };
        settings.appTitle = "Kelvara";
        TStringList workLines;
        loadWorkLines(folder / "Work.txt", workLines);
        CompareProgress quiet;
        const CompareOutcome outcome = runCompare(workLines, settings, quiet);
        // Whole files are compared, so the report may hold nothing that differs between the two
        // runs, such as its own file name.
        EXPECT_EQ(test::readFile(folder / "cli.html"), test::readFile(folder / "window.html"));
        EXPECT_EQ(test::readFile(folder / "keys.txt"), test::readFile(folder / "window-keys.txt"));
        EXPECT_EQ(run.out, "Ready: 3 photos, " + std::to_string(outcome.pairCount) +
                               (outcome.pairCount == 1 ? " pair" : " pairs") + ", report written to " +
                               folder / "cli.html" + "\n");
        EXPECT_EQ(run.err, "") << "no progress bar without a terminal";
        // Values 30, 40 and 50: the neighbours pair at 15 and 10, nothing pairs below.
        EXPECT_EQ(outcome.pairCount, maxDifference >= 10 ? 2u : 0u);
        if (maxDifference == 15) {
            EXPECT_NE(test::readFile(folder / "cli.html").find("c%20d.jpg"), std::string::npos);
        }
    }
}

TEST_F(CompareCli, FailsWithOneLineNamingTheFile)
{
    struct Case {
        const char* name;
        // Gets the fixture as an argument, so the lambdas need no capture to reach its folder.
        std::function<void(CompareCli&)> arrange;
        std::string result;
        std::string err;
    };
    const Case cases[] = {
        {"work file missing", [](CompareCli& f) { std::filesystem::remove(f.folder / "Work.txt"); }, "r.html",
         "kelvara-cli: Cannot open file \"" + folder / "Work.txt" + "\". No such file or directory\n"},
        {"work file empty", [](CompareCli& f) { test::writeFile(f.folder / "Work.txt", ""); }, "r.html",
         "Error: Work file is empty\n"},
        {"a column that is no number",
         [](CompareCli& f) {
             test::writeFile(f.folder / "Work.txt", workDataLine(f.folder / "a.jpg", all(1)) + "\r\n\"/x\",1,1,z\r\n");
         },
         "r.html", "kelvara-cli: " + folder / "Work.txt" + ", line 2: '00z' is not a valid integer value\n"},
        {"a photo of a pair missing", [](CompareCli& f) { std::filesystem::remove(f.folder / "b.jpg"); }, "r.html",
         "kelvara-cli: Cannot open file \"" + folder / "b.jpg" + "\". No such file or directory\n"},
        {"result folder missing", [](CompareCli&) {}, "no/r.html",
         "kelvara-cli: Cannot create file \"" + folder / "no/r.html" + "\". No such file or directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts back the photos and the work file that the case before removed or overwrote. It
        // does not delete a report, so r.html stays absent only as long as no case writes it.
        SetUp();
        c.arrange(*this);
        // No --max-diff is given: the missing-photo case relies on the default pairing b.jpg (50)
        // with c d.jpg (40).
        const CliRun run = runCompareCli(folder, {"--work", folder / "Work.txt", "--result", folder / c.result});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(std::filesystem::exists(folder / c.result));
    }
}

TEST_F(CompareCli, FewerThanTwoPhotosWriteNoReport)
{
    TStringList work{test::WorkTitleLine, test::WorkHeaderLine, workDataLine(folder / "a.jpg", all(1))};
    work.saveToFile(folder / "Work.txt");
    // The old content shows whether the report was left alone or written anew.
    test::writeFile(folder / "r.html", "earlier");
    const CliRun run = runCompareCli(folder, {"--work", folder / "Work.txt", "--result", folder / "r.html"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Ready: 1 photo, no pairs to look for, " + folder / "r.html" + " left as it was\n");
    EXPECT_EQ(test::readFile(folder / "r.html"), "earlier");
}

TEST_F(CompareCli, WrongWordsShowTheUsage)
{
    // None of these files exist, so status 2 instead of 1 also shows that the arguments are
    // checked before a file is opened. 257 is one above 256, a limit that ErrorTextCliTest uses as
    // valid.
    const std::vector<std::vector<std::string>> cases = {
        {"--result", "r.html"},
        {"--work", "w.txt"},
        {"--work", "w.txt", "--result"},
        {"--max-diff", "257", "--work", "w.txt", "--result", "r.html"},
        {"--max-diff", "-1", "--work", "w.txt", "--result", "r.html"},
        {"--max-diff", "1x", "--work", "w.txt", "--result", "r.html"},
        {"--fast", "--work", "w.txt", "--result", "r.html"},
        {"extra", "--work", "w.txt", "--result", "r.html"},
    };
    for (const auto& args : cases) {
        std::string line;
        for (const std::string& arg : args)
            line += arg + " ";
        SCOPED_TRACE(line);
        const CliRun run = runCompareCli(folder, args);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("usage: kelvara-cli"), std::string::npos) << run.err;
        EXPECT_TRUE(run.err.starts_with("kelvara-cli: ")) << run.err;
    }
}

} // namespace
} // namespace kelvara
