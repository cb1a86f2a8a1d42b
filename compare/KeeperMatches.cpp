/*
 * Finds the pairs of one photo's keys again from the key values instead of from a stored list. The
 * constructor sorts the keys into cells of a grid over four of the twelve values and hashes the
 * occupied cells, and from then on a key is known by its position in that order. find walks the
 * cells around each key of a turn and keeps what passes the value test, the limits of step 2 and
 * the pairs held apart. take unlinks a turn's positions through skip_, which find follows, so the
 * order of the calls decides what is found. Until take has run for a turn, find meets that turn's
 * own keys too.
 */
#include "compare/KeeperMatches.h"

#include "compare/KeyList.h"
#include "compare/SetPairs.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <tuple>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelvara {
namespace {

// The index's axes: one value of each cell of the key, as matching picks them first, and
// the value that orders the keys inside an index cell.
constexpr std::array<std::size_t, 4> Axes{0, 4, 8, 10};
constexpr std::size_t SortAxis = 3;
// Marks an empty slot and is also cellOf's answer for a cell without keys. No real cell has this
// number, because the constructor refuses that many keys.
constexpr std::uint32_t NoCell = std::numeric_limits<std::uint32_t>::max();

// The mask must be a power of two less one. The product is shifted down so that the slot comes
// from its better mixed upper bits, which spreads ids that differ by little.
std::uint64_t slotOf(std::uint64_t id, std::uint64_t mask)
{
    return ((id * 0x9E3779B97F4A7C15ULL) >> 32) & mask;
}

// Step 2 tests a head with the keys after it while their first values stay within the
// threshold. In a list of Make's keys, sorted by their values, that meets every key close
// enough; any other list may end a head's tests before a later key that would match.
bool testsEveryCloseKey(const KeyList& keys)
{
    // KeyList::sort collates a list this long whole, so an order by values cannot be counted on.
    if (keys.count() > std::numeric_limits<std::uint32_t>::max())
        return false;
    KeyValues values{};
    int previous = 0;
    for (std::size_t i = 0; i < keys.count(); ++i) {
        // Only the first value has to rise, since it alone ends a head's tests. With first values
        // 10, 12, 11 and a threshold of 1, head 10 stops at 12 and never meets 11.
        if (!keys.values(i, values) || values[0] < previous)
            return false;
        previous = values[0];
    }
    return true;
}

// All twelve values of the two keys differ by at most limit (0 to 2000: values lie within
// -99 and 999). Most keys a keeper looks at fail, so the test is one vector step.
bool allWithin(const std::array<std::int16_t, KeyValueCount>& a, const std::array<std::int16_t, KeyValueCount>& b,
               std::int16_t limit)
{
#if defined(__SSE2__)
    static_assert(KeyValueCount == 12);
    const __m128i low = _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a.data())),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.data())));
    // The last four values fill the lower half of the register; the upper half is zero on both
    // sides and so adds no difference.
    const __m128i high = _mm_sub_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a.data() + 8)),
                                       _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b.data() + 8)));
    const __m128i zero = _mm_setzero_si128();
    const __m128i bound = _mm_set1_epi16(limit);
    // The larger of x and -x is the absolute value, which SSE2 has no 16-bit instruction for.
    // Differences stay within 1098, so neither the subtraction nor the negation overflows.
    const __m128i over = _mm_or_si128(_mm_cmpgt_epi16(_mm_max_epi16(low, _mm_sub_epi16(zero, low)), bound),
                                      _mm_cmpgt_epi16(_mm_max_epi16(high, _mm_sub_epi16(zero, high)), bound));
    return _mm_movemask_epi8(over) == 0;
#else
    for (std::size_t k = 0; k < a.size(); ++k)
        if (std::abs(a[k] - b[k]) > limit)
            return false;
    return true;
#endif
}

} // namespace

KeeperMatches::KeeperMatches(const KeyList& keys, std::size_t passes, SetPairs& pairs, std::vector<SetKey> setKeys)
    : pairs_(pairs), maxDifference_(pairs.maxDifference()), passes_(passes), keys_(std::move(setKeys))
{
    // Refusing the largest 32-bit number as a count leaves it free for NoCell and lets skip_ hold
    // one position past the last key.
    if (keys_.size() >= std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("too many photos for the sets of copies");
    const auto count = static_cast<std::uint32_t>(keys_.size());

    // The index: cells of width threshold + 1 on each axis, so that a key's matches lie in
    // its own cell or a neighbour.
    int lowest = std::numeric_limits<int>::max();
    int highest = std::numeric_limits<int>::min();
    for (const SetKey& key : keys_)
        for (const std::size_t axis : Axes) {
            lowest = std::min<int>(lowest, key.values[axis]);
            highest = std::max<int>(highest, key.values[axis]);
        }
    minimum_ = count == 0 ? 0 : lowest;
    // Two values at most the threshold apart then fall in the same or adjoining cells. A negative
    // threshold counts as 0 here, so the width is at least 1.
    width_ = std::int64_t{std::max(maxDifference_, 0)} + 1;
    // One count serves all four axes. Values from 3 to 250 with a threshold of 5 give 247 / 6 + 1
    // = 42 coordinates.
    coordinates_ = count == 0 ? 1 : static_cast<std::uint64_t>((std::int64_t{highest} - lowest) / width_ + 1);
    std::vector<std::uint64_t> idOf(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::array<int, 4> coordinates{};
        for (std::size_t a = 0; a < Axes.size(); ++a)
            coordinates[a] = static_cast<int>((keys_[i].values[Axes[a]] - minimum_) / width_);
        idOf[i] = cellIdOf(coordinates);
    }
    std::vector<std::uint32_t> order(count);
    std::iota(order.begin(), order.end(), 0U);
    // Keys of one cell come to lie side by side, rising on the sort axis, which lets find cut out
    // a window by binary search.
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return std::tie(idOf[a], keys_[a].values[SortAxis], keys_[a].key) <
               std::tie(idOf[b], keys_[b].values[SortAxis], keys_[b].key);
    });
    std::vector<SetKey> sorted(count);
    sortValues_.resize(count);
    std::vector<std::uint64_t> cellIds;
    for (std::uint32_t p = 0; p < count; ++p) {
        sorted[p] = keys_[order[p]];
        sortValues_[p] = sorted[p].values[SortAxis];
        if (cellIds.empty() || cellIds.back() != idOf[order[p]]) {
            cellIds.push_back(idOf[order[p]]);
            cellBegin_.push_back(p);
        }
    }
    // The closing entry lets cell c run from cellBegin_[c] to cellBegin_[c + 1] for the last cell
    // too.
    cellBegin_.push_back(count);
    keys_ = std::move(sorted);
    // A power of two at least twice the number of cells: 20 cells take 64 slots. The empty slots
    // are what ends a search for an absent id.
    std::size_t slots = 16;
    while (slots < cellIds.size() * 2)
        slots *= 2;
    slotMask_ = slots - 1;
    slotIds_.assign(slots, 0);
    slotCells_.assign(slots, NoCell);
    for (std::uint32_t c = 0; c < cellIds.size(); ++c) {
        std::uint64_t at = slotOf(cellIds[c], slotMask_);
        while (slotCells_[at] != NoCell)
            at = (at + 1) & slotMask_;
        slotIds_[at] = cellIds[c];
        slotCells_[at] = c;
    }

    if (!testsEveryCloseKey(keys)) {
        reach_.resize(count);
        KeyColumnText headText{};
        KeyColumnText otherText{};
        for (std::uint32_t p = 0; p < count; ++p) {
            const std::size_t head = keys_[p].key;
            std::size_t other = head + 1;
            // Step 2 read these columns (a head past its passes has no pair to follow).
            if (head < passes_) {
                const std::string_view headKey = keys.columns(head, headText);
                // Follows step 2's own run from this head: the first later key whose first value
                // is too far off ends it, even if closer ones come after.
                while (other < keys.count() &&
                       WithinThreshold(keyValuePosition(0), headKey, keys.columns(other, otherText), maxDifference_))
                    ++other;
            }
            reach_[p] = other;
        }
    }

    std::uint32_t turns = 0;
    for (const SetKey& key : keys_)
        turns = std::max(turns, key.turn + 1);
    // A counting sort by turn. Turns 0, 2, 2 are counted as 0, 1, 0, 2 and summed to 0, 1, 1, 3,
    // so turn 1 is empty and turn 2 owns places 1 and 2.
    turnBegin_.assign(std::size_t{turns} + 1, 0);
    for (const SetKey& key : keys_)
        ++turnBegin_[key.turn + 1];
    std::partial_sum(turnBegin_.begin(), turnBegin_.end(), turnBegin_.begin());
    byTurn_.resize(count);
    std::vector<std::uint32_t> placed(turnBegin_.begin(), turnBegin_.end() - 1);
    for (std::uint32_t p = 0; p < count; ++p)
        byTurn_[placed[keys_[p].turn]++] = p;

    // The extra last entry is never taken, so live stops there when all keys after a position are
    // gone.
    skip_.resize(std::size_t{count} + 1);
    std::iota(skip_.begin(), skip_.end(), 0U);
}

// Reads the coordinates as digits in base coordinates_. Ids are unique only while each digit is in
// range: in base 42, (1, 0, 0, -1) would give the id of (0, 41, 41, 41).
std::uint64_t KeeperMatches::cellIdOf(const std::array<int, 4>& coordinates) const
{
    std::uint64_t id = 0;
    for (const int coordinate : coordinates)
        id = id * coordinates_ + static_cast<std::uint64_t>(coordinate);
    return id;
}

std::uint32_t KeeperMatches::cellOf(std::uint64_t id) const
{
    for (std::uint64_t at = slotOf(id, slotMask_);; at = (at + 1) & slotMask_)
        if (slotCells_[at] == NoCell || slotIds_[at] == id)
            return slotCells_[at];
}

// Points each key of the turn at the position after it. A turn past the known ones has no keys and
// changes nothing.
void KeeperMatches::take(std::uint32_t turn)
{
    if (std::size_t{turn} + 1 >= turnBegin_.size())
        return;
    for (std::uint32_t t = turnBegin_[turn]; t < turnBegin_[turn + 1]; ++t)
        skip_[byTurn_[t]] = byTurn_[t] + 1;
}

// The first position from here on that is not taken, possibly the one past the last key. The path
// is halved on the way to keep later walks short: with 5 and 6 taken, live(5) links 5 straight to
// 7.
std::uint32_t KeeperMatches::live(std::uint32_t position)
{
    while (skip_[position] != position) {
        skip_[position] = skip_[skip_[position]];
        position = skip_[position];
    }
    return position;
}

bool KeeperMatches::paired(std::uint32_t a, std::uint32_t b)
{
    // Step 2 tests each head with the keys after it, so the earlier key is the head whichever of
    // the two is the keeper.
    const bool aFirst = keys_[a].key < keys_[b].key;
    const std::uint32_t head = aFirst ? a : b;
    const std::uint32_t other = aFirst ? b : a;
    if (largestDifference(keys_[a].values, keys_[b].values) > maxDifference_ || keys_[head].key >= passes_)
        return false;
    if (!reach_.empty() && keys_[other].key >= reach_[head])
        return false;
    return !pairs_.apart(keys_[head].key, keys_[other].key);
}

void KeeperMatches::find(std::uint32_t turn, std::vector<KeeperMatch>& found)
{
    if (std::size_t{turn} + 1 >= turnBegin_.size())
        return;
    const auto last = static_cast<std::int64_t>(coordinates_) - 1;
    for (std::uint32_t t = turnBegin_[turn]; t < turnBegin_[turn + 1]; ++t) {
        const std::uint32_t keeper = byTurn_[t];
        std::array<int, 4> centre{};
        for (std::size_t a = 0; a < Axes.size(); ++a)
            centre[a] = static_cast<int>((keys_[keeper].values[Axes[a]] - minimum_) / width_);
        const std::int64_t value = keys_[keeper].values[SortAxis];
        const std::int64_t low = value - maxDifference_;
        const std::int64_t high = value + maxDifference_;
        // No two values differ by more than 2000, so a larger threshold loses nothing by the cut
        // to 16 bits. Any negative threshold becomes -1, which no pair passes.
        const auto limit = static_cast<std::int16_t>(std::clamp(maxDifference_, -1, 2000));
        // The neighbour cells, every axis one step either way.
        for (int offsets = 0; offsets < 81; ++offsets) {
            // The offset is read as four base-3 digits, each less one a step on its axis: 40 is
            // 1111 in base 3, the centre cell itself.
            std::array<int, 4> cell{};
            bool inside = true;
            for (std::size_t a = 0, rest = static_cast<std::size_t>(offsets); a < Axes.size(); ++a, rest /= 3) {
                cell[a] = centre[a] + static_cast<int>(rest % 3) - 1;
                inside = inside && cell[a] >= 0 && cell[a] <= last;
            }
            if (!inside)
                continue;
            const std::uint32_t c = cellOf(cellIdOf(cell));
            if (c == NoCell)
                continue;
            const auto begin = sortValues_.begin() + cellBegin_[c];
            const auto end = sortValues_.begin() + cellBegin_[c + 1];
            const auto start = std::partition_point(begin, end, [low](std::int16_t v) { return v < low; });
            const std::uint32_t stop = cellBegin_[c + 1];
            // live may jump beyond this cell or to the position past the last key, so p is checked
            // against stop before sortValues_ is read.
            for (std::uint32_t p = live(static_cast<std::uint32_t>(start - sortValues_.begin()));
                 p < stop && sortValues_[p] <= high; p = live(p + 1)) {
                // Most keys near on the index's axes are not alike: the values tell, and quickly.
                if (!allWithin(keys_[keeper].values, keys_[p].values, limit) || !paired(keeper, p))
                    continue;
                if (const std::optional<int> difference = keeperMatch(keys_[keeper], keys_[p]))
                    found.push_back({keys_[p].turn, *difference});
            }
        }
    }
}

} // namespace kelvara
