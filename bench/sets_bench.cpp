// What the sets of copies and the JSON result add to Compare, on photo-like keys.
//
//   kelvara_bench_sets_bench [photos] [max-diff] [spread] [pairs held] [judged] [work file]
//
// Compare's two steps are timed on the work lines, the sets hearing of each pair as it is
// found (as compare --json runs them), then the sets and the JSON text of what they found.
// Pairs held (default: as many as compare --json holds) past 0 lets the pairs go early, so
// that the keepers find their matches again from the keys' values. The photos' facts come from stand-in readers, so the
// run measures the work and not the disk; the figure to watch is the share the sets and JSON add. Each step shows its
// wall time and the processor time it took; the latter holds steady on a busy machine, and for the JSON text, which a
// large result writes on two threads, it is both threads' time. Compare's time is what a run without --json costs; the
// sets and the text are what --json adds (saving the text adds the disk's time, not counted). The JSON text's checksum
// tells two builds' results apart without keeping either. Judged (1) has every copy checked by its finer signature, as
// compare --json does, with signatures made up from the photos' values in place of decodes: the processor's share of
// the check, without the disk's. Work file, when given, is where the work lines are saved (before
// anything is timed), for bench/compare_goal.sh to time GNU sort on the same lines.
#include "compare/CompareRun.h"
#include "compare/CopyJudge.h"
#include "compare/CopySets.h"
#include "compare/JsonResult.h"
#include "compare/KeyList.h"
#include "compare/SetPairs.h"
#include "platform/StringList.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>

namespace {

using Clock = std::chrono::steady_clock;

double processorSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// One step's wall and processor time.
struct Timer {
    Clock::time_point wallStart = Clock::now();
    double processorStart = processorSeconds();
    double wall = 0;
    double processor = 0;
    void stop()
    {
        wall = std::chrono::duration<double>(Clock::now() - wallStart).count();
        processor = processorSeconds() - processorStart;
    }
};

// FNV-1a, enough to see that two builds wrote the same text.
std::uint64_t checksum(const std::string& text)
{
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    return hash;
}

// A brightness per photo, each cell's values up to spread around it; about one photo in
// thirty is stored again with its values nudged (a copy at another size). The default
// spread of 40 packs the keys so tightly that unrelated photos match too (about two pairs
// a photo at max-diff 15): a stress case for the sets. A library of varied photos is
// nearer a spread of 100, where the pairs are mostly the copies.
kelvara::TStringList workLines(std::size_t photos, int cellSpread)
{
    kelvara::TStringList lines{"\"Kelvara\",\"100\"", "\"FileName\",\"JPG_OK\""};
    lines.lines().reserve(photos + 2);
    std::mt19937 random(42);
    std::uniform_int_distribution<int> level(0, 255);
    std::uniform_int_distribution<int> spread(-cellSpread, cellSpread);
    std::uniform_int_distribution<int> nudge(-3, 3);
    std::uniform_int_distribution<int> copyChance(0, 29);
    std::array<int, 12> last{};
    for (std::size_t i = 0; i < photos; ++i) {
        std::array<int, 12> values{};
        const bool copy = i > 0 && copyChance(random) == 0;
        const int base = level(random);
        for (std::size_t k = 0; k < values.size(); ++k)
            values[k] = std::clamp(copy ? last[k] + nudge(random) : base + spread(random), 0, 255);
        std::string line = "\"/photos/" + std::to_string(i / 1000) + "/IMG_" + std::to_string(i) + ".jpg\",1";
        for (const int v : values) {
            line += ',';
            line += std::to_string(v);
        }
        lines.add(std::move(line));
        last = values;
    }
    return lines;
}

// Finer signatures made up from the twelve values: each cell a blend of the four cells' colours
// with a texture all photos share, so that the check runs its whole course on every candidate.
class ValuesJudge : public kelvara::FactsCopyJudge {
    static constexpr auto Grid = static_cast<std::size_t>(kelvara::FineGrid);

public:
    explicit ValuesJudge(const kelvara::TStringList& lines)
    {
        for (std::size_t y = 0; y < Grid; ++y)
            for (std::size_t x = 0; x < Grid; ++x)
                texture_[y * Grid + x] = 20.0 * std::sin(static_cast<double>(x) * 0.9 + static_cast<double>(y) * 0.4);
        for (std::size_t i = 2; i < lines.count(); ++i) {
            const std::string& line = lines[i];
            const std::size_t close = line.find('"', 1);
            std::array<int, 12> values{};
            std::size_t at = line.find(',', close + 2);
            for (int& value : values) {
                value = std::atoi(line.c_str() + at + 1);
                at = line.find(',', at + 1);
            }
            values_.emplace(line.substr(1, close - 1), values);
        }
    }

protected:
    kelvara::CopyFacts readFacts(const kelvara::JudgedPhoto& photo) override
    {
        const std::string key(photo.path);
        const std::array<int, 12>& v = values_.at(key);
        kelvara::CopyFacts facts;
        facts.content = {std::hash<std::string>()(key), 1};
        for (std::size_t y = 0; y < Grid; ++y)
            for (std::size_t x = 0; x < Grid; ++x)
                for (std::size_t c = 0; c < 3; ++c) {
                    const std::size_t cell = (y < Grid / 2 ? 0 : 2) + (x < Grid / 2 ? 0 : 1);
                    const int value = static_cast<int>(v[3 * cell + c] + texture_[y * Grid + x]);
                    facts.fine.cells[3 * (y * Grid + x) + c] = static_cast<std::uint8_t>(std::clamp(value, 0, 255));
                }
        return facts;
    }

private:
    std::array<double, Grid * Grid> texture_{};
    std::unordered_map<std::string, std::array<int, 12>> values_;
};

} // namespace

int main(int argc, char** argv)
{
    const std::size_t photos = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1'000'000;
    const int maxDifference = argc > 2 ? std::atoi(argv[2]) : 15;
    const int spread = argc > 3 ? std::atoi(argv[3]) : 40;
    const kelvara::TStringList lines = workLines(photos, spread);
    if (argc > 6)
        lines.saveToFile(argv[6]);

    const std::size_t pairsHeld = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : kelvara::DefaultSetPairLimit;
    std::uint64_t inode = 0;
    kelvara::PhotoSizes facts(
        [](const std::string& path) {
            return kelvara::PhotoSize{4000, static_cast<int>(path.size()) * 100};
        },
        [&inode](const std::string& path) {
            kelvara::PhotoFileFacts file;
            file.identity.inode = ++inode;
            file.identity.size = 2'000'000 + path.size();
            file.identity.modifiedNs = 1'700'000'000'000'000'000;
            return file;
        });

    Timer compareTime;
    kelvara::SetPairs pairs(maxDifference, {}, pairsHeld);
    kelvara::CompareOptions options;
    options.maxDifference = maxDifference;
    options.keepPairs = false;
    options.pairFound = [&pairs, &facts](const kelvara::KeyList& keys, kelvara::AlikePair pair) {
        pairs.add(keys, pair, facts);
    };
    kelvara::CompareProgress progress;
    const kelvara::CompareData data = kelvara::compareWorkLines(lines, options, progress);
    compareTime.stop();

    const bool judged = argc > 5 && std::atoi(argv[5]) != 0;
    std::optional<ValuesJudge> judge;
    if (judged)
        judge.emplace(lines);
    Timer setsTime;
    const kelvara::CopySets sets = kelvara::buildCopySets(data, pairs, lines, {}, facts, judge ? &*judge : nullptr);
    setsTime.stop();

    Timer jsonTime;
    kelvara::ComparisonResult result;
    result.workFile = "/photos/work.txt";
    result.maxDifference = maxDifference;
    result.pairs = data.pairCount;
    result.sets = sets.sets;
    const std::string json = kelvara::comparisonResultJson(result);
    jsonTime.stop();

    std::size_t paired = 0;
    for (std::size_t key = 0; key < data.keys.count(); ++key)
        paired += pairs.paired(key) ? 1 : 0;
    std::printf("%zu photos, %zu pairs among %zu photos (%s), %s\n", data.keys.count(), data.pairCount, paired,
                pairs.holdsPairs() ? "held" : "let go", kelvara::copySetsSummary(sets.sets).c_str());
    std::printf("compare (steps 1 and 2): %.2f s (processor %.2f s)\n", compareTime.wall, compareTime.processor);
    std::printf("sets: %.2f s (processor %.2f s)\n", setsTime.wall, setsTime.processor);
    std::printf("JSON text (%.1f MB, checksum %016llx): %.2f s (processor %.2f s)\n",
                static_cast<double>(json.size()) / 1e6, static_cast<unsigned long long>(checksum(json)), jsonTime.wall,
                jsonTime.processor);
    std::printf("compare --json in all: %.2f s (processor %.2f s)\n", compareTime.wall + setsTime.wall + jsonTime.wall,
                compareTime.processor + setsTime.processor + jsonTime.processor);
    std::printf("sets and JSON add %.1f %% to compare (processor %.1f %%)\n",
                100.0 * (setsTime.wall + jsonTime.wall) / compareTime.wall,
                100.0 * (setsTime.processor + jsonTime.processor) / compareTime.processor);
    return 0;
}
