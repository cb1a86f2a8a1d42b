/*
 * Checks how matched pairs are gathered into sets of one keeper and its copies. A hand-written
 * case makes real files and work lines in a temporary folder, compares the lines, builds the sets
 * and is checked as one short text. Made-up runs need no files: their facts come from a hash of
 * the path, and the result of buildCopySets has to equal that of the slower reference in namespace
 * plain. Both roads call compareWorkLines first, because the sets are built from its keys and
 * pairs, and pass the same work lines on, because their order settles ties.
 */
#include "compare/CopySets.h"

#include "compare/CompareRun.h"
#include "compare/KeyList.h"
#include "photoid/WorkFile.h"
#include "platform/Errors.h"
#include "platform/Paths.h"
#include "platform/StringList.h"
#include "tests/compare/CompareFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <limits>
#include <random>
#include <sys/stat.h>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kelvara {
namespace {

using test::TempFolder;

// The sets the plain way, as they were first built: every member's first work line from
// the fields of every line, every match sorted with all the others.
namespace plain {

// Larger than any real line or photo number. As a work line it sorts after the lines found, and in
// photoOfMember it marks a member that could not be read.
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

// Sizes below 0 count as 0 before the cast, which would otherwise make them huge. The product is
// taken in 64 bits, as 50000 by 50000 is 2.5 billion and would overflow a 32-bit int.
std::uint64_t pixelCount(const PhotoSize& size)
{
    return static_cast<std::uint64_t>(std::max(size.width, 0)) * static_cast<std::uint64_t>(std::max(size.height, 0));
}

// Keeper order; the key's place in the sorted list settles what nothing else does.
bool keepsBefore(const Member& a, const Member& b)
{
    const std::uint64_t aPixels = pixelCount(a.pixels);
    const std::uint64_t bPixels = pixelCount(b.pixels);
    // The larger pixel count and the larger file come first, so for those two the sides are
    // swapped; the rest are better when smaller. 100 by 101 pixels (10100) goes before 50 by 201
    // (10050). No two members share a key, so the order is never tied and the sorts give one
    // result.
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
        // Made absolute and normal, because the prefixes are compared with the paths as text. The
        // separator at the end keeps /p/a from taking in /p/ab/1.jpg.
        const std::filesystem::path normal = std::filesystem::absolute(folder).lexically_normal();
        prefixes.push_back(includeTrailingSeparator(normal.string()));
    }
    return prefixes;
}

// The earliest folder that fits wins, even if a later one is longer. A path in none gets the
// number of folders, which ranks after each of them: 2 for two folders.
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
    // The map's keys are views into the members' own paths, so members must not grow, move or
    // change a path while it is in use. A path held by several members gets one entry.
    std::unordered_map<std::string_view, std::size_t> lineOf;
    for (const Member& member : members)
        lineOf.emplace(member.path, None);
    // Counts the distinct paths still without a line, so the pass can stop as soon as it reaches
    // 0. Only the first line of a path counts it down.
    std::size_t unknown = lineOf.size();
    for (std::size_t line = 0; line < workLines.count() && unknown > 0; ++line) {
        const WorkLineFields fields(workLines[line]);
        if (!fields.isDataLine())
            continue;
        const auto found = lineOf.find(fields.path());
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
    // Rounds down to whole seconds before 1970 as well, where division alone would round towards
    // zero: -5 ns gives 0 - 1 = -1, and 2999999995 ns gives 2.
    photo.modified = ns / 1'000'000'000 - (ns % 1'000'000'000 < 0 ? 1 : 0);
    photo.values = member.values;
    photo.damaged = member.file.damaged;
    return photo;
}

struct Edge {
    std::size_t from = 0;
    std::size_t to = 0;
    int difference = 0;
};

CopySets plainCopySets(const CompareData& data, const TStringList& workLines,
                       const std::vector<std::string>& preferFolders, PhotoSizes& photos)
{
    CopySets result;
    if (data.pairs.empty())
        return result;

    // Only keys that occur in a pair are looked at, each once and in key order. A photo that
    // matches nothing is therefore not read here and cannot give a warning.
    std::vector<std::size_t> keyIndices;
    keyIndices.reserve(data.pairs.size() * 2);
    for (const AlikePair& pair : data.pairs) {
        keyIndices.push_back(pair.head);
        keyIndices.push_back(pair.other);
    }
    std::sort(keyIndices.begin(), keyIndices.end());
    keyIndices.erase(std::unique(keyIndices.begin(), keyIndices.end()), keyIndices.end());
    const auto memberOf = [&keyIndices](std::size_t key) {
        // The binary search gives a member's place for its key. It does not check that the key is
        // there, so it may be asked only for keys out of data.pairs.
        return static_cast<std::size_t>(std::lower_bound(keyIndices.begin(), keyIndices.end(), key) -
                                        keyIndices.begin());
    };

    const std::vector<std::string> prefixes = preferPrefixes(preferFolders);
    std::vector<Member> members(keyIndices.size());
    // A path may stand under several keys. Once it has failed, its later members are passed over
    // unread, which leaves readable false and gives one warning for the path, not one for each
    // key.
    std::unordered_set<std::string> failed;
    for (std::size_t m = 0; m < members.size(); ++m) {
        Member& member = members[m];
        member.key = keyIndices[m];
        member.path = std::string(KeyPath(KeyPathPosition, data.keys[member.key]));
        member.preferRank = preferRankOf(member.path, prefixes);
        member.values = valuesOf(data.keys, member.key);
        if (failed.contains(member.path))
            continue;
        try {
            member.file = photos.fileFacts(member.path);
            member.pixels = photos.pixelSize(member.path);
            member.readable = true;
        } catch (const EKelvaraError& error) {
            failed.insert(member.path);
            result.warnings.push_back({member.path, error.what()});
        }
    }
    findWorkLines(workLines, members);

    // One photo per file: the members of a file in keeper order, its best one first.
    std::vector<std::size_t> byFile;
    for (std::size_t m = 0; m < members.size(); ++m)
        if (members[m].readable)
            byFile.push_back(m);
    std::sort(byFile.begin(), byFile.end(), [&members](std::size_t a, std::size_t b) {
        const FileIdentity& x = members[a].file.identity;
        const FileIdentity& y = members[b].file.identity;
        // Device and inode together name a file, so hard links and repeated paths end up side by
        // side. Within a file the best member comes first, and the loop below takes it to stand
        // for the photo.
        if (x.device != y.device || x.inode != y.inode)
            return std::tie(x.device, x.inode) < std::tie(y.device, y.inode);
        return keepsBefore(members[a], members[b]);
    });
    std::vector<std::size_t> firstMember; // per photo, its best member
    std::vector<std::size_t> photoOfMember(members.size(), None);
    // A new photo starts where device or inode differs from the member before: members of files X,
    // X, Y get photos 0, 0, 1.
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
    // The reverse of order: order {2, 0, 1} says photo 2 has the first turn, and turnOf becomes
    // {1, 2, 0}.
    std::vector<std::size_t> turnOf(order.size());
    for (std::size_t turn = 0; turn < order.size(); ++turn)
        turnOf[order[turn]] = turn;

    std::vector<Edge> edges;
    edges.reserve(data.pairs.size() * 2);
    for (const AlikePair& pair : data.pairs) {
        const std::size_t a = memberOf(pair.head);
        const std::size_t b = memberOf(pair.other);
        if (photoOfMember[a] == None || photoOfMember[b] == None || photoOfMember[a] == photoOfMember[b])
            continue;
        const std::size_t x = turnOf[photoOfMember[a]];
        const std::size_t y = turnOf[photoOfMember[b]];
        const int difference = largestDifference(members[a].values, members[b].values);
        // Entered from both ends, so each photo finds its matches in one run of edges, whichever
        // of the two was the head.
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
        // The edges are sorted by from, so the run of each turn starts where the last one ended.
        // It has to be passed over before the test of taken; otherwise a skipped photo's edges
        // would stay in the way of the later turns.
        const auto first = edge;
        while (edge != edges.end() && edge->from == turn)
            ++edge;
        if (taken[turn])
            continue;
        taken[turn] = true;
        CopySet set;
        // Matches with an earlier turn are all taken by now, so a keeper gets only photos after
        // it, in keeper order. With values 0, 10 and 20 and a threshold of 15, the first takes the
        // second, and the third finds its only match gone and makes no set.
        for (auto match = first; match != edge; ++match) {
            if (taken[match->to])
                continue;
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

} // namespace plain

// One photo of a case: a header-only JPEG with the given pixel size and padding (which
// makes the file larger and keeps its end-of-image marker in reach).
struct CasePhoto {
    const char* name;
    int value; // all twelve values
    int width = 100;
    int height = 100;
    int padding = 0;
    const char* hardLinkTo = nullptr; // made as a hard link to this photo instead
    bool deleteAfterMake = false;     // gone by the time the sets are built
};

struct SetCase {
    const char* name;
    std::vector<CasePhoto> photos;
    std::vector<const char*> workOrder; // the work file's data lines, by photo name
    std::vector<const char*> prefer;    // folders under the case folder
    const char* expected;               // "keeper: copy/difference copy/difference | keeper: ..."
    const char* warnings = "";          // names of the photos left out
};

std::string relative(const std::string& path, const TempFolder& folder)
{
    return path.substr(folder.path().size());
}

std::string describe(const CopySets& sets, const TempFolder& folder)
{
    std::string text;
    for (const CopySet& set : sets.sets) {
        if (!text.empty())
            text += " | ";
        text += relative(set.keeper.path, folder) + ":";
        for (const SetCopy& copy : set.copies)
            text += " " + relative(copy.photo.path, folder) + "/" + std::to_string(copy.difference);
    }
    return text;
}

CopySets buildCase(const SetCase& c, const TempFolder& folder)
{
    // Photos are made in the order of the case, so a hard link has to come after the photo it
    // points to. Its own size and padding are not used, as it shares that photo's bytes.
    for (const CasePhoto& photo : c.photos) {
        std::filesystem::create_directories(std::filesystem::path(folder / photo.name).parent_path());
        if (photo.hardLinkTo) {
            std::filesystem::create_hard_link(folder / photo.hardLinkTo, folder / photo.name);
            continue;
        }
        // The picture encoded is only 16 by 16; its frame is then given the size wanted, so a case
        // can have 900 by 900 pixels without drawing them.
        std::string bytes = test::withFrameSize(test::encodeJpeg(16, 16, {},
                                                                 [](int, int) {
                                                                     return Rgb{90, 120, 150};
                                                                 }),
                                                photo.width, photo.height);
        bytes.append(static_cast<std::size_t>(photo.padding), '\0');
        test::writeFile(folder / photo.name, bytes);
    }
    TStringList workLines{test::WorkTitleLine, test::WorkHeaderLine};
    for (const char* name : c.workOrder) {
        const auto photo = std::find_if(c.photos.begin(), c.photos.end(),
                                        [name](const CasePhoto& p) { return std::string(p.name) == name; });
        std::array<int, 12> values{};
        values.fill(photo->value);
        workLines.add(test::workDataLine(folder / name, values));
    }
    CompareOptions options;
    options.maxDifference = 15;
    CompareProgress progress;
    const CompareData data = compareWorkLines(workLines, options, progress);
    // Removed after the compare and before the sets are built: the photo is still in the pairs,
    // and reading it then fails.
    for (const CasePhoto& photo : c.photos)
        if (photo.deleteAfterMake)
            std::filesystem::remove(folder / photo.name);
    std::vector<std::string> prefer;
    for (const char* p : c.prefer)
        prefer.push_back(folder / p);
    PhotoSizes photos;
    return buildCopySets(data, workLines, prefer, photos);
}

TEST(CopySets, KeepersTakeTheirOwnMatchesInKeeperOrder)
{
    // The difference of two photos is that of their single values, and 15 still matches. In the
    // two-keeper case m (15) is 15 from both k1 (0) and k2 (30); k1 has more pixels, so it goes
    // first and takes m, and k2 is left with n (40), 10 away.
    const std::vector<SetCase> cases = {
        {"a chain never joins two photos that do not match",
         {{"a.jpg", 0}, {"b.jpg", 10}, {"c.jpg", 20}},
         {"a.jpg", "b.jpg", "c.jpg"},
         {},
         "a.jpg: b.jpg/10"},
        {"the middle of a chain as keeper takes both ends",
         {{"a.jpg", 0}, {"b.jpg", 10, 200}, {"c.jpg", 20}},
         {"a.jpg", "b.jpg", "c.jpg"},
         {},
         "b.jpg: a.jpg/10 c.jpg/10"},
        {"ties go to the earlier work line, copies follow in keeper order",
         {{"a.jpg", 7}, {"b.jpg", 7}, {"c.jpg", 7}},
         {"c.jpg", "a.jpg", "b.jpg"},
         {},
         "c.jpg: a.jpg/0 b.jpg/0"},
        {"most pixels first",
         {{"a.jpg", 7, 100, 100}, {"b.jpg", 7, 50, 201}, {"c.jpg", 7, 100, 101}},
         {"a.jpg", "b.jpg", "c.jpg"},
         {},
         "c.jpg: b.jpg/0 a.jpg/0"},
        {"at equal pixels the larger file",
         {{"a.jpg", 7}, {"b.jpg", 7, 100, 100, 500}, {"c.jpg", 7, 100, 100, 100}},
         {"a.jpg", "b.jpg", "c.jpg"},
         {},
         "b.jpg: c.jpg/0 a.jpg/0"},
        {"a preferred folder beats pixels, and the first one given wins",
         {{"big.jpg", 7, 900, 900}, {"one/x.jpg", 7, 300, 300}, {"two/y.jpg", 7, 100, 100}},
         {"big.jpg", "one/x.jpg", "two/y.jpg"},
         {"two", "one/"},
         "two/y.jpg: one/x.jpg/0 big.jpg/0"},
        {"a preferred folder is a folder, not a name's beginning",
         {{"big.jpg", 7, 900, 900}, {"twofold/y.jpg", 7, 100, 100}},
         {"big.jpg", "twofold/y.jpg"},
         {"two"},
         "big.jpg: twofold/y.jpg/0"},
        {"a photo matching two keepers goes with the first",
         {{"k1.jpg", 0, 300, 300}, {"k2.jpg", 30, 200, 200}, {"m.jpg", 15, 100, 100}, {"n.jpg", 40, 50, 50}},
         {"k1.jpg", "k2.jpg", "m.jpg", "n.jpg"},
         {},
         "k1.jpg: m.jpg/15 | k2.jpg: n.jpg/10"},
        {"hard links are one photo, never keeper and copy",
         {{"a.jpg", 7, 200, 200}, {"link.jpg", 7, 0, 0, 0, "a.jpg"}, {"b.jpg", 7}},
         {"link.jpg", "b.jpg", "a.jpg"},
         {},
         "link.jpg: b.jpg/0"},
        {"two hard links alone make no set",
         {{"a.jpg", 7}, {"link.jpg", 7, 0, 0, 0, "a.jpg"}},
         {"a.jpg", "link.jpg"},
         {},
         ""},
        {"a path listed twice is one photo",
         {{"a.jpg", 7, 200, 200}, {"b.jpg", 7}},
         {"a.jpg", "b.jpg", "a.jpg"},
         {},
         "a.jpg: b.jpg/0"},
        {"a path listed twice alone makes no set", {{"a.jpg", 7}}, {"a.jpg", "a.jpg"}, {}, ""},
        {"a photo gone since Make is left out with a warning",
         {{"a.jpg", 7, 200, 200}, {"gone.jpg", 7, 300, 300, 0, nullptr, true}, {"c.jpg", 7}},
         {"a.jpg", "gone.jpg", "c.jpg"},
         {},
         "a.jpg: c.jpg/0",
         "gone.jpg"},
        {"photos that match nothing make no set", {{"a.jpg", 0}, {"b.jpg", 100}}, {"a.jpg", "b.jpg"}, {}, ""},
    };
    for (const SetCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const CopySets sets = buildCase(c, folder);
        EXPECT_EQ(describe(sets, folder), c.expected);
        std::string warned;
        for (const SetWarning& warning : sets.warnings) {
            warned += relative(warning.path, folder);
            EXPECT_NE(warning.reason.find("No such file"), std::string::npos) << warning.reason;
        }
        EXPECT_EQ(warned, c.warnings);
    }
}

// Photos made up for a seed: values in clusters with near copies, paths listed twice, hard
// links, photos that cannot be read, ties in pixels and bytes, preferred folders, and work
// lines of every form the reader takes.
struct MadeUpRun {
    TStringList workLines{test::WorkTitleLine, test::WorkHeaderLine};
    std::vector<std::string> prefer;
    int maxDifference = 15;
};

MadeUpRun madeUpRun(unsigned seed, std::size_t photos)
{
    MadeUpRun run;
    // A seed gives the same run again with one standard library. The standard does not fix what
    // the distribution returns, so another library may make other runs.
    std::mt19937 random(seed);
    const auto below = [&random](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    run.maxDifference = 5 + below(20);
    // One is given with and one without the last separator. /p/ab/ is among the folders below and
    // must not count as lying in /p/a/.
    run.prefer = {"/p/b", "/p/a/"};
    std::vector<std::string> paths;
    std::array<int, 12> last{};
    for (std::size_t i = 0; i < photos; ++i) {
        std::string path;
        if (!paths.empty() && below(15) == 0) {
            path = paths[static_cast<std::size_t>(below(static_cast<int>(paths.size())))]; // listed again
        } else {
            static const char* const folders[] = {"/p/a/", "/p/b/", "/p/c/", "/p/ab/"};
            path = folders[below(4)] + std::to_string(i) + (below(10) == 0 ? " \"q\".jpg" : ".jpg");
            paths.push_back(path);
        }
        std::array<int, 12> values{};
        const bool copy = i > 0 && below(3) == 0;
        const int base = below(256);
        // About a third of the photos follow the last one within 6 in each value; the others
        // spread 30 about a base of their own. As last is moved on each time, copies of copies can
        // drift apart, which makes chains whose ends do not match.
        for (std::size_t k = 0; k < values.size(); ++k)
            values[k] = std::clamp(copy ? last[k] + below(13) - 6 : base + below(61) - 30, 0, 255);
        last = values;
        std::string quoted;
        for (const char c : path)
            quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        std::string line = test::workDataLine(quoted, values);
        // Four of the twelve draws change the line. The search for ,1, finds the right place
        // because the made-up paths have no commas. After a failure line the path stays in paths,
        // so a later photo may list it again with a data line.
        switch (below(12)) {
        case 0:
            line = "  " + line;
            break; // blanks before the path
        case 1:
            line.insert(line.find(",1,"), " ");
            break; // and after it
        case 2:
            line = workFileFailureLine(path);
            break; // not a data line
        case 3:
            line.replace(line.find(",1,"), 3, ",\"1\",");
            break; // a quoted 1
        default:
            break;
        }
        run.workLines.add(line);
    }
    return run;
}

// Stand-in facts that depend on the path alone: a few photos cannot be read, some files
// have hard links, and pixels and bytes often tie.
PhotoSizes madeUpFacts()
{
    // The hash is stable for as long as the program runs, so each PhotoSizes made here gives the
    // same answers for a path, in whatever order it is asked.
    const auto number = [](const std::string& path) { return std::hash<std::string>()(path); };
    return PhotoSizes(
        [number](const std::string& path) {
            if (number(path) % 41 == 0)
                throw EFOpenError(path, EIO);
            return PhotoSize{100 * static_cast<int>(number(path) % 3), 100 * static_cast<int>(number(path) / 3 % 2)};
        },
        [number](const std::string& path) {
            if (number(path) % 37 == 0)
                throw EFOpenError(path, ENOENT);
            PhotoFileFacts file;
            // Paths that share device and inode may still differ in size and pixels here, so it
            // shows in the result which member stands for the file.
            file.identity.device = number(path) / 7 % 2;
            file.identity.inode = number(path) % 53; // many share a file
            file.identity.size = 1000 + number(path) / 11 % 4;
            // Taking off 5 ns puts the time just below a whole second, so rounding shows, and
            // below 0 for a remainder of 0.
            file.identity.modifiedNs = static_cast<std::int64_t>(number(path) % 1'000'000) * 1'000'000'000 - 5;
            file.damaged = number(path) % 5 == 0;
            return file;
        });
}

TEST(CopySets, AsThePlainWayBuildsThemOnMadeUpRuns)
{
    for (unsigned seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const MadeUpRun run = madeUpRun(seed, 60 + seed * 7);
        CompareOptions options;
        options.maxDifference = run.maxDifference;
        CompareProgress progress;
        const CompareData data = compareWorkLines(run.workLines, options, progress);
        // Each build gets facts of its own, so nothing one build has asked can change what another
        // sees.
        PhotoSizes facts = madeUpFacts();
        PhotoSizes plainFacts = madeUpFacts();
        const CopySets sets = buildCopySets(data, run.workLines, run.prefer, facts);
        const CopySets expected = plain::plainCopySets(data, run.workLines, run.prefer, plainFacts);
        // Two empty results would be equal as well, so a run without sets fails here.
        ASSERT_FALSE(expected.sets.empty());
        EXPECT_EQ(sets.sets, expected.sets);
        EXPECT_EQ(sets.warnings, expected.warnings);
        // Keys that do not know their work lines: the lines themselves are searched.
        CompareData unlined;
        // The pairs hold places in the key list, so the keys have to go in in the same order.
        for (std::size_t i = 0; i < data.keys.count(); ++i)
            unlined.keys.add(data.keys[i]);
        unlined.pairs = data.pairs;
        PhotoSizes unlinedFacts = madeUpFacts();
        EXPECT_EQ(buildCopySets(unlined, run.workLines, run.prefer, unlinedFacts).sets, expected.sets);
    }
}

TEST(CopySets, APhotoCarriesItsFileFacts)
{
    const SetCase c{"facts", {{"a.jpg", 7, 640, 480, 10}, {"b.jpg", 9, 320, 240}}, {"a.jpg", "b.jpg"}, {}, ""};
    TempFolder folder;
    const CopySets sets = buildCase(c, folder);
    ASSERT_EQ(sets.sets.size(), 1u);
    const SetPhoto& keeper = sets.sets[0].keeper;
    EXPECT_EQ(keeper.path, folder / "a.jpg");
    EXPECT_EQ(keeper.width, 640);
    EXPECT_EQ(keeper.height, 480);
    EXPECT_EQ(keeper.bytes, std::filesystem::file_size(folder / "a.jpg"));
    struct stat status {};
    ASSERT_EQ(::stat((folder / "a.jpg").c_str(), &status), 0);
    EXPECT_EQ(keeper.modified, status.st_mtim.tv_sec);
    EXPECT_FALSE(keeper.damaged);
    std::array<int, 12> sevens{};
    sevens.fill(7);
    EXPECT_EQ(keeper.values, sevens);
    EXPECT_EQ(sets.sets[0].copies[0].difference, 2);
}

} // namespace
} // namespace kelvara
