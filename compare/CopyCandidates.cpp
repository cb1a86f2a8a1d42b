#include "compare/CopyCandidates.h"

#include "photoid/Orientation.h"
#include "platform/ThreadShare.h"

#include <algorithm>
#include <atomic>
#include <array>
#include <bit>
#include <functional>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelvara {
namespace {

constexpr std::size_t TurnCount = AllOrientations.size();
constexpr std::size_t CellCount = PhotoIdCells.size();

// Twelve values (or four brightnesses and eight zeros) and the photo's place in the input, one
// vector load each.
struct alignas(16) Record {
    std::uint8_t values[PhotoIdValueCount];
    std::uint32_t photo;
};
static_assert(sizeof(Record) == 16);

// The largest difference over the twelve values.
int largestDifference(const Record& a, const Record& b)
{
#if defined(__SSE2__)
    const __m128i x = _mm_load_si128(reinterpret_cast<const __m128i*>(&a));
    const __m128i y = _mm_load_si128(reinterpret_cast<const __m128i*>(&b));
    __m128i d = _mm_or_si128(_mm_subs_epu8(x, y), _mm_subs_epu8(y, x));
    d = _mm_and_si128(d, _mm_set_epi32(0, -1, -1, -1)); // the place bytes never count
    d = _mm_max_epu8(d, _mm_srli_si128(d, 8));
    d = _mm_max_epu8(d, _mm_srli_si128(d, 4));
    d = _mm_max_epu8(d, _mm_srli_si128(d, 2));
    d = _mm_max_epu8(d, _mm_srli_si128(d, 1));
    return _mm_cvtsi128_si32(d) & 0xFF;
#else
    int largest = 0;
    for (std::size_t k = 0; k < PhotoIdValueCount; ++k)
        largest = std::max(largest, std::abs(int{a.values[k]} - int{b.values[k]}));
    return largest;
#endif
}

// The four cells' brightness, weighed as candidateDistance weighs them, in the first four values.
Record brightnessOf(const Record& colour)
{
    Record record{};
    for (std::size_t cell = 0; cell < CellCount; ++cell) {
        const std::uint8_t* rgb = colour.values + 3 * cell;
        record.values[cell] = static_cast<std::uint8_t>((299 * rgb[0] + 587 * rgb[1] + 114 * rgb[2] + 500) / 1000);
    }
    record.photo = colour.photo;
    return record;
}

bool isGrey(const Record& record)
{
    PhotoId id{};
    std::copy(std::begin(record.values), std::end(record.values), id.begin());
    return isGreyId(id);
}

// Where each value of each turned ID comes from among the orientation cells: read once from
// turnedPhotoIds on cells that hold their own positions, so a photo's eight IDs are 96 loads.
using TurnTable = std::array<std::array<std::uint8_t, PhotoIdValueCount>, TurnCount>;
static_assert(std::tuple_size_v<OrientationCells> <= 256);

const TurnTable& turnTable()
{
    static const TurnTable table = [] {
        OrientationCells probe{};
        for (std::size_t i = 0; i < probe.size(); ++i)
            probe[i] = static_cast<std::uint8_t>(i);
        const TurnedPhotoIds ids = turnedPhotoIds(probe);
        TurnTable from{};
        for (std::size_t o = 0; o < TurnCount; ++o)
            for (std::size_t k = 0; k < PhotoIdValueCount; ++k)
                from[o][k] = static_cast<std::uint8_t>(ids[o][k]);
        return from;
    }();
    return table;
}

// The grid's axes in order of preference: one value of each cell first (values of one cell move
// together, so one per cell tells photos apart best), then the others. On photo-like IDs six
// grid axes of cells 2 radius + 1 wide beat eight axes, cells radius + 1 wide and a k-d tree
// over all twelve values (bench/copy_candidates_bench.cpp).
constexpr std::array<int, PhotoIdValueCount> ColourAxes{1, 5, 7, 10, 3, 8, 0, 4, 11, 2, 6, 9};
constexpr int ColourGridAxes = 6;
constexpr std::array<int, CellCount> BrightnessAxes{0, 1, 2, 3};
constexpr int BrightnessGridAxes = 3;
constexpr int MostGridAxes = 6;
constexpr std::size_t MostQueryCells = std::size_t{1} << MostGridAxes;
// Cells of the dense grid at most: 4 MB of starts, so that six axes fit at the usual threshold
// (9^6 cells at 15), which halved the search on a million photo-like IDs.
constexpr std::size_t MostGridCells = std::size_t{1} << 20;

// Records bucketed on a grid over a few of their values, cells 2 radius + 1 wide: the values
// within radius of a query's lie in at most two cells per axis. Inside a cell the records are
// ordered along a Z curve over the coarse values of the other axes and cut into small blocks
// that keep the box of their twelve values: one vector test sets a block aside, so a query
// reads the records of the blocks that can hold a partner only.
class GridIndex {
public:
    GridIndex(std::vector<Record> records, std::span<const int> axisPreference, int gridAxes, int radius)
        : radius_(std::min(radius, 255))
    {
        const int width = 2 * radius_ + 1;
        const std::size_t coordinates = 255 / static_cast<std::size_t>(width) + 1;
        std::size_t cells = 1;
        while (axisCount_ < std::min(gridAxes, MostGridAxes) && cells * coordinates <= MostGridCells) {
            axes_[static_cast<std::size_t>(axisCount_)] = axisPreference[static_cast<std::size_t>(axisCount_)];
            cells *= coordinates;
            ++axisCount_;
        }
        for (int v = 0; v < 256; ++v)
            coordinateOf_[static_cast<std::size_t>(v)] = static_cast<std::uint32_t>(v / width);
        std::uint32_t stride = 1;
        for (int a = axisCount_; a-- > 0;) {
            stride_[static_cast<std::size_t>(a)] = stride;
            stride *= static_cast<std::uint32_t>(coordinates);
        }
#if defined(__SSE2__)
        alignas(16) std::uint8_t limits[16];
        std::fill(limits, limits + PhotoIdValueCount, static_cast<std::uint8_t>(radius_));
        std::fill(limits + PhotoIdValueCount, limits + 16, std::uint8_t{255}); // the place bytes never count
        limits_ = _mm_load_si128(reinterpret_cast<const __m128i*>(limits));
#endif

        // The Z curve interleaves the top bits of as many values as 32 bits hold, the grid's
        // axes first: records near on it are near on all of them.
        const std::size_t curveAxes = std::min(axisPreference.size(), static_cast<std::size_t>(32 / CurveBits));
        auto curveOf = [&](const Record& record) {
            std::uint32_t key = 0;
            for (int bit = 8; bit-- > 8 - CurveBits;)
                for (std::size_t a = 0; a < curveAxes; ++a)
                    key = key << 1 | (record.values[axisPreference[a]] >> bit & 1u);
            return key;
        };
        struct Placed {
            std::uint64_t key; // cell, then place on the curve
            std::uint32_t record;
        };
        std::vector<Placed> order(records.size());
        for (std::size_t r = 0; r < records.size(); ++r)
            order[r] = {std::uint64_t{static_cast<std::uint32_t>(cellOf(records[r]))} << 32 | curveOf(records[r]),
                        static_cast<std::uint32_t>(r)};
        std::sort(order.begin(), order.end(), [](const Placed& a, const Placed& b) { return a.key < b.key; });
        records_.resize(records.size());
        for (std::size_t r = 0; r < order.size(); ++r)
            records_[r] = records[order[r].record];

        cellBlocks_.assign(cells + 1, 0);
        std::size_t r = 0;
        for (std::size_t cell = 0; cell < cells; ++cell) {
            cellBlocks_[cell] = static_cast<std::uint32_t>(blocks_.size());
            while (r < records_.size() && cellOf(records_[r]) == cell) {
                const std::size_t begin = r;
                Box box{};
                std::fill(std::begin(box.low.values), std::end(box.low.values), std::uint8_t{255});
                for (; r < records_.size() && r - begin < BlockSize && cellOf(records_[r]) == cell; ++r) {
                    for (std::size_t k = 0; k < PhotoIdValueCount; ++k) {
                        box.low.values[k] = std::min(box.low.values[k], records_[r].values[k]);
                        box.high.values[k] = std::max(box.high.values[k], records_[r].values[k]);
                    }
                }
                box.low.photo = static_cast<std::uint32_t>(begin);
                box.high.photo = static_cast<std::uint32_t>(r);
                blocks_.push_back(box);
            }
        }
        cellBlocks_[cells] = static_cast<std::uint32_t>(blocks_.size());
    }

    [[nodiscard]] bool empty() const
    {
        return records_.empty();
    }
    // In the grid's order: neighbours in it are near one another.
    [[nodiscard]] const std::vector<Record>& records() const
    {
        return records_;
    }

    // visit(photo, distance) for each record within radius of query on all twelve values.
    template <typename Visit> void forEachNear(const Record& query, Visit&& visit) const
    {
        std::array<std::uint32_t, MostQueryCells> cells{};
        std::size_t count = 1;
        for (int a = 0; a < axisCount_; ++a) {
            const int value = query.values[axes_[static_cast<std::size_t>(a)]];
            const std::uint32_t low = coordinateOf_[static_cast<std::size_t>(std::max(0, value - radius_))];
            const std::uint32_t high = coordinateOf_[static_cast<std::size_t>(std::min(255, value + radius_))];
            const std::uint32_t stride = stride_[static_cast<std::size_t>(a)];
            const std::size_t before = count;
            for (std::uint32_t coordinate = high; coordinate > low; --coordinate)
                for (std::size_t i = 0; i < before; ++i)
                    cells[count++] = cells[i] + coordinate * stride;
            for (std::size_t i = 0; i < before; ++i)
                cells[i] += low * stride;
        }
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t end = cellBlocks_[cells[i] + 1];
            for (std::uint32_t b = cellBlocks_[cells[i]]; b < end; ++b) {
                const Box& box = blocks_[b];
                if (!reaches(query, box))
                    continue;
                for (std::uint32_t r = box.low.photo; r < box.high.photo; ++r)
                    if (within(query, records_[r]))
                        visit(records_[r].photo, largestDifference(query, records_[r]));
            }
        }
    }

private:
    // Four records a block and three bits a value on the curve measured quickest (2 to 16 records,
    // 2 to 4 bits) on photo-like IDs.
    static constexpr std::size_t BlockSize = 4;
    static constexpr int CurveBits = 3;

    // The box of a block's values; the place bytes hold where its records begin and end.
    struct alignas(16) Box {
        Record low;
        Record high;
    };

    [[nodiscard]] std::size_t cellOf(const Record& record) const
    {
        std::size_t cell = 0;
        for (int a = 0; a < axisCount_; ++a)
            cell += std::size_t{coordinateOf_[record.values[axes_[static_cast<std::size_t>(a)]]]} *
                    stride_[static_cast<std::size_t>(a)];
        return cell;
    }

    [[nodiscard]] bool within(const Record& query, const Record& record) const
    {
#if defined(__SSE2__)
        const __m128i x = _mm_load_si128(reinterpret_cast<const __m128i*>(&query));
        const __m128i y = _mm_load_si128(reinterpret_cast<const __m128i*>(&record));
        const __m128i difference = _mm_or_si128(_mm_subs_epu8(x, y), _mm_subs_epu8(y, x));
        const __m128i excess = _mm_subs_epu8(difference, limits_);
        return _mm_movemask_epi8(_mm_cmpeq_epi8(excess, _mm_setzero_si128())) == 0xFFFF;
#else
        return largestDifference(query, record) <= radius_;
#endif
    }

    // Whether a record within radius of query can lie in box.
    [[nodiscard]] bool reaches(const Record& query, const Box& box) const
    {
#if defined(__SSE2__)
        const __m128i q = _mm_load_si128(reinterpret_cast<const __m128i*>(&query));
        const __m128i low = _mm_load_si128(reinterpret_cast<const __m128i*>(&box.low));
        const __m128i high = _mm_load_si128(reinterpret_cast<const __m128i*>(&box.high));
        const __m128i outside = _mm_max_epu8(_mm_subs_epu8(low, q), _mm_subs_epu8(q, high));
        const __m128i excess = _mm_subs_epu8(outside, limits_);
        return _mm_movemask_epi8(_mm_cmpeq_epi8(excess, _mm_setzero_si128())) == 0xFFFF;
#else
        for (std::size_t k = 0; k < PhotoIdValueCount; ++k) {
            if (query.values[k] + radius_ < box.low.values[k] || query.values[k] > box.high.values[k] + radius_)
                return false;
        }
        return true;
#endif
    }

    int radius_;
    int axisCount_ = 0;
    std::array<int, MostGridAxes> axes_{};
    std::array<std::uint32_t, MostGridAxes> stride_{};
    std::array<std::uint32_t, 256> coordinateOf_{};
    std::vector<std::uint32_t> cellBlocks_;
    std::vector<Box> blocks_;
    std::vector<Record> records_;
#if defined(__SSE2__)
    __m128i limits_{};
#endif
};

// What one photo knows of itself.
enum Trait : std::uint8_t {
    HasCells = 1,
    GreyId = 2,     // its own ID is grey: what a partner sees
    GreyTurned = 4, // the ID its cells give is grey: what its turned IDs are compared on
};

struct Found {
    CandidatePair pair;
    std::uint32_t firstPlace;
    std::uint32_t secondPlace;
};

// The photos' twelve values as records, each photo's place in the input as its number. Throws
// for a value outside a byte's range or more photos than a record can number.
std::vector<Record> plainRecords(std::span<const CandidatePhoto> photos)
{
    if (photos.size() >= std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("too many photos for the copy candidates");
    std::vector<Record> plain(photos.size());
    for (std::size_t i = 0; i < photos.size(); ++i) {
        for (std::size_t k = 0; k < PhotoIdValueCount; ++k) {
            const int value = photos[i].values[k];
            if (value < 0 || value > 255)
                throw std::invalid_argument("photo-ID value " + std::to_string(value) + " outside 0..255");
            plain[i].values[k] = static_cast<std::uint8_t>(value);
        }
        plain[i].photo = static_cast<std::uint32_t>(i);
    }
    return plain;
}

// Each photo's rank by id, and by place among equal ids: a pair's first has the lower.
std::vector<std::uint32_t> ranksById(std::span<const CandidatePhoto> photos)
{
    const std::size_t count = photos.size();
    std::vector<std::uint32_t> rank(count);
    std::vector<std::uint64_t> byId(count);
    for (std::size_t i = 0; i < count; ++i)
        byId[i] = std::uint64_t{photos[i].id} << 32 | i;
    std::sort(byId.begin(), byId.end());
    for (std::size_t r = 0; r < count; ++r)
        rank[byId[r] & 0xFFFFFFFFu] = static_cast<std::uint32_t>(r);
    return rank;
}

// The pair of photo and partner, first the one of lower rank.
Found foundPair(std::span<const CandidatePhoto> photos, const std::vector<std::uint32_t>& rank, std::uint32_t photo,
                std::uint32_t partner)
{
    const bool photoFirst = rank[photo] < rank[partner];
    Found pair;
    pair.firstPlace = photoFirst ? photo : partner;
    pair.secondPlace = photoFirst ? partner : photo;
    pair.pair.first = photos[pair.firstPlace].id;
    pair.pair.second = photos[pair.secondPlace].id;
    pair.pair.secondTurned = !photoFirst;
    return pair;
}

// What each of threads found, in one list sorted by the pairs' ids, then their places; a pair
// found more than once is kept once.
std::vector<CandidatePair> sortedPairs(std::vector<std::vector<Found>> finds)
{
    std::vector<Found> found = std::move(finds.front());
    for (std::size_t t = 1; t < finds.size(); ++t)
        found.insert(found.end(), finds[t].begin(), finds[t].end());
    const auto samePhotos = [](const Found& a, const Found& b) {
        return a.firstPlace == b.firstPlace && a.secondPlace == b.secondPlace;
    };
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        if (a.pair.first != b.pair.first)
            return a.pair.first < b.pair.first;
        if (a.pair.second != b.pair.second)
            return a.pair.second < b.pair.second;
        if (a.firstPlace != b.firstPlace)
            return a.firstPlace < b.firstPlace;
        return a.secondPlace < b.secondPlace;
    });
    found.erase(std::unique(found.begin(), found.end(), samePhotos), found.end());
    std::vector<CandidatePair> pairs;
    pairs.reserve(found.size());
    for (const Found& pair : found)
        pairs.push_back(pair.pair);
    return pairs;
}

// Calls query(thread, q) for q from 0 to queries on up to processorThreads() threads, which take
// short runs of them in turn: short, so that even a few hundred photos share the work (the
// tests' libraries among them). Returns how many threads took part.
unsigned queryOnThreads(std::size_t queries, const std::function<void(unsigned thread, std::size_t q)>& query)
{
    constexpr std::size_t RunLength = 256;
    const unsigned threads = queries < 2 * RunLength ? 1U : std::min(processorThreads(), 8U);
    std::atomic<std::size_t> nextRun{0};
    runOnThreads(threads, [&](unsigned thread) {
        for (std::size_t begin = nextRun.fetch_add(RunLength); begin < queries; begin = nextRun.fetch_add(RunLength))
            for (std::size_t q = begin; q < std::min(queries, begin + RunLength); ++q)
                query(thread, q);
    });
    return threads;
}

// Threads' own lists of finds, for queryOnThreads.
std::vector<std::vector<Found>> findsOfThreads()
{
    return std::vector<std::vector<Found>>(std::min(processorThreads(), 8U));
}

} // namespace

std::vector<CandidatePair> findCopyCandidates(std::span<const CandidatePhoto> photos, int maxDifference, int radius,
                                              GreyRoute greyRoute)
{
    const bool greyTaken = greyRoute == GreyRoute::Taken;
    const std::size_t count = photos.size();
    const std::vector<Record> plain = plainRecords(photos);
    // Every pair is within 255 as it is: the plain search found them all.
    if (radius < 0 || count < 2 || maxDifference >= 255)
        return {};

    const TurnTable& turns = turnTable();
    auto turnedIds = [&](std::size_t photo, std::array<Record, TurnCount>& turned) {
        const OrientationCells& cells = *photos[photo].cells;
        for (std::size_t o = 0; o < TurnCount; ++o) {
            for (std::size_t k = 0; k < PhotoIdValueCount; ++k)
                turned[o].values[k] = cells[turns[o][k]];
            turned[o].photo = static_cast<std::uint32_t>(photo);
        }
    };

    std::vector<std::uint8_t> traits(count);
    std::vector<Record> colourPartners;
    std::vector<Record> greyPartners;
    colourPartners.reserve(count);
    bool anyGreyTurned = false;
    std::array<Record, TurnCount> turned{};
    for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t trait = 0;
        if (greyTaken && isGrey(plain[i])) {
            trait |= GreyId;
            greyPartners.push_back(brightnessOf(plain[i]));
        } else {
            colourPartners.push_back(plain[i]);
        }
        if (photos[i].cells) {
            trait |= HasCells;
            turnedIds(i, turned);
            if (greyTaken && isGrey(turned[0]))
                trait |= GreyTurned;
        } else if ((trait & GreyId) != 0) {
            trait |= GreyTurned;
        }
        anyGreyTurned = anyGreyTurned || (trait & GreyTurned) != 0;
        traits[i] = trait;
    }

    // A colour ID meets colour IDs on its twelve values and grey ones on brightness; a grey ID
    // meets every ID on brightness.
    const GridIndex colour(std::move(colourPartners), ColourAxes, ColourGridAxes, radius);
    const GridIndex grey(std::move(greyPartners), BrightnessAxes, BrightnessGridAxes, radius);
    std::vector<Record> allBrightness;
    if (anyGreyTurned) {
        allBrightness.reserve(count);
        for (const Record& record : plain)
            allBrightness.push_back(brightnessOf(record));
    }
    const GridIndex everyone(std::move(allBrightness), BrightnessAxes, BrightnessGridAxes, radius);

    const std::vector<std::uint32_t> rank = ranksById(photos);
    auto before = [&](std::uint32_t a, std::uint32_t b) { return rank[a] < rank[b]; };

    // Within the threshold, a pair whose IDs as they are come within the radius is the plain
    // search's: only turned IDs find anything, and only a photo with cells has them.
    const bool onlyTurns = radius <= maxDifference && !greyTaken;
    // What one thread's queries use and find.
    struct Searcher {
        std::array<Record, TurnCount> turned{};
        std::vector<std::uint64_t> hits; // partner, distance, turn: the nearest turn of a partner sorts first
        std::vector<Found> found;
    };
    auto query = [&](Searcher& searcher, std::uint32_t photo) {
        const std::uint8_t trait = traits[photo];
        const bool hasCells = (trait & HasCells) != 0;
        if (onlyTurns && !hasCells)
            return;
        std::size_t turnCount = 1;
        if (hasCells) {
            turnedIds(photo, searcher.turned);
            turnCount = TurnCount;
        } else {
            searcher.turned[0] = plain[photo];
        }
        // The pair's turned IDs are its first photo's when it has cells, else its second's.
        auto counts = [&](std::uint32_t partner) {
            if (partner == photo)
                return false;
            const bool first = before(photo, partner);
            const bool partnerHasCells = (traits[partner] & HasCells) != 0;
            return hasCells ? first || !partnerHasCells : first && !partnerHasCells;
        };
        searcher.hits.clear();
        for (std::size_t o = onlyTurns ? 1 : 0; o < turnCount; ++o) {
            auto keep = [&](std::uint32_t partner, int distance) {
                if (counts(partner))
                    searcher.hits.push_back(std::uint64_t{partner} << 16 | static_cast<std::uint64_t>(distance) << 8 |
                                            o);
            };
            if ((trait & GreyTurned) != 0) {
                everyone.forEachNear(brightnessOf(searcher.turned[o]), keep);
            } else {
                colour.forEachNear(searcher.turned[o], keep);
                if (!grey.empty())
                    grey.forEachNear(brightnessOf(searcher.turned[o]), keep);
            }
        }
        std::sort(searcher.hits.begin(), searcher.hits.end());
        for (std::size_t h = 0; h < searcher.hits.size(); ++h) {
            const auto partner = static_cast<std::uint32_t>(searcher.hits[h] >> 16);
            if (h > 0 && searcher.hits[h - 1] >> 16 == partner)
                continue;
            if (largestDifference(plain[photo], plain[partner]) <= maxDifference)
                continue;
            Found pair = foundPair(photos, rank, photo, partner);
            pair.pair.distance = static_cast<int>(searcher.hits[h] >> 8 & 0xFF);
            pair.pair.orientation = static_cast<std::uint8_t>(searcher.hits[h] & 0xFF);
            pair.pair.onBrightness = (trait & GreyTurned) != 0 || (traits[partner] & GreyId) != 0;
            searcher.found.push_back(pair);
        }
    };
    // Every photo queries in the order of the indexes, so that neighbouring queries read
    // neighbouring cells. A pair is found once, by the query the rule above names.
    const std::size_t colourCount = colour.records().size();
    std::vector<Searcher> searchers(findsOfThreads().size());
    const unsigned threads = queryOnThreads(colourCount + grey.records().size(), [&](unsigned thread, std::size_t q) {
        query(searchers[thread], q < colourCount ? colour.records()[q].photo : grey.records()[q - colourCount].photo);
    });
    std::vector<std::vector<Found>> finds(threads);
    for (unsigned t = 0; t < threads; ++t)
        finds[t] = std::move(searchers[t].found);
    return sortedPairs(std::move(finds));
}

namespace {

// Whether the mean difference over the sixteen cells' values is within limit, where both photos
// have cells: a thumbnail's cells stray one by one (each holds a few pixels), but not all the same way.
bool closeOnAverage(const CandidatePhoto& a, const CandidatePhoto& b, int limit)
{
    if (!a.cells || !b.cells)
        return true;
    int sum = 0;
    for (std::size_t k = 0; k < a.cells->size(); ++k)
        sum += std::abs(int{(*a.cells)[k]} - int{(*b.cells)[k]});
    return sum <= limit * static_cast<int>(a.cells->size());
}

} // namespace

std::vector<CandidatePair> findSmallPhotoCandidates(std::span<const CandidatePhoto> photos, int maxDifference,
                                                    int wideRadius)
{
    const std::vector<Record> plain = plainRecords(photos);
    std::vector<std::uint32_t> small;
    for (std::uint32_t i = 0; i < photos.size(); ++i)
        if (photos[i].small)
            small.push_back(i);
    if (small.empty() || wideRadius <= maxDifference || maxDifference >= 255)
        return {};
    const std::vector<std::uint32_t> rank = ranksById(photos);
    const GridIndex everyone(plain, ColourAxes, ColourGridAxes, wideRadius);
    std::vector<std::vector<Found>> finds = findsOfThreads();
    const unsigned threads = queryOnThreads(small.size(), [&](unsigned thread, std::size_t q) {
        const std::uint32_t photo = small[q];
        everyone.forEachNear(plain[photo], [&](std::uint32_t partner, int distance) {
            // Two small photos find each other twice: the one of lower rank keeps the pair.
            if (partner == photo || distance <= maxDifference ||
                (photos[partner].small && rank[partner] < rank[photo]) ||
                !closeOnAverage(photos[photo], photos[partner], maxDifference))
                return;
            Found pair = foundPair(photos, rank, photo, partner);
            pair.pair.distance = distance;
            pair.pair.secondTurned = false;
            finds[thread].push_back(pair);
        });
    });
    finds.resize(threads);
    return sortedPairs(std::move(finds));
}

namespace {

constexpr std::size_t GreyRecordCells = PhotoIdValueCount;
// The cells whose brightness the grey route's records hold, and the four it checks after: those in
// the middle of the top and bottom rows of cells, beside others in the records.
constexpr std::array<std::size_t, OrientationCellCount> GreyRecordOrder{0,  1,  2,  5,  6, 7, 8,  9,
                                                                        10, 13, 14, 15, 3, 4, 11, 12};

using CellBrightness = std::array<std::uint8_t, OrientationCellCount>;

CellBrightness cellBrightness(const OrientationCells& cells)
{
    CellBrightness brightness{};
    for (std::size_t cell = 0; cell < OrientationCellCount; ++cell) {
        const std::uint8_t* rgb = cells.data() + 3 * cell;
        brightness[cell] = static_cast<std::uint8_t>((299 * rgb[0] + 587 * rgb[1] + 114 * rgb[2] + 500) / 1000);
    }
    return brightness;
}

// The largest difference between a cell's red, green and blue, over all sixteen cells.
int largestChroma(const OrientationCells& cells)
{
    int largest = 0;
    for (std::size_t cell = 0; cell < OrientationCellCount; ++cell) {
        const int r = cells[3 * cell];
        const int g = cells[3 * cell + 1];
        const int b = cells[3 * cell + 2];
        largest = std::max({largest, std::abs(r - g), std::abs(g - b), std::abs(r - b)});
    }
    return largest;
}

} // namespace

std::vector<CandidatePair> findGreyCandidates(std::span<const CandidatePhoto> photos, int maxDifference)
{
    const std::vector<Record> plain = plainRecords(photos);
    if (maxDifference < 0 || maxDifference >= 255)
        return {};
    std::vector<CellBrightness> brightness(photos.size());
    std::vector<std::uint32_t> greyPhotos;
    std::vector<Record> colourPhotos;
    for (std::uint32_t i = 0; i < photos.size(); ++i) {
        if (!photos[i].cells)
            continue;
        brightness[i] = cellBrightness(*photos[i].cells);
        const int chroma = largestChroma(*photos[i].cells);
        const auto [least, most] = std::minmax_element(brightness[i].begin(), brightness[i].end());
        if (chroma <= GreyCellTolerance && *most - *least >= GreyPatternSpread) {
            greyPhotos.push_back(i);
        } else if (chroma > GreyTolerance) {
            Record record{};
            for (std::size_t k = 0; k < GreyRecordCells; ++k)
                record.values[k] = brightness[i][GreyRecordOrder[k]];
            record.photo = i;
            colourPhotos.push_back(record);
        }
    }
    if (greyPhotos.empty() || colourPhotos.empty())
        return {};
    const std::vector<std::uint32_t> rank = ranksById(photos);
    const GridIndex colour(std::move(colourPhotos), ColourAxes, ColourGridAxes, maxDifference);
    std::vector<std::vector<Found>> finds = findsOfThreads();
    const unsigned threads = queryOnThreads(greyPhotos.size(), [&](unsigned thread, std::size_t q) {
        const std::uint32_t photo = greyPhotos[q];
        Record query{};
        for (std::size_t k = 0; k < GreyRecordCells; ++k)
            query.values[k] = brightness[photo][GreyRecordOrder[k]];
        colour.forEachNear(query, [&](std::uint32_t partner, int distance) {
            for (std::size_t k = GreyRecordCells; k < OrientationCellCount; ++k) {
                const std::size_t cell = GreyRecordOrder[k];
                distance = std::max(distance, std::abs(brightness[photo][cell] - brightness[partner][cell]));
            }
            if (distance > maxDifference || largestDifference(plain[photo], plain[partner]) <= maxDifference)
                return;
            Found pair = foundPair(photos, rank, photo, partner);
            pair.pair.distance = distance;
            pair.pair.onBrightness = true;
            pair.pair.secondTurned = false;
            finds[thread].push_back(pair);
        });
    });
    finds.resize(threads);
    return sortedPairs(std::move(finds));
}

} // namespace kelvara
