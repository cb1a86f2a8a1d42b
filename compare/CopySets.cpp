/*
 * Turns pairs of alike keys into disjoint sets, each a keeper with the copies that match it
 * directly. The keys of the pairs become sorted members; readable members with one device and
 * inode merge into one photo, and the photos are numbered in keeper order. The pairs then become
 * edges between those numbers, and one greedy walk in that order gives each untaken photo its
 * untaken matches. Key, member, photo and turn are four separate index spaces, so an index must be
 * converted before it is used in the next.
 */
#include "compare/CopySets.h"

#include "compare/KeyList.h"
#include "photoid/WorkFile.h"
#include "platform/Errors.h"
#include "platform/Paths.h"
#include "platform/StringList.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

namespace kelvara {
namespace {

// Marks a missing index: a path without a work line, or a member without a photo. Being the
// largest value, it also sorts a path without a line after those that have one.
constexpr std::size_t None = std::numeric_limits<std::size_t>::max();

// One key of a pair with what the keeper order and the result need of it.
struct Member {
    std::size_t key = 0;
    std::string path;
    std::size_t preferRank = 0;
    std::size_t workLine = None;
    std::array<int, KeyValueCount> values{};
    PhotoSize pixels;
    PhotoFileFacts file;
    bool readable = false;
};

// Negative sides are clamped before the cast, since they would wrap to huge unsigned values and
// win the keeper order.
std::uint64_t pixelCount(const PhotoSize& size)
{
    return static_cast<std::uint64_t>(std::max(size.width, 0)) * static_cast<std::uint64_t>(std::max(size.height, 0));
}

// Keeper order; the key's place in the sorted list settles what nothing else does.
bool keepsBefore(const Member& a, const Member& b)
{
    const std::uint64_t aPixels = pixelCount(a.pixels);
    const std::uint64_t bPixels = pixelCount(b.pixels);
    // Pixels and file sizes are swapped between the two sides so that the larger comes first; the
    // other fields put the smaller first. With equal ranks and 12,000,000 pixels in a against
    // 8,000,000 in b, the test 8,000,000 < 12,000,000 puts a first. Members have distinct keys, so
    // two of them never tie.
    return std::tie(a.preferRank, bPixels, b.file.identity.size, a.workLine, a.key) <
           std::tie(b.preferRank, aPixels, a.file.identity.size, b.workLine, b.key);
}

std::array<int, KeyValueCount> valuesOf(const KeyList& keys, std::size_t index)
{
    std::array<int, KeyValueCount> values{};
    KeyValues parsed{};
    if (keys.values(index, parsed)) {
        std::copy(parsed.begin(), parsed.end(), values.begin());
        return values;
    }
    // Matching read these columns already, so they are numbers.
    const std::string key = keys[index];
    for (int k = 0; k < KeyValueCount; ++k)
        values[static_cast<std::size_t>(k)] = KeyValue(keyValuePosition(k), key);
    return values;
}

// Takes the worst column, not a sum: differences of 3, 0 and 7 give 7.
int largestDifference(const std::array<int, KeyValueCount>& a, const std::array<int, KeyValueCount>& b)
{
    int largest = 0;
    for (std::size_t k = 0; k < a.size(); ++k)
        largest = std::max(largest, std::abs(a[k] - b[k]));
    return largest;
}

std::vector<std::string> preferPrefixes(const std::vector<std::string>& folders)
{
    std::vector<std::string> prefixes;
    for (const std::string& folder : folders) {
        const std::filesystem::path normal = std::filesystem::absolute(folder).lexically_normal();
        // The trailing separator makes the prefix test respect folder names: "/a/Photos/" does not
        // match "/a/Photos2/x.jpg". The path is normalised as text only, so symbolic links are not
        // followed.
        prefixes.push_back(includeTrailingSeparator(normal.string()));
    }
    return prefixes;
}

// With two folders the ranks are 0 and 1, and a path under neither gets 2, which sorts after both.
std::size_t preferRankOf(const std::string& path, const std::vector<std::string>& prefixes)
{
    for (std::size_t i = 0; i < prefixes.size(); ++i)
        if (path.starts_with(prefixes[i]))
            return i;
    return prefixes.size();
}

// The first work line of each member's path, found in one pass over the lines.
void findWorkLines(const TStringList& workLines, std::vector<Member>& members)
{
    // The keys are views into the members' paths, so members must not be resized or their paths
    // changed while the map is in use. Members with the same path share one entry, and unknown
    // therefore counts distinct paths.
    std::unordered_map<std::string_view, std::size_t> lineOf;
    for (const Member& member : members)
        lineOf.emplace(member.path, None);
    std::size_t unknown = lineOf.size();
    for (std::size_t line = 0; line < workLines.count() && unknown > 0; ++line) {
        const WorkLineFields fields(workLines[line]);
        if (!fields.isDataLine())
            continue;
        const auto found = lineOf.find(fields.path());
        // The test for None keeps the first line of a repeated path and counts each path down
        // once; otherwise the scan could stop before the others are found.
        if (found != lineOf.end() && found->second == None) {
            found->second = line;
            --unknown;
        }
    }
    for (Member& member : members)
        member.workLine = lineOf[member.path];
}

SetPhoto setPhotoOf(const Member& member)
{
    SetPhoto photo;
    photo.path = member.path;
    photo.width = member.pixels.width;
    photo.height = member.pixels.height;
    photo.bytes = member.file.identity.size;
    const std::int64_t ns = member.file.identity.modifiedNs;
    // Rounds down rather than towards zero, so times before 1970 fall in the right second:
    // -1,500,000,000 ns divides to -1 with a negative remainder and becomes -2.
    photo.modified = ns / 1'000'000'000 - (ns % 1'000'000'000 < 0 ? 1 : 0);
    photo.values = member.values;
    photo.damaged = member.file.damaged;
    return photo;
}

// Both ends are turns in keeper order, not member indices.
struct Edge {
    std::size_t from = 0;
    std::size_t to = 0;
    int difference = 0;
};

} // namespace

CopySets buildCopySets(const CompareData& data, const TStringList& workLines,
                       const std::vector<std::string>& preferFolders, PhotoSizes& photos)
{
    CopySets result;
    if (data.pairs.empty())
        return result;

    std::vector<std::size_t> keyIndices;
    keyIndices.reserve(data.pairs.size() * 2);
    for (const AlikePair& pair : data.pairs) {
        keyIndices.push_back(pair.head);
        keyIndices.push_back(pair.other);
    }
    // A member's index is its key's place in this list, so memberOf works only for keys that are
    // in it. Pairs (7, 3) and (3, 9) give 3, 7, 9, and memberOf(7) is 1.
    std::sort(keyIndices.begin(), keyIndices.end());
    keyIndices.erase(std::unique(keyIndices.begin(), keyIndices.end()), keyIndices.end());
    const auto memberOf = [&keyIndices](std::size_t key) {
        return static_cast<std::size_t>(std::lower_bound(keyIndices.begin(), keyIndices.end(), key) -
                                        keyIndices.begin());
    };

    const std::vector<std::string> prefixes = preferPrefixes(preferFolders);
    std::vector<Member> members(keyIndices.size());
    std::unordered_set<std::string> failed;
    for (std::size_t m = 0; m < members.size(); ++m) {
        Member& member = members[m];
        member.key = keyIndices[m];
        member.path = std::string(KeyPath(KeyPathPosition, data.keys[member.key]));
        member.preferRank = preferRankOf(member.path, prefixes);
        member.values = valuesOf(data.keys, member.key);
        // A path under several keys is not tried again after a failure, so it gets one warning;
        // its later members stay unreadable.
        if (failed.contains(member.path))
            continue;
        try {
            member.file = photos.fileFacts(member.path);
            member.pixels = photos.pixelSize(member.path);
            // Set only after both reads succeed, so a member with half its facts never enters the
            // sets.
            member.readable = true;
        } catch (const EKelvaraError& error) {
            failed.insert(member.path);
            result.warnings.push_back({member.path, error.what()});
        }
    }
    // Must come before the sorts below, because keepsBefore reads workLine.
    findWorkLines(workLines, members);

    // One photo per file: the members of a file in keeper order, its best one first.
    std::vector<std::size_t> byFile;
    for (std::size_t m = 0; m < members.size(); ++m)
        if (members[m].readable)
            byFile.push_back(m);
    std::sort(byFile.begin(), byFile.end(), [&members](std::size_t a, std::size_t b) {
        const FileIdentity& x = members[a].file.identity;
        const FileIdentity& y = members[b].file.identity;
        if (x.device != y.device || x.inode != y.inode)
            return std::tie(x.device, x.inode) < std::tie(y.device, y.inode);
        return keepsBefore(members[a], members[b]);
    });
    std::vector<std::size_t> firstMember; // per photo, its best member
    std::vector<std::size_t> photoOfMember(members.size(), None);
    for (std::size_t i = 0; i < byFile.size(); ++i) {
        const FileIdentity& identity = members[byFile[i]].file.identity;
        if (i == 0 || identity.device != members[byFile[i - 1]].file.identity.device ||
            identity.inode != members[byFile[i - 1]].file.identity.inode)
            firstMember.push_back(byFile[i]);
        photoOfMember[byFile[i]] = firstMember.size() - 1;
    }

    // Photos numbered in keeper order from here on.
    std::vector<std::size_t> order(firstMember.size());
    for (std::size_t p = 0; p < order.size(); ++p)
        order[p] = p;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return keepsBefore(members[firstMember[a]], members[firstMember[b]]);
    });
    // The inverse of order: order {2, 0, 1} gives turnOf {1, 2, 0}.
    std::vector<std::size_t> turnOf(order.size());
    for (std::size_t turn = 0; turn < order.size(); ++turn)
        turnOf[order[turn]] = turn;

    std::vector<Edge> edges;
    edges.reserve(data.pairs.size() * 2);
    for (const AlikePair& pair : data.pairs) {
        const std::size_t a = memberOf(pair.head);
        const std::size_t b = memberOf(pair.other);
        // Skips pairs with an unreadable end, and pairs whose ends are the same file, which would
        // make a photo its own copy.
        if (photoOfMember[a] == None || photoOfMember[b] == None || photoOfMember[a] == photoOfMember[b])
            continue;
        const std::size_t x = turnOf[photoOfMember[a]];
        const std::size_t y = turnOf[photoOfMember[b]];
        const int difference = largestDifference(members[a].values, members[b].values);
        edges.push_back({x, y, difference});
        edges.push_back({y, x, difference});
    }
    // Each photo's matches in keeper order; two files matched through several paths keep the closest.
    std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) {
        return std::tie(a.from, a.to, a.difference) < std::tie(b.from, b.to, b.difference);
    });
    edges.erase(std::unique(edges.begin(), edges.end(),
                            [](const Edge& a, const Edge& b) { return a.from == b.from && a.to == b.to; }),
                edges.end());

    std::vector<bool> taken(order.size(), false);
    auto edge = edges.begin();
    for (std::size_t turn = 0; turn < order.size(); ++turn) {
        // The cursor passes this photo's edges even when the photo is already taken; otherwise the
        // next turn would start among the wrong edges.
        const auto first = edge;
        while (edge != edges.end() && edge->from == turn)
            ++edge;
        if (taken[turn])
            continue;
        taken[turn] = true;
        CopySet set;
        for (auto match = first; match != edge; ++match) {
            if (taken[match->to])
                continue;
            // Earlier turns are all taken by now, so copies come later in keeper order than their
            // keeper. With matches 0-1 and 1-2, photo 0 takes 1, and photo 2 is left without a set
            // because its only match is gone.
            taken[match->to] = true;
            set.copies.push_back({setPhotoOf(members[firstMember[order[match->to]]]), match->difference});
        }
        if (set.copies.empty())
            continue;
        set.keeper = setPhotoOf(members[firstMember[order[turn]]]);
        result.sets.push_back(std::move(set));
    }
    return result;
}

} // namespace kelvara
