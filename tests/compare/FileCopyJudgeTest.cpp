/*
 * Writes encoded pictures to a temporary folder, judges them in pairs against a keeper and checks
 * the kind of copy and its orientation. The cache tests first store an entry per readable photo
 * and flush, then let a judge add signatures, and use its made and kept counters to tell fresh
 * work from cached work. The last test passes the pairwise relations on to settle, which may
 * choose another keeper than the one they were measured against. Photos that cannot be read must
 * be rejected and reported through takeFailures.
 */
#include "compare/FileCopyJudge.h"

#include "photoid/FineSignature.h"
#include "photoid/PhotoIdCache.h"
#include "platform/FileIdentity.h"
#include "tests/support/DetailFixtures.h"
#include "tests/support/ExifFixtures.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TurnedPictures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace kelvara {
namespace {

using O = Orientation;

constexpr int Width = 320;
constexpr int Height = 240;

// Maps the asked size onto the Width x Height scene by integer division, so that other sizes show
// the same scene: at 160 wide, x = 10 reads column 20. At full size the mapping changes nothing.
ScaledPicture natural(int width, int height)
{
    return test::pictureOf(width, height, [width, height](int x, int y) {
        return test::naturalPixel(x * Width / width, y * Height / height, Width, Height);
    });
}

// The file's facts as compare reads them, less the content hash, which the judge then takes.
struct PhotoOnDisk {
    std::string path;
    PhotoFileFacts file;
    int width = 0;
    int height = 0;

    // Passes the address of this object's own file facts, so the PhotoOnDisk must stay alive and
    // in place while the result is in use.
    [[nodiscard]] JudgedPhoto judged(std::size_t order = 0) const { return {path, &file, {width, height}, 1, order}; }
};

// Takes the identity by stat only after the bytes are written, so that it describes the finished
// file. The width and height are the caller's word and are not checked against the bytes, which
// lets a text file pose as a 320 x 240 photo.
PhotoOnDisk write(const test::TempFolder& folder, const std::string& name, const std::string& bytes, int width,
                  int height)
{
    PhotoOnDisk photo{folder / name, {}, width, height};
    test::writeFile(photo.path, bytes);
    struct stat status {};
    EXPECT_EQ(::stat(photo.path.c_str(), &status), 0);
    photo.file.identity = fileIdentityOf(status);
    return photo;
}

// Sets the EXIF orientation and nothing else. Value 8 asks a viewer to turn the stored pixels by
// 270 degrees clockwise.
test::ExifFields orientationTag(int value)
{
    test::ExifFields fields;
    fields.orientation = value;
    return fields;
}

TEST(FileCopyJudge, JudgesTheFilesAsAViewerShowsThem)
{
    const test::TempFolder folder;
    const ScaledPicture picture = natural(Width, Height);
    const std::string original = test::encodePicture(picture, 92);
    const PhotoOnDisk keeper = write(folder, "original.jpg", original, Width, Height);

    struct Case {
        const char* name;
        std::string bytes;
        std::optional<CopyKind> kind;
        O orientation;
    };
    // Swaps the axes and wraps them, so x = 250 reads source row 10 again. The result is therefore
    // no plain turn or mirror image of the keeper and has to be rejected in all orientations.
    const ScaledPicture other = test::pictureOf(Width, Height, [](int x, int y) {
        return test::naturalPixel(Width - 1 - y % Width, x % Height, Width, Height);
    });
    // The expected orientation is that of the shown copy against the keeper. Pixels turned by 90
    // degrees and a tag that turns them by 270 add up to a full circle, so that row is an upright
    // Copy and not Rotated.
    const std::vector<Case> cases = {
        {"the same bytes", original, CopyKind::Identical, O::Normal},
        {"re-encoded", test::encodePicture(picture, 60), CopyKind::Copy, O::Normal},
        {"pixels turned", test::encodePicture(test::turnedPicture(picture, O::Rotate90), 92), CopyKind::Rotated,
         O::Rotate90},
        // The tag turns the stored pixels as they are shown: the same picture shown on its side.
        {"tagged", test::withExif(original, orientationTag(8)), CopyKind::Rotated, O::Rotate270},
        {"turned back by its tag",
         test::withExif(test::encodePicture(test::turnedPicture(picture, O::Rotate90), 92), orientationTag(8)),
         CopyKind::Copy, O::Normal},
        {"mirrored", test::encodePicture(test::turnedPicture(picture, O::MirrorHorizontal), 92), CopyKind::Mirrored,
         O::MirrorHorizontal},
        {"another picture", test::encodePicture(other, 92), std::nullopt, O::Normal},
    };
    // One judge serves all rows, so the keeper is judged again and again without a cache behind
    // it.
    FileCopyJudge judge;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PhotoOnDisk copy = write(folder, std::string(c.name) + ".jpg", c.bytes, Width, Height);
        const CopyRelation relation = judge.judge(keeper.judged(), copy.judged());
        EXPECT_EQ(relation.kind, c.kind);
        // A rejected pair has no orientation worth checking; the Normal in that row only fills the
        // field.
        if (c.kind) {
            EXPECT_EQ(relation.orientation, c.orientation);
        }
    }
    // A picture that matches nothing is a normal answer, not a failure to read.
    EXPECT_TRUE(judge.takeFailures().empty());
}

TEST(FileCopyJudge, KeepsEachSignatureInTheCacheAndNamesAPhotoItCannotRead)
{
    const test::TempFolder folder;
    const ScaledPicture picture = natural(Width, Height);
    const PhotoOnDisk a = write(folder, "a.jpg", test::encodePicture(picture, 92), Width, Height);
    const PhotoOnDisk b = write(folder, "b.jpg", test::encodePicture(picture, 70), Width, Height);
    const PhotoOnDisk broken = write(folder, "broken.jpg", "not a photo", Width, Height);
    {
        // Entries of files just written are kept as any others.
        PhotoIdCache::Options options;
        options.settleTime = {};
        PhotoIdCache cache(folder / "cache.sqlite", {}, options);
        // The entries the signatures are kept beside, as Make leaves them.
        for (const PhotoOnDisk* photo : {&a, &b}) {
            CachedPhoto entry;
            entry.identity = photo->file.identity;
            entry.line = MadePhoto::Line::Data;
            cache.store(photo->path, entry);
        }
        cache.flush();
        FileCopyJudge judge(&cache);
        EXPECT_EQ(judge.judge(a.judged(), b.judged()).kind, CopyKind::Copy);
        // The unreadable photo is judged against both good ones, to show that a second attempt
        // adds no second failure.
        EXPECT_TRUE(judge.judge(a.judged(), broken.judged()).rejected());
        EXPECT_TRUE(judge.judge(b.judged(), broken.judged()).rejected());
        EXPECT_EQ(judge.signaturesMade(), 3u - 1u); // the broken photo makes none
        const std::vector<CopyJudge::Failure> failures = judge.takeFailures();
        ASSERT_EQ(failures.size(), 1u) << "once per photo";
        EXPECT_EQ(failures[0].path, broken.path);
        cache.flush();
    }
    // The first cache has been flushed and closed at the end of its block. This one opens the same
    // file with a new judge that holds nothing in memory, so two kept and none made proves that
    // both signatures came from disk.
    PhotoIdCache cache(folder / "cache.sqlite");
    FileCopyJudge judge(&cache);
    EXPECT_EQ(judge.judge(a.judged(), b.judged()).kind, CopyKind::Copy);
    EXPECT_EQ(judge.signaturesKept(), 2u);
    EXPECT_EQ(judge.signaturesMade(), 0u);
}

// Signatures made ahead on several threads are the ones judge would make: the same kinds, read
// back from the cache; a photo prepare cannot read is named once, by judge.
TEST(FileCopyJudge, SignaturesMadeAheadGiveTheSameJudgements)
{
    const test::TempFolder folder;
    const ScaledPicture picture = natural(Width, Height);
    // Must be filled completely before judged() is called below: a later push_back could move the
    // elements and leave the pointers to their file facts dangling.
    std::vector<PhotoOnDisk> photos;
    for (int quality : {92, 80, 70, 60, 50})
        photos.push_back(write(folder, "q" + std::to_string(quality) + ".jpg", test::encodePicture(picture, quality),
                               Width, Height));
    photos.push_back(
        write(folder, "turned.jpg", test::encodePicture(test::turnedPicture(picture, O::Rotate90), 92), Height, Width));
    photos.push_back(write(folder, "broken.jpg", "not a photo", Width, Height));
    PhotoIdCache::Options options;
    options.settleTime = {};
    PhotoIdCache cache(folder / "cache.sqlite", {}, options);
    for (const PhotoOnDisk& photo : photos) {
        CachedPhoto entry;
        entry.identity = photo.file.identity;
        entry.line = MadePhoto::Line::Data;
        cache.store(photo.path, entry);
    }
    cache.flush();

    FileCopyJudge plain; // no cache: every signature made as it is asked for
    FileCopyJudge ahead(&cache);
    std::vector<JudgedPhoto> judged;
    for (const PhotoOnDisk& photo : photos)
        judged.push_back(photo.judged());
    ahead.prepare(judged);
    // Seven photos: five qualities, the turned one and the broken one. Only the broken one yields
    // no signature, which leaves 6.
    EXPECT_EQ(ahead.signaturesMade(), photos.size() - 1);
    // Photo 0 is the keeper of every pair. The last round takes the broken photo, where both
    // judges have to agree on the rejection too.
    for (std::size_t i = 1; i < photos.size(); ++i) {
        SCOPED_TRACE(photos[i].path);
        const CopyRelation expected = plain.judge(judged[0], judged[i]);
        const CopyRelation relation = ahead.judge(judged[0], judged[i]);
        EXPECT_EQ(relation.kind, expected.kind);
        EXPECT_EQ(relation.orientation, expected.orientation);
        // Compared exactly, without a tolerance: a signature that changed on its way through the
        // cache could give the same kind and still differ here.
        EXPECT_EQ(relation.distance.colour, expected.distance.colour);
    }
    EXPECT_EQ(ahead.signaturesMade(), photos.size() - 1) << "none made again";
    // Photo 0 takes part in all six pairs but is counted once, so a signature is read back from
    // the cache a single time and then reused.
    EXPECT_EQ(ahead.signaturesKept(), photos.size() - 1);
    const std::vector<CopyJudge::Failure> failures = ahead.takeFailures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].path, photos.back().path);
}

TEST(FileCopyJudge, KeepsTheCameraOriginalOverItsUpscaleAndJudgesTheRestAgainstIt)
{
    const test::TempFolder folder;
    constexpr int Small = 240;
    constexpr int Large = 360;
    // Only the original gets these fields. The upscale has more pixels but no camera data, so the
    // two grounds for choosing a keeper point to different photos.
    test::ExifFields cameraData;
    cameraData.make = "Camera Maker";
    cameraData.model = "Model 1";
    cameraData.dateTimeOriginal = "2021:06:01 10:00:00";
    const ScaledPicture picture =
        test::pictureOf(Small, Small * 3 / 4, test::resizedNaturalPicture(Small, Small * 3 / 4, 1));
    const std::string camera = test::withExif(test::encodePicture(picture, 92), cameraData);
    const PhotoOnDisk original = write(folder, "original.jpg", camera, Small, Small * 3 / 4);
    // The same scene drawn at 1.5 times the size: 240 x 180 becomes 360 x 270.
    const PhotoOnDisk upscaled =
        write(folder, "upscaled.jpg",
              test::encodePicture(
                  test::pictureOf(Large, Large * 3 / 4, test::resizedNaturalPicture(Small, Small * 3 / 4, 1.5)), 92),
              Large, Large * 3 / 4);
    const PhotoOnDisk turned =
        write(folder, "turned.jpg", test::encodePicture(test::turnedPicture(picture, O::Rotate180), 80), Small,
              Small * 3 / 4);

    FileCopyJudge judge;
    // The builder tries the most pixels first: the upscale.
    const std::vector<JudgedPhoto> photos = {upscaled.judged(0), original.judged(1), turned.judged(2)};
    std::vector<CopyRelation> relations;
    // Starts at 1, so relations[i - 1] belongs to photos[i], and all of them are measured against
    // the upscale in photos[0].
    for (std::size_t i = 1; i < photos.size(); ++i) {
        relations.push_back(judge.judge(photos[0], photos[i]));
        ASSERT_FALSE(relations.back().rejected()) << i;
    }
    // The keeper moves from photo 0 to photo 1, so the relations passed in no longer name the
    // right partner. The copies returned must be described against the new keeper.
    const SettledSet settled = judge.settle(photos, relations);
    EXPECT_EQ(settled.keeper, 1u);
    EXPECT_EQ(settled.reason, KeeperReason::CameraData);
    ASSERT_EQ(settled.copies.size(), 2u);
    // The former keeper is now listed as a copy. The copies stand in the order of their index with
    // the keeper left out: 0, then 2.
    EXPECT_EQ(settled.copies[0].photo, 0u);
    EXPECT_EQ(settled.copies[0].relation.kind, CopyKind::Copy);
    EXPECT_EQ(settled.copies[1].photo, 2u);
    EXPECT_EQ(settled.copies[1].relation.kind, CopyKind::Rotated);
    EXPECT_EQ(settled.copies[1].relation.orientation, O::Rotate180);
}

} // namespace
} // namespace kelvara
