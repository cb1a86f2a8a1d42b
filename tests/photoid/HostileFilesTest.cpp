// Make against what another local user can leave in its way: files planted at the bitmap
// names a run would once use, photos that are no regular files, and a header that claims a
// picture far larger than its file.
#include "photoid/MakeEngine.h"
#include "photoid/PhotoMaker.h"

#include "components/JpgToBmp.h"
#include "platform/Errors.h"
#include "tests/platform/SpecialFiles.h"
#include "tests/support/JpegFixtures.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>

namespace kelvara {
namespace {

using test::TempFolder;

// The work lines of a run of two workers over paths, "" where a photo has none.
std::vector<std::string> runLines(const std::vector<std::string>& paths, const std::string& tempDir)
{
    MakeEngine::Settings settings;
    settings.tempDir = tempDir;
    settings.workers = 2;
    MakeEngine engine(paths, settings);
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        std::optional<MadePhoto> photo;
        // An empty result only says that 100 ms went by without the photo, so the loop body has
        // nothing to do but ask again.
        while (!(photo = engine.take(i, std::chrono::milliseconds(100)))) {
        }
        lines.push_back(workLineOf(*photo));
    }
    return lines;
}

// Directory order is unspecified, so the names are sorted to make two listings comparable.
std::vector<std::string> entriesOf(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(HostileFilesTest, ThingsPlantedAtTheOldBitmapNamesChangeNothingAndAreLeftAlone)
{
    TempFolder folder;
    TempFolder elsewhere;
    std::vector<std::string> paths;
    // Bitmaps larger than a pipe holds, and a small one.
    for (int i = 0; i < 6; ++i) {
        // The narrowest is 200 x 150, which makes 90000 bytes of pixels, more than the 65536 a
        // Linux pipe holds by default. A write of it into an unread FIFO could not finish.
        paths.push_back(folder / ("p" + std::to_string(i) + ".jpg"));
        test::writeGradientJpeg(paths.back(), 200 + 10 * i, 150);
    }
    paths.push_back(folder / "small.jpg");
    test::writeGradientJpeg(paths.back(), 20, 30);

    TempFolder cleanTemp;
    // A run in an empty folder sets the lines that the runs among planted files must repeat.
    const std::vector<std::string> expected = runLines(paths, cleanTemp.path());
    EXPECT_TRUE(entriesOf(cleanTemp.path()).empty()) << "left behind: " << entriesOf(cleanTemp.path()).front();
    ASSERT_FALSE(expected.front().empty());

    enum class Plant { RegularFile, Symlink, Fifo };
    for (const Plant plant : {Plant::RegularFile, Plant::Symlink, Plant::Fifo}) {
        SCOPED_TRACE(plant == Plant::RegularFile ? "regular file" : plant == Plant::Symlink ? "symlink" : "FIFO");
        TempFolder temp;
        // The names the next makers would once have written: the counter goes on from here.
        const std::string probe = workerBitmapFile(temp.path());
        // The stem runs up to the last dash and stoul stops at the dot: a name ending in "-5.bmp"
        // gives 5, so planting begins at 6.
        const std::string stem = probe.substr(0, probe.rfind('-') + 1);
        const unsigned long next = std::stoul(probe.substr(stem.size())) + 1;
        std::vector<std::string> planted;
        for (unsigned long n = next; n < next + 8; ++n) {
            planted.push_back(stem + std::to_string(n) + ".bmp");
            switch (plant) {
            case Plant::RegularFile:
                test::writeFile(planted.back(), "planted");
                break;
            case Plant::Symlink:
                // The link points at a file that does not exist yet. Opening it for writing would
                // create that file in the other folder, which is checked at the end.
                std::filesystem::create_symlink(elsewhere / ("stolen" + std::to_string(n) + ".bmp"), planted.back());
                break;
            case Plant::Fifo:
                test::makeFifo(planted.back());
                break;
            }
        }
        // The inode numbers are noted before the run. lstat looks at a link itself instead of its
        // target, so a replaced link is noticed too.
        std::vector<ino_t> inodes;
        for (const std::string& name : planted) {
            struct stat status {};
            ASSERT_EQ(::lstat(name.c_str(), &status), 0);
            inodes.push_back(status.st_ino);
        }

        const std::vector<std::string> lines =
            test::withinDeadline([&] { return runLines(paths, temp.path()); }, planted);
        EXPECT_EQ(lines, expected);

        std::vector<std::string> plantedNames;
        for (const std::string& name : planted)
            plantedNames.push_back(name.substr(temp.path().size()));
        std::sort(plantedNames.begin(), plantedNames.end());
        EXPECT_EQ(entriesOf(temp.path()), plantedNames) << "the run leaves only what was planted";
        for (std::size_t i = 0; i < planted.size(); ++i) {
            struct stat status {};
            if (::lstat(planted[i].c_str(), &status) != 0) {
                ADD_FAILURE() << planted[i] << " was deleted";
                continue;
            }
            // Name and content could survive a delete followed by a fresh write; the inode number
            // is compared to catch the swap.
            EXPECT_EQ(status.st_ino, inodes[i]) << planted[i] << " was replaced";
            if (plant == Plant::RegularFile) {
                EXPECT_EQ(test::readFile(planted[i]), "planted");
            }
        }
        EXPECT_TRUE(entriesOf(elsewhere.path()).empty()) << "pixels written through a planted link";
    }
}

TEST(HostileFilesTest, PhotosThatAreNoRegularFilesGetNoLineAndNeverBlock)
{
    TempFolder folder;
    TempFolder temp;
    test::makeFifo(folder / "fifo.jpg");
    const test::BoundSocket socket(folder / "socket.jpg");
    test::writeGradientJpeg(folder / "good.jpg", 40, 30);
    // A good photo stands last, so its line also shows that the workers got past the three special
    // files.
    const std::vector<std::string> paths{folder / "fifo.jpg", "/dev/zero", folder / "socket.jpg", folder / "good.jpg"};
    const std::vector<std::string> lines =
        test::withinDeadline([&] { return runLines(paths, temp.path()); }, {folder / "fifo.jpg"});
    ASSERT_EQ(lines.size(), 4U);
    // As for a missing photo: no regular file at the path, no line.
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], "");
    EXPECT_FALSE(lines[3].empty());
    EXPECT_TRUE(entriesOf(temp.path()).empty());
}

// Any memory asked of it means the decode got as far as allocating the bitmap.
class RefusingGate final : public MemoryGate {
public:
    void acquire(std::uint64_t bytes, std::stop_token) override
    {
        // The request is noted before the throw, because the maker may turn the exception into a
        // failure line that looks just like the expected one.
        asked.push_back(bytes);
        throw std::runtime_error("the bitmap would be allocated");
    }
    void release(std::uint64_t) noexcept override {}
    std::vector<std::uint64_t> asked;
};

TEST(HostileFilesTest, AHugeHeaderInATinyFileIsAFailureLineBeforeTheBitmapIsAllocated)
{
    TempFolder folder;
    TempFolder temp;
    const auto pixel = [](int x, int y) { return test::gradientPixel(x, y, 16, 16); };
    for (const bool progressive : {false, true}) {
        SCOPED_TRACE(progressive ? "progressive" : "baseline");
        // Only the size in the header is changed. The claimed 30000 x 30000 pixels would need
        // about 2.7 GB at three bytes each, while the data still describes 16 x 16.
        const std::string jpeg = test::withFrameSize(
            test::encodeJpeg(16, 16, {90, test::Subsampling::S420, progressive}, pixel), 30000, 30000);
        ASSERT_LT(jpeg.size(), 1000U);
        test::writeFile(folder / "huge.jpg", jpeg);
        RefusingGate gate;
        const auto made = makeDecodingPhotoMaker({temp.path(), TJpegToBmp::defaultMemoryLimit(1), &gate});
        const MadePhoto photo = made->make(folder / "huge.jpg", {});
        EXPECT_EQ(photo.line, MadePhoto::Line::Failure);
        // A failure line alone is not enough: the gate must not have been asked, which shows that
        // the file was refused before memory was requested.
        EXPECT_TRUE(gate.asked.empty()) << gate.asked.front() << " bytes asked for";
    }
    EXPECT_TRUE(entriesOf(temp.path()).empty());
}

} // namespace
} // namespace kelvara
