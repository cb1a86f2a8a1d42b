// The result page goes to its file row by row: the same bytes as resultPage, and the old
// file untouched when the writing fails part way.
#include "compare/CompareRun.h"
#include "compare/PhotoSizes.h"
#include "compare/ResultReport.h"
#include "platform/Errors.h"
#include "platform/StringList.h"
#include "tests/compare/CompareFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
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

} // namespace
} // namespace kelvara
