/*
 * Checks the search for copy candidates against slow references that try each pair of photos one
 * by one. Photos made up from a seed and a mix go both to the search under test and to the
 * reference, and the two sorted lists have to be equal. A pair is put in order by photo number,
 * then by place in the list, and one already within the plain threshold is left out, because the
 * plain search has it. The references' pairs are counted too, so a mix that yields too few fails
 * the test.
 */
#include "compare/CopyCandidates.h"

#include "tests/support/CandidatePhotos.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace kelvara {

// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// CandidatePair itself and not in the unnamed one below, where that lookup does not go. The
// orientation is made an int because a byte sent to a stream comes out as a character.
void PrintTo(const CandidatePair& pair, std::ostream* out)
{
    *out << "{" << pair.first << ", " << pair.second << ", distance " << pair.distance << ", turn "
         << int{pair.orientation} << (pair.onBrightness ? ", brightness" : "") << (pair.secondTurned ? ", second" : "")
         << "}";
}

namespace {

// The largest difference in any one value, not a sum: IDs that differ by 3 and 12 in two values
// and agree in the others are 12 apart.
int plainDifference(const PhotoId& a, const PhotoId& b)
{
    int largest = 0;
    for (std::size_t k = 0; k < a.size(); ++k)
        largest = std::max(largest, std::abs(a[k] - b[k]));
    return largest;
}

// Every pair tried with candidateDistance itself.
std::vector<CandidatePair> everyPairTried(const std::vector<CandidatePhoto>& photos, int maxDifference, int radius)
{
    // Turned once per photo here, as each photo meets all the others below. A photo without cells
    // gets its one ID in all places, so candidateDistance can take it like any other and a turn
    // can bring it no nearer.
    std::vector<TurnedPhotoIds> turned(photos.size());
    for (std::size_t i = 0; i < photos.size(); ++i) {
        if (photos[i].cells)
            turned[i] = turnedPhotoIds(*photos[i].cells);
        else
            turned[i].fill(photos[i].values); // only as it is
    }
    struct Found {
        CandidatePair pair;
        std::size_t firstPlace;
        std::size_t secondPlace;
    };
    std::vector<Found> found;
    for (std::size_t a = 0; a < photos.size(); ++a) {
        for (std::size_t b = a + 1; b < photos.size(); ++b) {
            const bool aFirst = std::tie(photos[a].id, a) < std::tie(photos[b].id, b);
            const std::size_t first = aFirst ? a : b;
            const std::size_t second = aFirst ? b : a;
            // The first photo is the one turned unless only the second has cells. If neither has
            // any, the first one's filled turns amount to comparing the IDs as they are.
            const bool secondTurned = !photos[first].cells && photos[second].cells;
            const TurnedPhotoIds& turns = secondTurned ? turned[second] : turned[first];
            const PhotoId& other = secondTurned ? photos[first].values : photos[second].values;
            const int distance = candidateDistance(turns, other);
            // A pair has to be within the radius at its best turn and beyond the threshold as it
            // is. With threshold 15, a pair 10 apart unturned is dropped even if a turn brings it
            // to 0.
            if (distance > radius || plainDifference(photos[a].values, photos[b].values) <= maxDifference)
                continue;
            // The first turn as near as the best: with the Normal ID first, the grey test stays
            // the pair's.
            std::uint8_t orientation = 0;
            // Each turn is tried alone by filling all places with it. The loop needs no end test,
            // as the distance came from one of these turns and that one gives it again. Place 0
            // can stay the unturned ID: once turn 0 has been passed, it is known to be farther
            // away than the best.
            while (true) {
                TurnedPhotoIds only;
                only.fill(turns[orientation]);
                only[0] = turns[0];
                if (candidateDistance(only, other) == distance)
                    break;
                ++orientation;
            }
            found.push_back({{photos[first].id, photos[second].id, distance, orientation,
                              isGreyId(turns[0]) || isGreyId(other), secondTurned},
                             first,
                             second});
        }
    }
    // Places settle the order of pairs whose numbers repeat. The lists are compared element by
    // element, so the search has to return this same order.
    std::sort(found.begin(), found.end(), [](const Found& x, const Found& y) {
        return std::tie(x.pair.first, x.pair.second, x.firstPlace, x.secondPlace) <
               std::tie(y.pair.first, y.pair.second, y.firstPlace, y.secondPlace);
    });
    std::vector<CandidatePair> pairs;
    for (const Found& f : found)
        pairs.push_back(f.pair);
    return pairs;
}

// Empty when the lists are equal. It runs to the longer length, so a list that merely ends early
// is noticed; the side without a pair there is printed as nothing.
std::string firstDifference(const std::vector<CandidatePair>& found, const std::vector<CandidatePair>& expected)
{
    std::ostringstream text;
    for (std::size_t i = 0; i < std::max(found.size(), expected.size()); ++i) {
        if (i < found.size() && i < expected.size() && found[i] == expected[i])
            continue;
        text << "pair " << i << ": found ";
        if (i < found.size())
            PrintTo(found[i], &text);
        text << ", expected ";
        if (i < expected.size())
            PrintTo(expected[i], &text);
        break;
    }
    return text.str();
}

struct Case {
    const char* name;
    std::uint64_t seed;
    std::size_t count;
    test::CandidatePhotoMix mix;
    int maxDifference;
    int radius;
};

test::CandidatePhotoMix mixOf(double spread, double withoutCells, double edges = 0.02, double repeatedNumbers = 0.0)
{
    test::CandidatePhotoMix mix;
    mix.spread = spread;
    mix.withoutCells = withoutCells;
    mix.edges = edges;
    mix.repeatedNumbers = repeatedNumbers;
    mix.turnedCopies = 0.06;
    mix.greyCopies = 0.03;
    mix.greyPhotos = 0.03;
    mix.sameIds = 0.03;
    return mix;
}

TEST(CopyCandidatesTest, FindTheSamePairsAsEveryPairTried)
{
    // No distance is as low as -1, so that threshold drops no pair. Values run from 0 to 255, so a
    // radius of 300 shuts out nothing and the threshold of 40 alone decides. Radius 0 leaves only
    // pairs that agree exactly, at some turn or in brightness.
    const Case cases[] = {
        {"photo-like", 1, 1200, mixOf(1.0, 0.1), 15, CandidateRadius},
        {"packed, a third without cells", 2, 1300, mixOf(0.3, 0.3), 15, CandidateRadius},
        {"no photo has cells", 3, 700, mixOf(0.3, 1.0), 15, CandidateRadius},
        {"every photo has cells, numbers repeated, threshold 0", 4, 700, mixOf(0.5, 0.0, 0.02, 0.05), 0,
         CandidateRadius},
        {"a fifth at 0 and 255", 5, 700, mixOf(0.6, 0.2, 0.2), 15, CandidateRadius},
        {"radius 10", 6, 900, mixOf(0.3, 0.2), 5, 10},
        {"threshold below zero keeps every pair", 7, 500, mixOf(0.4, 0.1), -1, CandidateRadius},
        {"radius 0", 8, 500, mixOf(0.2, 0.1), -1, 0},
        {"radius beyond the values", 9, 250, mixOf(1.0, 0.2), 40, 300},
    };
    std::size_t turnedPairs = 0;
    std::size_t brightnessPairs = 0;
    std::size_t secondTurnedPairs = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<CandidatePhoto> photos = test::candidatePhotos(c.seed, c.count, c.mix);
        const std::vector<CandidatePair> expected = everyPairTried(photos, c.maxDifference, c.radius);
        const std::vector<CandidatePair> found = findCopyCandidates(photos, c.maxDifference, c.radius);
        EXPECT_EQ(found.size(), expected.size());
        EXPECT_TRUE(found == expected) << firstDifference(found, expected);
        for (const CandidatePair& pair : expected) {
            turnedPairs += pair.orientation != 0 ? 1 : 0;
            brightnessPairs += pair.onBrightness ? 1 : 0;
            secondTurnedPairs += pair.secondTurned ? 1 : 0;
        }
    }
    // The fixtures reach every road.
    EXPECT_GT(turnedPairs, 100u);
    EXPECT_GT(brightnessPairs, 100u);
    EXPECT_GT(secondTurnedPairs, 20u);
}

// The sets' own road: grey IDs taken as colour, the radius the threshold itself, where only a
// turn can bring a pair within it. Every pair tried, on the twelve values alone.
TEST(CopyCandidatesTest, AtTheThresholdWithoutTheGreyRouteOnlyTurnsFindPairs)
{
    std::size_t pairs = 0;
    for (const std::uint64_t seed : {11u, 12u, 13u}) {
        const std::vector<CandidatePhoto> photos = test::candidatePhotos(seed, 900, mixOf(0.4, 0.2));
        const int threshold = 15;
        // The entry of a photo without cells stays zero-filled here, unlike in everyPairTried. It
        // is not read, since the pair loop passes over a pair whose turned photo has no cells.
        std::vector<TurnedPhotoIds> turns(photos.size());
        for (std::size_t i = 0; i < photos.size(); ++i)
            if (photos[i].cells)
                turns[i] = turnedPhotoIds(*photos[i].cells);
        std::vector<std::pair<std::uint32_t, std::uint32_t>> expected;
        for (std::size_t a = 0; a < photos.size(); ++a) {
            for (std::size_t b = a + 1; b < photos.size(); ++b) {
                const bool aFirst = std::tie(photos[a].id, a) < std::tie(photos[b].id, b);
                const CandidatePhoto& first = aFirst ? photos[a] : photos[b];
                const CandidatePhoto& second = aFirst ? photos[b] : photos[a];
                const bool firstTurns = first.cells || !second.cells;
                const CandidatePhoto& turnedOne = firstTurns ? first : second;
                const CandidatePhoto& other = firstTurns ? second : first;
                if (!turnedOne.cells || plainDifference(first.values, second.values) <= threshold)
                    continue;
                int nearest = std::numeric_limits<int>::max();
                // turns is indexed by place, so the turned photo has to be led back to a or b.
                // With number 9 at a and 4 at b, aFirst is false and b is first; if only a has
                // cells, firstTurns is false too, the two agree and a is taken, which is the
                // second photo.
                for (const PhotoId& turned : turns[firstTurns == aFirst ? a : b])
                    nearest = std::min(nearest, plainDifference(turned, other.values));
                if (nearest <= threshold)
                    expected.emplace_back(first.id, second.id);
            }
        }
        std::sort(expected.begin(), expected.end());
        std::vector<std::pair<std::uint32_t, std::uint32_t>> found;
        for (const CandidatePair& pair : findCopyCandidates(photos, threshold, threshold, GreyRoute::LeftOut))
            found.emplace_back(pair.first, pair.second);
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, expected) << "seed " << seed;
        pairs += expected.size();
    }
    EXPECT_GT(pairs, 30u);
}

CandidatePhoto photoOf(std::uint32_t id, const OrientationCells& cells, bool keepCells)
{
    CandidatePhoto photo;
    photo.id = id;
    photo.values = photoIdOfCells(cells);
    if (keepCells)
        photo.cells = cells;
    return photo;
}

TEST(CopyCandidatesTest, TurnedAndGreyCopiesComeOutButNotWhatThePlainSearchFound)
{
    const OrientationCells original = test::distinctCells();
    OrientationCells grey{};
    for (std::size_t c = 0; c < OrientationCellCount; ++c) {
        // Rounded brightness: the weights add up to 1000 and the 500 rounds to nearest. Three
        // equal channels of 90 give (90000 + 500) / 1000 = 90, so a grey value comes back
        // unchanged.
        const int y = (299 * original[3 * c] + 587 * original[3 * c + 1] + 114 * original[3 * c + 2] + 500) / 1000;
        grey[3 * c] = grey[3 * c + 1] = grey[3 * c + 2] = static_cast<std::uint8_t>(y);
    }
    // Ten more on each value keeps this copy within the threshold of 15 unturned, so 50 and 70
    // must not come out as a pair. The values of distinctCells have to be 245 or below for that,
    // as a byte would wrap round.
    OrientationCells near = original;
    for (std::uint8_t& value : near)
        value += 10;
    // The Rotate90 copy has the lowest number and no cells: the original's are turned.
    const std::vector<CandidatePhoto> photos = {
        photoOf(50, original, true),
        photoOf(10, test::turnedCells(original, Orientation::Rotate90), false),
        photoOf(60, grey, true),
        photoOf(70, near, true),
    };
    const std::vector<CandidatePair> found = findCopyCandidates(photos, 15);
    // The fields are first, second, distance, orientation, onBrightness and secondTurned.
    // Orientation counts from 0, so 5 is Rotate90, whose EXIF value is 6. In the pairs of photo 10
    // the second photo is the turned one, because 10 has no cells.
    const std::vector<CandidatePair> expected = {
        {10, 50, 0, 5, false, true},
        {10, 60, 0, 5, true, true}, // a grey cell's brightness is its value
        {10, 70, 10, 5, false, true},
        // 50 and 60 are a grey copy on brightness; 50 and 70 are within the threshold.
        {50, 60, 0, 0, true, false},
        // Turned, the grey cells lie nearer in brightness to the lighter ones than as they are.
        {60, 70, candidateDistance(turnedPhotoIds(grey), photoIdOfCells(near)), 5, true, false},
    };
    EXPECT_TRUE(found == expected) << firstDifference(found, expected);
}

// The small photos' and the grey photos' roads, against every pair tried by their own rules.
TEST(CopyCandidatesTest, SmallAndGreyPhotosFindTheSamePairsAsEveryPairTried)
{
    const auto brightnessOf = [](const OrientationCells& cells) {
        std::array<int, OrientationCellCount> brightness{};
        for (std::size_t c = 0; c < OrientationCellCount; ++c)
            brightness[c] = (299 * cells[3 * c] + 587 * cells[3 * c + 1] + 114 * cells[3 * c + 2] + 500) / 1000;
        return brightness;
    };
    const auto chromaOf = [](const OrientationCells& cells) {
        int largest = 0;
        for (std::size_t c = 0; c < OrientationCellCount; ++c)
            largest =
                std::max({largest, std::abs(cells[3 * c] - cells[3 * c + 1]),
                          std::abs(cells[3 * c + 1] - cells[3 * c + 2]), std::abs(cells[3 * c] - cells[3 * c + 2])});
        return largest;
    };
    using Pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    const auto idsOf = [](const std::vector<CandidatePair>& pairs) {
        Pairs ids;
        for (const CandidatePair& pair : pairs)
            ids.emplace_back(pair.first, pair.second);
        return ids;
    };
    std::size_t smallPairs = 0;
    std::size_t greyPairs = 0;
    for (const std::uint64_t seed : {21u, 22u}) {
        test::CandidatePhotoMix mix = mixOf(0.5, 0.2, 0.02, 0.02);
        mix.greyCopies = mix.greyPhotos = 0.05;
        std::vector<CandidatePhoto> photos = test::candidatePhotos(seed, 1100, mix);
        for (std::size_t i = 0; i < photos.size(); i += 6)
            photos[i].small = true;
        const int threshold = 15;
        Pairs small;
        Pairs grey;
        for (std::size_t a = 0; a < photos.size(); ++a) {
            for (std::size_t b = a + 1; b < photos.size(); ++b) {
                const bool aFirst = std::tie(photos[a].id, a) < std::tie(photos[b].id, b);
                const CandidatePhoto& first = aFirst ? photos[a] : photos[b];
                const CandidatePhoto& second = aFirst ? photos[b] : photos[a];
                const int plain = plainDifference(first.values, second.values);
                if (plain <= threshold)
                    continue;
                int cellSum = 0;
                // The cells are summed only if both photos have them. Otherwise the loop does not
                // start, the sum stays 0 and the average test passes, so such a pair is judged by
                // its ID alone.
                for (std::size_t k = 0; first.cells && second.cells && k < first.cells->size(); ++k)
                    cellSum += std::abs((*first.cells)[k] - (*second.cells)[k]);
                // Holding the sum against the threshold times the number of values tests the
                // average without dividing.
                const bool closeOnAverage = cellSum <= threshold * static_cast<int>(OrientationCells().size());
                if ((first.small || second.small) && plain <= CandidateRadius && closeOnAverage)
                    small.emplace_back(first.id, second.id);
                if (!first.cells || !second.cells)
                    continue;
                const auto firstBrightness = brightnessOf(*first.cells);
                const auto secondBrightness = brightnessOf(*second.cells);
                // Low chroma is not enough for grey here: the brightness must also spread over
                // GreyPatternSpread or more, so an evenly grey photo does not count.
                const auto isGrey = [](const std::array<int, OrientationCellCount>& brightness, int chroma) {
                    const auto [least, most] = std::minmax_element(brightness.begin(), brightness.end());
                    return chroma <= GreyCellTolerance && *most - *least >= GreyPatternSpread;
                };
                const int firstChroma = chromaOf(*first.cells);
                const int secondChroma = chromaOf(*second.cells);
                // One side has to pass as grey and the other to have chroma above GreyTolerance.
                // Brightness is then compared cell by cell in place, without turns.
                const bool oneGreyOneColour = (isGrey(firstBrightness, firstChroma) && secondChroma > GreyTolerance) ||
                                              (isGrey(secondBrightness, secondChroma) && firstChroma > GreyTolerance);
                int brightness = 0;
                for (std::size_t c = 0; c < OrientationCellCount; ++c)
                    brightness = std::max(brightness, std::abs(firstBrightness[c] - secondBrightness[c]));
                if (oneGreyOneColour && brightness <= threshold)
                    grey.emplace_back(first.id, second.id);
            }
        }
        std::sort(small.begin(), small.end());
        std::sort(grey.begin(), grey.end());
        const std::vector<CandidatePair> foundSmall = findSmallPhotoCandidates(photos, threshold);
        const std::vector<CandidatePair> foundGrey = findGreyCandidates(photos, threshold);
        EXPECT_EQ(idsOf(foundSmall), small) << "seed " << seed;
        EXPECT_EQ(idsOf(foundGrey), grey) << "seed " << seed;
        for (const CandidatePair& pair : foundGrey)
            EXPECT_TRUE(pair.onBrightness && pair.distance <= threshold);
        smallPairs += small.size();
        greyPairs += grey.size();
    }
    // The fixtures reach both roads.
    EXPECT_GT(smallPairs, 50u);
    EXPECT_GT(greyPairs, 10u);
}

TEST(CopyCandidatesTest, RefusesValuesOutsideABytesRange)
{
    // 256 and -1 are the nearest values outside 0 to 255. The bad value sits in the second photo,
    // at place 7, so a check of the first photo or the first value alone would not throw.
    std::vector<CandidatePhoto> photos(2);
    photos[1].values[7] = 256;
    EXPECT_THROW((void)findCopyCandidates(photos, 15), std::invalid_argument);
    photos[1].values[7] = -1;
    EXPECT_THROW((void)findCopyCandidates(photos, 15), std::invalid_argument);
}

} // namespace
} // namespace kelvara
