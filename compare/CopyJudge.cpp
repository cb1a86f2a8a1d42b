#include "compare/CopyJudge.h"

#include "platform/ThreadShare.h"

#include <algorithm>
#include <atomic>

namespace kelvara {

SettledSet CopyJudge::settle(std::span<const JudgedPhoto> photos, std::span<const CopyRelation> relations)
{
    SettledSet settled;
    for (std::size_t i = 0; i < relations.size() && i + 1 < photos.size(); ++i)
        if (!relations[i].rejected())
            settled.copies.push_back({i + 1, relations[i]});
    return settled;
}

namespace {

std::uint64_t pairKey(const JudgedPhoto& keeper, const JudgedPhoto& copy)
{
    return static_cast<std::uint64_t>(keeper.listOrder) << 32 | (copy.listOrder & 0xFFFFFFFFu);
}

// Pairs a thread takes at a time; a few hundred judgements are worth a thread.
constexpr std::size_t PairsPerShare = 64;

} // namespace

CopyRelation FactsCopyJudge::judge(const JudgedPhoto& keeper, const JudgedPhoto& copy)
{
    const CopyFacts* keeperFacts = factsOf(keeper, true);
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
    // The facts are read here, in order, on this thread; only the judging is shared out.
    std::vector<std::pair<const CopyFacts*, const CopyFacts*>> facts;
    facts.reserve(pairs.size());
    for (const Pair& pair : pairs) {
        const CopyFacts* keeper = factsOf(pair.keeper, false);
        facts.emplace_back(keeper, keeper ? factsOf(pair.copy, false) : nullptr);
    }
    std::vector<CopyRelation> relations(pairs.size());
    std::atomic<std::size_t> next{0};
    const std::size_t shares = (pairs.size() + PairsPerShare - 1) / PairsPerShare;
    const unsigned threads = static_cast<unsigned>(std::min<std::size_t>(processorThreads(), shares));
    runOnThreads(threads, [&](unsigned) {
        for (std::size_t share = next++; share < shares; share = next++)
            for (std::size_t i = share * PairsPerShare; i < std::min(pairs.size(), (share + 1) * PairsPerShare); ++i)
                if (facts[i].first && facts[i].second)
                    relations[i] = judgeCopy(*facts[i].first, *facts[i].second);
    });
    for (std::size_t i = 0; i < pairs.size(); ++i)
        if (facts[i].first && facts[i].second)
            ahead_.emplace_back(pairKey(pairs[i].keeper, pairs[i].copy), relations[i]);
    std::sort(ahead_.begin(), ahead_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

} // namespace kelvara
