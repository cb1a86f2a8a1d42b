#include "compare/CopySets.h"

#include "compare/CompareRun.h"
#include "platform/StringList.h"
#include "tests/compare/CompareFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>
#include <vector>

namespace kelvara {
namespace {

using test::TempFolder;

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
    for (const CasePhoto& photo : c.photos) {
        std::filesystem::create_directories(std::filesystem::path(folder / photo.name).parent_path());
        if (photo.hardLinkTo) {
            std::filesystem::create_hard_link(folder / photo.hardLinkTo, folder / photo.name);
            continue;
        }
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
