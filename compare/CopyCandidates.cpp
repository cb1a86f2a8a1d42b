#include "compare/CopyCandidates.h"

#include "photoid/Orientation.h"

#include <algorithm>
#include <array>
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

// Records a query reaches through a k-d tree: each node halves its records at the median of
// the value that spreads widest among them, and keeps the box of their values, so one vector
// test sets aside a whole subtree. The IDs gather near the line of equal values; a tree follows
// that where a grid over a few values cannot, and prunes on all twelve.
class NearIndex {
public:
    NearIndex(std::vector<Record> records, int radius) : records_(std::move(records)), radius_(std::min(radius, 255))
    {
        if (records_.empty())
            return;
        std::size_t nodes = 1;
        while (leafSizeAbove(nodes) > LeafSize)
            nodes = 2 * nodes + 1;
        boxes_.resize(nodes);
        build(0, 0, records_.size());
#if defined(__SSE2__)
        alignas(16) std::uint8_t limits[16];
        std::fill(limits, limits + PhotoIdValueCount, static_cast<std::uint8_t>(radius_));
        std::fill(limits + PhotoIdValueCount, limits + 16, std::uint8_t{255}); // the place bytes never count
        limits_ = _mm_load_si128(reinterpret_cast<const __m128i*>(limits));
#endif
    }

    [[nodiscard]] bool empty() const
    {
        return records_.empty();
    }
    // In the tree's order: neighbours in it are near one another.
    [[nodiscard]] const std::vector<Record>& records() const
    {
        return records_;
    }

    // visit(photo, distance) for each record within radius of query on all twelve values.
    template <typename Visit> void forEachNear(const Record& query, Visit&& visit) const
    {
        if (records_.empty())
            return;
        struct Pending {
            std::size_t node;
            std::size_t begin;
            std::size_t end;
        };
        // Nodes are tested before they are stacked: a pruned node costs no stack traffic.
        if (!reaches(query, boxes_[0]))
            return;
        std::array<Pending, 64> stack{};
        std::size_t depth = 0;
        stack[depth++] = {0, 0, records_.size()};
        while (depth > 0) {
            const Pending at = stack[--depth];
            const std::size_t left = 2 * at.node + 1;
            if (left >= boxes_.size()) {
                for (std::size_t r = at.begin; r < at.end; ++r) {
                    const int distance = largestDifference(query, records_[r]);
                    if (distance <= radius_)
                        visit(records_[r].photo, distance);
                }
                continue;
            }
            const std::size_t middle = at.begin + (at.end - at.begin) / 2;
            if (reaches(query, boxes_[left + 1]))
                stack[depth++] = {left + 1, middle, at.end};
            if (reaches(query, boxes_[left]))
                stack[depth++] = {left, at.begin, middle};
        }
    }

private:
    static constexpr std::size_t LeafSize = 12;

    struct alignas(16) Box {
        Record low;
        Record high;
    };

    // The most records a node of the tree with nodes nodes holds at its deepest level.
    [[nodiscard]] std::size_t leafSizeAbove(std::size_t nodes) const
    {
        std::size_t size = records_.size();
        for (std::size_t levels = (nodes + 1) / 2; levels > 1; levels /= 2)
            size = size - size / 2; // the larger half
        return size;
    }

    void build(std::size_t node, std::size_t begin, std::size_t end)
    {
        Box box{};
        std::fill(std::begin(box.low.values), std::end(box.low.values), std::uint8_t{255});
        std::fill(std::begin(box.high.values), std::end(box.high.values), std::uint8_t{0});
        for (std::size_t r = begin; r < end; ++r) {
            for (std::size_t k = 0; k < PhotoIdValueCount; ++k) {
                box.low.values[k] = std::min(box.low.values[k], records_[r].values[k]);
                box.high.values[k] = std::max(box.high.values[k], records_[r].values[k]);
            }
        }
        boxes_[node] = box;
        const std::size_t left = 2 * node + 1;
        if (left >= boxes_.size())
            return;
        std::size_t widest = 0;
        for (std::size_t k = 1; k < PhotoIdValueCount; ++k)
            if (box.high.values[k] - box.low.values[k] > box.high.values[widest] - box.low.values[widest])
                widest = k;
        const std::size_t middle = begin + (end - begin) / 2;
        const auto first = records_.begin() + static_cast<std::ptrdiff_t>(begin);
        std::nth_element(first, records_.begin() + static_cast<std::ptrdiff_t>(middle),
                         records_.begin() + static_cast<std::ptrdiff_t>(end),
                         [widest](const Record& a, const Record& b) { return a.values[widest] < b.values[widest]; });
        build(left, begin, middle);
        build(left + 1, middle, end);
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

    std::vector<Record> records_;
    std::vector<Box> boxes_;
    int radius_;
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

} // namespace

std::vector<CandidatePair> findCopyCandidates(std::span<const CandidatePhoto> photos, int maxDifference, int radius)
{
    if (photos.size() >= std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("too many photos for the copy candidates");
    const std::size_t count = photos.size();
    std::vector<Record> plain(count);
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t k = 0; k < PhotoIdValueCount; ++k) {
            const int value = photos[i].values[k];
            if (value < 0 || value > 255)
                throw std::invalid_argument("photo-ID value " + std::to_string(value) + " outside 0..255");
            plain[i].values[k] = static_cast<std::uint8_t>(value);
        }
        plain[i].photo = static_cast<std::uint32_t>(i);
    }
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
        if (isGrey(plain[i])) {
            trait |= GreyId;
            greyPartners.push_back(brightnessOf(plain[i]));
        } else {
            colourPartners.push_back(plain[i]);
        }
        if (photos[i].cells) {
            trait |= HasCells;
            turnedIds(i, turned);
            if (isGrey(turned[0]))
                trait |= GreyTurned;
        } else if ((trait & GreyId) != 0) {
            trait |= GreyTurned;
        }
        anyGreyTurned = anyGreyTurned || (trait & GreyTurned) != 0;
        traits[i] = trait;
    }

    // A colour ID meets colour IDs on its twelve values and grey ones on brightness; a grey ID
    // meets every ID on brightness.
    const NearIndex colour(std::move(colourPartners), radius);
    const NearIndex grey(std::move(greyPartners), radius);
    std::vector<Record> allBrightness;
    if (anyGreyTurned) {
        allBrightness.reserve(count);
        for (const Record& record : plain)
            allBrightness.push_back(brightnessOf(record));
    }
    const NearIndex everyone(std::move(allBrightness), radius);

    auto before = [&](std::uint32_t a, std::uint32_t b) {
        return photos[a].id != photos[b].id ? photos[a].id < photos[b].id : a < b;
    };

    std::vector<Found> found;
    std::vector<std::uint64_t> hits; // partner, distance, turn: the nearest turn of a partner sorts first
    auto query = [&](std::uint32_t photo) {
        const std::uint8_t trait = traits[photo];
        const bool hasCells = (trait & HasCells) != 0;
        std::size_t turnCount = 1;
        if (hasCells) {
            turnedIds(photo, turned);
            turnCount = TurnCount;
        } else {
            turned[0] = plain[photo];
        }
        // The pair's turned IDs are its first photo's when it has cells, else its second's.
        auto counts = [&](std::uint32_t partner) {
            if (partner == photo)
                return false;
            const bool first = before(photo, partner);
            const bool partnerHasCells = (traits[partner] & HasCells) != 0;
            return hasCells ? first || !partnerHasCells : first && !partnerHasCells;
        };
        hits.clear();
        for (std::size_t o = 0; o < turnCount; ++o) {
            auto keep = [&](std::uint32_t partner, int distance) {
                if (counts(partner))
                    hits.push_back(std::uint64_t{partner} << 16 | static_cast<std::uint64_t>(distance) << 8 | o);
            };
            if ((trait & GreyTurned) != 0) {
                everyone.forEachNear(brightnessOf(turned[o]), keep);
            } else {
                colour.forEachNear(turned[o], keep);
                if (!grey.empty())
                    grey.forEachNear(brightnessOf(turned[o]), keep);
            }
        }
        std::sort(hits.begin(), hits.end());
        for (std::size_t h = 0; h < hits.size(); ++h) {
            const auto partner = static_cast<std::uint32_t>(hits[h] >> 16);
            if (h > 0 && hits[h - 1] >> 16 == partner)
                continue;
            if (largestDifference(plain[photo], plain[partner]) <= maxDifference)
                continue;
            const bool photoFirst = before(photo, partner);
            Found pair;
            pair.firstPlace = photoFirst ? photo : partner;
            pair.secondPlace = photoFirst ? partner : photo;
            pair.pair.first = photos[pair.firstPlace].id;
            pair.pair.second = photos[pair.secondPlace].id;
            pair.pair.distance = static_cast<int>(hits[h] >> 8 & 0xFF);
            pair.pair.orientation = static_cast<std::uint8_t>(hits[h] & 0xFF);
            pair.pair.onBrightness = ((trait | traits[partner]) & (GreyTurned | GreyId)) != 0 &&
                                     ((trait & GreyTurned) != 0 || (traits[partner] & GreyId) != 0);
            pair.pair.secondTurned = !photoFirst;
            found.push_back(pair);
        }
    };
    // In the order of the index, so that neighbouring queries read neighbouring cells.
    for (const Record& record : colour.records())
        query(record.photo);
    for (const Record& record : grey.records())
        query(record.photo);

    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        if (a.pair.first != b.pair.first)
            return a.pair.first < b.pair.first;
        if (a.pair.second != b.pair.second)
            return a.pair.second < b.pair.second;
        return a.firstPlace != b.firstPlace ? a.firstPlace < b.firstPlace : a.secondPlace < b.secondPlace;
    });
    std::vector<CandidatePair> pairs;
    pairs.reserve(found.size());
    for (const Found& pair : found)
        pairs.push_back(pair.pair);
    return pairs;
}

} // namespace kelvara
