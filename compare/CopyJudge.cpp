/*
 * Answers what one photo is of another from facts cached by path. Judging ahead reads the missing
 * photos and compares the pairs on several threads, then sorts the answers by pair key; a later
 * single question looks its key up and compares on the spot when there is none. The threads write
 * only to slots of their own, and the calling thread alone changes the cache and lists.
 */
#include "compare/CopyJudge.h"

#include "platform/ThreadShare.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace kelvara {

SettledSet CopyJudge::settle(std::span<const JudgedPhoto> photos, std::span<const CopyRelation> relations)
{
    SettledSet settled;
    // relations[i] belongs to photos[i + 1], so a relation without a photo is ignored; the keeper
    // stays at place 0, without a reason.
    for (std::size_t i = 0; i < relations.size() && i + 1 < photos.size(); ++i)
        if (!relations[i].rejected())
            settled.copies.push_back({i + 1, relations[i]});
    return settled;
}

namespace {

std::uint64_t pairKey(const JudgedPhoto& keeper, const JudgedPhoto& copy)
{
    // Keeper 2 and copy 5 give 0x0000000200000005, and swapping them gives another key. List
    // orders must stay below 2^32 to keep keys distinct.
    return static_cast<std::uint64_t>(keeper.listOrder) << 32 | (copy.listOrder & 0xFFFFFFFFu);
}

// Photos or judgements a thread takes at a time: a few hundred are worth a thread.
constexpr std::size_t ItemsPerShare = 64;

} // namespace

FactsCopyJudge::Kept FactsCopyJudge::read(const JudgedPhoto& photo)
{
    try {
        return {readFacts(photo), {}};
    } catch (const std::exception& error) {
        return {std::nullopt, std::string("cannot be checked against its copies: ") + error.what()};
    }
}

const CopyFacts* FactsCopyJudge::factsOf(const JudgedPhoto& photo, bool nameFailure)
{
    auto found = kept_.find(photo.path);
    if (found == kept_.end())
        found = kept_.emplace(std::string(photo.path), read(photo)).first;
    const Kept& kept = found->second;
    // forget leaves named_ alone, so a photo read again after it is not reported twice.
    if (!kept.facts && nameFailure && named_.insert(found->first).second)
        failures_.push_back({found->first, kept.failure});
    return kept.facts ? &*kept.facts : nullptr;
}

CopyRelation FactsCopyJudge::judge(const JudgedPhoto& keeper, const JudgedPhoto& copy)
{
    const CopyFacts* keeperFacts = factsOf(keeper, true);
    // Both are looked up before either is tested, so two unreadable photos are both named. This
    // insertion cannot move keeperFacts: an unordered_map keeps its elements in place when it
    // grows.
    const CopyFacts* copyFacts = factsOf(copy, true);
    if (!keeperFacts || !copyFacts)
        return {};
    const std::uint64_t key = pairKey(keeper, copy);
    const auto found = std::lower_bound(ahead_.begin(), ahead_.end(), key,
                                        [](const auto& entry, std::uint64_t wanted) { return entry.first < wanted; });
    if (found != ahead_.end() && found->first == key)
        return found->second;
    return judgeCopy(*keeperFacts, *copyFacts);
}

void FactsCopyJudge::judgeAhead(std::span<const Pair> pairs)
{
    ahead_.clear();
    // The photos not read yet, each once, read on every core.
    std::vector<const JudgedPhoto*> unread;
    std::unordered_set<std::string_view> met;
    for (const Pair& pair : pairs)
        for (const JudgedPhoto* photo : {&pair.keeper, &pair.copy})
            if (met.insert(photo->path).second && !kept_.contains(photo->path))
                unread.push_back(photo);
    std::vector<Kept> read(unread.size());
    shareOutOnThreads(unread.size(), ItemsPerShare, [&](std::size_t i) { read[i] = this->read(*unread[i]); });
    kept_.reserve(kept_.size() + unread.size());
    for (std::size_t i = 0; i < unread.size(); ++i)
        kept_.emplace(std::string(unread[i]->path), std::move(read[i]));

    // Pointers are gathered here, before the threads start, because factsOf may change the cache.
    std::vector<std::pair<const CopyFacts*, const CopyFacts*>> facts;
    facts.reserve(pairs.size());
    for (const Pair& pair : pairs)
        facts.emplace_back(factsOf(pair.keeper, false), factsOf(pair.copy, false));
    std::vector<CopyRelation> relations(pairs.size());
    shareOutOnThreads(pairs.size(), ItemsPerShare, [&](std::size_t i) {
        if (facts[i].first && facts[i].second)
            relations[i] = judgeCopy(*facts[i].first, *facts[i].second);
    });
    // Pairs with an unreadable photo get no entry; judge meets the cached failure itself and names
    // it.
    for (std::size_t i = 0; i < pairs.size(); ++i)
        if (facts[i].first && facts[i].second)
            ahead_.emplace_back(pairKey(pairs[i].keeper, pairs[i].copy), relations[i]);
    // judge's binary search needs this order.
    std::sort(ahead_.begin(), ahead_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

void FactsCopyJudge::forget(std::string_view path)
{
    if (const auto found = kept_.find(path); found != kept_.end())
        kept_.erase(found);
}

std::vector<CopyJudge::Failure> FactsCopyJudge::takeFailures()
{
    return std::exchange(failures_, {});
}

} // namespace kelvara
