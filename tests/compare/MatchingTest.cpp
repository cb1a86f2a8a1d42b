#include "compare/Matching.h"

#include "compare/KeyList.h"
#include "platform/Errors.h"

#include "tests/compare/CompareFixtures.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <random>

namespace kelvara {
namespace {

using Values = std::array<int, 12>;

using test::keyOf;

// Everything the search tells its sink, in order; stops after stopAfter passes.
class RecordingSink : public MatchSink {
public:
    explicit RecordingSink(std::size_t stopAfter = SIZE_MAX) : stopAfter_(stopAfter) {}
    void pair(std::size_t head, std::size_t other) override { events.push_back({head, other}); }
    bool passFinished(std::size_t passes) override
    {
        events.push_back({passes, SIZE_MAX});
        return passes < stopAfter_;
    }
    std::vector<std::pair<std::size_t, std::size_t>> pairs() const
    {
        std::vector<std::pair<std::size_t, std::size_t>> only;
        for (const auto& event : events)
            if (event.second != SIZE_MAX)
                only.push_back(event);
        return only;
    }
    std::size_t passes() const
    {
        std::size_t count = 0;
        for (const auto& event : events)
            count += event.second == SIZE_MAX;
        return count;
    }
    std::vector<std::pair<std::size_t, std::size_t>> events;

private:
    std::size_t stopAfter_;
};

using Matcher = std::function<void(const KeyList&, int, MatchSink&)>;

struct NamedMatcher {
    const char* name;
    Matcher match;
};

const NamedMatcher Matchers[] = {
    {"plain", plainMatch},
    {"indexed", [](const KeyList& keys, int maxDifference, MatchSink& sink) { matchKeys(keys, maxDifference, sink); }},
    {"indexed, head by head",
     [](const KeyList& keys, int maxDifference, MatchSink& sink) { matchKeys(keys, maxDifference, sink, 0); }},
};

KeyList sortedKeys(const std::vector<std::string>& lines)
{
    KeyList keys;
    for (const std::string& line : lines)
        keys.add(line);
    keys.sort();
    return keys;
}

Values all(int v)
{
    Values values;
    values.fill(v);
    return values;
}

Values with(Values values, int column, int value)
{
    values[static_cast<std::size_t>(column)] = value;
    return values;
}

TEST(Matching, FindsThePairsInHeadThenListOrder)
{
    using Pairs = std::vector<std::pair<std::size_t, std::size_t>>;
    struct Case {
        const char* name;
        std::vector<std::string> keys; // already in sort order
        int maxDifference;
        Pairs pairs;
    };
    const Values base = all(100);
    Values plus15;
    Values plus16 = all(115);
    for (std::size_t k = 0; k < 12; ++k)
        plus15[k] = 115;
    plus16[7] = 116;
    const Case cases[] = {
        {"difference of exactly the threshold", {keyOf(base, "/a"), keyOf(plus15, "/b")}, 15, {{0, 1}}},
        {"one value one beyond", {keyOf(base, "/a"), keyOf(plus16, "/b")}, 15, {}},
        {"threshold 0: equal values only",
         {keyOf(base, "/a"), keyOf(base, "/b"), keyOf(with(base, 11, 101), "/c")},
         0,
         {{0, 1}}},
        {"three alike photos", {keyOf(base, "/a"), keyOf(base, "/b"), keyOf(base, "/c")}, 15, {{0, 1}, {0, 2}, {1, 2}}},
        {"alike in a chain, ends apart",
         {keyOf(all(100), "/a"), keyOf(with(all(100), 5, 110), "/b"), keyOf(with(all(100), 5, 120), "/c")},
         15,
         {{0, 1}, {1, 2}}},
        {"the same photo twice", {keyOf(base, "/a"), keyOf(base, "/a")}, 15, {{0, 1}}},
        {"a far second value does not end the scan",
         {keyOf(all(10), "/a"), keyOf(with(all(12), 1, 200), "/b"), keyOf(all(14), "/c")},
         15,
         {{0, 2}}},
        {"first values 10, 20 and 26",
         {keyOf(all(10), "/a"), keyOf(with(all(10), 0, 20), "/b"), keyOf(with(all(10), 0, 26), "/c")},
         15,
         {{0, 1}, {1, 2}}},
        {"a negative threshold finds nothing", {keyOf(base, "/a"), keyOf(base, "/b")}, -1, {}},
        {"threshold 256 takes everything", {keyOf(all(0), "/a"), keyOf(all(255), "/b")}, 256, {{0, 1}}},
        {"threshold 255 takes everything", {keyOf(all(0), "/a"), keyOf(all(255), "/b")}, 255, {{0, 1}}},
        {"threshold 254 does not", {keyOf(all(0), "/a"), keyOf(all(255), "/b")}, 254, {}},
    };
    for (const NamedMatcher& matcher : Matchers) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(matcher.name) + ": " + c.name);
            KeyList keys;
            for (const std::string& key : c.keys)
                keys.add(key);
            RecordingSink sink;
            matcher.match(keys, c.maxDifference, sink);
            EXPECT_EQ(sink.pairs(), c.pairs);
            EXPECT_EQ(sink.passes(), keys.count() - 1);
        }
    }
}

TEST(Matching, NeitherScanReadsBeyondTheWindow)
{
    // The last key's second column is no number: reading it would throw. With the
    // threshold 15 no head's window reaches it (26 + 15 < 42).
    KeyList keys{keyOf(all(10), "/a"), keyOf(with(all(10), 0, 20), "/b"), keyOf(with(all(10), 0, 26), "/c"),
                 "042 0x0 010 010 010 010 010 010 010 010 010 010 /d"};
    for (const NamedMatcher& matcher : Matchers) {
        SCOPED_TRACE(matcher.name);
        RecordingSink sink;
        ASSERT_NO_THROW(matcher.match(keys, 15, sink));
        EXPECT_EQ(sink.pairs(), (std::vector<std::pair<std::size_t, std::size_t>>{{0, 1}, {1, 2}}));
        EXPECT_EQ(sink.passes(), 3u);

        RecordingSink wider;
        try {
            matcher.match(keys, 16, wider);
            ADD_FAILURE() << "no error";
        } catch (const EConvertError& error) {
            EXPECT_STREQ(error.what(), "'0x0' is not a valid integer value");
        }
        // Head 26 is the third pass: the first two passes and their pairs came before.
        EXPECT_EQ(wider.passes(), 2u);
    }
}

TEST(Matching, StopEndsAfterThePassUnderWay)
{
    const std::vector<std::string> lines = {keyOf(all(50), "/a"), keyOf(all(51), "/b"), keyOf(all(52), "/c"),
                                            keyOf(all(53), "/d")};
    for (const NamedMatcher& matcher : Matchers) {
        SCOPED_TRACE(matcher.name);
        const KeyList keys = sortedKeys(lines);
        RecordingSink sink(1);
        matcher.match(keys, 15, sink);
        EXPECT_EQ(sink.pairs(), (std::vector<std::pair<std::size_t, std::size_t>>{{0, 1}, {0, 2}, {0, 3}}));
        EXPECT_EQ(sink.passes(), 1u);
    }
}

// Keys like photos of several kinds, for the indexed search against the plain one.
std::vector<std::string> randomKeys(std::mt19937& random, const std::string& kind, int count)
{
    std::vector<std::string> keys;
    std::uniform_int_distribution<int> byte(0, 255);
    std::normal_distribution<double> noise(0.0, 1.0);
    auto clamp = [](double v) { return std::max(0, std::min(255, static_cast<int>(std::lround(v)))); };
    std::vector<Values> centres;
    for (int c = 0; c < 6; ++c) {
        Values centre;
        for (int& v : centre)
            v = byte(random);
        centres.push_back(centre);
    }
    for (int i = 0; i < count; ++i) {
        Values values{};
        if (kind == "uniform") {
            for (int& v : values)
                v = byte(random);
        } else if (kind == "clustered") {
            const Values& centre = centres[static_cast<std::size_t>(i) % centres.size()];
            for (std::size_t k = 0; k < 12; ++k)
                values[k] = clamp(centre[k] + 12.0 * noise(random));
        } else if (kind == "photo-like") {
            const double brightness = byte(random);
            for (std::size_t cell = 0; cell < 4; ++cell) {
                const double light = brightness + 30.0 * noise(random);
                for (std::size_t channel = 0; channel < 3; ++channel)
                    values[cell * 3 + channel] = clamp(light + 10.0 * noise(random));
            }
        } else if (kind == "degenerate") {
            values = all(i % 3 == 0 ? 0 : 255);
            if (i % 7 == 0)
                values[11] = 254;
        } else { // edges: only the extremes and their neighbours
            const int edges[] = {0, 1, 15, 16, 127, 128, 239, 240, 254, 255};
            std::uniform_int_distribution<std::size_t> pick(0, 9);
            for (int& v : values)
                v = edges[pick(random)];
        }
        keys.push_back(keyOf(values, "/p/" + std::to_string(i) + ".jpg"));
    }
    return keys;
}

TEST(Matching, IndexedSearchGivesThePlainSearchsEvents)
{
    std::mt19937 random(2024);
    for (const std::string kind : {"uniform", "clustered", "photo-like", "degenerate", "edges"}) {
        const std::vector<std::string> lines = randomKeys(random, kind, kind == "degenerate" ? 150 : 600);
        const KeyList keys = sortedKeys(lines);
        for (const int maxDifference : {0, 1, 15, 100, 256}) {
            SCOPED_TRACE(kind + ", threshold " + std::to_string(maxDifference));
            RecordingSink plain;
            plainMatch(keys, maxDifference, plain);
            RecordingSink indexed;
            matchKeys(keys, maxDifference, indexed);
            EXPECT_EQ(indexed.events, plain.events);
            // Slabs too full to gather go head by head.
            RecordingSink headByHead;
            matchKeys(keys, maxDifference, headByHead, 8);
            EXPECT_EQ(headByHead.events, plain.events);
            // Slabs shared out among the threads in runs of a few cells, gathered and too full.
            for (const std::size_t slabLimit : {DefaultSlabPairLimit, std::size_t{8}}) {
                RecordingSink shared;
                matchKeys(keys, maxDifference, shared, slabLimit, 4);
                EXPECT_EQ(shared.events, plain.events) << "slab limit " << slabLimit;
            }
            if (kind == "clustered" && maxDifference == 15) {
                EXPECT_GT(plain.pairs().size(), 100u) << "the fixture should hold many pairs";
            }

            const std::size_t stopAfter = 1 + static_cast<std::size_t>(random()) % (keys.count() - 1);
            RecordingSink plainStopped(stopAfter);
            plainMatch(keys, maxDifference, plainStopped);
            RecordingSink indexedStopped(stopAfter);
            matchKeys(keys, maxDifference, indexedStopped);
            EXPECT_EQ(indexedStopped.events, plainStopped.events);
            RecordingSink headByHeadStopped(stopAfter);
            matchKeys(keys, maxDifference, headByHeadStopped, 8);
            EXPECT_EQ(headByHeadStopped.events, plainStopped.events);
            RecordingSink sharedStopped(stopAfter);
            matchKeys(keys, maxDifference, sharedStopped, DefaultSlabPairLimit, 4);
            EXPECT_EQ(sharedStopped.events, plainStopped.events);
        }
    }
}

TEST(Matching, ListNotAscendingInItsFirstValueIsScannedPlainly)
{
    // Unsorted on purpose: the scan of the first head ends at once.
    KeyList keys{keyOf(all(200), "/a"), keyOf(all(10), "/b"), keyOf(all(200), "/c")};
    RecordingSink plain;
    plainMatch(keys, 15, plain);
    RecordingSink indexed;
    matchKeys(keys, 15, indexed);
    EXPECT_EQ(indexed.events, plain.events);
    EXPECT_TRUE(indexed.pairs().empty());
}

} // namespace
} // namespace kelvara
