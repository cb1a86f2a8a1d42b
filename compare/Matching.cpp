#include "compare/Matching.h"

#include "compare/ComparisonKey.h"
#include "compare/KeyList.h"
#include "platform/LargeBuffer.h"
#include "platform/ThreadShare.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelvara {

void plainPass(const KeyList& keys, std::size_t head, int maxDifference, MatchSink& sink)
{
    KeyColumnText headText;
    KeyColumnText otherText;
    const std::string_view headKey = keys.columns(head, headText);
    for (std::size_t other = head + 1; other < keys.count(); ++other) {
        const std::string_view otherKey = keys.columns(other, otherText);
        if (!WithinThreshold(keyValuePosition(0), headKey, otherKey, maxDifference))
            break;
        bool alike = true;
        for (int k = 1; k < KeyValueCount && alike; ++k)
            alike = WithinThreshold(keyValuePosition(k), headKey, otherKey, maxDifference);
        if (alike)
            sink.pair(head, other);
    }
}

void plainMatch(const KeyList& keys, int maxDifference, MatchSink& sink)
{
    for (std::size_t head = 0; keys.count() - head >= 2; ++head) {
        plainPass(keys, head, maxDifference, sink);
        if (!sink.passFinished(head + 1))
            break;
    }
}

namespace {

// The twelve values and the key's list index, one vector load each.
struct alignas(16) Record {
    std::uint8_t values[KeyValueCount];
    std::uint32_t index;
};
static_assert(sizeof(Record) == 16);

// The grid's axes in order of preference: the first value (the list is sorted by it),
// then one value of each other cell, then the rest. Values of one cell move together,
// so one value per cell tells photos apart best. The first axis after the grid's
// orders the records inside a cell. More than four grid axes cost more in neighbour
// cells than they save in tests.
constexpr std::array<int, 12> AxisPreference{0, 4, 8, 10, 3, 7, 11, 1, 5, 9, 2, 6};
constexpr int MostAxes = 4;

class AlikeTest {
public:
    explicit AlikeTest(int maxDifference) : limit_(static_cast<std::uint8_t>(std::min(maxDifference, 255)))
    {
#if defined(__SSE2__)
        alignas(16) std::uint8_t limits[16];
        std::memset(limits, limit_, KeyValueCount);
        std::memset(limits + KeyValueCount, 255, 16 - KeyValueCount); // the index bytes never count
        limits_ = _mm_load_si128(reinterpret_cast<const __m128i*>(limits));
#endif
    }

    // One record's values held for testing many others against it.
#if defined(__SSE2__)
    using Held = __m128i;
    [[nodiscard]] static Held hold(const Record& a)
    {
        return _mm_load_si128(reinterpret_cast<const __m128i*>(&a));
    }
#else
    using Held = const Record*;
    [[nodiscard]] static Held hold(const Record& a)
    {
        return &a;
    }
#endif

    [[nodiscard]] bool operator()(const Record& a, const Record& b) const
    {
        return (*this)(hold(a), b);
    }

    [[nodiscard]] bool operator()(Held a, const Record& b) const
    {
#if defined(__SSE2__)
        const __m128i y = _mm_load_si128(reinterpret_cast<const __m128i*>(&b));
        const __m128i difference = _mm_or_si128(_mm_subs_epu8(a, y), _mm_subs_epu8(y, a));
        const __m128i excess = _mm_subs_epu8(difference, limits_);
        return _mm_movemask_epi8(_mm_cmpeq_epi8(excess, _mm_setzero_si128())) == 0xFFFF;
#else
        for (int k = 0; k < KeyValueCount; ++k) {
            const int d = a->values[k] > b.values[k] ? a->values[k] - b.values[k] : b.values[k] - a->values[k];
            if (d > limit_)
                return false;
        }
        return true;
#endif
    }

private:
    std::uint8_t limit_;
#if defined(__SSE2__)
    __m128i limits_;
#endif
};

// Cell id -> cell number, open addressing; ids are the four packed grid coordinates.
class CellTable {
public:
    explicit CellTable(std::size_t cells)
    {
        std::size_t capacity = 16;
        while (capacity < cells * 2)
            capacity *= 2;
        slots_.assign(capacity, Slot{0, Empty});
        mask_ = capacity - 1;
    }

    void insert(std::uint32_t id, std::uint32_t cell)
    {
        std::size_t at = hash(id);
        while (slots_[at].cell != Empty)
            at = (at + 1) & mask_;
        slots_[at] = {id, cell};
    }

    [[nodiscard]] std::uint32_t find(std::uint32_t id) const
    {
        for (std::size_t at = hash(id);; at = (at + 1) & mask_) {
            if (slots_[at].cell == Empty || slots_[at].id == id)
                return slots_[at].cell;
        }
    }

    static constexpr std::uint32_t Empty = UINT32_MAX;

private:
    struct Slot {
        std::uint32_t id;
        std::uint32_t cell;
    };
    [[nodiscard]] std::size_t hash(std::uint32_t id) const
    {
        return static_cast<std::size_t>((std::uint64_t{id} * 0x9E3779B97F4A7C15ull) >> 32) & mask_;
    }
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
};

void passesWithoutPairs(std::size_t count, MatchSink& sink)
{
    for (std::size_t head = 0; count - head >= 2; ++head)
        if (!sink.passFinished(head + 1))
            break;
}

} // namespace

void matchKeys(const KeyList& keys, int maxDifference, MatchSink& sink, std::size_t slabPairLimit,
               std::size_t keysPerRun)
{
    const std::size_t count = keys.count();
    if (count < 2)
        return;
    if (count > UINT32_MAX)
        return plainMatch(keys, maxDifference, sink);

    // On huge pages where offered: a million records fault in page by page otherwise.
    LargeBuffer recordBytes = allocateLarge(count * sizeof(Record));
    if (!recordBytes)
        throw std::bad_alloc();
    Record* records = reinterpret_cast<Record*>(recordBytes.get());
    std::atomic<bool> plain{false};
    forRunsOnThreads(count, [&](std::size_t begin, std::size_t end) {
        KeyValues values{};
        for (std::size_t i = begin; i < end; ++i) {
            if (!keys.values(i, values)) {
                plain = true;
                return;
            }
            std::memcpy(records[i].values, values.data(), KeyValueCount);
            records[i].index = static_cast<std::uint32_t>(i);
        }
    });
    for (std::size_t i = 1; i < count && !plain; ++i)
        plain = records[i].values[0] < records[i - 1].values[0];
    if (plain)
        return plainMatch(keys, maxDifference, sink);
    if (maxDifference < 0)
        return passesWithoutPairs(count, sink);

    // Two values within the threshold lie in the same or in neighbouring cells of
    // width threshold + 1 on every axis. The cell id packs the coordinates, the first
    // axis in the top bits.
    const int width = std::min(maxDifference, 255) + 1;
    const int lastCoordinate = 255 / width;
    const int bits = std::max(1, static_cast<int>(std::bit_width(static_cast<unsigned>(lastCoordinate))));
    const int axisCount = std::min(MostAxes, 32 / bits);
    const int slabShift = bits * (axisCount - 1);
    const std::uint32_t coordinateMask = (1u << bits) - 1;
    std::array<std::uint32_t, 256> coordinateOf{};
    for (int v = 0; v < 256; ++v)
        coordinateOf[static_cast<std::size_t>(v)] = static_cast<std::uint32_t>(v / width);
    auto cellId = [&](const std::uint8_t* v) {
        std::uint32_t id = 0;
        for (int a = 0; a < axisCount; ++a)
            id = id << bits | coordinateOf[v[AxisPreference[static_cast<std::size_t>(a)]]];
        return id;
    };

    // The keys of one coordinate on the first axis are a run of the list.
    std::vector<std::size_t> slabStart(static_cast<std::size_t>(lastCoordinate) + 2, count);
    for (std::size_t i = count; i-- > 0;)
        slabStart[static_cast<std::size_t>(records[i].values[0] / width)] = i;
    for (std::size_t c = slabStart.size() - 1; c-- > 0;)
        slabStart[c] = std::min(slabStart[c], slabStart[c + 1]);

    // The records grouped by cell. Inside a cell they are sorted by one more value,
    // so the keys of a cell near enough on it are a short run found by sliding or
    // bisecting.
    const int sortAxis = AxisPreference[static_cast<std::size_t>(axisCount)];
    auto placement = [&](const Record& r) { return std::uint64_t{cellId(r.values)} << 8 | r.values[sortAxis]; };
    if (bits * axisCount + 8 <= 32) {
        // Placement and index fit one word: sorting words and moving each record
        // once is much quicker than sorting the records themselves.
        LargeVector<std::uint64_t> order(count);
        forRunsOnThreads(count, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i)
                order[i] = placement(records[i]) << 32 | i;
        });
        sortOnThreads(order.begin(), order.end(), std::less<>());
        LargeBuffer sortedBytes = allocateLarge(count * sizeof(Record));
        if (!sortedBytes)
            throw std::bad_alloc();
        Record* const sorted = reinterpret_cast<Record*>(sortedBytes.get());
        forRunsOnThreads(count, [&](std::size_t begin, std::size_t end) {
            for (std::size_t r = begin; r < end; ++r)
                sorted[r] = records[order[r] & UINT32_MAX];
        });
        recordBytes = std::move(sortedBytes);
        records = sorted;
    } else {
        sortOnThreads(records, records + count, [&](const Record& a, const Record& b) {
            const std::uint64_t pa = placement(a);
            const std::uint64_t pb = placement(b);
            return pa != pb ? pa < pb : a.index < b.index;
        });
    }
    std::vector<std::uint32_t> cellBegin;
    std::vector<std::uint32_t> cellIds;
    for (std::size_t r = 0; r < count; ++r) {
        const std::uint32_t id = cellId(records[r].values);
        if (cellIds.empty() || cellIds.back() != id) {
            cellIds.push_back(id);
            cellBegin.push_back(static_cast<std::uint32_t>(r));
        }
    }
    cellBegin.push_back(static_cast<std::uint32_t>(count));
    const std::size_t cells = cellIds.size();

    CellTable table(cells);
    for (std::size_t c = 0; c < cells; ++c)
        table.insert(cellIds[c], static_cast<std::uint32_t>(c));

    // Each cell's neighbours that hold keys. A later key never has a smaller first
    // value, so on the first axis only the cell itself and the next one count.
    std::vector<std::uint32_t> neighbourBegin(cells + 1);
    LargeVector<std::uint32_t> neighbours;
    const int reach = maxDifference == 0 ? 0 : 1;
    for (std::size_t c = 0; c < cells; ++c) {
        neighbourBegin[c] = static_cast<std::uint32_t>(neighbours.size());
        int coordinates[MostAxes];
        for (int a = 0; a < axisCount; ++a)
            coordinates[a] = static_cast<int>(cellIds[c] >> (bits * (axisCount - 1 - a)) & coordinateMask);
        auto visit = [&](auto&& self, int axis, std::uint32_t id) -> void {
            // The second test only tells the optimiser that coordinates[] is never overrun.
            if (axis == axisCount || axis >= MostAxes) {
                const std::uint32_t found = table.find(id);
                if (found != CellTable::Empty)
                    neighbours.push_back(found);
                return;
            }
            for (int offset = axis == 0 ? 0 : -reach; offset <= reach; ++offset) {
                const int coordinate = coordinates[axis] + offset;
                if (coordinate < 0 || coordinate > lastCoordinate)
                    continue;
                self(self, axis + 1, id << bits | static_cast<std::uint32_t>(coordinate));
            }
        };
        visit(visit, 0, 0);
    }
    neighbourBegin[cells] = static_cast<std::uint32_t>(neighbours.size());

    const AlikeTest alike(maxDifference);
    const int limit = std::min(maxDifference, 255);
    auto sortValue = [&](std::uint32_t r) { return static_cast<int>(records[r].values[sortAxis]); };
    // The first record of cell from which the sort value reaches value - limit.
    auto windowStart = [&](std::uint32_t cell, int value) {
        std::uint32_t low = cellBegin[cell];
        std::uint32_t high = cellBegin[cell + 1];
        while (low < high) {
            const std::uint32_t middle = low + (high - low) / 2;
            if (sortValue(middle) < value - limit)
                low = middle + 1;
            else
                high = middle;
        }
        return low;
    };

    // One head at a time, for a slab too full to gather.
    std::vector<std::uint32_t> found;
    std::vector<std::uint32_t> positionOfKey;
    auto headByHead = [&](std::size_t firstHead, std::size_t endHead) {
        if (positionOfKey.empty()) {
            positionOfKey.resize(count);
            for (std::size_t r = 0; r < count; ++r)
                positionOfKey[records[r].index] = static_cast<std::uint32_t>(r);
        }
        for (std::size_t head = firstHead; head < endHead; ++head) {
            const Record& headRecord = records[positionOfKey[head]];
            const int value = headRecord.values[sortAxis];
            const std::uint32_t headCell = table.find(cellId(headRecord.values));
            found.clear();
            for (std::uint32_t n = neighbourBegin[headCell]; n < neighbourBegin[headCell + 1]; ++n) {
                const std::uint32_t cell = neighbours[n];
                const std::uint32_t end = cellBegin[cell + 1];
                for (std::uint32_t r = windowStart(cell, value); r < end && sortValue(r) <= value + limit; ++r)
                    if (records[r].index > head && alike(headRecord, records[r]))
                        found.push_back(records[r].index);
            }
            std::sort(found.begin(), found.end());
            for (const std::uint32_t other : found)
                sink.pair(head, other);
            if (!sink.passFinished(head + 1))
                return false;
        }
        return true;
    };

    // A slab: the cells of one coordinate on the first axis. Its keys are a run of the list.
    struct Slab {
        std::size_t firstCell;
        std::size_t endCell;
        std::size_t firstKey;
        std::size_t endKey;
    };
    const std::size_t lastHead = count - 1; // the last key is never a head
    std::vector<Slab> slabs;
    for (std::size_t slabCell = 0, slabKey = 0; slabCell < cells && slabKey < lastHead;) {
        const std::uint32_t slab = cellIds[slabCell] >> slabShift;
        std::size_t slabEndCell = slabCell;
        while (slabEndCell < cells && cellIds[slabEndCell] >> slabShift == slab)
            ++slabEndCell;
        slabs.push_back({slabCell, slabEndCell, slabKey, slabStart[slab + 1]});
        slabCell = slabEndCell;
        slabKey = slabStart[slab + 1];
    }

    // All pairs with a head in a slab are found cell against cell, which keeps both cells in
    // the cache, and sorted into head order. Two cells of the same slab meet once (the lower
    // cell number joins the higher), and a pair is the earlier key in the list with the later.
    // A full slab's cells are shared out among the threads in runs. False when the slab holds
    // more pairs than the limit: it goes head by head instead, so memory stays bounded.
    const unsigned threads = processorThreads();
    std::vector<std::vector<std::uint64_t>> runPairs;
    const auto searchCells = [&](const Slab& slab, std::size_t firstCell, std::size_t endCell,
                                 std::vector<std::uint64_t>& pairs, std::atomic<std::size_t>& slabPairs) {
        // Local copies: the compiler need not read them again after every store of a pair.
        const Record* const all = records;
        const AlikeTest test = alike;
        auto keep = [&](const Record& a, const Record& b) {
            pairs.push_back(a.index < b.index ? std::uint64_t{a.index} << 32 | b.index
                                              : std::uint64_t{b.index} << 32 | a.index);
        };
        for (std::size_t c = firstCell; c < endCell; ++c) {
            const std::uint32_t cEnd = cellBegin[c + 1];
            const std::size_t before = pairs.size();
            for (std::uint32_t n = neighbourBegin[c]; n < neighbourBegin[c + 1]; ++n) {
                const std::uint32_t d = neighbours[n];
                if (d < c && d >= slab.firstCell)
                    continue; // met when d was the cell
                // The heads come in order of their sort value, so the window of d near enough on
                // it only ever slides on: [low, high).
                const std::uint32_t dEnd = cellBegin[d + 1];
                std::uint32_t low = cellBegin[d];
                std::uint32_t high = low;
                for (std::uint32_t x = cellBegin[c]; x < cEnd; ++x) {
                    const Record& head = all[x];
                    const int value = head.values[sortAxis];
                    if (d == c)
                        low = x + 1;
                    else
                        while (low < dEnd && all[low].values[sortAxis] < value - limit)
                            ++low;
                    high = std::max(high, low);
                    while (high < dEnd && all[high].values[sortAxis] <= value + limit)
                        ++high;
                    // Nearly every test fails: the head's values and the limits stay in registers.
                    const AlikeTest::Held held = AlikeTest::hold(head);
                    for (std::uint32_t r = low; r < high; ++r)
                        if (test(held, all[r]))
                            keep(head, all[r]);
                    if (pairs.size() - before + slabPairs.load(std::memory_order_relaxed) > slabPairLimit)
                        return false;
                }
            }
            if (slabPairs.fetch_add(pairs.size() - before, std::memory_order_relaxed) + pairs.size() - before >
                slabPairLimit)
                return false;
        }
        return true;
    };
    const auto searchSlab = [&](const Slab& slab, std::vector<std::uint64_t>& pairs) {
        pairs.clear();
        std::atomic<std::size_t> slabPairs{0};
        const std::size_t slabKeys = cellBegin[slab.endCell] - cellBegin[slab.firstCell];
        if (threads == 1 || slabKeys < keysPerRun * 2)
            return searchCells(slab, slab.firstCell, slab.endCell, pairs, slabPairs) &&
                   (std::sort(pairs.begin(), pairs.end()), true);
        // Runs of cells of about keysPerRun keys each, taken by the threads in turn.
        std::vector<std::size_t> runStart{slab.firstCell};
        for (std::size_t c = slab.firstCell; c < slab.endCell; ++c)
            if (cellBegin[c + 1] - cellBegin[runStart.back()] >= keysPerRun && c + 1 < slab.endCell)
                runStart.push_back(c + 1);
        runStart.push_back(slab.endCell);
        const std::size_t runs = runStart.size() - 1;
        runPairs.resize(std::max(runPairs.size(), runs));
        std::atomic<bool> overflow{false};
        shareOutOnThreads(runs, 1, [&](std::size_t run) {
            runPairs[run].clear();
            if (!overflow && !searchCells(slab, runStart[run], runStart[run + 1], runPairs[run], slabPairs))
                overflow = true;
        });
        if (overflow)
            return false;
        pairs.reserve(slabPairs);
        for (std::size_t run = 0; run < runs; ++run)
            pairs.insert(pairs.end(), runPairs[run].begin(), runPairs[run].end());
        std::sort(pairs.begin(), pairs.end());
        return true;
    };
    // The pairs of a slab handed out in head order, one pass per head.
    const auto handOut = [&](const Slab& slab, bool searched, const std::vector<std::uint64_t>& pairs) {
        const std::size_t endHead = std::min(slab.endKey, lastHead);
        if (!searched)
            return headByHead(slab.firstKey, endHead);
        auto next = pairs.begin();
        for (std::size_t head = slab.firstKey; head < endHead; ++head) {
            for (; next != pairs.end() && (*next >> 32) == head; ++next)
                sink.pair(head, static_cast<std::uint32_t>(*next));
            if (!sink.passFinished(head + 1))
                return false;
        }
        return true;
    };

    std::vector<std::uint64_t> pairs;
    for (const Slab& slab : slabs) {
        const bool searched = searchSlab(slab, pairs);
        if (!handOut(slab, searched, pairs))
            return;
    }
}

void matchKeys(const KeyList& keys, int maxDifference, MatchSink& sink)
{
    matchKeys(keys, maxDifference, sink, DefaultSlabPairLimit);
}

} // namespace kelvara
