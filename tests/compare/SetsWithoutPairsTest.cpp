// The sets built while step 2 runs, holding the pairs up to a bound or none at all, against
// the sets built from every pair kept (tests/support/ReferenceCopySets): on made-up runs
// of every kind the two must give the same sets, warnings and JSON text, byte for byte.
#include "compare/CompareRun.h"
#include "compare/CopyJudge.h"
#include "compare/CopySets.h"
#include "compare/JsonResult.h"
#include "compare/KeyList.h"
#include "compare/NotAlike.h"
#include "compare/PhotoSizes.h"
#include "compare/SetPairs.h"
#include "photoid/WorkFile.h"
#include "platform/Errors.h"
#include "platform/StringList.h"
#include "tests/compare/CompareFixtures.h"
#include "tests/support/ReferenceCopySets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <unordered_map>
#include <functional>
#include <set>
#include <cerrno>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <stop_token>
#include <string>
#include <vector>

namespace kelvara {
namespace {

// A run made up from a seed: clusters of values with near and exact copies, a threshold
// anywhere from 0 to 256, paths listed twice, names that are not UTF-8, lines that are no
// data lines, now and then a value past 255 (keys not of Make's layout, which step 2 tests
// the plain way) and a stop part way through step 2.
struct MadeUpRun {
    TStringList workLines{test::WorkTitleLine, test::WorkHeaderLine};
    std::vector<std::string> prefer;
    int maxDifference = 15;
    std::size_t stopAfterPass = 0; // 0: no stop
};

MadeUpRun madeUpRun(unsigned seed)
{
    MadeUpRun run;
    std::mt19937 random(seed);
    const auto below = [&random](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    static const int thresholds[] = {0, 1, 2, 5, 15, 30, 60, 128, 255, 256};
    run.maxDifference = below(3) == 0 ? below(257) : thresholds[below(10)];
    if (below(3) == 0)
        run.prefer = {"/p/b", "/p/a/"};
    else if (below(2) == 0)
        run.prefer = {"/p/c/"};
    const bool wide = below(6) == 0;
    const int photos = 10 + below(90);
    const int clusters = 1 + below(8);
    std::vector<int> bases;
    for (int c = 0; c < clusters; ++c)
        bases.push_back(below(256));
    const int spread = below(4) == 0 ? 0 : 1 + below(40);
    std::vector<std::string> paths;
    std::array<int, 12> last{};
    for (int i = 0; i < photos; ++i) {
        std::string path;
        if (!paths.empty() && below(12) == 0) {
            path = paths[static_cast<std::size_t>(below(static_cast<int>(paths.size())))]; // listed again
        } else {
            static const char* const folders[] = {"/p/a/", "/p/b/", "/p/c/", "/p/ab/"};
            path = folders[below(4)] + std::to_string(i) + (below(8) == 0 ? "lat\xe9in.jpg" : ".jpg");
            paths.push_back(path);
        }
        std::array<int, 12> values{};
        const int kind = i == 0 ? 2 : below(4);
        const int base = bases[static_cast<std::size_t>(below(clusters))];
        for (std::size_t k = 0; k < values.size(); ++k) {
            if (kind == 0)
                values[k] = last[k]; // an exact copy
            else if (kind == 1)
                values[k] = std::clamp(last[k] + below(7) - 3, 0, 255); // a near one
            else
                values[k] = std::clamp(base + (spread == 0 ? 0 : below(2 * spread + 1) - spread), 0, 255);
        }
        if (wide && below(10) == 0)
            values[static_cast<std::size_t>(below(12))] = 256 + below(300);
        last = values;
        std::string line = test::workDataLine(path, values);
        // A first value with its sign: the same number, but the key sorts elsewhere among
        // the others, so step 2 may stop testing a head before a key close to it.
        if (wide && values[0] < 100 && below(3) == 0)
            line.replace(line.find(",1,") + 3, std::to_string(values[0]).size(),
                         (values[0] < 10 ? "+0" : "+") + std::to_string(values[0]));
        if (below(25) == 0)
            line = workFileFailureLine(path);
        run.workLines.add(line);
    }
    if (below(8) == 0)
        run.stopAfterPass = 1 + static_cast<std::size_t>(below(photos));
    return run;
}

std::uint64_t numberOf(const std::string& path)
{
    return std::hash<std::string>()(path);
}

// Stand-in facts that depend on the path alone: a few photos cannot be read (their file
// or their header), some files have hard links, and pixels and bytes often tie.
PhotoSizes madeUpFacts(unsigned seed)
{
    return PhotoSizes(
        [seed](const std::string& path) {
            const std::uint64_t n = numberOf(path) + seed;
            if (n % 29 == 0)
                throw EFOpenError(path, EIO);
            return PhotoSize{100 * static_cast<int>(n % 3), 100 * static_cast<int>(n / 3 % 2)};
        },
        [seed](const std::string& path) {
            const std::uint64_t n = numberOf(path) + seed;
            if (n % 31 == 0)
                throw EFOpenError(path, ENOENT);
            PhotoFileFacts file;
            file.identity.device = n / 7 % 2;
            file.identity.inode = n % 23; // many share a file
            file.identity.size = 1000 + n / 11 % 4;
            file.identity.modifiedNs = static_cast<std::int64_t>(n % 1'000'000) * 1'000'000'000 - 5;
            file.damaged = n % 5 == 0;
            return file;
        });
}

// "Not duplicates" marks between a few keys of the run, some of photos that cannot be read.
NotAlikeDecisions madeUpMarks(unsigned seed, const KeyList& keys)
{
    NotAlikeDecisions decisions;
    std::mt19937 random(seed * 7 + 1);
    if (keys.count() < 2 || random() % 4 == 0)
        return decisions;
    PhotoSizes facts = madeUpFacts(seed);
    const auto photoOf = [&](std::size_t key) {
        DecidedPhoto photo;
        const std::string path(keys.path(key));
        try {
            photo.file = facts.fileFacts(path).identity;
        } catch (const EKelvaraError&) {
            photo.file.inode = 999; // a photo of the marks that this run cannot read
        }
        KeyColumnText buffer{};
        const std::string_view columns = keys.columns(key, buffer);
        for (int k = 0; k < KeyValueCount; ++k)
            photo.values[static_cast<std::size_t>(k)] = KeyValue(keyValuePosition(k), columns);
        return photo;
    };
    const std::size_t marks = 1 + random() % 12;
    for (std::size_t i = 0; i < marks; ++i) {
        const std::size_t a = random() % keys.count();
        // Mostly a neighbour in the sorted list, which is likely a pair of the run.
        const std::size_t b =
            random() % 3 == 0 ? random() % keys.count() : std::min(keys.count() - 1, a + 1 + random() % 3);
        decisions.add(photoOf(a), photoOf(b));
    }
    return decisions;
}

// Stops step 2 after the pass asked for.
class StopAtPass : public CompareProgress {
public:
    StopAtPass(std::size_t pass, std::stop_source& stop) : pass_(pass), stop_(stop) {}
    void stepTwoProgress(std::size_t position, std::size_t /*maximum*/) override
    {
        if (pass_ != 0 && position >= pass_)
            stop_.request_stop();
    }

private:
    std::size_t pass_;
    std::stop_source& stop_;
};

std::string jsonOf(const CopySets& sets, std::size_t pairs, int maxDifference)
{
    ComparisonResult result;
    result.workFile = "/p/work.txt";
    result.maxDifference = maxDifference;
    result.pairs = pairs;
    result.sets = sets.sets;
    std::string text = comparisonResultJson(result);
    for (const SetWarning& warning : sets.warnings)
        text += warning.path + ": " + warning.reason + "\n";
    return text;
}

TEST(SetsWithoutPairs, GiveTheSetsOfEveryPairKeptOnMadeUpRuns)
{
    std::size_t withSets = 0;
    std::size_t withMarksDropping = 0;
    for (unsigned seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const MadeUpRun run = madeUpRun(seed);

        // The reference: every pair kept, the marked ones dropped, then the sets.
        std::stop_source stopKept;
        StopAtPass progressKept(run.stopAfterPass, stopKept);
        CompareOptions kept;
        kept.maxDifference = run.maxDifference;
        CompareData data = compareWorkLines(run.workLines, kept, progressKept, stopKept.get_token());
        const NotAlikeDecisions decisions = madeUpMarks(seed, data.keys);
        PhotoSizes referenceFacts = madeUpFacts(seed);
        const std::size_t found = data.pairs.size();
        const std::vector<AlikePair> before = data.pairs;
        removeNotAlikePairs(data, decisions, referenceFacts);
        std::vector<AlikePair> heldApart;
        for (std::size_t i = 0, left = 0; i < before.size(); ++i) {
            if (left < data.pairs.size() && data.pairs[left] == before[i])
                ++left;
            else
                heldApart.push_back(before[i]);
        }
        withMarksDropping += data.pairs.size() < found ? 1 : 0;
        const CopySets expected = test::referenceCopySets(data, run.workLines, run.prefer, referenceFacts);
        withSets += expected.sets.empty() ? 0 : 1;
        const std::string expectedJson = jsonOf(expected, found, run.maxDifference);

        // Holding every pair, some, and none: past its bound each keeper finds its matches again.
        for (const std::size_t limit : {std::numeric_limits<std::size_t>::max(), found / 3, std::size_t{0}}) {
            SCOPED_TRACE("pairs held: " + std::to_string(limit));
            PhotoSizes facts = madeUpFacts(seed);
            // The decisions asked by the sets' pairs, or by the front end, which holds apart
            // what they drop.
            const bool marksFromOutside = seed % 3 == 0;
            SetPairs pairs(run.maxDifference, marksFromOutside ? NotAlikeDecisions() : decisions, limit);
            std::vector<AlikePair> apartOutside;
            std::stop_source stop;
            StopAtPass progress(run.stopAfterPass, stop);
            CompareOptions streamed;
            streamed.maxDifference = run.maxDifference;
            streamed.keepPairs = false;
            std::unique_ptr<NotAlikeKeys> outside;
            streamed.pairFound = [&](const KeyList& keys, AlikePair pair) {
                if (!marksFromOutside)
                    return pairs.add(keys, pair, facts);
                if (!outside)
                    outside = std::make_unique<NotAlikeKeys>(decisions, keys, facts);
                if (!outside->apart(pair.head, pair.other))
                    return pairs.add(keys, pair, facts);
                pairs.holdApart(pair);
                apartOutside.push_back(pair);
            };
            const CompareData heard = compareWorkLines(run.workLines, streamed, progress, stop.get_token());
            ASSERT_TRUE(heard.pairs.empty());
            ASSERT_EQ(heard.pairCount, found);
            const CopySets sets = buildCopySets(heard, pairs, run.workLines, run.prefer, facts);
            EXPECT_EQ(sets.sets, expected.sets);
            EXPECT_EQ(sets.warnings, expected.warnings);
            EXPECT_EQ(jsonOf(sets, heard.pairCount, run.maxDifference), expectedJson);
            if (marksFromOutside) {
                EXPECT_EQ(apartOutside, heldApart);
            }
        }
    }
    // The made-up runs reach what they are made for.
    EXPECT_GT(withSets, 200u);
    EXPECT_GT(withMarksDropping, 20u);
}

// Steps 1 and 2 of a made-up run, each pair heard by pairs as compare --json hears it.
CompareData heardRun(const MadeUpRun& run, SetPairs& pairs, PhotoSizes& facts)
{
    CompareOptions streamed;
    streamed.maxDifference = run.maxDifference;
    streamed.keepPairs = false;
    streamed.pairFound = [&](const KeyList& keys, AlikePair pair) { pairs.add(keys, pair, facts); };
    std::stop_source stop;
    StopAtPass progress(run.stopAfterPass, stop);
    return compareWorkLines(run.workLines, streamed, progress, stop.get_token());
}

// A judge made up from the paths: it turns some candidates down, names the others' kinds, and
// now and then keeps another photo than the builder tried first, judging the rest against it.
class MadeUpJudge : public CopyJudge {
public:
    CopyRelation judge(const JudgedPhoto& keeper, const JudgedPhoto& copy) override
    {
        ++asked;
        const std::size_t h = std::hash<std::string>()(std::string(keeper.path) + "|" + std::string(copy.path));
        CopyRelation relation;
        if (h % 5 == 0) {
            ++turnedDown;
            return relation;
        }
        relation.kind = static_cast<CopyKind>(h / 5 % 6);
        relation.orientation = AllOrientations[h / 30 % 8];
        relation.distance.colour = static_cast<double>(h / 240 % 1000) / 7.0;
        relation.distance.pattern = static_cast<double>(h / 240000 % 1000) / 3000.0;
        return relation;
    }

    SettledSet settle(std::span<const JudgedPhoto> photos, std::span<const CopyRelation> relations) override
    {
        SettledSet settled;
        for (std::size_t i = 0; i < photos.size(); ++i)
            if (std::hash<std::string_view>()(photos[i].path) % 4 == 0) {
                settled.keeper = i;
                break;
            }
        settled.reason = settled.keeper == 0 ? KeeperReason::MostPixels : KeeperReason::CameraData;
        for (std::size_t i = 0; i < photos.size(); ++i) {
            if (i == settled.keeper)
                continue;
            const CopyRelation relation =
                settled.keeper == 0 ? relations[i - 1] : judge(photos[settled.keeper], photos[i]);
            if (!relation.rejected())
                settled.copies.push_back({i, relation});
        }
        return settled;
    }

    std::size_t asked = 0;
    std::size_t turnedDown = 0;
};

TEST(SetsWithoutPairs, AJudgedRunGivesTheSameSetsWhetherThePairsAreHeldOrFoundAgain)
{
    std::size_t changedKeepers = 0;
    std::size_t turnedDown = 0;
    for (unsigned seed = 1; seed <= 120; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const MadeUpRun run = madeUpRun(seed);
        std::optional<CopySets> first;
        for (const std::size_t limit : {std::numeric_limits<std::size_t>::max(), std::size_t{0}}) {
            PhotoSizes facts = madeUpFacts(seed);
            SetPairs pairs(run.maxDifference, {}, limit);
            const CompareData heard = heardRun(run, pairs, facts);
            MadeUpJudge judge;
            CopySets sets = buildCopySets(heard, pairs, run.workLines, run.prefer, facts, &judge);

            std::set<std::string> seen;
            MadeUpJudge again;
            for (const CopySet& set : sets.sets) {
                ASSERT_TRUE(set.keeperReason);
                changedKeepers += *set.keeperReason == KeeperReason::CameraData ? 1 : 0;
                EXPECT_TRUE(seen.insert(set.keeper.path).second) << set.keeper.path;
                const PhotoFileFacts none;
                const JudgedPhoto keeper{set.keeper.path, &none, {}, 0, 0};
                for (const SetCopy& copy : set.copies) {
                    EXPECT_TRUE(seen.insert(copy.photo.path).second) << copy.photo.path;
                    // Every copy is what the judge says it is of the set's own keeper.
                    const CopyRelation relation = again.judge(keeper, {copy.photo.path, &none, {}, 0, 0});
                    ASSERT_FALSE(relation.rejected());
                    EXPECT_EQ(copy.kind, relation.kind);
                    EXPECT_EQ(copy.orientation, relation.orientation);
                    EXPECT_NEAR(copy.distance, relation.distance.colour, 0.005);
                    int difference = 0;
                    for (std::size_t k = 0; k < copy.photo.values.size(); ++k)
                        difference = std::max(difference, std::abs(copy.photo.values[k] - set.keeper.values[k]));
                    EXPECT_EQ(copy.difference, difference);
                }
            }
            if (!first) {
                turnedDown += judge.turnedDown;
                first = std::move(sets);
                continue;
            }
            EXPECT_EQ(sets.sets, first->sets);
            EXPECT_EQ(sets.warnings, first->warnings);
        }
    }
    EXPECT_GT(changedKeepers, 20u);
    EXPECT_GT(turnedDown, 100u);
}

// A judge of made-up facts: every photo one of three pictures, some of them turned, grey or
// shifted in colour, some of them unreadable. It may judge the pairs ahead or only as asked.
class MadeUpFactsJudge : public FactsCopyJudge {
public:
    explicit MadeUpFactsJudge(bool judgesAhead) : judgesAhead_(judgesAhead) {}

    void judgeAhead(std::span<const Pair> pairs) override
    {
        if (judgesAhead_)
            FactsCopyJudge::judgeAhead(pairs);
    }

protected:
    CopyFacts readFacts(const JudgedPhoto& photo) override
    {
        const std::size_t h = std::hash<std::string_view>()(photo.path);
        if (h % 13 == 0)
            throw EFOpenError(std::string(photo.path), EIO);
        CopyFacts facts;
        facts.content = {h % 7 == 0 ? 1 : h, 1};
        const double picture = static_cast<double>(h % 3);
        const int shift = static_cast<int>(h / 3 % 5) * 6;
        constexpr auto Grid = static_cast<std::size_t>(FineGrid);
        for (std::size_t y = 0; y < Grid; ++y)
            for (std::size_t x = 0; x < Grid; ++x)
                for (std::size_t c = 0; c < 3; ++c) {
                    const double level = 120 + 90 * std::sin(static_cast<double>(x) * (0.3 + picture) +
                                                             static_cast<double>(y * (c + 1)) * 0.5);
                    facts.fine.cells[3 * (y * Grid + x) + c] =
                        static_cast<std::uint8_t>(std::clamp(static_cast<int>(level) + shift, 0, 255));
                }
        facts.exifOrientation = h / 15 % 4 == 0 ? static_cast<int>(1 + h / 60 % 8) : 1;
        facts.greyscale = h / 11 % 9 == 0;
        return facts;
    }

private:
    bool judgesAhead_;
};

// Pairs judged ahead, on every core, give the sets and the failures of judging each pair as it
// is asked.
TEST(SetsWithoutPairs, PairsJudgedAheadGiveTheSetsOfJudgingEachAsAsked)
{
    std::size_t copies = 0;
    std::size_t failures = 0;
    for (unsigned seed = 1; seed <= 80; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const MadeUpRun run = madeUpRun(seed);
        std::optional<CopySets> asked;
        for (const bool ahead : {false, true}) {
            PhotoSizes facts = madeUpFacts(seed);
            SetPairs pairs(run.maxDifference, {}, std::numeric_limits<std::size_t>::max());
            const CompareData heard = heardRun(run, pairs, facts);
            MadeUpFactsJudge judge(ahead);
            CopySets sets = buildCopySets(heard, pairs, run.workLines, run.prefer, facts, &judge);
            if (!asked) {
                for (const CopySet& set : sets.sets)
                    copies += set.copies.size();
                failures += sets.warnings.size();
                asked = std::move(sets);
                continue;
            }
            EXPECT_EQ(sets.sets, asked->sets);
            EXPECT_EQ(sets.warnings, asked->warnings);
        }
    }
    // The made-up runs reach what they are made for.
    EXPECT_GT(copies, 300u);
    EXPECT_GT(failures, 50u);
}

} // namespace
} // namespace kelvara
