// The review window's computation, which keeps no run's pairs: the marks' filter sees them a
// batch at a time, and the sets, the pairs shown and the marked pairs must be those of every
// pair kept and filtered at once.
#include "app/ReviewCompute.h"

#include "compare/CompareRun.h"
#include "compare/KeyList.h"
#include "compare/PhotoSizes.h"
#include "platform/StringList.h"
#include "tests/compare/CompareFixtures.h"
#include "tests/support/DetailFixtures.h"
#include "tests/support/ReferenceCopySets.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace kelvara {
namespace {

// Drops every pair with one of apart's photos in it, and the pair of the two given, as a
// store of decisions would; gives back what it dropped.
std::vector<MarkedPair> dropMarked(CompareData& data, const std::set<std::string>& alone,
                                   const std::pair<std::string, std::string>& pair)
{
    std::vector<MarkedPair> marked;
    std::erase_if(data.pairs, [&](const AlikePair& found) {
        const std::string head(data.keys.path(found.head));
        const std::string other(data.keys.path(found.other));
        const bool apart = alone.contains(head) || alone.contains(other) ||
                           (head == pair.first && other == pair.second) || (head == pair.second && other == pair.first);
        if (apart) {
            MarkedPair photos;
            photos.first.path = head;
            photos.second.path = other;
            marked.push_back(photos);
        }
        return apart;
    });
    return marked;
}

TEST(ReviewCompute, SetsPairsAndMarksAreThoseOfEveryPairKept)
{
    // At the slider's top every two photos are a pair: over a million here, more than one
    // batch of the marks' filter.
    test::TempFolder folder;
    std::mt19937 random(7);
    TStringList lines{test::WorkTitleLine, test::WorkHeaderLine};
    std::vector<std::string> paths;
    // One picture in every file, so that the finer check confirms every pair and the sets are
    // those of the pairs alone.
    const std::string photo =
        test::encodeJpeg(64, 64, {}, [](int x, int y) { return test::naturalPixel(x, y, 64, 64); });
    for (int i = 0; i < 1500; ++i) {
        const std::string path = folder / ("p" + std::to_string(i) + (i % 100 == 0 ? "lat\xe9in.jpg" : ".jpg"));
        test::writeFile(path, photo);
        std::array<int, 12> values{};
        for (int& value : values)
            value = static_cast<int>(random() % 256);
        lines.add(test::workDataLine(path, values));
        paths.push_back(path);
    }
    const std::string workFile = folder / "work.txt";
    lines.saveToFile(workFile);
    const std::set<std::string> alone{paths[3], paths[700]};
    const std::pair<std::string, std::string> heldApart{paths[10], paths[1400]};

    std::promise<ReviewOutcome> delivered;
    ReviewComputer computer([&delivered](ReviewOutcome outcome) { delivered.set_value(std::move(outcome)); });
    ReviewRequest request;
    request.workFile = workFile;
    request.maxDifference = 256;
    request.filterPairs = [&](CompareData& data, PhotoSizes&) { return dropMarked(data, alone, heldApart); };
    computer.request(request);
    const ReviewOutcome outcome = delivered.get_future().get();
    ASSERT_FALSE(outcome.failure);

    TStringList workLines;
    loadWorkLines(workFile, workLines);
    CompareOptions options;
    options.maxDifference = 256;
    CompareProgress quiet;
    CompareData data = compareWorkLines(workLines, options, quiet);
    ASSERT_GT(data.pairs.size(), std::size_t{1} << 20);
    const std::vector<MarkedPair> marked = dropMarked(data, alone, heldApart);
    PhotoSizes photos;
    const CopySets expected = test::referenceCopySets(data, workLines, {}, photos);

    EXPECT_EQ(outcome.pairs, data.pairs.size());
    ASSERT_FALSE(expected.sets.empty());
    // The check's findings aside, which the reference does not make.
    std::vector<CopySet> sets = outcome.sets.sets;
    for (CopySet& set : sets) {
        EXPECT_EQ(set.keeperReason, KeeperReason::FirstListed);
        set.keeperReason.reset();
        for (SetCopy& copy : set.copies) {
            EXPECT_EQ(copy.kind, CopyKind::Identical);
            copy.kind.reset();
        }
    }
    EXPECT_EQ(sets, expected.sets);
    EXPECT_EQ(outcome.sets.warnings, expected.warnings);
    ASSERT_EQ(outcome.marked.size(), marked.size());
    for (std::size_t i = 0; i < marked.size(); ++i) {
        EXPECT_EQ(outcome.marked[i].first.path, marked[i].first.path);
        EXPECT_EQ(outcome.marked[i].second.path, marked[i].second.path);
    }
}

} // namespace
} // namespace kelvara
