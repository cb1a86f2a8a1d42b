// A keeper's matches found again from the keys' values, for sets built without the pairs
// (SetPairs lets them go past its bound): the keys of the pairs are indexed by their values
// as matching indexes them, and each keeper looks only at keys not yet taken near its own.
#pragma once

#include "compare/ComparisonKey.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kelvara {

class KeyList;
class SetPairs;

// A readable key of a pair: its place in the sorted keys, its values and its photo's turn
// in keeper order (hard links and a path listed twice share one photo, so one turn).
struct SetKey {
    std::size_t key = 0;
    std::array<std::int16_t, KeyValueCount> values{};
    std::uint32_t turn = 0;
};

// A match of a keeper: the other photo's turn and the two keys' difference.
struct KeeperMatch {
    std::uint32_t turn = 0;
    int difference = 0;
};

// The largest of the twelve value differences.
inline int largestDifference(const std::array<std::int16_t, KeyValueCount>& a,
                             const std::array<std::int16_t, KeyValueCount>& b)
{
    int largest = 0;
    for (std::size_t k = 0; k < a.size(); ++k)
        largest = std::max(largest, std::abs(a[k] - b[k]));
    return largest;
}

// Whether candidate, whose key a pair joins to keeper's, is a copy of keeper, and its
// difference. Both roads to the sets decide a match here, and only here.
inline std::optional<int> keeperMatch(const SetKey& keeper, const SetKey& candidate)
{
    return largestDifference(keeper.values, candidate.values);
}

class KeeperMatches {
public:
    // keys as step 2 read them, passes the passes it finished, pairs what it found.
    KeeperMatches(const KeyList& keys, std::size_t passes, SetPairs& pairs, std::vector<SetKey> setKeys);

    // Adds to found, in no order, a match for every key of a photo not taken yet that one
    // of turn's keys is paired with; a photo reached through several keys comes once per key.
    void find(std::uint32_t turn, std::vector<KeeperMatch>& found);
    // The photo of turn is in a set (or has had its turn): no keeper finds it any more.
    void take(std::uint32_t turn);

private:
    // The pair step 2 would have found between the two keys, less the decisions' pairs.
    [[nodiscard]] bool paired(std::uint32_t a, std::uint32_t b);
    std::uint32_t live(std::uint32_t position);
    [[nodiscard]] std::uint64_t cellIdOf(const std::array<int, 4>& coordinates) const;
    // The cell's number, or none when no key lies in it.
    [[nodiscard]] std::uint32_t cellOf(std::uint64_t id) const;

    SetPairs& pairs_;
    int maxDifference_ = 0;
    std::size_t passes_ = 0;
    std::vector<SetKey> keys_;             // by cell, then by the sort axis's value
    std::vector<std::size_t> reach_;       // each key's first later key step 2 never tested it with
    std::vector<std::int16_t> sortValues_; // each key's value on the sort axis, for the windows
    std::vector<std::uint32_t> cellBegin_;
    // The cells by their ids, open addressing, at most half full.
    std::vector<std::uint64_t> slotIds_;
    std::vector<std::uint32_t> slotCells_;
    std::uint64_t slotMask_ = 0;
    std::vector<std::uint32_t> turnBegin_; // each turn's keys in byTurn_
    std::vector<std::uint32_t> byTurn_;
    std::vector<std::uint32_t> skip_; // towards the next key of a photo not taken
    int minimum_ = 0;
    std::int64_t width_ = 1;
    std::uint64_t coordinates_ = 1; // per axis
};

} // namespace kelvara
