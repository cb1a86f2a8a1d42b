#include "tests/support/ReferenceCopySets.h"

#include "compare/CompareRun.h"
#include "compare/PhotoSizes.h"

#include "compare/KeyList.h"
#include "photoid/WorkFile.h"
#include "platform/Errors.h"
#include "platform/LargeBuffer.h"
#include "platform/Paths.h"
#include "platform/StringList.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <new>
#include <stdexcept>
#include <string_view>
#include <tuple>
#include <unordered_set>

namespace kelvara::test {
namespace {

constexpr std::size_t None = std::numeric_limits<std::size_t>::max();

// One key of a pair with what the keeper order and the result need of it.
struct Member {
    std::size_t key = 0;
    std::string path;
    std::size_t preferRank = 0;
    std::size_t workLine = None;
    std::array<std::int16_t, KeyValueCount> values{}; // a value column has three characters
    PhotoSize pixels;
    PhotoFileFacts file;
    bool readable = false;
    bool compact = false; // the key is of Make's layout
};

std::uint64_t pixelCount(const PhotoSize& size)
{
    return static_cast<std::uint64_t>(std::max(size.width, 0)) * static_cast<std::uint64_t>(std::max(size.height, 0));
}

// A member's place in keeper order, in one record that sorts by itself; the key's place
// in the sorted list settles what nothing else does.
struct KeeperRank {
    std::size_t preferRank = 0;
    std::uint64_t pixels = 0;
    std::uint64_t bytes = 0;
    std::size_t workLine = 0;
    std::size_t key = 0;
    std::size_t member = 0;

    friend bool operator<(const KeeperRank& a, const KeeperRank& b)
    {
        return std::tie(a.preferRank, b.pixels, b.bytes, a.workLine, a.key) <
               std::tie(b.preferRank, a.pixels, a.bytes, b.workLine, b.key);
    }
};

// A readable member's file and its member's place in keeper order.
struct FilePlace {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::size_t place = 0;
};

std::array<std::int16_t, KeyValueCount> valuesOf(const KeyList& keys, std::size_t index, bool& compact)
{
    std::array<std::int16_t, KeyValueCount> values{};
    KeyValues parsed{};
    compact = keys.values(index, parsed);
    if (compact) {
        std::copy(parsed.begin(), parsed.end(), values.begin());
        return values;
    }
    // Matching read these columns already, so they are numbers.
    const std::string key = keys[index];
    for (int k = 0; k < KeyValueCount; ++k)
        values[static_cast<std::size_t>(k)] = static_cast<std::int16_t>(KeyValue(keyValuePosition(k), key));
    return values;
}

int largestDifference(const std::array<std::int16_t, KeyValueCount>& a,
                      const std::array<std::int16_t, KeyValueCount>& b)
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
        prefixes.push_back(includeTrailingSeparator(normal.string()));
    }
    return prefixes;
}

std::size_t preferRankOf(const std::string& path, const std::vector<std::string>& prefixes)
{
    for (std::size_t i = 0; i < prefixes.size(); ++i)
        if (path.starts_with(prefixes[i]))
            return i;
    return prefixes.size();
}

// The path of a photo's data line as WorkLineFields reads it, or false for any other
// line. The usual line ("path",1,...) is read without building all its fields; spare
// holds the path of any other.
bool dataLinePath(std::string_view line, std::string& spare, std::string_view& path)
{
    if (line.size() > 1 && line[0] == '"') {
        const std::size_t close = line.find('"', 1);
        if (close != std::string_view::npos && close + 3 < line.size() && line[close + 1] == ',' &&
            line[close + 2] == '1' && line[close + 3] == ',') {
            path = line.substr(1, close - 1);
            return true;
        }
    }
    const WorkLineFields fields(line);
    if (!fields.isDataLine())
        return false;
    spare = fields.path();
    path = spare;
    return true;
}

// The members' paths in an open-addressed table (at most half full) with part of their
// hashes. The first member of each path holds the first work line found for it, to begin
// with the first of its members' own. Most paths looked up are no member's: a bit filter
// small enough to stay in the cache turns nearly all of those away before the table.
class MemberPaths {
public:
    explicit MemberPaths(LargeVector<Member>& members) : members_(members), firstOf_(members.size())
    {
        if (members.size() >= std::numeric_limits<std::uint32_t>::max())
            throw std::length_error("too many photos for the sets of copies");
        while (mask_ < members.size() * 2)
            mask_ = mask_ * 2 + 1;
        slots_.resize(mask_ + 1);
        // About sixteen bits a member, two of them set in one word: few false hits.
        while (filterMask_ < members.size() / 4)
            filterMask_ = filterMask_ * 2 + 1;
        filter_.resize(filterMask_ + 1);
        for (std::size_t m = 0; m < members.size(); ++m) {
            const std::size_t hash = hashOf_(members[m].path);
            filter_[filterWord(hash)] |= filterBits(hash);
            Slot& slot = slotOf(members[m].path, hash);
            if (slot.member == 0)
                slot.member = static_cast<std::uint32_t>(m + 1);
            firstOf_[m] = slot.member - 1;
            std::size_t& first = members[slot.member - 1].workLine;
            first = std::min(first, members[m].workLine);
        }
    }

    // The first line seen for the path, or null when no member has it.
    std::size_t* lineOf(std::string_view path)
    {
        const std::size_t hash = hashOf_(path);
        const std::uint64_t bits = filterBits(hash);
        if ((filter_[filterWord(hash)] & bits) != bits)
            return nullptr;
        const Slot& slot = slotOf(path, hash);
        return slot.member == 0 ? nullptr : &members_[slot.member - 1].workLine;
    }

    // Gives every member the line found for its path's first member.
    void share()
    {
        for (std::size_t m = 0; m < members_.size(); ++m)
            members_[m].workLine = members_[firstOf_[m]].workLine;
    }

private:
    struct Slot {
        std::uint32_t hash = 0;
        std::uint32_t member = 0; // its number plus one; 0 for a free slot
    };

    // The filter takes the hash's middle bits, the table its low and high ones.
    [[nodiscard]] std::size_t filterWord(std::size_t hash) const { return (hash >> 20) & filterMask_; }
    static std::uint64_t filterBits(std::size_t hash)
    {
        return std::uint64_t{1} << ((hash >> 52) & 63) | std::uint64_t{1} << ((hash >> 58) & 63);
    }

    Slot& slotOf(std::string_view path, std::size_t hash)
    {
        const auto part = static_cast<std::uint32_t>(hash >> 32);
        std::size_t at = hash & mask_;
        while (slots_[at].member != 0 && (slots_[at].hash != part || members_[slots_[at].member - 1].path != path))
            at = (at + 1) & mask_;
        slots_[at].hash = part;
        return slots_[at];
    }

    LargeVector<Member>& members_;
    LargeVector<std::uint32_t> firstOf_; // each member's path's first member
    std::size_t mask_ = 15;
    LargeVector<Slot> slots_;
    std::size_t filterMask_ = 0;
    LargeVector<std::uint64_t> filter_;
    std::hash<std::string_view> hashOf_;
};

// The first work line of each member's path, found in one pass over the lines.
void findWorkLines(const TStringList& workLines, LargeVector<Member>& members)
{
    for (Member& member : members)
        member.workLine = None;
    MemberPaths paths(members);
    std::string spare;
    std::string_view path;
    for (std::size_t line = 0; line < workLines.count(); ++line) {
        if (!dataLinePath(workLines[line], spare, path))
            continue;
        if (std::size_t* first = paths.lineOf(path))
            *first = std::min(*first, line);
    }
    paths.share();
}

// findWorkLines through the line each key was added with: every data line up to the
// last one read has a key, and a key of Make's layout has its line's path, so each
// member's own line is known and only the other keys' lines are read, in file order,
// which keeps the reads in the order the lines lie in memory. A member's own line comes
// before any line left unread. False, with nothing found, when a key has no line or a
// member's key is not of Make's layout (its path then need not be its line's).
bool findWorkLinesByKeys(const KeyList& keys, const TStringList& workLines, LargeVector<Member>& members)
{
    if (!std::all_of(members.begin(), members.end(), [](const Member& member) { return member.compact; }))
        return false;
    std::vector<bool> keyed(workLines.count(), false);
    for (std::size_t key = 0; key < keys.count(); ++key) {
        const std::size_t lineNumber = keys.lineNumber(key);
        if (lineNumber == 0 || lineNumber > workLines.count())
            return false;
        keyed[lineNumber - 1] = true;
    }
    for (Member& member : members) {
        member.workLine = keys.lineNumber(member.key) - 1;
        keyed[member.workLine] = false;
    }
    MemberPaths paths(members);
    std::string spare;
    std::string_view path;
    for (std::size_t line = 0; line < workLines.count(); ++line) {
        if (!keyed[line] || !dataLinePath(workLines[line], spare, path))
            continue;
        if (std::size_t* first = paths.lineOf(path))
            *first = std::min(*first, line);
    }
    paths.share();
    return true;
}

// The member's photo, which takes the member's path: a photo is in one set at most.
SetPhoto takePhotoOf(Member& member)
{
    SetPhoto photo;
    photo.path = std::move(member.path);
    photo.width = member.pixels.width;
    photo.height = member.pixels.height;
    photo.bytes = member.file.identity.size;
    const std::int64_t ns = member.file.identity.modifiedNs;
    photo.modified = ns / 1'000'000'000 - (ns % 1'000'000'000 < 0 ? 1 : 0);
    std::copy(member.values.begin(), member.values.end(), photo.values.begin());
    photo.damaged = member.file.damaged;
    photo.content = member.file.content;
    return photo;
}

// A match of a photo: the other photo's turn and the pair's difference.
struct Match {
    std::uint32_t turn = 0;
    int difference = 0;
};

} // namespace

CopySets referenceCopySets(const CompareData& data, const TStringList& workLines,
                           const std::vector<std::string>& preferFolders, PhotoSizes& photos)
{
    CopySets result;
    if (data.pairs.empty())
        return result;

    // The keys of the pairs in key order, and each one's member.
    constexpr std::uint32_t NoMember = std::numeric_limits<std::uint32_t>::max();
    if (data.keys.count() >= NoMember)
        throw std::length_error("too many photos for the sets of copies");
    LargeVector<std::uint32_t> memberOf(data.keys.count(), NoMember);
    for (const AlikePair& pair : data.pairs) {
        memberOf[pair.head] = 0;
        memberOf[pair.other] = 0;
    }
    LargeVector<Member> members;
    members.reserve(static_cast<std::size_t>(
        std::count_if(memberOf.begin(), memberOf.end(), [](std::uint32_t m) { return m != NoMember; })));
    for (std::size_t key = 0; key < memberOf.size(); ++key) {
        if (memberOf[key] == NoMember)
            continue;
        memberOf[key] = static_cast<std::uint32_t>(members.size());
        members.emplace_back().key = key;
    }

    const std::vector<std::string> prefixes = preferPrefixes(preferFolders);
    std::unordered_set<std::string> failed;
    photos.reserve(members.size());
    for (Member& member : members) {
        member.path = std::string(data.keys.path(member.key));
        member.preferRank = preferRankOf(member.path, prefixes);
        member.values = valuesOf(data.keys, member.key, member.compact);
        if (!failed.empty() && failed.contains(member.path))
            continue;
        try {
            const PhotoSizes::FileAndPixels facts = photos.fileFactsAndPixelSize(member.path);
            member.file = facts.file;
            member.pixels = facts.pixels;
            member.readable = true;
        } catch (const EKelvaraError& error) {
            failed.insert(member.path);
            result.warnings.push_back({member.path, error.what()});
        }
    }
    if (!findWorkLinesByKeys(data.keys, workLines, members))
        findWorkLines(workLines, members);

    // Members in keeper order; a file is one photo, which takes its best member's place.
    LargeVector<KeeperRank> ranks;
    ranks.reserve(members.size());
    for (std::size_t m = 0; m < members.size(); ++m) {
        const Member& member = members[m];
        if (member.readable)
            ranks.push_back({member.preferRank, pixelCount(member.pixels), member.file.identity.size, member.workLine,
                             member.key, m});
    }
    std::sort(ranks.begin(), ranks.end());
    LargeVector<FilePlace> files(ranks.size());
    for (std::size_t place = 0; place < ranks.size(); ++place) {
        const FileIdentity& identity = members[ranks[place].member].file.identity;
        files[place] = {identity.device, identity.inode, place};
    }
    std::sort(files.begin(), files.end(), [](const FilePlace& a, const FilePlace& b) {
        return std::tie(a.device, a.inode, a.place) < std::tie(b.device, b.inode, b.place);
    });
    // Photos numbered in keeper order from here on: their turns.
    std::vector<bool> best(ranks.size(), false);
    for (std::size_t i = 0; i < files.size(); ++i)
        if (i == 0 || files[i].device != files[i - 1].device || files[i].inode != files[i - 1].inode)
            best[files[i].place] = true;
    LargeVector<std::size_t> memberAtTurn; // each photo's best member
    memberAtTurn.reserve(ranks.size());
    LargeVector<std::size_t> turnAtPlace(ranks.size(), None);
    for (std::size_t place = 0; place < ranks.size(); ++place) {
        if (!best[place])
            continue;
        turnAtPlace[place] = memberAtTurn.size();
        memberAtTurn.push_back(ranks[place].member);
    }
    // What the pairs need of each member, packed to one cache line's half: the pairs
    // reach their members in no order, and a million members' whole records are far
    // beyond the cache.
    constexpr std::uint32_t NoTurn = std::numeric_limits<std::uint32_t>::max();
    struct alignas(32) PairEnd {
        std::uint32_t turn = NoTurn;
        std::array<std::int16_t, KeyValueCount> values{};
    };
    LargeVector<PairEnd> ends(members.size());
    for (std::size_t m = 0; m < members.size(); ++m)
        ends[m].values = members[m].values;
    for (std::size_t i = 0, fileStart = 0; i < files.size(); ++i) {
        if (best[files[i].place])
            fileStart = i;
        ends[ranks[files[i].place].member].turn = static_cast<std::uint32_t>(turnAtPlace[files[fileStart].place]);
    }
    const std::size_t turns = memberAtTurn.size();
    if (turns >= NoTurn)
        throw std::length_error("too many photos for the sets of copies");

    // Each photo's matches with later photos, gathered per turn (counted first, then
    // placed): when a photo's turn comes, every earlier one is taken already.
    LargeVector<std::size_t> firstMatch(turns + 1, 0);
    const auto linksTwoPhotos = [](const PairEnd& a, const PairEnd& b) {
        return a.turn != NoTurn && b.turn != NoTurn && a.turn != b.turn;
    };
    for (const AlikePair& pair : data.pairs) {
        const PairEnd& a = ends[memberOf[pair.head]];
        const PairEnd& b = ends[memberOf[pair.other]];
        if (!linksTwoPhotos(a, b))
            continue;
        ++firstMatch[std::min(a.turn, b.turn) + 1];
    }
    for (std::size_t turn = 0; turn < turns; ++turn)
        firstMatch[turn + 1] += firstMatch[turn];
    LargeVector<Match> matches(firstMatch.back());
    {
        LargeVector<std::size_t> placed(firstMatch.begin(), firstMatch.end() - 1);
        for (const AlikePair& pair : data.pairs) {
            const PairEnd& a = ends[memberOf[pair.head]];
            const PairEnd& b = ends[memberOf[pair.other]];
            if (!linksTwoPhotos(a, b))
                continue;
            const int difference = largestDifference(a.values, b.values);
            if (a.turn < b.turn)
                matches[placed[a.turn]++] = {b.turn, difference};
            else
                matches[placed[b.turn]++] = {a.turn, difference};
        }
    }

    // A photo whose turn has come is taken, so a keeper only ever takes later photos:
    // only a keeper's own matches still free need ordering.
    std::vector<bool> taken(turns, false);
    std::vector<Match> free;
    LargeVector<std::size_t> keepers;
    LargeVector<Match> copies; // each keeper's copies in turn, after those of the keeper before
    LargeVector<std::size_t> copiesEnd;
    keepers.reserve(turns);
    copies.reserve(turns);
    copiesEnd.reserve(turns);
    for (std::size_t turn = 0; turn < turns; ++turn) {
        if (taken[turn])
            continue;
        taken[turn] = true;
        free.clear();
        for (std::size_t i = firstMatch[turn]; i < firstMatch[turn + 1]; ++i)
            if (!taken[matches[i].turn])
                free.push_back(matches[i]);
        if (free.empty())
            continue;
        // Copies in keeper order; two files matched through several paths keep the closest.
        std::sort(free.begin(), free.end(), [](const Match& a, const Match& b) {
            return std::tie(a.turn, a.difference) < std::tie(b.turn, b.difference);
        });
        for (std::size_t i = 0; i < free.size(); ++i) {
            if (i > 0 && free[i].turn == free[i - 1].turn)
                continue;
            taken[free[i].turn] = true;
            copies.push_back(free[i]);
        }
        keepers.push_back(turn);
        copiesEnd.push_back(copies.size());
    }

    result.sets.resize(keepers.size());
    for (std::size_t s = 0, c = 0; s < keepers.size(); ++s) {
        CopySet& set = result.sets[s];
        set.keeper = takePhotoOf(members[memberAtTurn[keepers[s]]]);
        set.copies.reserve(copiesEnd[s] - c);
        for (; c < copiesEnd[s]; ++c)
            set.copies.push_back({takePhotoOf(members[memberAtTurn[copies[c].turn]]), copies[c].difference});
    }
    return result;
}

} // namespace kelvara::test
