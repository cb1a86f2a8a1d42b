/*
 * Gathers pairs of alike photos, drops those the decisions hold apart, and marks the keys of the
 * rest. The first add or addCandidate sizes the marks through start, so later calls must bring the
 * same key list. Found pairs are kept until the limit is met; after that add only marks keys,
 * while candidates are still stored.
 */
#include "compare/SetPairs.h"

#include "compare/KeyList.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>

namespace kelvara {

SetPairs::SetPairs(int maxDifference, NotAlikeDecisions decisions, std::size_t pairLimit)
    : maxDifference_(maxDifference), decisions_(std::move(decisions)), pairLimit_(pairLimit)
{
}

SetPairs::SetPairs(SetPairs&&) noexcept = default;
SetPairs& SetPairs::operator=(SetPairs&&) noexcept = default;
SetPairs::~SetPairs() = default;

void SetPairs::start(const KeyList& keys, PhotoSizes& photos)
{
    if (paired_.empty()) {
        // Pairs are stored as 32-bit places, which the casts below would cut short for a longer
        // list.
        if (keys.count() > std::numeric_limits<std::uint32_t>::max())
            throw std::length_error("too many photos for the sets of copies");
        paired_.assign(keys.count(), 0);
        if (!decisions_.empty())
            marks_ = std::make_unique<NotAlikeKeys>(decisions_, keys, photos);
    }
}

void SetPairs::add(const KeyList& keys, AlikePair pair, PhotoSizes& photos)
{
    start(keys, photos);
    // Once the pairs are let go, a pair of two keys known to be paired tells nothing more.
    if (overflowed_ && paired_[pair.head] != 0 && paired_[pair.other] != 0)
        return;
    // Asked before marking, so a key whose every pair is held apart stays unpaired.
    if (marks_ && marks_->apart(pair.head, pair.other))
        return;
    paired_[pair.head] = 1;
    paired_[pair.other] = 1;
    anyPaired_ = true;
    if (overflowed_)
        return;
    if (pairs_.size() >= pairLimit_) {
        overflowed_ = true;
        // With a limit of 2, the third standing pair empties the list, so pairs() is never a
        // partial one. Swapping frees the memory, which clear() would keep.
        std::vector<Pair>().swap(pairs_);
        return;
    }
    pairs_.push_back({static_cast<std::uint32_t>(pair.head), static_cast<std::uint32_t>(pair.other)});
}

void SetPairs::addCandidate(const KeyList& keys, AlikePair pair, PhotoSizes& photos)
{
    start(keys, photos);
    if (marks_ && marks_->apart(pair.head, pair.other))
        return;
    paired_[pair.head] = 1;
    paired_[pair.other] = 1;
    anyPaired_ = true;
    candidates_.push_back({static_cast<std::uint32_t>(pair.head), static_cast<std::uint32_t>(pair.other)});
}

void SetPairs::holdApart(AlikePair pair)
{
    apartFromOutside_.insert(std::uint64_t{pair.head} << 32 | pair.other);
}

bool SetPairs::apart(std::size_t a, std::size_t b)
{
    // The smaller place goes in the upper half, so apart(7, 3) finds what holdApart stored for
    // head 3, other 7.
    if (!apartFromOutside_.empty() && apartFromOutside_.contains(std::uint64_t{std::min(a, b)} << 32 | std::max(a, b)))
        return true;
    return marks_ && marks_->apart(a, b);
}

} // namespace kelvara
