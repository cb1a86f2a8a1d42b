/*
 * Checks the JSON text of a comparison result from both sides: what comparisonResultJson writes,
 * and what parseComparisonResult reads back or refuses. The tests build a ComparisonResult in
 * memory, mainly with photoAt and copyOf, and hold its text against a literal or against
 * test::comparisonResultJsonPlain, the reference writer. Several then parse the text and compare
 * it with the value it came from. Others work on real files and cover damaged photos, UTC times,
 * the summary line and the size limit on loading. The tests share no state; each builds its own
 * result and, where it needs files, its own TempFolder.
 */
#include "compare/JsonResult.h"

#include "compare/CompareRun.h"
#include "compare/CopySets.h"
#include "platform/StringList.h"
#include "tests/compare/CompareFixtures.h"
#include "tests/compare/ReferenceResultWriter.h"
#include "tests/support/PhotoFormatFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <random>
#include <cstdio>
#include <unistd.h>

namespace kelvara {
namespace {

using test::TempFolder;

// Fixes the size and time, so that a test varies just the path, the values and the byte count. The
// content hash and the damaged flag keep their defaults, which the writer leaves out of the text;
// a test that wants them sets them afterwards.
SetPhoto photoAt(std::string path, int value, std::uint64_t bytes)
{
    SetPhoto photo;
    photo.path = std::move(path);
    photo.width = 640;
    photo.height = 480;
    photo.bytes = bytes;
    photo.modified = 1714566896; // 2024-05-01T12:34:56Z
    // All twelve values are the same number, which lets the expected text be made by a loop
    // instead of being typed out.
    photo.values.fill(value);
    return photo;
}

// A copy as the finer check describes it.
SetCopy copyOf(SetPhoto photo, int difference, std::optional<CopyKind> kind = std::nullopt,
               Orientation orientation = Orientation::Normal, double distance = 0, double pattern = 0)
{
    SetCopy copy;
    copy.photo = std::move(photo);
    copy.difference = difference;
    // Without a kind the writer leaves out kind, orientation, distance and pattern together, so
    // the defaults of the last three must equal those of a fresh SetCopy for a round trip to
    // compare equal.
    copy.kind = kind;
    copy.orientation = orientation;
    copy.distance = distance;
    copy.pattern = pattern;
    return copy;
}

// Right as long as the reasons count up from 0 without gaps and FirstListed stays the last. A
// reason added behind it would be missed by the loops that use this count.
constexpr int ReasonCount = static_cast<int>(KeeperReason::FirstListed) + 1;

// Compares the whole text with a literal, so a change in key order, indent, number form or the
// final line break shows. The three copies cover three shapes: no kind, a turned kind with its
// orientation, and a kind that carries no orientation.
TEST(JsonResult, TheDocumentedShape)
{
    ComparisonResult result;
    result.workFile = "/photos/work.txt";
    result.maxDifference = 15;
    result.pairs = 1;
    CopySet set;
    set.keeper = photoAt("/photos/a.jpg", 1, 2000);
    // The two halves are written one after the other as 32 hex digits. The first begins with a
    // zero digit, which would be lost if the halves were not padded to 16 digits.
    set.keeper.content = ContentHash{0x0123456789abcdefULL, 0xfedcba9876543210ULL};
    set.copies.push_back(copyOf(photoAt("/photos/b.jpg", 3, 1000), 2));
    // The "damaged" key is written for this photo alone; where the flag is false the key is
    // absent, as the keeper and the other two copies show.
    set.copies.back().photo.damaged = true;
    set.copies.push_back(
        copyOf(photoAt("/photos/c.jpg", 4, 900), 3, CopyKind::Rotated, Orientation::Rotate90, 2.5, 0.0125));
    // Distance and pattern are 0 here and still appear as 0.0, because it is the kind that decides
    // whether they are written, not their value.
    set.copies.push_back(copyOf(photoAt("/photos/d.jpg", 5, 800), 1, CopyKind::Identical));
    set.keeperReason = KeeperReason::MostPixels;
    result.sets.push_back(set);
    // The library's own layout: one value a line.
    const auto values = [](int value, const std::string& indent) {
        // Builds the twelve lines of one array. The indent is that of the "values" key itself: 8
        // spaces for a keeper and 10 for a copy, with the numbers two deeper. The last number (k =
        // 11) has no comma.
        std::string text = "[\n";
        for (int k = 0; k < 12; ++k)
            text += indent + "  " + std::to_string(value) + (k < 11 ? ",\n" : "\n");
        return text + indent + "]";
    };
    const std::string text = comparisonResultJson(result);
    EXPECT_EQ(text, R"({
  "version": 3,
  "workFile": "/photos/work.txt",
  "maxDifference": 15,
  "pairs": 1,
  "sets": [
    {
      "keeper": {
        "path": "/photos/a.jpg",
        "width": 640,
        "height": 480,
        "bytes": 2000,
        "modified": "2024-05-01T12:34:56Z",
        "xxh3": "0123456789abcdeffedcba9876543210",
        "values": )" + values(1, "        ") +
                        R"(
      },
      "copies": [
        {
          "path": "/photos/b.jpg",
          "width": 640,
          "height": 480,
          "bytes": 1000,
          "modified": "2024-05-01T12:34:56Z",
          "values": )" + values(3, "          ") +
                        R"(,
          "damaged": true,
          "difference": 2
        },
        {
          "path": "/photos/c.jpg",
          "width": 640,
          "height": 480,
          "bytes": 900,
          "modified": "2024-05-01T12:34:56Z",
          "values": )" + values(4, "          ") +
                        R"(,
          "difference": 3,
          "kind": "rotated",
          "orientation": 6,
          "distance": 2.5,
          "pattern": 0.0125
        },
        {
          "path": "/photos/d.jpg",
          "width": 640,
          "height": 480,
          "bytes": 800,
          "modified": "2024-05-01T12:34:56Z",
          "values": )" + values(5, "          ") +
                        R"(,
          "difference": 1,
          "kind": "identical",
          "distance": 0.0,
          "pattern": 0.0
        }
      ],
      "keeperReason": "most-pixels",
      "keeperWhy": "most pixels"
    }
  ]
}
)");
    EXPECT_EQ(parseComparisonResult(text), result);
}

// Compares the writer with the reference byte by byte over input chosen to be hard. Each path in
// the table is a case for escaping or for UTF-8 checking. The path with a NUL is given its length,
// 24, since a std::string made from the bare literal would stop at the NUL.
TEST(JsonResult, TheWrittenTextIsTheLibraryDocumentsDump)
{
    // Paths that need escaping or are no valid UTF-8, times far from today, damaged both ways.
    const std::vector<std::string> paths = {
        "/photos/plain.jpg",
        "/photos/caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xB7.jpg",
        "/photos/latin1 caf\xE9.jpg",
        "/photos/say \"cheese\".jpg",
        "/photos/back\\slash\\\\.jpg",
        "/photos/line\nbreak\r\n.jpg",
        "/photos/controls \x01\x02\x07\x08\x09\x0B\x0C\x0E\x1A\x1B\x1F end.jpg",
        "/photos/del \x7F and slash /.jpg",
        "/photos/line separator \xE2\x80\xA8 and \xE2\x80\xA9.jpg",
        "/photos/noncharacter \xEF\xBF\xBE\xEF\xBF\xBF.jpg",
        "/photos/\xFF\xFE\xFD.jpg",
        "/photos/cut \xE2\x82",
        "/photos/surrogate \xED\xA0\x80\xED\xBF\xBF.jpg",
        "/photos/overlong \xC0\xAF \xE0\x80\xAF.jpg",
        "/photos/past U+10FFFF \xF4\x90\x80\x80 \xF5\x80\x80\x80.jpg",
        "/photos/lone continuation \x80\xBF.jpg",
        std::string("/photos/nul \0 inside.jpg", 24),
        "",
        "\"",
        "\\",
    };
    // The pairs around year 0 and year 10000 lie on either side of where a year stops fitting four
    // digits. The two limits of the type are the largest steps a calendar calculation can be asked
    // to take.
    const std::vector<std::int64_t> times = {0,
                                             -1,
                                             1714566896,
                                             951782400,
                                             -62135596800, // 0001-01-01
                                             -62167219201, // before year 0
                                             253402300799, // 9999-12-31T23:59:59Z
                                             253402300800, // year 10000
                                             -2208988800,  // 1900
                                             std::int64_t{1} << 40,
                                             std::numeric_limits<std::int64_t>::max(),
                                             std::numeric_limits<std::int64_t>::min()};
    // A fixed seed gives the same numbers on every run of a build, so a failure can be repeated.
    // The lambdas below share this generator, so a case's values also depend on which cases were
    // built before it.
    std::mt19937 random(7);
    // Wide enough to fall before year 0 and after year 9999 as well as between them.
    std::uniform_int_distribution<std::int64_t> anyTime(-100'000'000'000, 300'000'000'000);
    std::uniform_real_distribution<double> anyFraction(0, 1);
    // Makes the photo with running number i. The fields change with different periods (20 paths,
    // then 3, 5, 4 and 2), so over many photos the odd values meet in many combinations. Only
    // times past the end of the table come from the generator.
    const auto photo = [&](std::size_t i) {
        SetPhoto p;
        p.path = paths[i % paths.size()];
        // Every third width is zero or negative: i = 3 gives -3, while i = 4 gives 3908. The
        // writer has to print such numbers as they are, without judging them.
        p.width = i % 3 == 0 ? -static_cast<int>(i) : static_cast<int>(i * 977);
        p.height = i % 5 == 0 ? std::numeric_limits<int>::max() : static_cast<int>(i);
        p.bytes = i % 4 == 0 ? std::numeric_limits<std::uint64_t>::max() : i * 1'000'003;
        p.modified = i < times.size() ? times[i] : anyTime(random);
        // Gives numbers from -20 to 279, so both signs and one to three digits occur. For i = 1
        // and k = 2 it is 31 + 34 - 20 = 45.
        for (std::size_t k = 0; k < p.values.size(); ++k)
            p.values[k] = static_cast<int>((i * 31 + k * 17) % 300) - 20;
        p.damaged = i % 2 == 1;
        // Two photos in three have a hash. The product in it may wrap around, which is well
        // defined for unsigned numbers and spreads the bits over the whole first half.
        if (i % 3 != 1)
            p.content = ContentHash{i * 0x9E3779B97F4A7C15ULL, ~std::uint64_t{i}};
        return p;
    };
    // Set s gets copiesEach + s % 3 copies, so set sizes differ within one result. With copiesEach
    // 0 the first set has none, which is what the case of one set without copies relies on.
    const auto resultWith = [&](std::size_t sets, std::size_t copiesEach) {
        ComparisonResult result;
        result.workFile = paths[sets % paths.size()];
        // Zero or negative on purpose, so that the sign is written too.
        result.maxDifference = -static_cast<int>(sets);
        result.pairs = sets * 1000;
        // Runs on through keepers and copies of all sets, so each photo of a result has its own
        // number.
        std::size_t next = 0;
        for (std::size_t s = 0; s < sets; ++s) {
            CopySet set;
            set.keeper = photo(next++);
            for (std::size_t c = 0; c < copiesEach + s % 3; ++c) {
                // Every kind and none, every orientation (the writer leaves out those it must),
                // and doubles of every size.
                const std::size_t i = next++;
                // Every seventh copy has no kind. The std::optional around the other branch is
                // needed: a bare CopyKind and std::nullopt have no common type, and the expression
                // would not compile.
                const std::optional<CopyKind> kind =
                    i % 7 == 6 ? std::nullopt : std::optional(AllCopyKinds[i % AllCopyKinds.size()]);
                // The difference starts at -1. The distance is a fraction scaled by a power of two
                // from -20 to 19, so it runs from tiny values to several hundred thousand, and the
                // pattern lies between 0 and 2.
                set.copies.push_back(copyOf(photo(i), static_cast<int>(c) - 1, kind, AllOrientations[i % 8],
                                            std::ldexp(anyFraction(random), static_cast<int>(i % 40) - 20),
                                            anyFraction(random) * 2));
            }
            // Sets 3, 7, 11 and so on have no reason, so sets with and without the two keeper keys
            // follow one another.
            if (s % 4 != 3)
                set.keeperReason = static_cast<KeeperReason>(s % ReasonCount);
            result.sets.push_back(set);
        }
        return result;
    };
    // The case meant for two threads holds 7000 keepers and 20,999 copies, well above the 20,000
    // photos around which the test of the two halves places its counts.
    const struct {
        const char* name;
        ComparisonResult result;
    } cases[] = {
        {"no sets", resultWith(0, 0)},
        {"one set", resultWith(1, 1)},
        {"a set without copies", resultWith(1, 0)},
        {"many sets", resultWith(200, 2)},
        {"enough photos for two threads", resultWith(7000, 2)},
        {"another version and a bare work file",
         [] {
             ComparisonResult result;
             // The writer puts down the version the result carries. The reader would refuse 7, so
             // this text is only compared and not parsed.
             result.version = 7;
             // No valid UTF-8: the first byte opens a sequence of two, and the second is a plain
             // character that cannot continue it.
             result.workFile = "\xC3\x28";
             return result;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string written = comparisonResultJson(c.result);
        const std::string plain = test::comparisonResultJsonPlain(c.result);
        // Where they part, with a little of each around it; the texts run long.
        const std::size_t at = static_cast<std::size_t>(
            std::mismatch(written.begin(), written.end(), plain.begin(), plain.end()).first - written.begin());
        // Cuts out up to 60 bytes before the difference and the rest after it. The start is held
        // at 0 near the beginning: at = 10 starts at 0 and at = 100 starts at 40. For equal texts
        // at is their length, and the last 60 bytes are compared.
        const auto around = [at](const std::string& text) {
            return text.substr(at - std::min<std::size_t>(at, 60), 120);
        };
        EXPECT_EQ(around(written), around(plain)) << "at byte " << at;
        EXPECT_EQ(written.size(), plain.size());
        // However many threads write it, the text is the same.
        EXPECT_TRUE(comparisonResultJson(c.result, 1) == plain);
        // Uses == inside EXPECT_TRUE, because EXPECT_EQ would print both texts in full when they
        // differ.
        EXPECT_TRUE(comparisonResultJson(c.result, 2) == plain);
    }
}

TEST(JsonResult, DoublesAreWrittenAsTheLibraryWritesThem)
{
    // Whole numbers keep ".0", small and large ones switch to exponents where the library does,
    // and the digits are the library's: for 34.548630239126346 the shortest form is one digit
    // shorter (34.54863023912635), which a writer on std::to_chars would give.
    const struct {
        double value;
        const char* text;
    } rows[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {5.0, "5.0"},
        {100.0, "100.0"},
        {0.5, "0.5"},
        {2.47, "2.47"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {1e14, "100000000000000.0"},
        {1e15, "1e+15"},
        {1e16, "1e+16"},
        {1.5e300, "1.5e+300"},
        {34.548630239126346, "34.548630239126346"},
    };
    // The rows become the first copies of the only set, in table order, and the random ones
    // follow. The search at the end depends on that order. Each copy needs a kind, or its distance
    // would not be written at all.
    ComparisonResult result;
    CopySet set;
    set.keeper = photoAt("/a.jpg", 1, 1);
    for (const auto& row : rows)
        set.copies.push_back(copyOf(photoAt("/b.jpg", 1, 1), 0, CopyKind::Copy, Orientation::Normal, row.value, 0.25));
    // Many values in the ranges the check gives, against the library's own dump.
    std::mt19937 random(11);
    // Distances are drawn from 0 to 255 and patterns from 0 to 2, with a fixed seed so that the
    // same values come up again.
    std::uniform_real_distribution<double> colour(0, 255);
    std::uniform_real_distribution<double> pattern(0, 2);
    for (int i = 0; i < 20'000; ++i)
        set.copies.push_back(copyOf(photoAt("/c.jpg", 1, 1), 0, CopyKind::Similar, Orientation::Normal, colour(random),
                                    pattern(random)));
    result.sets.push_back(set);
    const std::string written = comparisonResultJson(result);
    EXPECT_TRUE(written == test::comparisonResultJsonPlain(result));
    // The digits written must be enough to give back each double exactly. Equality cannot tell
    // -0.0 from 0.0, so the sign of the zero is checked through the text alone.
    EXPECT_EQ(parseComparisonResult(written), result);
    std::size_t at = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        at = written.find("\"distance\": ", at);
        // Stops here when a distance is missing: adding 12 to npos would wrap around and continue
        // the search from the wrong place.
        ASSERT_NE(at, std::string::npos);
        // Steps over the key, its quotes, the colon and the space, 12 characters in all. The
        // number then ends at the next comma, because "pattern" follows the distance, and the next
        // search starts behind this key.
        at += 12;
        EXPECT_EQ(written.substr(at, written.find(',', at) - at), row.text);
    }
}

// Makes one set for each reason, and in each set a copy for every kind with the orientations it
// can carry. Comparing the parsed result with the original catches a word that is written one way
// and read another.
TEST(JsonResult, KindsAndKeeperReasonsReadBackAsWritten)
{
    ComparisonResult result;
    for (int reason = 0; reason < ReasonCount; ++reason) {
        CopySet set;
        set.keeper = photoAt("/k" + std::to_string(reason) + ".jpg", reason, 1);
        set.keeperReason = static_cast<KeeperReason>(reason);
        for (const CopyKind kind : AllCopyKinds)
            for (const Orientation orientation : AllOrientations) {
                // Only a turned or mirrored copy has an orientation other than as its keeper.
                const bool turned = kind == CopyKind::Rotated || kind == CopyKind::Mirrored;
                // For these kinds the writer leaves the orientation out, so it would read back as
                // Normal and the comparison with the original would fail.
                if (!turned && orientation != Orientation::Normal)
                    continue;
                // The distance is 1 / (1 + the EXIF number), so Rotate90, which is 6, gives 1/7.
                // Many of these fractions have no exact decimal form, which makes the round trip a
                // test of the digits as well.
                set.copies.push_back(copyOf(photoAt("/c.jpg", 2, 1), 1, kind, orientation,
                                            1.0 / (1 + exifValue(orientation)), 0.001 * (reason + 1)));
            }
        // A copy without a kind stands behind copies that have one, so the reader must not carry
        // anything over from the copy before.
        set.copies.push_back(copyOf(photoAt("/old.jpg", 2, 1), 0));
        result.sets.push_back(set);
    }
    // One set goes without a reason, to show that an absent reason reads back as absent and not as
    // some default.
    result.sets.back().keeperReason.reset();
    const std::string text = comparisonResultJson(result);
    EXPECT_EQ(parseComparisonResult(text), result);
    // The reason's text is for people, beside its word.
    EXPECT_NE(text.find("\"keeperReason\": \"prefer\",\n      \"keeperWhy\": \"in a preferred folder\""),
              std::string::npos);
    // A copy of another kind says nothing of its orientation, whatever it holds.
    ComparisonResult turnedCopy = result;
    turnedCopy.sets[0].copies[0].orientation = Orientation::Rotate90;
    // The check relies on the first kind being one without orientation. If the order of
    // AllCopyKinds changed, the text would rightly differ, so the test stops here instead of
    // failing below for a misleading reason.
    ASSERT_EQ(turnedCopy.sets[0].copies[0].kind, CopyKind::Identical);
    EXPECT_EQ(comparisonResultJson(turnedCopy), text);
}

TEST(JsonResult, TheTwoHalvesMeetWhereverTheAwkwardPathsFall)
{
    // The halves are measured and then written in place: a wrong length anywhere shows
    // at the seam. Awkward paths and the last set's own ending sit on both sides of it,
    // and the photo counts straddle the count that brings in the second thread.
    const std::vector<std::string> awkward = {"/p/caf\xC3\xA9 \xF0\x9F\x93\xB7.jpg", "/p/latin1 \xE9\xFF.jpg",
                                              "/p/say \"cheese\"\t\x01.jpg", "/p/cut \xE2\x82"};
    // Builds a result with exactly the given number of photos, keepers included. The count must
    // leave at least a keeper for the last set; with fewer, the unsigned subtraction below would
    // wrap to a huge number of copies.
    const auto resultWith = [&](std::size_t sets, std::size_t photos) {
        ComparisonResult result;
        result.workFile = awkward[1];
        std::size_t made = 0;
        for (std::size_t s = 0; s < sets; ++s) {
            // True for the four sets around the middle: with 6000 sets these are 2998 to 3001. The
            // 2 is added to s instead of taken from sets / 2, since the unsigned difference would
            // wrap for fewer than four sets.
            const bool nearSeam = s + 2 >= sets / 2 && s <= sets / 2 + 1;
            const auto pathOf = [&](std::size_t i) {
                // Adding s to i shifts the choice from set to set, so neighbouring sets start with
                // different awkward paths.
                return nearSeam || s + 1 == sets ? awkward[(s + i) % awkward.size()]
                                                 : "/p/" + std::to_string(s) + "_" + std::to_string(i) + ".jpg";
            };
            CopySet set;
            set.keeper = photoAt(pathOf(0), static_cast<int>(s % 200), s);
            set.keeper.damaged = s % 2 == 0;
            // Each set has one copy or more, and the last ones make up the count.
            const std::size_t copies = s + 1 == sets ? photos - made - 1 : 1 + s % 2;
            // Each copy holds an orientation, but it reaches the text just for rotated and
            // mirrored ones. Lengths therefore differ from copy to copy, and a measurement that
            // overlooked this would not match the writing.
            for (std::size_t c = 0; c < copies; ++c)
                set.copies.push_back(copyOf(photoAt(pathOf(c + 1), static_cast<int>(c % 50), c),
                                            static_cast<int>(c % 16), AllCopyKinds[c % AllCopyKinds.size()],
                                            Orientation::Rotate270, static_cast<double>(c) / 3,
                                            static_cast<double>(s) / 7));
            // Counts the keeper as well. For 3 sets and 9 photos the first two sets take 2 and 3,
            // so the last gets 9 - 5 - 1 = 3 copies and the sum is 2 + 3 + 4 = 9.
            made += 1 + copies;
            result.sets.push_back(std::move(set));
        }
        return result;
    };
    // The small cases have barely enough sets to divide: a single set cannot be split between two
    // halves at all.
    const struct {
        std::size_t sets;
        std::size_t photos;
    } cases[] = {{1, 2}, {2, 5}, {3, 9}, {6'000, 19'999}, {6'000, 20'000}, {6'001, 20'001}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.sets) + " sets, " + std::to_string(c.photos) + " photos");
        const ComparisonResult result = resultWith(c.sets, c.photos);
        const std::string plain = test::comparisonResultJsonPlain(result);
        // Here the number of threads is left to the writer; the next lines ask for 1, 2 and 3. The
        // text must not depend on it.
        EXPECT_TRUE(comparisonResultJson(result) == plain);
        EXPECT_TRUE(comparisonResultJson(result, 1) == plain);
        EXPECT_TRUE(comparisonResultJson(result, 2) == plain);
        EXPECT_TRUE(comparisonResultJson(result, 3) == plain);
    }
}

TEST(JsonResult, PathsComeBackByteForByte)
{
    // Four of these are not valid UTF-8: the latin1 name, the one starting with FF FE, the cut
    // sequence and the surrogate. The control character is written in octal because in hex the "c"
    // of "control" would be taken as another digit.
    const std::vector<std::string> names = {
        "plain.jpg",          "caf\xC3\xA9.jpg",           "latin1 caf\xE9.jpg", "line\nbreak.jpg",
        "say \"cheese\".jpg", "back\\slash.jpg",           "\xFF\xFE.jpg",       "tab\tand\001control.jpg",
        "cut \xE2\x82.jpg",   "surrogate \xED\xA0\x80.jpg"};
    ComparisonResult result;
    result.workFile = "/work/\xFFwork.txt";
    CopySet set;
    set.keeper = photoAt("/photos/keeper.jpg", 1, 1);
    // Only the photo and its difference are given, so these copies have no kind and the text holds
    // little besides the paths.
    for (const std::string& name : names)
        set.copies.push_back({photoAt("/photos/" + name, 2, 1), 1});
    result.sets.push_back(set);

    const std::string text = comparisonResultJson(result);
    EXPECT_EQ(parseComparisonResult(text), result);
    // Only the paths that are not UTF-8 carry their bytes, and their text stays readable.
    EXPECT_NE(text.find("\"workFileBytes\""), std::string::npos);
    // In the readable text the stray byte has become U+FFFD, the three bytes EF BF BD. The
    // original cannot be recovered from that, which is why the bytes are stored beside it.
    EXPECT_NE(text.find("\"path\": \"/photos/latin1 caf\xEF\xBF\xBD.jpg\""), std::string::npos);
    EXPECT_NE(text.find(R"("path": "/photos/line\nbreak.jpg")"), std::string::npos);
    EXPECT_NE(text.find(R"("path": "/photos/say \"cheese\".jpg")"), std::string::npos);
    std::size_t withBytes = 0;
    // The search includes the opening quote, so the "workFileBytes" key is not counted. The 4
    // expected below are the four invalid names.
    for (std::size_t at = text.find("\"pathBytes\""); at != std::string::npos; at = text.find("\"pathBytes\"", at + 1))
        ++withBytes;
    EXPECT_EQ(withBytes, 4u);
}

// Runs the whole path with files on disk: work lines are compared, the pairs are built into sets,
// the result is saved and loaded, and the loaded paths must still open the same files.
TEST(JsonResult, RealFilesWithAwkwardNamesSurviveTheRoundTrip)
{
    TempFolder folder;
    const std::vector<std::string> names = {"quote \"a\".jpg", "new\nline.jpg", "latin1 \xE9\xFF.jpg"};
    TStringList workLines{test::WorkTitleLine, test::WorkHeaderLine};
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Widths are 100, 101 and 102 at the same height, so the third photo has the most pixels
        // and is expected as the keeper further down.
        test::writeHeaderOnlyPhoto(folder / names[i], 100 + static_cast<int>(i), 100);
        std::string quoted;
        // A quote inside a quoted field of a work line is doubled: "a" becomes ""a"". Left single,
        // it would end the field early.
        for (const char c : folder / names[i])
            quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        std::array<int, 12> values{};
        // Equal values in all three lines make the photos match one another, which is what gives
        // the single set asserted below.
        values.fill(50);
        workLines.add(test::workDataLine(quoted, values));
    }
    CompareOptions options;
    CompareProgress progress;
    const CompareData data = compareWorkLines(workLines, options, progress);
    PhotoSizes photos;
    const CopySets sets = buildCopySets(data, workLines, {}, photos);
    // The message indexes the first warning, which is fine on an empty list because gtest
    // evaluates it only when the assertion fails.
    ASSERT_TRUE(sets.warnings.empty()) << sets.warnings[0].reason;
    ASSERT_EQ(sets.sets.size(), 1u);

    ComparisonResult result;
    result.workFile = folder / "work.txt";
    result.maxDifference = 15;
    result.pairs = data.pairs.size();
    result.sets = sets.sets;
    saveComparisonResult(folder / "result.json", result);
    const ComparisonResult back = loadComparisonResult(folder / "result.json");
    EXPECT_EQ(back, result);
    EXPECT_EQ(back.sets[0].keeper.path, folder / names[2]);
    // Checks the names against the file system: one changed byte in a path would name a file that
    // does not exist.
    for (const SetCopy& copy : back.sets[0].copies)
        EXPECT_TRUE(std::filesystem::exists(copy.photo.path)) << copy.photo.path;
    // Files that hold just a header are so small that their sum rounds to 0.0 MB.
    EXPECT_EQ(copySetsSummary(back.sets), "1 set, 2 copies, 0.0 MB that the copies take");
}

TEST(JsonResult, DamagedPhotosAreThoseThatEndBeforeTheirPicture)
{
    TempFolder folder;
    const auto pixel = [](int x, int y) { return test::gradientPixel(x, y, 64, 64); };
    const std::string whole = test::encodeJpeg(64, 64, {}, pixel);
    const std::string png = test::encodePng(64, 64, {}, pixel);
    const std::string webp = test::encodeWebp(64, 64, 80, pixel);
    const std::string tiff = test::encodeTiff(64, 64, {}, pixel);
    // The cuts differ by format. The PNG loses its last 12 bytes, exactly its closing IEND chunk:
    // 4 bytes of length, 4 of type and 4 of checksum, with no data. The JPEG loses half its bytes
    // or only the last one, which belongs to its end marker.
    const struct {
        const char* name;
        const char* file;
        std::string bytes;
        bool damaged;
    } cases[] = {
        {"whole", "photo.jpg", whole, false},
        {"padded after its end", "photo.jpg", whole + std::string(100, '\0'), false},
        {"cut short", "photo.jpg", whole.substr(0, whole.size() / 2), true},
        {"without its last byte", "photo.jpg", whole.substr(0, whole.size() - 1), true},
        {"empty", "photo.jpg", "", true},
        {"a whole PNG", "photo.png", png, false},
        {"a PNG without its closing chunk", "photo.png", png.substr(0, png.size() - 12), true},
        {"a whole WebP", "photo.webp", webp, false},
        {"a WebP cut short", "photo.webp", webp.substr(0, webp.size() - 10), true},
        // No end to look for: its library refuses what is cut short.
        {"a TIFF", "photo.tif", tiff, false},
        // A JPEG's name tells how it is read, whatever its bytes.
        {"a PNG named .jpg", "png.jpg", png, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Several cases use the same file name, so each overwrites the one before and must be read
        // before the next is written.
        test::writeFile(folder / c.file, c.bytes);
        const PhotoFileFacts facts = readPhotoFileFacts(folder / c.file);
        EXPECT_EQ(facts.damaged, c.damaged);
        // The size is reported for damaged and empty files too: damage is a fact about the photo
        // and not an error. Only a file that cannot be opened as one throws, as the two lines
        // after the loop show.
        EXPECT_EQ(facts.identity.size, c.bytes.size());
    }
    EXPECT_THROW((void)readPhotoFileFacts(folder / "missing.jpg"), EFOpenError);
    EXPECT_THROW((void)readPhotoFileFacts(folder.path()), EFOpenError);
}

// Starts from one good text and spoils a single place for most cases. Each error must contain the
// given words, usually the path to the bad field, so that a user can find it in the file.
TEST(JsonResult, WhatIsNoResultIsRefusedWithWhere)
{
    // The first copy is rotated and carries an orientation, the second is of a kind that needs
    // none, and the set has a reason. So each key that a case changes is present in the text.
    const ComparisonResult one = [] {
        ComparisonResult result;
        CopySet set;
        set.keeper = photoAt("/a.jpg", 1, 1);
        set.copies.push_back(copyOf(photoAt("/b.jpg", 1, 1), 0, CopyKind::Rotated, Orientation::Rotate90, 1.5, 0.25));
        set.copies.push_back(copyOf(photoAt("/c.jpg", 1, 1), 0, CopyKind::Copy, Orientation::Normal, 2.5, 0.75));
        set.keeperReason = KeeperReason::LargerFile;
        result.sets.push_back(set);
        return result;
    }();
    const std::string good = comparisonResultJson(one);
    // Replaces the first match only, so a key that every photo has, such as "bytes" or "modified",
    // is changed in the keeper. If the text is not found, the expectation names it, and replace
    // then throws because the position is out of range.
    const auto with = [&good](const std::string& from, const std::string& to) {
        std::string text = good;
        const std::size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    const struct {
        const char* name;
        std::string text;
        const char* mentions;
    } cases[] = {
        {"not JSON", "{\"version\": 3,", "parse error"},
        {"not an object", "[]", "the object is not an object"},
        {"a later version", with("\"version\": 3", "\"version\": 4"),
         "version 4 is not one this program reads (1 to 3)"},
        {"version 0", with("\"version\": 3", "\"version\": 0"), "version 0"},
        {"a relative path", with("\"path\": \"/b.jpg\"", "\"path\": \"b.jpg\""),
         "sets[0].copies[0].path is not an absolute path"},
        {"a path with a NUL", with("\"path\": \"/b.jpg\"", "\"path\": \"/b.jpg\\u0000.txt\""),
         "sets[0].copies[0].path holds a NUL"},
        {"bytes of another file than the text",
         with("\"path\": \"/b.jpg\"", "\"path\": \"/b.jpg\", \"pathBytes\": \"L2MuanBn\""), // "/c.jpg"
         "sets[0].copies[0].pathBytes names another file"},
        {"bytes with a NUL behind a valid text",
         with("\"path\": \"/b.jpg\"", "\"path\": \"/b.jpg\", \"pathBytes\": \"L2IuanBnAA==\""), // "/b.jpg\0"
         "sets[0].copies[0].pathBytes names another file"},
        {"a hash that is no hash",
         with("\"modified\": \"2024-05-01T12:34:56Z\",", "\"xxh3\": \"12\", \"modified\": \"2024-05-01T12:34:56Z\","),
         "sets[0].keeper.xxh3"},
        {"no sets", with("\"sets\"", "\"sots\""), "has no \"sets\""},
        {"a negative size", with("\"bytes\": 1", "\"bytes\": -1"), "sets[0].keeper.bytes"},
        {"a number beyond any type", with("\"bytes\": 1", "\"bytes\": 3E490"), "number overflow"},
        {"a time of another form", with("12:34:56Z", "12:34:56+02:00"), "sets[0].keeper.modified"},
        {"an impossible date", with("2024-05-01T12:34:56Z", "2024-02-30T12:34:56Z"), "sets[0].keeper.modified"},
        {"eleven values",
         [&good] {
             std::string text = good;
             // Finds the bracket of the keeper's array, the first in the text. The erase removes
             // everything behind it up to and including the first comma, that is one number, and
             // leaves eleven.
             const std::size_t values = text.find('[', text.find("\"values\""));
             return text.erase(values + 1, text.find(',', values) - values);
         }(),
         "sets[0].keeper.values"},
        {"bytes that are no base64", with("\"path\": \"/b.jpg\"", "\"path\": \"/b.jpg\", \"pathBytes\": \"*\""),
         "sets[0].copies[0].pathBytes"},
        {"a copy without its difference", with(",\n          \"difference\": 0", ""), "has no \"difference\""},
        {"a kind this program does not know", with("\"kind\": \"rotated\"", "\"kind\": \"turned\""),
         "sets[0].copies[0].kind is not a kind"},
        {"a kind in capitals", with("\"kind\": \"rotated\"", "\"kind\": \"Rotated\""), "sets[0].copies[0].kind"},
        {"a kind that is no text", with("\"kind\": \"rotated\"", "\"kind\": 3"), "sets[0].copies[0].kind"},
        {"an orientation past 8", with("\"orientation\": 6", "\"orientation\": 9"),
         "sets[0].copies[0].orientation is not an EXIF orientation from 1 to 8"},
        {"orientation 0", with("\"orientation\": 6", "\"orientation\": 0"), "sets[0].copies[0].orientation"},
        {"an orientation as text", with("\"orientation\": 6", "\"orientation\": \"6\""),
         "sets[0].copies[0].orientation"},
        {"a wrong orientation on a copy that needs none",
         with("\"kind\": \"copy\"", "\"kind\": \"copy\", \"orientation\": 12"), "sets[0].copies[1].orientation"},
        {"a rotated copy without its orientation", with(",\n          \"orientation\": 6", ""),
         "sets[0].copies[0] has no \"orientation\""},
        {"a distance that is no number", with("\"distance\": 1.5", "\"distance\": \"1.5\""),
         "sets[0].copies[0].distance is not a number"},
        {"a copy with a kind but no pattern", with(",\n          \"pattern\": 0.75", ""),
         "sets[0].copies[1] has no \"pattern\""},
        {"a keeper reason this program does not know",
         with("\"keeperReason\": \"larger-file\"", "\"keeperReason\": \"bigger\""),
         "sets[0].keeperReason is not a reason"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            (void)parseComparisonResult(c.text);
            // Reached only when the spoiled text was accepted. An exception of any other type is
            // not caught here and fails the test too.
            ADD_FAILURE() << "read";
        } catch (const EResultFileError& error) {
            EXPECT_NE(std::string(error.what()).find(c.mentions), std::string::npos) << error.what();
        }
    }
}

TEST(JsonResult, TimesAndSummaries)
{
    std::int64_t seconds = 0;
    ASSERT_TRUE(parseUtcTimeText("1970-01-01T00:00:00Z", seconds));
    EXPECT_EQ(seconds, 0);
    // Includes a time before 1970 and a leap day; each must come back to the same second.
    for (const std::int64_t t :
         {std::int64_t{0}, std::int64_t{1714566896}, std::int64_t{-1}, std::int64_t{951782400}}) {
        ASSERT_TRUE(parseUtcTimeText(utcTimeText(t), seconds)) << utcTimeText(t);
        EXPECT_EQ(seconds, t);
    }
    // 2000 is a leap year although it ends a century, because it divides by 400.
    EXPECT_EQ(utcTimeText(951782400), "2000-02-29T00:00:00Z");
    // The date and the time must be joined by a T; a space is refused.
    EXPECT_FALSE(parseUtcTimeText("2000-02-29 00:00:00Z", seconds));

    std::vector<CopySet> sets(2);
    // The copies add up to 1,500,000 + 250,000 + 1,000,000 = 2,750,000 bytes, shown as 2.8 MB, so
    // a MB is a million bytes here. The singular forms are checked with the last set alone.
    sets[0].copies = {{photoAt("/b", 0, 1'500'000), 0}, {photoAt("/c", 0, 250'000), 0}};
    sets[1].copies = {{photoAt("/e", 0, 1'000'000), 0}};
    EXPECT_EQ(copySetsSummary(sets), "2 sets, 3 copies, 2.8 MB that the copies take");
    EXPECT_EQ(copySetsSummary({}), "0 sets, 0 copies, 0.0 MB that the copies take");
    EXPECT_EQ(copySetsSummary(std::span(sets).last(1)), "1 set, 1 copy, 1.0 MB that the copies take");
}

TEST(JsonResult, AResultOfVersionOneIsStillRead)
{
    ComparisonResult result;
    CopySet set;
    set.keeper = photoAt("/a.jpg", 1, 1);
    set.copies.push_back({photoAt("/b.jpg", 1, 1), 0});
    result.sets.push_back(set);
    // The set holds no hash, kind or reason, so the text has nothing beyond what an old result
    // would contain, and the reader must accept it and keep the version.
    result.version = 1;
    const ComparisonResult read = parseComparisonResult(comparisonResultJson(result));
    EXPECT_EQ(read, result);
    EXPECT_FALSE(read.sets[0].copies[0].photo.content);
}

TEST(JsonResult, AResultOfVersionTwoIsReadWithoutKindsOrReasons)
{
    ComparisonResult result;
    result.version = 2;
    CopySet set;
    set.keeper = photoAt("/a.jpg", 1, 1);
    // A hash is present but no kind and no reason, which sets this case apart from the version 1
    // test.
    set.keeper.content = ContentHash{1, 2};
    set.copies.push_back(copyOf(photoAt("/b.jpg", 1, 1), 0));
    result.sets.push_back(set);
    const std::string text = comparisonResultJson(result);
    EXPECT_EQ(text.find("kind"), std::string::npos);
    // The compiler joins the two literals into one word. The search must be for the whole word,
    // since "keeper" alone is a key of each set.
    EXPECT_EQ(text.find("keeper"
                        "Reason"),
              std::string::npos);
    const ComparisonResult read = parseComparisonResult(text);
    EXPECT_EQ(read, result);
    EXPECT_FALSE(read.sets[0].copies[0].kind);
    EXPECT_FALSE(read.sets[0].keeperReason);
}

TEST(JsonResult, AFileLargerThanTheLimitIsRefusedNamingIt)
{
    const TempFolder folder;
    ComparisonResult result;
    CopySet set;
    set.keeper = photoAt("/a.jpg", 1, 1);
    set.copies.push_back({photoAt("/b.jpg", 1, 1), 0});
    result.sets.push_back(set);
    saveComparisonResult(folder / "result.json", result);
    const std::uint64_t size = std::filesystem::file_size(folder / "result.json");
    // The limit is inclusive: a file of exactly that many bytes is read, and the first row below
    // shows that one byte less is refused.
    EXPECT_EQ(loadComparisonResult(folder / "result.json", size), result);

    // A device without end is refused as soon as it passes the limit, and one whose bytes
    // cannot begin a result at once, whatever the limit.
    test::writeFile(folder / "endless.sh", "#!/bin/sh\nexec yes '{}'\n");
    // The script needs the execute permission, since popen runs it by its path. Its output starts
    // with an object, so it passes the check on the first bytes and only the limit can stop it.
    std::filesystem::permissions(folder / "endless.sh", std::filesystem::perms::owner_all);
    const struct {
        std::string file;
        std::uint64_t limit;
        std::string says;
    } rows[] = {
        {folder / "result.json", size - 1, ": more than "},
        {"/dev/zero", ComparisonResultMaxBytes, ": Not a comparison result: it does not begin"},
        {"/dev/stdin", 1'000'000, ": more than "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        // /dev/stdin stands for a pipe with an object that never ends.
        std::FILE* pipe = row.file == "/dev/stdin" ? ::popen((folder / "endless.sh").c_str(), "r") : nullptr;
        // Keeps the real standard input aside, then puts the pipe in its place, so that opening
        // /dev/stdin reads the script's output.
        const int savedStdin = pipe ? ::dup(0) : -1;
        if (pipe)
            ::dup2(::fileno(pipe), 0);
        try {
            (void)loadComparisonResult(row.file, row.limit);
            ADD_FAILURE() << "read";
        } catch (const EResultFileError& error) {
            // With position 0, rfind looks at the very start only, so this asks whether the
            // message begins with the file's name and the expected words.
            EXPECT_EQ(std::string(error.what()).rfind(row.file + row.says, 0), 0u) << error.what();
        }
        // Standard input is restored before pclose, and the order matters. While descriptor 0
        // still held the reading end, the endless writer would never find its pipe closed, and
        // pclose, which waits for it to end, would not return.
        if (pipe) {
            ::dup2(savedStdin, 0);
            ::close(savedStdin);
            ::pclose(pipe);
        }
    }
}

} // namespace
} // namespace kelvara
