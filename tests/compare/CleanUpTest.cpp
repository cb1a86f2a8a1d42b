#include "compare/CleanUp.h"

#include "compare/CompareRun.h"
#include "compare/CopySets.h"
#include "platform/StringList.h"
#include "tests/compare/CompareFixtures.h"
#include "tests/platform/TrashFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <fcntl.h>
#include <sys/stat.h>

namespace kelvara {
namespace {

using test::TempFolder;
using test::TemporaryDataHome;

struct Photo {
    const char* name;
    int value;
    int width;
    bool cutShort = false; // damaged: its data stops before its picture
};

// A folder tree of photos, its work file, the sets Compare finds and the result file
// read back, as the trash command gets it.
class CleanUpTree {
public:
    explicit CleanUpTree(const std::vector<Photo>& photos)
    {
        TStringList workLines{test::WorkTitleLine, test::WorkHeaderLine};
        for (const Photo& photo : photos) {
            std::filesystem::create_directories(std::filesystem::path(folder / photo.name).parent_path());
            std::string bytes = test::withFrameSize(
                test::encodeJpeg(32, 32, {}, [](int x, int y) { return test::gradientPixel(x, y, 32, 32); }),
                photo.width, photo.width);
            if (photo.cutShort)
                bytes.resize(bytes.size() - 20);
            test::writeFile(folder / photo.name, bytes);
            std::array<int, 12> values{};
            values.fill(photo.value);
            workLines.add(test::workDataLine(folder / photo.name, values));
        }
        CompareOptions options;
        CompareProgress progress;
        const CompareData data = compareWorkLines(workLines, options, progress);
        PhotoSizes sizes;
        ComparisonResult built;
        built.workFile = folder / "work.txt";
        built.maxDifference = options.maxDifference;
        built.pairs = data.pairs.size();
        built.sets = buildCopySets(data, workLines, {}, sizes).sets;
        saveComparisonResult(folder / "result.json", built);
        result = loadComparisonResult(folder / "result.json");
    }

    // Every file under the tree but the result, by name.
    [[nodiscard]] std::set<std::string> files() const
    {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.path()))
            if (entry.is_regular_file() && entry.path().filename() != "result.json")
                names.insert(entry.path().string().substr(folder.path().size()));
        return names;
    }

    struct Run {
        CleanUpSummary summary;
        std::vector<CleanUpStep> steps;
        // "name: action" for each copy; skipped copies with their reason
        [[nodiscard]] std::string text(const TempFolder& root) const
        {
            std::string out;
            for (const CleanUpStep& step : steps) {
                out += step.path.substr(root.path().size()) + ": ";
                out += step.action == CleanUpStep::Action::Moved       ? "moved"
                       : step.action == CleanUpStep::Action::WouldMove ? "would move"
                                                                       : "skipped, " + step.reason;
                out += "\n";
            }
            return out;
        }
    };

    Run cleanUp(bool dryRun) const
    {
        Run run;
        run.summary = cleanUpCopies(result, dryRun, [&run](const CleanUpStep& step) { run.steps.push_back(step); });
        return run;
    }

    TempFolder folder;
    ComparisonResult result;
};

const std::vector<Photo> FamilyPhotos = {
    {"2019/beach.jpg", 10, 400},   {"backup/beach.jpg", 11, 200},   {"phone/beach small.jpg", 12, 100},
    {"2019/forest.jpg", 100, 300}, {"backup/forest.jpg", 100, 300}, {"2019/alone.jpg", 200, 300},
};

TEST(CleanUp, ADryRunMovesNothingAndARealRunLeavesExactlyTheKeepers)
{
    TemporaryDataHome home;
    const CleanUpTree tree(FamilyPhotos);
    ASSERT_EQ(tree.result.sets.size(), 2u);
    const std::set<std::string> before = tree.files();

    const CleanUpTree::Run dry = tree.cleanUp(true);
    EXPECT_EQ(dry.text(tree.folder), "backup/beach.jpg: would move\n"
                                     "phone/beach small.jpg: would move\n"
                                     "backup/forest.jpg: would move\n");
    EXPECT_EQ(tree.files(), before);
    EXPECT_FALSE(std::filesystem::exists(home.trash()));
    EXPECT_EQ(dry.summary.moved, 3u);
    EXPECT_EQ(cleanUpSummaryText(dry.summary).substr(0, 24), "3 would move, 0 skipped,");

    const CleanUpTree::Run real = tree.cleanUp(false);
    EXPECT_EQ(real.text(tree.folder), "backup/beach.jpg: moved\n"
                                      "phone/beach small.jpg: moved\n"
                                      "backup/forest.jpg: moved\n");
    EXPECT_EQ(tree.files(), (std::set<std::string>{"2019/alone.jpg", "2019/beach.jpg", "2019/forest.jpg"}));
    std::uint64_t bytes = 0;
    for (const CleanUpStep& step : real.steps) {
        EXPECT_TRUE(std::filesystem::exists(step.trashedFile)) << step.trashedFile;
        EXPECT_EQ(std::filesystem::file_size(step.trashedFile), step.bytes);
        bytes += step.bytes;
    }
    EXPECT_EQ(real.summary.bytesFreed, bytes);
    EXPECT_EQ(cleanUpSummaryText(real.summary), "3 moved, 0 skipped, " + megabytesText(bytes) + " freed");

    if (!test::programOnPath("trash-list").empty()) {
        const std::string listed = test::trashList(home.scratch());
        for (const CleanUpStep& step : real.steps)
            EXPECT_NE(listed.find(" " + step.path + "\n"), std::string::npos) << listed;
    }

    // A second run finds nothing left to move.
    const CleanUpTree::Run again = tree.cleanUp(false);
    EXPECT_EQ(again.text(tree.folder), "backup/beach.jpg: skipped, it is no longer there\n"
                                       "phone/beach small.jpg: skipped, it is no longer there\n"
                                       "backup/forest.jpg: skipped, it is no longer there\n");
    EXPECT_EQ(again.summary.moved, 0u);
    EXPECT_EQ(again.summary.skipped, 3u);
    EXPECT_EQ(cleanUpSummaryText(again.summary), "0 moved, 3 skipped, 0.0 MB freed");
}

TEST(CleanUp, AnyDoubtKeepsTheCopy)
{
    TemporaryDataHome home;
    const CleanUpTree tree({
        {"keeper.jpg", 10, 400},
        {"changed.jpg", 10, 200},
        {"touched.jpg", 10, 100},
        {"lost keeper.jpg", 50, 400},
        {"orphan.jpg", 50, 200},
        {"cut keeper.jpg", 90, 400, true},
        {"cut copy.jpg", 90, 200, true},
        {"whole copy.jpg", 90, 100},
        {"ok keeper.jpg", 150, 400},
        {"ok copy.jpg", 150, 100},
    });
    test::writeFile(tree.folder / "changed.jpg", "something else");
    struct stat status {};
    ASSERT_EQ(::stat((tree.folder / "touched.jpg").c_str(), &status), 0);
    const timespec times[2] = {status.st_atim, {status.st_mtim.tv_sec - 10, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (tree.folder / "touched.jpg").c_str(), times, 0), 0);
    std::filesystem::remove(tree.folder / "lost keeper.jpg");

    const CleanUpTree::Run run = tree.cleanUp(false);
    const std::string q = "\"";
    EXPECT_EQ(run.text(tree.folder),
              "changed.jpg: skipped, it has changed since the comparison (size or modification time)\n"
              "touched.jpg: skipped, it has changed since the comparison (size or modification time)\n"
              "orphan.jpg: skipped, its keeper " +
                  q + (tree.folder / "lost keeper.jpg") + q +
                  " is no longer there\n"
                  "ok copy.jpg: moved\n"
                  "cut copy.jpg: skipped, it is damaged (its data ends before its picture)\n"
                  "whole copy.jpg: skipped, its keeper " +
                  q + (tree.folder / "cut keeper.jpg") + q + " is damaged\n");
    EXPECT_EQ(run.summary.moved, 1u);
    EXPECT_EQ(run.summary.skipped, 5u);
    EXPECT_TRUE(std::filesystem::exists(tree.folder / "cut keeper.jpg"));
    EXPECT_TRUE(std::filesystem::exists(tree.folder / "cut copy.jpg"));
}

TEST(CleanUp, AResultEditedByHandNeverMovesAKeeper)
{
    TemporaryDataHome home;
    CleanUpTree tree({{"a.jpg", 10, 400}, {"b.jpg", 10, 200}, {"c.jpg", 80, 400}, {"d.jpg", 80, 200}});
    ASSERT_EQ(tree.result.sets.size(), 2u);
    // a.jpg listed as a copy of the other set, and a copy removed by the user to keep it.
    tree.result.sets[1].copies[0].photo = tree.result.sets[0].keeper;
    tree.result.sets[0].copies.clear();
    const CleanUpTree::Run run = tree.cleanUp(false);
    EXPECT_EQ(run.text(tree.folder), "a.jpg: skipped, it is the keeper of a set\n");
    EXPECT_EQ(tree.files(), (std::set<std::string>{"a.jpg", "b.jpg", "c.jpg", "d.jpg"}));
}

} // namespace
} // namespace kelvara
