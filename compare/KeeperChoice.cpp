/*
 * Puts the photos of a set in order of preference by a fixed list of elimination rules, and tells
 * which rule decided for the first. chooseKeeper asks firstOf for the best of the photos left,
 * takes it out and repeats until none is left. firstOf passes a shrinking list of indexes into
 * photos through applyRule, rule by rule, until one remains. The helpers that shrink the list
 * never empty it, and the steps after them rely on that. The reasons also have a word that can be
 * read back and a phrase for people; isOwnFolder stands apart and asks the file system.
 */
#include "compare/KeeperChoice.h"

#include <algorithm>
#include <array>
#include <map>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvara {
namespace {

using Candidates = std::vector<std::size_t>;

// Keeps the candidates for which keep is true, unless that would keep none.
template <typename Keep> void keepOnly(Candidates& candidates, Keep keep)
{
    Candidates kept;
    for (const std::size_t i : candidates)
        if (keep(i))
            kept.push_back(i);
    // A rule that no candidate meets decides nothing and leaves the list as it was. So a list that
    // starts with a photo never runs empty, which keepBest and firstOf need when they take an
    // element from it.
    if (!kept.empty())
        candidates = std::move(kept);
}

// Keeps the candidates of the largest value (smallest, for a negated one).
template <typename Value> void keepBest(Candidates& candidates, Value value)
{
    // Reads through the iterator at once, so the list must not be empty.
    const auto best = value(*std::max_element(candidates.begin(), candidates.end(),
                                              [&](std::size_t a, std::size_t b) { return value(a) < value(b); }));
    // All candidates that share the best value stay, and the next rule decides between them.
    keepOnly(candidates, [&](std::size_t i) { return value(i) == best; });
}

// Keeps the candidates that no other candidate puts out (beats(i, j): j puts i out).
template <typename Beats> void keepUnbeaten(Candidates& candidates, Beats beats)
{
    // Each candidate is judged against the whole list, including those that go out themselves. If
    // each one is beaten by some other, keepOnly keeps them all. The candidate also meets itself
    // here, so beats(i, i) has to be false.
    const Candidates all = candidates;
    keepOnly(candidates, [&](std::size_t i) {
        return std::none_of(all.begin(), all.end(), [&](std::size_t j) { return beats(i, j); });
    });
}

// All candidates have pictures of one size, so that detail cannot tell them apart; spares the
// comparison of every pair in a large set of plain copies.
bool oneSize(std::span<const KeeperFacts> photos, const Candidates& candidates)
{
    // Width and height must both match: 4000x3000 and 3000x4000 count as two sizes though their
    // pixels are equal in number.
    const auto pixels = [&](std::size_t i) { return std::pair{photos[i].detail.width, photos[i].detail.height}; };
    return std::all_of(candidates.begin(), candidates.end(),
                       [&](std::size_t i) { return pixels(i) == pixels(candidates.front()); });
}

// The order is the precedence: a later rule sees only what the earlier ones left tied. FirstListed
// has to stay last, because it cuts the list to one photo and no rule after it would be reached.
constexpr std::array AllRules = {
    KeeperReason::Prefer,     KeeperReason::OwnFolder,   KeeperReason::CameraData,  KeeperReason::DateTaken,
    KeeperReason::NotCmyk,    KeeperReason::NotUpscaled, KeeperReason::MoreDetail,  KeeperReason::HigherQuality,
    KeeperReason::MostPixels, KeeperReason::LargerFile,  KeeperReason::FirstListed,
};

void applyRule(KeeperReason rule, std::span<const KeeperFacts> photos, Candidates& candidates)
{
    switch (rule) {
    case KeeperReason::Prefer:
        // The lowest rank wins: 0 and 2 become 0 and -2. The cast comes before the minus, so the
        // negation cannot wrap round as it would on an unsigned number.
        keepBest(candidates, [&](std::size_t i) { return -static_cast<double>(photos[i].preferRank); });
        break;
    case KeeperReason::OwnFolder:
        keepOnly(candidates, [&](std::size_t i) { return photos[i].ownFolder; });
        break;
    case KeeperReason::CameraData:
        keepOnly(candidates, [&](std::size_t i) { return photos[i].camera; });
        break;
    case KeeperReason::DateTaken:
        keepOnly(candidates, [&](std::size_t i) { return !photos[i].dateTaken.empty(); });
        break;
    case KeeperReason::NotCmyk:
        keepOnly(candidates, [&](std::size_t i) { return !photos[i].cmyk; });
        break;
    case KeeperReason::NotUpscaled:
        if (!oneSize(photos, candidates))
            keepUnbeaten(candidates, [&](std::size_t i, std::size_t j) {
                // The two detail rules pass the pair in opposite orders. Here the photo at risk,
                // i, comes first and goes out on NoMore; in MoreDetail its rival, j, comes first
                // and i goes out on More.
                return compareDetail(photos[i].detail, photos[j].detail) == DetailVerdict::NoMore;
            });
        break;
    case KeeperReason::MoreDetail:
        if (!oneSize(photos, candidates))
            keepUnbeaten(candidates, [&](std::size_t i, std::size_t j) {
                return compareDetail(photos[j].detail, photos[i].detail) == DetailVerdict::More;
            });
        break;
    case KeeperReason::HigherQuality: {
        // A re-encode keeps the size of what it was made from; between sizes, quality says nothing.
        std::map<std::uint64_t, int> best;
        // A new entry starts at 0, so the first photo of each pixel count sets the best.
        for (const std::size_t i : candidates)
            best[photos[i].pixels] = std::max(best[photos[i].pixels], photos[i].quality);
        // With qualities 90 and 75 at 12 million pixels and 60 at 3 million, 90 and 60 stay. A
        // quality of 0 neither puts a photo out nor puts out others.
        keepOnly(candidates,
                 [&](std::size_t i) { return photos[i].quality == 0 || photos[i].quality == best[photos[i].pixels]; });
        break;
    }
    case KeeperReason::MostPixels:
        keepBest(candidates, [&](std::size_t i) { return photos[i].pixels; });
        break;
    case KeeperReason::LargerFile:
        keepBest(candidates, [&](std::size_t i) { return photos[i].bytes; });
        break;
    case KeeperReason::FirstListed:
        // The lowest listOrder wins. Candidates stay in ascending index order through all the
        // rules, so if two share a listOrder, the resize below leaves the one with the lower
        // index.
        keepBest(candidates, [&](std::size_t i) { return -static_cast<double>(photos[i].listOrder); });
        // The given order settles the rest.
        candidates.resize(1);
        break;
    }
}

// The first of the candidates by the rules; for each photo the rule that put it out, in out.
std::size_t firstOf(std::span<const KeeperFacts> photos, Candidates candidates,
                    std::vector<KeeperReason>* ruledOutBy = nullptr)
{
    // Works on its own copy of the candidates, which must hold at least one; the caller's list is
    // unchanged.
    for (const KeeperReason rule : AllRules) {
        // A photo once out never comes back within a run, so comparing the list before and after a
        // rule records exactly one rule for each loser.
        const Candidates before = candidates;
        applyRule(rule, photos, candidates);
        if (ruledOutBy != nullptr)
            for (const std::size_t i : before)
                if (std::find(candidates.begin(), candidates.end(), i) == candidates.end())
                    (*ruledOutBy)[i] = rule;
        if (candidates.size() == 1)
            break;
    }
    return candidates.front();
}

} // namespace

KeeperChoice chooseKeeper(std::span<const KeeperFacts> photos)
{
    KeeperChoice choice;
    if (photos.empty())
        return choice;
    Candidates left(photos.size());
    for (std::size_t i = 0; i < left.size(); ++i)
        left[i] = i;
    // Indexed by photo, not by place in the order. The winner's own entry is never set by a rule.
    std::vector<KeeperReason> ruledOutBy(photos.size(), KeeperReason::FirstListed);
    while (!left.empty()) {
        // Only the first round, while the order is still empty, records the rules: later rounds
        // run without the keeper and would overwrite the reasons it won by.
        const std::size_t first = firstOf(photos, left, choice.order.empty() ? &ruledOutBy : nullptr);
        choice.order.push_back(first);
        left.erase(std::find(left.begin(), left.end(), first));
    }
    // The reason is the rule that put the runner-up out in the first round. Say only photo 0 is in
    // an own folder, and photo 2 beats photo 1 on pixels, all else tied: the order is 0, 2, 1 and
    // the reason is OwnFolder, not MostPixels. A single photo has no runner-up, so the reason
    // stays as constructed.
    if (choice.order.size() > 1)
        choice.reason = ruledOutBy[choice.order[1]];
    return choice;
}

// keeperReasonFromWord finds a reason by comparing with these words, so each must be unique, and
// changing one means the old word is no longer read.
std::string_view keeperReasonWord(KeeperReason reason)
{
    switch (reason) {
    case KeeperReason::Prefer:
        return "prefer";
    case KeeperReason::OwnFolder:
        return "own-folder";
    case KeeperReason::CameraData:
        return "camera-data";
    case KeeperReason::DateTaken:
        return "date-taken";
    case KeeperReason::NotCmyk:
        return "not-cmyk";
    case KeeperReason::MoreDetail:
        return "more-detail";
    case KeeperReason::NotUpscaled:
        return "not-upscaled";
    case KeeperReason::HigherQuality:
        return "higher-quality";
    case KeeperReason::MostPixels:
        return "most-pixels";
    case KeeperReason::LargerFile:
        return "larger-file";
    case KeeperReason::FirstListed:
        break;
    }
    return "first-listed";
}

std::optional<KeeperReason> keeperReasonFromWord(std::string_view word)
{
    // Tries the numbers from 0 up to FirstListed, so that reason must keep the highest number; one
    // placed after it would have a word that is never found.
    for (int reason = 0; reason <= static_cast<int>(KeeperReason::FirstListed); ++reason)
        if (keeperReasonWord(static_cast<KeeperReason>(reason)) == word)
            return static_cast<KeeperReason>(reason);
    return std::nullopt;
}

// The result's writer puts this phrase beside the word. Nothing here reads it back, so its wording
// is free to change without affecting keeperReasonFromWord.
std::string_view keeperReasonText(KeeperReason reason)
{
    switch (reason) {
    case KeeperReason::Prefer:
        return "in a preferred folder";
    case KeeperReason::OwnFolder:
        return "in your own folder";
    case KeeperReason::CameraData:
        return "has the camera's data";
    case KeeperReason::DateTaken:
        return "has the date it was taken";
    case KeeperReason::NotCmyk:
        return "not a CMYK re-save";
    case KeeperReason::MoreDetail:
        return "more detail";
    case KeeperReason::NotUpscaled:
        return "not upscaled";
    case KeeperReason::HigherQuality:
        return "higher JPEG quality";
    case KeeperReason::MostPixels:
        return "most pixels";
    case KeeperReason::LargerFile:
        return "larger file";
    case KeeperReason::FirstListed:
        break;
    }
    return "first listed";
}

bool isOwnFolder(const std::string& photoPath)
{
    // "b.jpg" gives ".", "/b.jpg" gives "/" and "/a/b.jpg" gives "/a". The root needs its own
    // case, as cutting at position 0 would leave an empty path.
    const std::size_t slash = photoPath.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string(".")
                               : slash == 0               ? std::string("/")
                                                          : photoPath.substr(0, slash);
    struct stat status {};
    // stat follows symbolic links, so a linked folder is judged by its target. A folder that
    // cannot be looked up counts as not one's own.
    if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        return false;
    // Both halves ask about the effective user: AT_EACCESS is needed because faccessat otherwise
    // checks the real one. Owning the folder is not enough if its mode forbids writing, nor is
    // write access to someone else's folder.
    return status.st_uid == ::geteuid() && ::faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) == 0;
}

} // namespace kelvara
