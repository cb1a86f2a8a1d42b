#include "compare/Matching.h"

#include "compare/ComparisonKey.h"
#include "compare/KeyList.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelvara {

void plainMatch(const KeyList& keys, int maxDifference, MatchSink& sink)
{
    const std::size_t count = keys.count();
    for (std::size_t head = 0; count - head >= 2; ++head) {
        const std::string_view headKey = keys[head];
        for (std::size_t other = head + 1; other < count; ++other) {
            const std::string_view otherKey = keys[other];
            if (!WithinThreshold(keyValuePosition(0), headKey, otherKey, maxDifference))
                break;
            bool alike = true;
            for (int k = 1; k < KeyValueCount && alike; ++k)
                alike = WithinThreshold(keyValuePosition(k), headKey, otherKey, maxDifference);
            if (alike)
                sink.pair(head, other);
        }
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

// The grid's axes: the red of each of the four cells. Values of one cell move
// together, so one value per cell tells photos apart best.
constexpr std::array<int, 4> GridAxes{0, 3, 6, 9};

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

    [[nodiscard]] bool operator()(const Record& a, const Record& b) const
    {
#if defined(__SSE2__)
        const __m128i x = _mm_load_si128(reinterpret_cast<const __m128i*>(&a));
        const __m128i y = _mm_load_si128(reinterpret_cast<const __m128i*>(&b));
        const __m128i difference = _mm_or_si128(_mm_subs_epu8(x, y), _mm_subs_epu8(y, x));
        const __m128i excess = _mm_subs_epu8(difference, limits_);
        return _mm_movemask_epi8(_mm_cmpeq_epi8(excess, _mm_setzero_si128())) == 0xFFFF;
#else
        for (int k = 0; k < KeyValueCount; ++k) {
            const int d = a.values[k] > b.values[k] ? a.values[k] - b.values[k] : b.values[k] - a.values[k];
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

void matchKeys(const KeyList& keys, int maxDifference, MatchSink& sink)
{
    const std::size_t count = keys.count();
    if (count < 2)
        return;
    if (count > UINT32_MAX)
        return plainMatch(keys, maxDifference, sink);

    std::vector<Record> byKey(count);
    KeyValues values{};
    for (std::size_t i = 0; i < count; ++i) {
        if (!parseWellFormedKey(keys[i], values) || (i > 0 && values[0] < byKey[i - 1].values[0]))
            return plainMatch(keys, maxDifference, sink);
        std::memcpy(byKey[i].values, values.data(), KeyValueCount);
        byKey[i].index = static_cast<std::uint32_t>(i);
    }
    if (maxDifference < 0)
        return passesWithoutPairs(count, sink);

    // Two values within the threshold lie in the same or in neighbouring cells of
    // width threshold + 1 on every axis.
    const int width = std::min(maxDifference, 255) + 1;
    const int lastCoordinate = 255 / width;
    auto cellId = [&](const std::uint8_t* v) {
        std::uint32_t id = 0;
        for (const int axis : GridAxes)
            id = id << 8 | static_cast<std::uint32_t>(v[axis] / width);
        return id;
    };

    // The records grouped by cell, each cell in list order.
    std::vector<std::uint64_t> cellOrder(count);
    for (std::size_t i = 0; i < count; ++i)
        cellOrder[i] = std::uint64_t{cellId(byKey[i].values)} << 32 | i;
    std::sort(cellOrder.begin(), cellOrder.end());
    std::vector<Record> records(count);
    std::vector<std::uint32_t> cellOfKey(count);
    std::vector<std::uint32_t> cellBegin;
    std::vector<std::uint32_t> cellIds;
    for (std::size_t r = 0; r < count; ++r) {
        const auto id = static_cast<std::uint32_t>(cellOrder[r] >> 32);
        const auto key = static_cast<std::uint32_t>(cellOrder[r]);
        if (cellIds.empty() || cellIds.back() != id) {
            cellIds.push_back(id);
            cellBegin.push_back(static_cast<std::uint32_t>(r));
        }
        records[r] = byKey[key];
        cellOfKey[key] = static_cast<std::uint32_t>(cellIds.size() - 1);
    }
    cellBegin.push_back(static_cast<std::uint32_t>(count));
    std::vector<std::uint64_t>().swap(cellOrder);
    const std::size_t cells = cellIds.size();

    CellTable table(cells);
    for (std::size_t c = 0; c < cells; ++c)
        table.insert(cellIds[c], static_cast<std::uint32_t>(c));

    // Each cell's neighbours that hold keys. A later key never has a smaller first
    // value, so on the first axis only the cell itself and the next one count.
    std::vector<std::uint32_t> neighbourBegin(cells + 1);
    std::vector<std::uint32_t> neighbours;
    const int reach = maxDifference == 0 ? 0 : 1;
    for (std::size_t c = 0; c < cells; ++c) {
        neighbourBegin[c] = static_cast<std::uint32_t>(neighbours.size());
        int coordinates[GridAxes.size()];
        for (std::size_t a = 0; a < GridAxes.size(); ++a)
            coordinates[a] = static_cast<int>(cellIds[c] >> (8 * (GridAxes.size() - 1 - a)) & 0xFF);
        auto visit = [&](auto&& self, std::size_t axis, std::uint32_t id) -> void {
            if (axis == GridAxes.size()) {
                const std::uint32_t found = table.find(id);
                if (found != CellTable::Empty)
                    neighbours.push_back(found);
                return;
            }
            for (int offset = axis == 0 ? 0 : -reach; offset <= reach; ++offset) {
                const int coordinate = coordinates[axis] + offset;
                if (coordinate < 0 || coordinate > lastCoordinate)
                    continue;
                self(self, axis + 1, id << 8 | static_cast<std::uint32_t>(coordinate));
            }
        };
        visit(visit, 0, 0);
    }
    neighbourBegin[cells] = static_cast<std::uint32_t>(neighbours.size());

    // Heads come in list order, so each cell's keys before the head can be skipped
    // for good: a cursor per cell only moves forward.
    std::vector<std::uint32_t> cursor(cellBegin.begin(), cellBegin.end() - 1);
    const AlikeTest alike(maxDifference);
    std::vector<std::uint32_t> found;
    for (std::size_t head = 0; count - head >= 2; ++head) {
        const Record& headRecord = byKey[head];
        const std::uint32_t headCell = cellOfKey[head];
        found.clear();
        for (std::uint32_t n = neighbourBegin[headCell]; n < neighbourBegin[headCell + 1]; ++n) {
            const std::uint32_t cell = neighbours[n];
            std::uint32_t r = cursor[cell];
            const std::uint32_t end = cellBegin[cell + 1];
            while (r < end && records[r].index <= head)
                ++r;
            cursor[cell] = r;
            for (; r < end; ++r)
                if (alike(headRecord, records[r]))
                    found.push_back(records[r].index);
        }
        std::sort(found.begin(), found.end());
        for (const std::uint32_t other : found)
            sink.pair(head, other);
        if (!sink.passFinished(head + 1))
            break;
    }
}

} // namespace kelvara
