// kelvara-cli make and compare run on a photo and the copies a library holds of it, each kind
// checked in the JSON: every copy is found, named by what it is, and the original keeps.
//
// Written ahead of the finer check: until compare verifies each candidate against the keeper
// and writes "kind", "orientation" and "keeperReason" (result version 3), and pairs turned
// copies, these tests fail.
#include "photoid/WorkFile.h"
#include "platform/StringList.h"
#include "tests/support/ExifFixtures.h"
#include "tests/support/PhotoCopies.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <utility>

namespace kelvara::test {
namespace {

const std::string Cli = KELVARA_BINARY_DIR "/cli/kelvara-cli";

constexpr int Width = 640;
constexpr int Height = 480;
constexpr int Quality = 92;

// What a set of the JSON says of one of its photos.
struct Membership {
    std::string keeper;       // the set's keeper, relative to the collection
    std::string kind;         // "" for the keeper, or when the result gives none
    int orientation = 0;      // 0 when the result gives none
    std::string keeperReason; // the rule's word
    std::string keeperWhy;    // the same for people
};

// A collection of photos and the outputs of kelvara-cli run on it.
class CopyKindsCli : public ::testing::Test {
protected:
    void write(const std::string& name, const std::string& jpeg) const { writeFile(folder / name, jpeg); }

    test::ProgramRun run(const std::vector<std::string>& args) const
    {
        std::vector<std::string> argv{Cli};
        argv.insert(argv.end(), args.begin(), args.end());
        return test::runProgram(argv, outputs.path());
    }

    // make then compare --json on the whole collection; the result's document.
    nlohmann::json makeAndCompare() const
    {
        const test::ProgramRun made = run({"make", "--recurse", "--work", outputs / "Work.txt", folder.path()});
        EXPECT_EQ(made.exitStatus, 0) << made.err;
        const test::ProgramRun compared =
            run({"compare", "--work", outputs / "Work.txt", "--json", outputs / "sets.json"});
        EXPECT_EQ(compared.exitStatus, 0) << compared.err;
        return nlohmann::json::parse(readFile(outputs / "sets.json"));
    }

    // Each photo in a set, by its name relative to the collection.
    [[nodiscard]] std::map<std::string, Membership> memberships(const nlohmann::json& result) const
    {
        std::map<std::string, Membership> found;
        const auto relative = [this](const nlohmann::json& photo) {
            return photo.at("path").get<std::string>().substr(folder.path().size());
        };
        for (const nlohmann::json& set : result.at("sets")) {
            const std::string keeper = relative(set.at("keeper"));
            const std::string reason = set.value("keeperReason", "");
            const std::string why = set.value("keeperWhy", "");
            found[keeper] = {keeper, "", 0, reason, why};
            for (const nlohmann::json& copy : set.at("copies"))
                found[relative(copy)] = {keeper, copy.value("kind", ""), copy.value("orientation", 0), reason, why};
        }
        return found;
    }

    // The twelve values of each photo's line in the work file, by name.
    [[nodiscard]] std::map<std::string, std::vector<int>> photoIds() const
    {
        std::map<std::string, std::vector<int>> ids;
        TStringList lines;
        lines.loadFromFile(outputs / "Work.txt");
        for (const std::string& line : lines) {
            const WorkLineFields fields(line);
            if (fields.count() < 14 || !fields.isDataLine())
                continue;
            std::vector<int>& values = ids[fields.path().substr(folder.path().size())];
            for (std::size_t n = 3; n <= 14; ++n)
                values.push_back(std::atoi(fields.field(n).c_str()));
        }
        return ids;
    }

    TempFolder folder;  // the photos
    TempFolder outputs; // the work file, the result and the program's outputs
};

std::string jpegOf(const ScaledPicture& picture, int quality = Quality, JpegColour colour = JpegColour::Rgb)
{
    return encodePicture(picture, quality, colour);
}

// The camera's data, as a camera writes it into the photo it takes.
std::string withCameraData(const std::string& jpeg)
{
    ExifFields fields;
    fields.make = "PENTAX";
    fields.model = "PENTAX K-5";
    fields.dateTime = "2021:06:14 10:32:07";
    fields.dateTimeOriginal = "2021:06:14 10:32:07";
    return withExif(jpeg, fields);
}

int largestDifference(const std::vector<int>& a, const std::vector<int>& b)
{
    int largest = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        largest = std::max(largest, std::abs(a[i] - b[i]));
    return largest;
}

// Two pictures of one light with different shapes and texture: their photo-IDs lie within 3 of
// each other (the test checks 15), but they are different pictures.
constexpr PhotoLook Scene{1, 47};
constexpr PhotoLook LookAlike{1, 51};

TEST_F(CopyKindsCli, EachCopyIsFoundAndNamedByItsKindAndTheOriginalKeeps)
{
    const ScaledPicture picture = photoLikePicture(Width, Height, Scene);
    const auto turned = [&](Orientation orientation) { return jpegOf(turnedPicture(picture, orientation)); };
    // percent cut off each side: 3 % keeps the picture's pattern within the finer check's
    // limits, 10 % need not.
    const auto cropped = [&](int percent) {
        return croppedPicture(picture, Width * percent / 100, Height * percent / 100, Width * (100 - 2 * percent) / 100,
                              Height * (100 - 2 * percent) / 100);
    };
    // Only the tag turned, as a viewer's "rotate" that rewrites the Exif block alone.
    ExifFields tagged;
    tagged.orientation = 6;
    const struct {
        const char* name;
        std::string jpeg;
        const char* kind;
        int orientation; // the copy as shown against the original as shown; 1 when unturned
        // The copy may stay out of every set (a change this large may fail the finer check); in
        // a set, it carries the kind given, never a plain copy's that a clean-up would move.
        bool mayBeLeftOut = false;
    } rows[] = {
        {"half.jpg", jpegOf(resizedPicture(picture, Width / 2, Height / 2)), "copy", 1},
        {"quality 60.jpg", jpegOf(picture, 60), "copy", 1},
        // A grey copy's twelve values and a 100-pixel thumbnail's may lie farther from the
        // original's than the threshold: the sets look for them on roads of their own.
        {"grey.jpg", jpegOf(greyPicture(picture), Quality, JpegColour::Grayscale), "greyscale", 1},
        {"rotated 90.jpg", turned(Orientation::Rotate90), "rotated", 6},
        {"rotated 180.jpg", turned(Orientation::Rotate180), "rotated", 3},
        {"rotated 270.jpg", turned(Orientation::Rotate270), "rotated", 8},
        {"tagged 6.jpg", withExif(jpegOf(picture), tagged), "rotated", 6},
        {"mirrored.jpg", turned(Orientation::MirrorHorizontal), "mirrored", 2},
        {"cropped 3 %.jpg", jpegOf(cropped(3)), "similar", 1},
        {"cropped 10 %.jpg", jpegOf(cropped(10)), "similar", 1, true},
        {"upscaled.jpg", jpegOf(resizedPicture(picture, Width * 3 / 2, Height * 3 / 2)), "copy", 1},
        {"thumbnail.jpg", jpegOf(resizedPicture(picture, 100, 75)), "copy", 1},
        {"cmyk.jpg", jpegOf(picture, Quality, JpegColour::Cmyk), "copy", 1},
    };
    write("camera/original.jpg", withCameraData(jpegOf(picture)));
    write("camera/look-alike.jpg", withCameraData(jpegOf(photoLikePicture(Width, Height, LookAlike))));
    for (const auto& row : rows)
        write(std::string("copies/") + row.name, row.jpeg);

    const nlohmann::json result = makeAndCompare();
    EXPECT_EQ(result.value("version", 0), 3) << "a result written before the finer check names no kinds";
    const std::map<std::string, Membership> sets = memberships(result);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto found = sets.find(std::string("copies/") + row.name);
        if (found == sets.end()) {
            if (!row.mayBeLeftOut)
                ADD_FAILURE() << "in no set";
            continue;
        }
        EXPECT_EQ(found->second.keeper, "camera/original.jpg");
        EXPECT_EQ(found->second.kind, row.kind);
        if (row.orientation != 1) {
            EXPECT_EQ(found->second.orientation, row.orientation);
        }
    }
    ASSERT_TRUE(sets.contains("camera/original.jpg"));
    EXPECT_EQ(sets.at("camera/original.jpg").keeper, "camera/original.jpg");
    EXPECT_EQ(sets.at("camera/original.jpg").keeperReason, "camera-data");

    // The look-alike is a candidate by its photo-ID alone; the finer check keeps it out.
    const std::map<std::string, std::vector<int>> ids = photoIds();
    ASSERT_TRUE(ids.contains("camera/original.jpg") && ids.contains("camera/look-alike.jpg"));
    EXPECT_LE(largestDifference(ids.at("camera/original.jpg"), ids.at("camera/look-alike.jpg")), 15);
    const auto lookAlike = sets.find("camera/look-alike.jpg");
    if (lookAlike != sets.end()) {
        EXPECT_NE(lookAlike->second.keeper, sets.at("camera/original.jpg").keeper) << "the look-alike is in its set";
    }
}

// An original with no camera data beside one copy made from it: the rule that tells the two
// apart keeps the original, though the copy comes first in the list and may have more pixels
// or bytes.
// A black-and-white copy of a colourful photo and a 100-pixel thumbnail of it, with no other copy
// to reach them through: their photo-IDs lie beyond the threshold, yet they join the original's set.
TEST_F(CopyKindsCli, GreyCopiesAndThumbnailsBeyondTheThresholdJoinTheirOriginal)
{
    const ScaledPicture picture = photoLikePicture(Width, Height, {2, 47});
    write("original.jpg", jpegOf(picture));
    write("grey.jpg", jpegOf(greyPicture(picture), Quality, JpegColour::Grayscale));
    write("thumbnail.jpg", jpegOf(resizedPicture(picture, 100, 75)));

    const nlohmann::json result = makeAndCompare();
    const std::map<std::string, std::vector<int>> ids = photoIds();
    ASSERT_EQ(ids.size(), 3u);
    // The fixture's point: neither is a pair of the plain search.
    EXPECT_GT(largestDifference(ids.at("original.jpg"), ids.at("grey.jpg")), 15);
    EXPECT_GT(largestDifference(ids.at("original.jpg"), ids.at("thumbnail.jpg")), 15);
    EXPECT_GT(largestDifference(ids.at("grey.jpg"), ids.at("thumbnail.jpg")), 15);

    const std::map<std::string, Membership> sets = memberships(result);
    for (const auto& [name, kind] : {std::pair{"grey.jpg", "greyscale"}, std::pair{"thumbnail.jpg", "copy"}}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(sets.contains(name)) << "in no set";
        EXPECT_EQ(sets.at(name).keeper, "original.jpg");
        EXPECT_EQ(sets.at(name).kind, kind);
    }
}

TEST_F(CopyKindsCli, TheOriginalKeepsOverWhatWasMadeFromIt)
{
    const struct {
        const char* name;
        PhotoLook look;
        std::function<std::string(const ScaledPicture&)> copy;
        const char* reason;
    } rows[] = {
        {"upscaled",
         {2, 2},
         [](const ScaledPicture& picture) { return jpegOf(resizedPicture(picture, Width * 3 / 2, Height * 3 / 2)); },
         "not-upscaled"},
        {"quality 60", {3, 3}, [](const ScaledPicture& picture) { return jpegOf(picture, 60); }, "higher-quality"},
        {"cmyk",
         {4, 4},
         [](const ScaledPicture& picture) { return jpegOf(picture, Quality, JpegColour::Cmyk); },
         "not-cmyk"},
    };
    // "copies" comes before "originals" in the work file.
    for (const auto& row : rows) {
        const ScaledPicture picture = photoLikePicture(Width, Height, row.look);
        write(std::string("originals/") + row.name + ".jpg", jpegOf(picture));
        write(std::string("copies/") + row.name + ".jpg", row.copy(picture));
    }

    const std::map<std::string, Membership> sets = memberships(makeAndCompare());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string original = std::string("originals/") + row.name + ".jpg";
        const auto copy = sets.find(std::string("copies/") + row.name + ".jpg");
        if (copy == sets.end()) {
            ADD_FAILURE() << "in no set";
            continue;
        }
        EXPECT_EQ(copy->second.keeper, original);
        EXPECT_EQ(copy->second.kind, "copy");
        EXPECT_EQ(copy->second.keeperReason, row.reason);
        EXPECT_NE(copy->second.keeperWhy, "");
    }
    EXPECT_EQ(sets.size(), 2 * std::size(rows)); // no set joins two pictures
}

} // namespace
} // namespace kelvara::test
