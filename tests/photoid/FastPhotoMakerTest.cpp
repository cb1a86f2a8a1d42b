/*
 * Runs the same list of photos through MakeEngine twice over, once with an empty maker factory,
 * which is the full route, and then with fastPhotoMakers for one and three workers. The results
 * are compared photo by photo, including the work line. Only the preview may differ, and that
 * difference is used to count how many photos went the fast way.
 */
#include "photoid/FastPhotoMaker.h"

#include "photoid/MakeEngine.h"
#include "tests/support/JpegKinds.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace kelvara {
namespace {

using test::TempFolder;

// Every kind of photo the fast way takes or declines, a file that is no photo, a missing one,
// a folder and a path no line can hold.
std::vector<std::string> photosOfEveryKind(const TempFolder& folder)
{
    std::vector<std::string> paths;
    int n = 0;
    for (const test::JpegKind& kind : test::jpegKinds()) {
        // The running number keeps the file names distinct whatever the kinds are called, and
        // pushing the path first lets the next line write to it.
        paths.push_back(folder / (std::to_string(n++) + " " + kind.name + ".jpg"));
        test::writeFile(paths.back(), kind.bytes);
    }
    test::writeFile(folder / "junk.jpg", "no JPEG here");
    test::writeFile(folder / "line\nbreak.jpg", test::jpegKinds().front().bytes);
    std::filesystem::create_directory(folder / "folder.jpg");
    // The first three exist by now as a text file, a good JPEG under a bad name and a directory,
    // while missing.jpg is deliberately not created.
    for (const char* name : {"junk.jpg", "line\nbreak.jpg", "folder.jpg", "missing.jpg"})
        paths.push_back(folder / name);
    return paths;
}

// Takes the photos strictly by index, so result i belongs to paths[i] however many workers ran.
std::vector<MadePhoto> madeBy(const std::vector<std::string>& paths, const TempFolder& temp, unsigned workers,
                              PhotoMakerFactory makers)
{
    MakeEngine::Settings settings;
    settings.tempDir = temp.path();
    settings.workers = workers;
    settings.makers = std::move(makers);
    MakeEngine engine(paths, settings);
    std::vector<MadePhoto> made;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        std::optional<MadePhoto> photo;
        // An empty result means only that the photo was not ready within 100 ms, so the same index
        // is asked for again.
        while (!photo)
            photo = engine.take(i, std::chrono::milliseconds(100));
        made.push_back(std::move(*photo));
    }
    return made;
}

TEST(FastPhotoMakerTest, GivesEveryPhotoWhatTheFullRouteGivesItButThePreview)
{
    const TempFolder folder;
    const TempFolder temp;
    const std::vector<std::string> paths = photosOfEveryKind(folder);
    const std::vector<MadePhoto> full = madeBy(paths, temp, 2, {});
    for (const unsigned workers : {1U, 3U}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        const std::vector<MadePhoto> fast = madeBy(paths, temp, workers, fastPhotoMakers());
        ASSERT_EQ(fast.size(), full.size());
        std::size_t taken = 0;
        std::size_t declined = 0;
        for (std::size_t i = 0; i < paths.size(); ++i) {
            SCOPED_TRACE(paths[i]);
            EXPECT_EQ(workLineOf(fast[i]), workLineOf(full[i]));
            EXPECT_EQ(fast[i].path, full[i].path);
            EXPECT_EQ(fast[i].line, full[i].line);
            EXPECT_EQ(fast[i].shown, full[i].shown);
            EXPECT_EQ(fast[i].width, full[i].width);
            EXPECT_EQ(fast[i].height, full[i].height);
            EXPECT_EQ(fast[i].identity, full[i].identity);
            // The full route's preview tells a declined photo from one taken the fast way.
            if (!full[i].preview.empty())
                ++(fast[i].preview.empty() ? taken : declined);
        }
        // Both counts must be above zero, or the comparison would have covered just one of the two
        // routes. Photos without a full preview, such as failures, enter neither count.
        EXPECT_GT(taken, 0U);
        EXPECT_GT(declined, 0U) << "CMYK and cut-short photos go the full route";
    }
}

} // namespace
} // namespace kelvara
