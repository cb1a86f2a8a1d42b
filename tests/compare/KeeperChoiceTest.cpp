/*
 * Checks how chooseKeeper orders the photos of a set and which reason it gives for the one it puts
 * first. Facts are set by hand through copy, measured and withCamera, or taken by factsOf from
 * JPEGs encoded for the test, so the rules are tried both alone and together with the real
 * measurements. The other tests cover the words and texts of the reasons and isOwnFolder, which
 * looks at real folders.
 */
#include "compare/KeeperChoice.h"
#include "components/JpegDetail.h"
#include "components/JpegQuality.h"
#include "tests/support/DetailFixtures.h"
#include "tests/support/JpegFixtures.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kelvara {
namespace {

// Serves for pixel counts and for file sizes in bytes alike.
constexpr std::uint64_t Mp = 1'000'000;

// A plain copy as a set without any of the new facts knows it: no camera, no date, detail unknown.
KeeperFacts copy(std::uint64_t pixels, std::uint64_t bytes, std::size_t listOrder)
{
    KeeperFacts facts;
    facts.preferRank = 9; // under no --prefer folder
    facts.pixels = pixels;
    facts.bytes = bytes;
    facts.listOrder = listOrder;
    return facts;
}

// A photo with its detail measured: upperShare of the AC energy spread evenly over the upper
// half of the frequencies, the rest over the lower half.
KeeperFacts measured(std::uint64_t pixels, double upperShare, std::size_t listOrder, int quality = 90)
{
    // The byte count follows the pixels, so photos of one size tie on it and the file size decides
    // nothing unless a case sets it.
    KeeperFacts facts = copy(pixels, pixels / 4, listOrder);
    // Width times height gives the pixel count back for multiples of 1000: 4 Mp becomes 1000 x
    // 4000.
    facts.detail.width = 1000;
    facts.detail.height = static_cast<int>(pixels / 1000);
    // Rings 1 to 3 are the lower half and 4 to 7 the upper; ring 0 is left alone. An upperShare of
    // 0.2 gives about 0.267 to each lower ring and 0.05 to each upper one, 1 in total.
    for (std::size_t ring = 1; ring < 8; ++ring)
        facts.detail.ringShare[ring] = ring < 4 ? (1 - upperShare) / 3 : upperShare / 4;
    facts.quality = quality;
    return facts;
}

// Takes the facts by value and returns the changed copy, so it can be wrapped around copy or
// measured. It sets the date along with the camera; a case about the date alone has to set that
// field itself.
KeeperFacts withCamera(KeeperFacts facts)
{
    facts.camera = true;
    facts.dateTaken = "2019-07-14 18:30:00";
    return facts;
}

TEST(KeeperChoice, TheOriginalIsKeptOverWhatWasMadeFromIt)
{
    // Better than its rival in file size and quality and listed before it, with equal pixels, so
    // nothing but the CMYK rule can make it lose.
    KeeperFacts cmykResave = withCamera(measured(12 * Mp, 0.15, 0, 95));
    cmykResave.cmyk = true;
    cmykResave.bytes = 20 * Mp;
    // Has the camera's data, four times the pixels and the larger file, and still loses to a photo
    // in the user's own folder. This places the folder rule above those.
    KeeperFacts otherUsers = withCamera(measured(12 * Mp, 0.15, 0));
    otherUsers.ownFolder = false;
    otherUsers.bytes = 9 * Mp;
    // Made worse than its rival in nearly every way: fewer pixels, less detail, low quality, CMYK
    // and another user's folder. Rank 0 must win all the same.
    KeeperFacts preferred = measured(3 * Mp, 0.01, 5, 50);
    preferred.preferRank = 0;
    preferred.cmyk = true;
    preferred.ownFolder = false;
    KeeperFacts dated = measured(3 * Mp, 0.15, 1);
    dated.dateTaken = "2001-02-03 04:05:06";

    // The keeper is an index into the photos as given, not a list order: in the first case index 1
    // wins because its list order is 0. Sizes are in pixels, so 2,250,000 against a million is 1.5
    // times per side, and 1,100,000 only about 1.05.
    const struct {
        const char* name;
        std::vector<KeeperFacts> photos;
        std::size_t keeper;
        KeeperReason reason;
    } cases[] = {
        {"plain equal copies keep the first listed",
         {copy(Mp, 100, 1), copy(Mp, 100, 0), copy(Mp, 100, 2)},
         1,
         KeeperReason::FirstListed},
        {"the same equal copies with the same line keep the order given",
         {copy(Mp, 100, 0), copy(Mp, 100, 0)},
         0,
         KeeperReason::FirstListed},
        {"without the new facts the most pixels win, as before",
         {copy(Mp, 900, 0), copy(2 * Mp, 100, 1)},
         1,
         KeeperReason::MostPixels},
        {"then the larger file", {copy(Mp, 100, 0), copy(Mp, 101, 1)}, 1, KeeperReason::LargerFile},
        {"an upscaled copy with more pixels loses to its source",
         {measured(4 * Mp, 0.01, 0), measured(Mp, 0.2, 1)},
         1,
         KeeperReason::NotUpscaled},
        {"an upscale by half loses too",
         {measured(Mp, 0.2, 0), measured(2'250'000, 0.02, 1)},
         0,
         KeeperReason::NotUpscaled},
        {"a downscaled copy loses to its original",
         {measured(Mp, 0.2, 0), measured(4 * Mp, 0.2, 1)},
         1,
         KeeperReason::MoreDetail},
        {"sizes too close to tell apart leave the detail out",
         {measured(Mp, 0.2, 0), measured(1'100'000, 0, 1)},
         1,
         KeeperReason::MostPixels},
        {"a CMYK re-save loses", {cmykResave, withCamera(measured(12 * Mp, 0.15, 1))}, 1, KeeperReason::NotCmyk},
        {"the camera's data wins over a larger re-save without it",
         {measured(24 * Mp, 0.15, 0, 98), withCamera(measured(12 * Mp, 0.15, 1, 80))},
         1,
         KeeperReason::CameraData},
        {"a date taken wins when no photo names the camera",
         {measured(3 * Mp, 0.15, 0), dated},
         1,
         KeeperReason::DateTaken},
        {"a lower-quality re-encode of the same size loses",
         {measured(Mp, 0.1, 0, 75), measured(Mp, 0.15, 1, 92)},
         1,
         KeeperReason::HigherQuality},
        {"quality says nothing between sizes",
         {measured(Mp, 0.2, 0, 98), measured(1'200'000, 0.1, 1, 70)},
         1,
         KeeperReason::MostPixels},
        {"unknown detail leaves the detail rules out",
         {measured(Mp, 0.2, 0), copy(4 * Mp, 100, 1)},
         1,
         KeeperReason::MostPixels},
        {"another user's read-only folder loses to the user's own",
         {otherUsers, measured(3 * Mp, 0.15, 1)},
         1,
         KeeperReason::OwnFolder},
        {"--prefer beats everything", {withCamera(measured(12 * Mp, 0.15, 0, 98)), preferred}, 1, KeeperReason::Prefer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const KeeperChoice choice = chooseKeeper(c.photos);
        ASSERT_EQ(choice.order.size(), c.photos.size());
        EXPECT_EQ(choice.order.front(), c.keeper);
        // Compares the words instead of the enum values, so a failure prints something readable.
        EXPECT_EQ(keeperReasonWord(choice.reason), keeperReasonWord(c.reason));
        // With the size asserted above, this shows that no photo is listed twice.
        EXPECT_EQ(std::set<std::size_t>(choice.order.begin(), choice.order.end()).size(), c.photos.size());
    }
}

// The facts as the lead's reader gives them, from the bytes of a made photo.
KeeperFacts factsOf(const std::string& jpeg, std::size_t listOrder)
{
    // A view of the string's bytes without a copy; it is used only while jpeg is alive.
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size());
    KeeperFacts facts;
    // The same rank for every photo, so --prefer never decides between them.
    facts.preferRank = 1;
    facts.detail = measureJpegDetail(bytes);
    // Both sides are widened before the multiplication, so the product is not computed in int,
    // where a large picture could overflow.
    facts.pixels = static_cast<std::uint64_t>(facts.detail.width) * static_cast<std::uint64_t>(facts.detail.height);
    facts.bytes = jpeg.size();
    const JpegQuality quality = readJpegQuality(bytes);
    facts.quality = quality.estimate.quality;
    // YCCK is CMYK in another encoding, so both count as CMYK.
    facts.cmyk = quality.colourSpace == JpegColourSpace::Cmyk || quality.colourSpace == JpegColourSpace::Ycck;
    facts.listOrder = listOrder;
    return facts;
}

TEST(KeeperChoice, MadePhotosKeepTheSourceOverItsUpscalesReencodeAndCmykResave)
{
    constexpr int Width = 240;
    constexpr int Height = 160;
    // The factor applies to each side: 1.5 gives 360 x 240 and 0.5 gives 120 x 80.
    const auto photo = [](double factor, const test::JpegOptions& options) {
        return test::encodeJpeg(static_cast<int>(std::lround(Width * factor)),
                                static_cast<int>(std::lround(Height * factor)), options,
                                test::resizedNaturalPicture(Width, Height, factor));
    };
    for (const int quality : {75, 90}) {
        SCOPED_TRACE(quality);
        const std::string source = photo(1, {.quality = quality});
        // The re-encode at 50 is below both source qualities, 75 and 90. The CMYK re-save at 95 is
        // above both, so its quality cannot be what makes it lose.
        const struct {
            const char* name;
            std::string copy;
            KeeperReason reason;
        } copies[] = {
            {"2x upscale", photo(2, {.quality = quality}), KeeperReason::NotUpscaled},
            {"1.5x upscale", photo(1.5, {.quality = quality}), KeeperReason::NotUpscaled},
            {"re-encode at 50", photo(1, {.quality = 50}), KeeperReason::HigherQuality},
            {"CMYK re-save", photo(1, {.quality = 95, .colour = test::JpegColour::Cmyk}), KeeperReason::NotCmyk},
            {"half size", photo(0.5, {.quality = quality}), KeeperReason::MoreDetail},
        };
        std::vector<KeeperFacts> all;
        for (const auto& c : copies) {
            SCOPED_TRACE(c.name);
            // The copy listed first, so that only the rules can put the source before it.
            const std::vector<KeeperFacts> pair = {factsOf(c.copy, 0), factsOf(source, 1)};
            const KeeperChoice choice = chooseKeeper(pair);
            EXPECT_EQ(choice.order.front(), 1u);
            EXPECT_EQ(keeperReasonWord(choice.reason), keeperReasonWord(c.reason));
            all.push_back(pair.front());
        }
        // The size is read before the element is added, so the source gets list order 5, behind
        // all five copies, and must win against them together as well as one by one.
        all.push_back(factsOf(source, all.size()));
        EXPECT_EQ(chooseKeeper(all).order.front(), all.size() - 1);
    }
}

TEST(KeeperChoice, TheFirstPreferFolderWinsAndTheRestFollowTheSameRules)
{
    std::vector<KeeperFacts> photos = {copy(Mp, 100, 0), copy(Mp, 100, 1), copy(4 * Mp, 100, 2), copy(Mp, 100, 3),
                                       withCamera(copy(Mp, 50, 4))};
    photos[0].preferRank = 2;
    photos[3].preferRank = 0;
    const KeeperChoice choice = chooseKeeper(photos);
    // Photos 3 and 0 come first by their ranks 0 and 2. The other three share rank 9 and follow
    // the remaining rules: 4 has the camera's data, 2 has more pixels than 1.
    EXPECT_EQ(choice.order, (std::vector<std::size_t>{3, 0, 4, 2, 1}));
    EXPECT_EQ(choice.reason, KeeperReason::Prefer);

    // Plain copies, many of them, listed in the reverse of the order given: the work file's order.
    std::vector<KeeperFacts> many;
    // All facts but the list order are equal, and that runs from 2999 down to 0, so the result
    // must be the input exactly reversed.
    for (std::size_t i = 0; i < 3000; ++i)
        many.push_back(measured(Mp, 0.2, 2999 - i));
    const KeeperChoice manyChoice = chooseKeeper(many);
    ASSERT_EQ(manyChoice.order.size(), many.size());
    // Stops at the first wrong place instead of reporting up to 3000 of them.
    for (std::size_t i = 0; i < many.size(); ++i)
        ASSERT_EQ(manyChoice.order[i], many.size() - 1 - i);

    EXPECT_TRUE(chooseKeeper({}).order.empty());
    // A single photo has no rival, so the reason is the last one, whatever its list order.
    const KeeperChoice lone = chooseKeeper(std::vector<KeeperFacts>{copy(Mp, 1, 7)});
    EXPECT_EQ(lone.order, std::vector<std::size_t>{0});
    EXPECT_EQ(lone.reason, KeeperReason::FirstListed);
}

TEST(KeeperChoice, EveryReasonHasItsOwnWordAndText)
{
    std::set<std::string_view> words;
    std::set<std::string_view> texts;
    // Two reasons with the same word would leave fewer than 11 entries in the set. The words must
    // differ because the reader of a saved result turns them back into reasons.
    for (int r = 0; r <= static_cast<int>(KeeperReason::FirstListed); ++r) {
        words.insert(keeperReasonWord(static_cast<KeeperReason>(r)));
        texts.insert(keeperReasonText(static_cast<KeeperReason>(r)));
    }
    EXPECT_EQ(words.size(), 11u);
    EXPECT_EQ(texts.size(), 11u);
    EXPECT_EQ(keeperReasonWord(KeeperReason::NotUpscaled), "not-upscaled");
    EXPECT_EQ(keeperReasonText(KeeperReason::OwnFolder), "in your own folder");
}

TEST(KeeperChoice, OwnFolderIsOneTheUserOwnsAndMayWrite)
{
    const test::TempFolder folder;
    // The folder's name is not valid UTF-8, so the path has to reach the system as raw bytes.
    const std::string mine = folder / "lat\xe9in";
    std::filesystem::create_directory(mine);
    // The photo itself is never created: the answer depends on the folder alone.
    EXPECT_TRUE(isOwnFolder(mine + "/photo.jpg"));
    EXPECT_FALSE(isOwnFolder(folder / "missing/photo.jpg"));
    // A file where the folder should be.
    test::writeFile(folder / "file", "x");
    EXPECT_FALSE(isOwnFolder(folder / "file/photo.jpg"));

    const std::string others = folder / "others";
    std::filesystem::create_directory(others);
    // Each branch makes a folder that fails one half of the rule. Root can give the folder to
    // another user, while a write ban would not bind root. Anyone else cannot give folders away,
    // so the folder stays theirs but loses its write permission.
    if (::geteuid() == 0) {
        // Root may write anywhere; the owner still tells another user's folder.
        ASSERT_EQ(::chown(others.c_str(), 65534, 65534), 0);
    } else {
        ASSERT_EQ(::chmod(others.c_str(), 0555), 0);
        EXPECT_FALSE(isOwnFolder("/photo.jpg"));
    }
    EXPECT_FALSE(isOwnFolder(others + "/photo.jpg"));
}

} // namespace
} // namespace kelvara
