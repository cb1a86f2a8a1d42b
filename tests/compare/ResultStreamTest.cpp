// The result page goes to its file row by row as step 2 finds the pairs, through a temporary
// file once the rows outgrow memory: the same bytes as resultPage, no pair kept, and the old
// file untouched and nothing left behind when the run fails part way.
#include "compare/CompareRun.h"
#include "compare/PhotoSizes.h"
#include "compare/ResultReport.h"
#include "platform/Errors.h"
#include "platform/StringList.h"
#include "tests/compare/CompareFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kelvara {
namespace {

using test::TempFolder;
using test::workDataLine;

std::array<int, 12> all(int v)
{
    std::array<int, 12> values;
    values.fill(v);
    return values;
}

std::vector<std::string> folderEntries(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class StopAfterPass : public CompareProgress {
public:
    explicit StopAfterPass(std::size_t pass) : pass_(pass) {}
    void stepTwoProgress(std::size_t position, std::size_t) override
    {
        if (position == pass_)
            stop.request_stop();
    }
    std::stop_source stop;

private:
    std::size_t pass_;
};

struct ResultStream : ::testing::Test {
    // Photos named alike + i + ".jpg", all with the same values, plus the extra lines.
    TStringList workLines(int alike, const std::vector<std::string>& extra = {})
    {
        TStringList lines{test::WorkTitleLine, test::WorkHeaderLine};
        for (int i = 0; i < alike; ++i) {
            const std::string path = folder / ("alike " + std::to_string(i) + ".jpg");
            test::writeHeaderOnlyPhoto(path, 100 + i, 75);
            lines.add(workDataLine(path, all(100 + i % 3)));
        }
        for (const std::string& line : extra)
            lines.add(line);
        return lines;
    }

    CompareSettings settings(int maxDifference = 15)
    {
        CompareSettings s;
        s.maxDifference = maxDifference;
        s.appTitle = "Kelvara <&> \"test\"";
        s.resultFile = [this] { return resultFile; };
        return s;
    }

    TempFolder folder;
    std::string resultFile = folder / "Result.html";
};

TEST_F(ResultStream, TheFileHoldsExactlyTheBytesOfResultPage)
{
    const std::string odd = folder / "odd & <name> 'q' \"d\" é%.jpg";
    test::writeHeaderOnlyPhoto(odd, 4, 1);
    const std::string wide = folder / "wide.jpg";
    test::writeHeaderOnlyPhoto(wide, 1920, 1080);
    struct Case {
        const char* name;
        TStringList lines;
        int maxDifference;
        std::size_t stopAfterPass; // 0: no Stop
    };
    const Case cases[] = {
        {"no pair", workLines(0, {workDataLine(odd, all(0)), workDataLine(wide, all(200))}), 15, 0},
        {"escaped names and sizes", workLines(2, {workDataLine(odd, all(101)), workDataLine(wide, all(99))}), 15, 0},
        {"many rows, over the write buffer", workLines(80), 2, 0},
        {"stopped in step 2", workLines(20), 2, 3},
        {"stopped in step 2 after the rows went to the temporary file", workLines(80), 2, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StopAfterPass progress(c.stopAfterPass);
        const CompareOutcome outcome = runCompare(c.lines, settings(c.maxDifference), progress,
                                                  c.stopAfterPass ? progress.stop.get_token() : std::stop_token{});
        ASSERT_EQ(outcome.result, CompareOutcome::Result::ReportWritten);

        // The page built whole from the same steps.
        StopAfterPass again(c.stopAfterPass);
        CompareOptions options;
        options.maxDifference = c.maxDifference;
        const CompareData data =
            compareWorkLines(c.lines, options, again, c.stopAfterPass ? again.stop.get_token() : std::stop_token{});
        PhotoSizes sizes;
        const std::string page = resultPage(settings().appTitle, data.keys, data.pairs, sizes);
        EXPECT_EQ(outcome.pairCount, data.pairs.size());
        EXPECT_EQ(test::readFile(resultFile), page);
        for (const std::string& name : folderEntries(folder.path()))
            EXPECT_NE(name.front(), '.') << "a temporary file left behind: " << name;
    }
}

TEST_F(ResultStream, TheFrontEndHearsThePairCountBeforeTheFileIsReplaced)
{
    test::writeFile(resultFile, "old page");
    class Recording : public CompareProgress {
    public:
        explicit Recording(const std::string& file) : file_(file) {}
        void reportStarted(std::size_t pairs, const std::string& resultFile) override
        {
            heard.push_back(std::to_string(pairs) + " to " + resultFile + ", file holds: " + test::readFile(file_));
        }
        std::vector<std::string> heard;

    private:
        std::string file_;
    };
    Recording progress(resultFile);
    runCompare(workLines(4), settings(), progress);
    EXPECT_EQ(progress.heard, std::vector<std::string>{"6 to " + resultFile + ", file holds: old page"});
    EXPECT_NE(test::readFile(resultFile), "old page");
}

// A disk that fills while the page is written: the file size limit makes the writes fail
// as a full disk would, in a child so that the limit ends with it.
TEST_F(ResultStream, AFullDiskLeavesTheOldResultAndNoTemporaryFile)
{
    test::writeFile(resultFile, "old page");
    const TStringList lines = workLines(40); // about 780 rows, far over the limit below
    const std::vector<std::string> before = folderEntries(folder.path());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{rlim_t{64} * 1024, rlim_t{64} * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        int status = 1;
        try {
            CompareProgress quiet;
            runCompare(lines, settings(256), quiet);
        } catch (const EFCreateError& error) {
            status = std::string(error.what()) == "Cannot create file \"" + resultFile + "\". File too large" ? 0 : 2;
        } catch (...) {
            status = 3;
        }
        ::_exit(status);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no failure, 2: another text, 3: another failure";
    EXPECT_EQ(test::readFile(resultFile), "old page");
    EXPECT_EQ(folderEntries(folder.path()), before);
}

TEST_F(ResultStream, WithoutKeepPairsOnlyTheCountIsKept)
{
    const TStringList lines = workLines(30);
    std::vector<AlikePair> kept;
    std::vector<AlikePair> heard;
    for (const bool keepPairs : {true, false}) {
        SCOPED_TRACE(keepPairs ? "kept" : "not kept");
        CompareOptions options;
        options.maxDifference = 2;
        options.keepPairs = keepPairs;
        std::vector<AlikePair>& found = keepPairs ? kept : heard;
        options.pairFound = [&found](const KeyList&, AlikePair pair) { found.push_back(pair); };
        CompareProgress quiet;
        const CompareData data = compareWorkLines(lines, options, quiet);
        EXPECT_EQ(data.pairCount, found.size());
        EXPECT_EQ(data.pairs, keepPairs ? found : std::vector<AlikePair>{});
    }
    EXPECT_EQ(heard, kept);
    EXPECT_EQ(kept.size(), 30u * 29 / 2);
}

TEST_F(ResultStream, TheFrontEndHearsThePairsFoundSoFarAfterEachPass)
{
    class Recording : public CompareProgress {
    public:
        void pairsFound(std::size_t count) override { heard.push_back(std::to_string(count) + " pairs"); }
        void stepTwoProgress(std::size_t position, std::size_t) override
        {
            heard.push_back("pass " + std::to_string(position));
        }
        std::vector<std::string> heard;
    };
    Recording progress;
    const CompareOutcome outcome = runCompare(workLines(4), settings(), progress);
    EXPECT_EQ(outcome.pairCount, 6u);
    EXPECT_EQ(progress.heard,
              (std::vector<std::string>{"3 pairs", "pass 1", "5 pairs", "pass 2", "6 pairs", "pass 3"}));
}

// Failures once the rows have gone to the temporary file: a full disk there or at the
// result, and a photo that cannot be read. In a child with its own temporary folder and
// file size limit (the writes then fail as on a full disk), so both end with it.
TEST_F(ResultStream, AFailureAfterTheRowsWentToTheTemporaryFileLeavesNothingBehind)
{
    TempFolder temporary;
    // 80 alike photos at --max-diff 2: 3,160 rows, about 2 MB, past the rows kept in memory.
    const TStringList many = workLines(80);
    CompareProgress quiet;
    runCompare(many, settings(2), quiet);
    const auto pageSize = static_cast<rlim_t>(std::filesystem::file_size(resultFile));

    // 120 photos in three groups of values, then one more alike only to the last two
    // groups: its first row comes after the 4,000 rows of the first group's heads.
    const std::string gone = folder / "gone.jpg";
    const TStringList goneLate = workLines(120, {workDataLine(gone, all(103))});
    struct Case {
        const char* name;
        const TStringList& lines;
        rlim_t fileSizeLimit; // 0: none
        std::string message;
    };
    const Case cases[] = {
        {"the temporary folder full", many, rlim_t{64} * 1024,
         "Cannot create file \"" + temporary.path() + "\". File too large"},
        {"the result's disk full after the rows", many, pageSize - 1,
         "Cannot create file \"" + resultFile + "\". File too large"},
        {"a photo that cannot be read", goneLate, 0, "Cannot open file \"" + gone + "\". No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeFile(resultFile, "old page");
        const std::vector<std::string> before = folderEntries(folder.path());
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::setenv("TMPDIR", temporary.path().c_str(), 1);
            std::signal(SIGXFSZ, SIG_IGN);
            if (c.fileSizeLimit != 0) {
                const rlimit limit{c.fileSizeLimit, c.fileSizeLimit};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
            int status = 1;
            try {
                runCompare(c.lines, settings(2), quiet);
            } catch (const EKelvaraError& error) {
                status = error.what() == c.message ? 0 : 2;
                if (status != 0)
                    std::fprintf(stderr, "%s\n", error.what());
            } catch (...) {
                status = 3;
            }
            ::_exit(status);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no failure, 2: another text, 3: another failure";
        EXPECT_EQ(test::readFile(resultFile), "old page");
        EXPECT_EQ(folderEntries(folder.path()), before);
        EXPECT_EQ(folderEntries(temporary.path()), std::vector<std::string>{});
    }
}

} // namespace
} // namespace kelvara
