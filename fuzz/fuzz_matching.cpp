// A whole work file through Compare's sort and search. The fast sort must give the plain
// collation's order, and the indexed search the pairs of the plain windowed scan; where every
// key has Make's layout, both must be exactly the pairs of keys alike in all twelve values,
// in head order and, for one head, in list order, with one pass per head and the stop
// honoured after the pass it was asked at.
//
// Input: two bytes of threshold (0 to 256), two of the pass to stop after (0: none), one
// choosing the slab pair limit and the runs of cells the threads share out, then the work
// file's text.
#include "compare/ComparisonKey.h"
#include "compare/KeyList.h"
#include "compare/Matching.h"
#include "fuzz/FuzzSupport.h"
#include "platform/Errors.h"
#include "platform/StringList.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using namespace kelvara;

constexpr std::size_t ControlBytes = 5;

using Pairs = std::vector<std::pair<std::size_t, std::size_t>>;

struct Outcome {
    Pairs pairs;
    std::vector<std::size_t> passes;
    std::optional<std::string> failure; // the text of an EConvertError

    friend bool operator==(const Outcome&, const Outcome&) = default;
};

class RecordingSink : public MatchSink {
public:
    RecordingSink(Outcome& outcome, std::size_t stopAfter) : outcome_(outcome), stopAfter_(stopAfter) {}

    void pair(std::size_t head, std::size_t other) override { outcome_.pairs.emplace_back(head, other); }
    bool passFinished(std::size_t passes) override
    {
        outcome_.passes.push_back(passes);
        return passes != stopAfter_;
    }

private:
    Outcome& outcome_;
    std::size_t stopAfter_;
};

template <typename Search> Outcome run(Search search, std::size_t stopAfter)
{
    Outcome outcome;
    RecordingSink sink(outcome, stopAfter);
    try {
        search(sink);
    } catch (const EConvertError& error) {
        outcome.failure = error.what();
    }
    return outcome;
}

KeyList keysOf(const TStringList& lines)
{
    KeyList keys;
    for (const std::string& line : lines)
        if (std::optional<std::string> key = ComparisonKey(line))
            keys.add(*key);
    return keys;
}

// Every pair of keys alike in all twelve values, by the values alone.
Outcome allPairs(const std::vector<KeyValues>& values, int maxDifference, std::size_t stopAfter)
{
    Outcome outcome;
    for (std::size_t i = 0; i + 1 < values.size(); ++i) {
        for (std::size_t j = i + 1; j < values.size(); ++j) {
            bool alike = true;
            for (int k = 0; k < KeyValueCount && alike; ++k) {
                const int a = values[i][static_cast<std::size_t>(k)];
                const int b = values[j][static_cast<std::size_t>(k)];
                alike = (a > b ? a - b : b - a) <= maxDifference;
            }
            if (alike)
                outcome.pairs.emplace_back(i, j);
        }
        outcome.passes.push_back(i + 1);
        if (i + 1 == stopAfter)
            break;
    }
    return outcome;
}

Pairs sorted(Pairs pairs)
{
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < ControlBytes)
        return 0;
    const int maxDifference = (data[0] << 8 | data[1]) % 257;
    const std::size_t stopAfter = static_cast<std::size_t>(data[2] << 8 | data[3]);
    static constexpr std::size_t SlabLimits[] = {DefaultSlabPairLimit, 0, 1, 5};
    const std::size_t slabLimit = SlabLimits[data[4] % 4];
    static constexpr std::size_t KeysPerRun[] = {DefaultKeysPerRun, 1, 3};
    const std::size_t keysPerRun = KeysPerRun[data[4] / 4 % 3];
    TStringList lines;
    lines.setText(std::string_view(reinterpret_cast<const char*>(data) + ControlBytes, size - ControlBytes));

    KeyList keys = keysOf(lines);
    keys.sort();
    KeyList plainKeys = keysOf(lines);
    plainKeys.sortByCollation();
    FUZZ_REQUIRE(keys.count() == plainKeys.count());
    for (std::size_t i = 0; i < keys.count(); ++i)
        FUZZ_REQUIRE(keys[i] == plainKeys[i]);

    const Outcome indexed =
        run([&](MatchSink& sink) { matchKeys(keys, maxDifference, sink, slabLimit, keysPerRun); }, stopAfter);
    const Outcome plain = run([&](MatchSink& sink) { plainMatch(keys, maxDifference, sink); }, stopAfter);
    FUZZ_REQUIRE(sorted(indexed.pairs) == sorted(plain.pairs));
    FUZZ_REQUIRE(indexed.pairs == plain.pairs);
    FUZZ_REQUIRE(indexed == plain);

    std::vector<KeyValues> values(keys.count());
    for (std::size_t i = 0; i < keys.count(); ++i)
        if (!keys.values(i, values[i]))
            return 0; // a key of another layout: only the plain scan's word counts
    const Outcome expected = allPairs(values, maxDifference, stopAfter);
    FUZZ_REQUIRE(!indexed.failure);
    FUZZ_REQUIRE(sorted(indexed.pairs) == sorted(expected.pairs));
    FUZZ_REQUIRE(indexed.pairs == expected.pairs);
    FUZZ_REQUIRE(indexed.passes == expected.passes);
    return 0;
}
