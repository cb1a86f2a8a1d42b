#include "photoid/MakeEngine.h"

#include "components/JpgToBmp.h"
#include "platform/AppTitle.h"
#include "platform/BitmapFile.h"
#include "photoid/CellAverage.h"
#include "photoid/MakeRun.h"
#include "photoid/WorkFile.h"
#include "platform/Errors.h"
#include "platform/Paths.h"
#include "tests/support/JpegFixtures.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <thread>
#include <unistd.h>

namespace kelvara {
namespace {

using test::TempFolder;

// Step 8 of Make written as plainly as it reads: one bitmap file for every photo, no threads.
std::string plainLine(const std::string& path, const std::string& bmpFile)
{
    if (!fileExists(path))
        return {};
    if (!pathFitsWorkFile(path))
        return workFileFailureLine(path);
    try {
        TJpegToBmp converter;
        converter.BmpFile = bmpFile;
        converter.JpegFile = path;
        converter.Convert();
        const BitmapFile bitmap(bmpFile);
        std::filesystem::remove(bmpFile);
        if (bitmap.width() <= 8 || bitmap.height() <= 8)
            return {};
        PhotoId id{};
        const int cells[4][2] = {{3, 3}, {4, 6}, {6, 4}, {7, 7}}; // row, column
        for (int i = 0; i < 4; ++i) {
            CellAverage cell;
            AverageCell(cell, bitmap.view(), 8, 8, cells[i][1], cells[i][0]);
            id[3 * i] = cell.MeanR;
            id[3 * i + 1] = cell.MeanG;
            id[3 * i + 2] = cell.MeanB;
        }
        return workFileDataLine(path, id);
    } catch (...) {
        return workFileFailureLine(path);
    }
}

std::string plainWorkFile(const std::vector<std::string>& paths, const std::string& bmpFile)
{
    TStringList lines{workFileTitleLine(AppTitle), workFileHeaderLine()};
    for (const std::string& path : paths)
        if (std::string line = plainLine(path, bmpFile); !line.empty())
            lines.add(line);
    return lines.text();
}

// Good, broken and tiny photos, a missing one and a folder, in one list.
std::vector<std::string> mixedPhotos(const TempFolder& folder)
{
    using test::JpegColour;
    using test::JpegOptions;
    using test::Subsampling;
    std::vector<std::string> paths;
    const auto gradient = [&](const std::string& name, int width, int height, const JpegOptions& options = {}) {
        test::writeGradientJpeg(folder / name, width, height, options);
        paths.push_back(folder / name);
    };
    gradient("a.jpg", 64, 48);
    gradient("tall progressive.jpg", 48, 64, {85, Subsampling::S422, true});
    gradient("odd 444.jpg", 33, 17, {95, Subsampling::S444});
    gradient("grey.jpg", 40, 40, {90, Subsampling::S420, false, 0, JpegColour::Grayscale});
    gradient("cmyk.jpg", 24, 24, {90, Subsampling::S444, false, 0, JpegColour::Cmyk});
    gradient("9x9.jpg", 9, 9);
    gradient("8x8.jpg", 8, 8);
    gradient("8x600.jpg", 8, 600);
    gradient("600x8.jpg", 600, 8);
    gradient("comma,1,quote\".jpg", 20, 30);
    gradient("line\nbreak.jpg", 20, 30);

    test::writeFile(folder / "junk.jpg", "not a photo at all");
    test::writeFile(folder / "empty.jpg", "");
    test::writeFile(folder / "bomb.jpg", test::withFrameSize(test::encodeJpeg(16, 16, {}, [](int x, int y) {
                                                                 return test::gradientPixel(x, y, 16, 16);
                                                             }),
                                                             65000, 65000));
    const std::string whole = test::encodeJpeg(64, 48, {}, [](int x, int y) { return test::gradientPixel(x, y, 64, 48); });
    test::writeFile(folder / "cut.jpg", whole.substr(0, whole.size() / 2));
    std::filesystem::create_directory(folder / "folder.jpg");
    for (const char* name : {"junk.jpg", "empty.jpg", "bomb.jpg", "cut.jpg", "folder.jpg"})
        paths.push_back(folder / name);
    paths.push_back(folder / "missing.jpg");
    return paths;
}

// A front end over a plain list; what the run shows and saves is recorded.
class ListFrontEnd : public MakeFrontEnd {
public:
    ListFrontEnd(std::vector<std::string> photos, std::string workFile)
        : photos(std::move(photos)), workFile(std::move(workFile))
    {
    }

    std::size_t photoCount() override { return photos.size(); }
    std::string photoPath(std::size_t index) override { return photos.at(index); }
    std::string workFileName() override { return workFile; }
    bool stopRequested() override { return stop; }
    void showPhoto(const MadePhoto& photo) override { shown.push_back(photo.path); }
    void letMessagesRun() override
    {
        if (onMessages)
            onMessages();
    }
    void progress(std::size_t position, std::size_t, const std::string& text) override
    {
        positions.push_back(position);
        statusTexts.push_back(text);
    }
    void saved(const std::string& fileName) override
    {
        TStringList onDisk;
        onDisk.loadFromFile(fileName);
        saves.push_back({fileName, onDisk.count()});
    }

    std::vector<std::string> photos;
    std::string workFile;
    bool stop = false;
    std::function<void()> onMessages;
    std::vector<std::string> shown;
    std::vector<std::size_t> positions;
    std::vector<std::string> statusTexts;
    struct Save {
        std::string name;
        std::size_t lines;
        friend bool operator==(const Save&, const Save&) = default;
    };
    std::vector<Save> saves;
};

MakeSettings settingsIn(const TempFolder& temp, unsigned workers)
{
    MakeSettings settings;
    settings.appTitle = AppTitle;
    settings.tempDir = temp.path();
    settings.workers = workers;
    return settings;
}

std::vector<std::string> leftoverBitmapFiles(const TempFolder& temp)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(temp.path()))
        if (entry.path().filename().string().starts_with("tmp_$67"))
            names.push_back(entry.path().filename().string());
    return names;
}

TEST(MakePhotoTest, LineRulesOfEachKindOfPhoto)
{
    TempFolder folder;
    const std::vector<std::string> paths = mixedPhotos(folder);
    const std::string bmp = folder / "photo.bmp";
    using Line = MadePhoto::Line;
    const struct {
        const char* name;
        Line line;
        bool shown;
        int width;
        int height;
    } rows[] = {
        {"a.jpg", Line::Data, true, 64, 48},
        {"tall progressive.jpg", Line::Data, true, 48, 64},
        {"odd 444.jpg", Line::Data, true, 33, 17},
        {"grey.jpg", Line::Data, true, 40, 40},
        {"cmyk.jpg", Line::Data, true, 24, 24},
        {"9x9.jpg", Line::Data, true, 9, 9},
        {"8x8.jpg", Line::None, true, 8, 8},
        {"8x600.jpg", Line::None, true, 8, 600},
        {"600x8.jpg", Line::None, true, 600, 8},
        {"comma,1,quote\".jpg", Line::Data, true, 20, 30},
        {"line\nbreak.jpg", Line::Failure, false, 0, 0},
        {"junk.jpg", Line::Failure, false, 0, 0},
        {"empty.jpg", Line::Failure, false, 0, 0},
        {"bomb.jpg", Line::Failure, false, 0, 0},
        {"cut.jpg", Line::Data, true, 64, 48},
        {"folder.jpg", Line::None, true, 0, 0},
        {"missing.jpg", Line::None, true, 0, 0},
    };
    ASSERT_EQ(std::size(rows), paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const auto& row = rows[i];
        SCOPED_TRACE(row.name);
        ASSERT_EQ(paths[i], folder / row.name);
        const MadePhoto photo = makePhoto(paths[i], bmp, TJpegToBmp::defaultMemoryLimit(1));
        EXPECT_EQ(photo.path, paths[i]);
        EXPECT_EQ(photo.line, row.line);
        EXPECT_EQ(photo.shown, row.shown);
        EXPECT_EQ(photo.width, row.width);
        EXPECT_EQ(photo.height, row.height);
        EXPECT_EQ(photo.preview.empty(), row.width == 0);
        EXPECT_EQ(workLineOf(photo), plainLine(paths[i], folder / "plain.bmp"));
        if (row.shown) {
            EXPECT_FALSE(std::filesystem::exists(bmp)) << "the bitmap file is deleted once loaded";
        }
    }
    EXPECT_EQ(workFileFailureLine(folder / "line\nbreak.jpg"),
              "\"" + folder.path() + "line?break.jpg\",0,0,0,0,0,0,0,0,0,0,0,0,0");
}

TEST(MakePhotoTest, PreviewFitsTheBoxWithItsProportions)
{
    TempFolder folder;
    const struct {
        int width;
        int height;
        int previewWidth;
        int previewHeight;
    } rows[] = {{64, 48, 64, 48}, {171, 171, 171, 171}, {400, 300, 171, 128}, {8, 600, 2, 171}, {1000, 9, 171, 1}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.width) + "x" + std::to_string(row.height));
        const std::string path = folder / "p.jpg";
        test::writeGradientJpeg(path, row.width, row.height, {95, test::Subsampling::S444});
        const MadePhoto photo = makePhoto(path, folder / "p.bmp", TJpegToBmp::defaultMemoryLimit(1));
        EXPECT_EQ(photo.preview.width, row.previewWidth);
        EXPECT_EQ(photo.preview.height, row.previewHeight);
        EXPECT_EQ(photo.preview.rgb.size(), static_cast<std::size_t>(row.previewWidth * row.previewHeight * 3));
    }

    // A picture that fits is shown pixel for pixel; a larger one of one colour stays that colour.
    BmpBuffer small(3, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            std::uint8_t* bgr = small.row(y) + 3 * x;
            bgr[0] = static_cast<std::uint8_t>(x);
            bgr[1] = static_cast<std::uint8_t>(y);
            bgr[2] = static_cast<std::uint8_t>(10 * x + y);
        }
    const PreviewPicture exact = makePreview(small.view());
    EXPECT_EQ(exact.rgb, (std::vector<std::uint8_t>{0, 0, 0, 10, 0, 1, 20, 0, 2, 1, 1, 0, 11, 1, 1, 21, 1, 2}));

    BmpBuffer large(900, 500);
    for (int y = 0; y < 500; ++y)
        for (int x = 0; x < 900; ++x) {
            std::uint8_t* bgr = large.row(y) + 3 * x;
            bgr[0] = 30;
            bgr[1] = 20;
            bgr[2] = 10;
        }
    const PreviewPicture shrunk = makePreview(large.view());
    ASSERT_EQ(shrunk.width, 171);
    ASSERT_EQ(shrunk.height, 95);
    for (std::size_t i = 0; i < shrunk.rgb.size(); i += 3)
        ASSERT_EQ((std::array{shrunk.rgb[i], shrunk.rgb[i + 1], shrunk.rgb[i + 2]}), (std::array<std::uint8_t, 3>{10, 20, 30}));
}

TEST(MakeEngineTest, BitmapFilesAreUniqueToTheProcessAndWorker)
{
    const std::string first = workerBitmapFile("/tmp/");
    const std::string second = workerBitmapFile("/tmp/");
    const std::string start = "/tmp/tmp_$67-" + std::to_string(::getpid()) + "-";
    EXPECT_TRUE(first.starts_with(start)) << first;
    EXPECT_TRUE(first.ends_with(".bmp")) << first;
    EXPECT_NE(first, second);
}

TEST(MakeEngineTest, WorkFileEqualsThePlainAlgorithmForAnyNumberOfWorkers)
{
    TempFolder folder;
    TempFolder temp;
    std::vector<std::string> paths = mixedPhotos(folder);
    // Long enough that every worker count runs ahead and wraps around many times.
    const std::vector<std::string> once = paths;
    for (int i = 0; i < 3; ++i)
        paths.insert(paths.end(), once.begin(), once.end());
    const std::string expected = plainWorkFile(paths, folder / "plain.bmp");

    for (const unsigned workers : {1U, 2U, 8U}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        ListFrontEnd frontEnd(paths, folder / "Work.txt");
        TStringList workLines;
        const MakeOutcome outcome = runMake(frontEnd, workLines, settingsIn(temp, workers));
        EXPECT_EQ(test::readFile(folder / "Work.txt"), expected);
        EXPECT_EQ(workLines.text(), expected);
        EXPECT_EQ(outcome.photosDone, paths.size());
        EXPECT_FALSE(outcome.stopped);
        EXPECT_TRUE(leftoverBitmapFiles(temp).empty());
    }
}

TEST(MakeEngineTest, TwoRunsAtOnceInOneTemporaryFolderKeepTheirPhotosApart)
{
    // One shared bitmap file name would let a run load the other run's photo.
    TempFolder folder;
    TempFolder temp;
    std::vector<std::string> red;
    std::vector<std::string> blue;
    for (int i = 0; i < 30; ++i) {
        red.push_back(folder / ("red" + std::to_string(i) + ".jpg"));
        blue.push_back(folder / ("blue" + std::to_string(i) + ".jpg"));
        test::writeSolidJpeg(red.back(), 48 + i, 40, {250, 10, 10});
        test::writeSolidJpeg(blue.back(), 40, 48 + i, {10, 10, 250});
    }
    ListFrontEnd redRun(red, folder / "red.txt");
    ListFrontEnd blueRun(blue, folder / "blue.txt");
    std::thread other([&] {
        TStringList lines;
        runMake(blueRun, lines, settingsIn(temp, 2));
    });
    TStringList lines;
    runMake(redRun, lines, settingsIn(temp, 2));
    other.join();
    EXPECT_EQ(test::readFile(folder / "red.txt"), plainWorkFile(red, folder / "plain.bmp"));
    EXPECT_EQ(test::readFile(folder / "blue.txt"), plainWorkFile(blue, folder / "plain.bmp"));
}

TEST(MakeEngineTest, WorksOnlyAFewPhotosAheadOfTheConsumer)
{
    TempFolder folder;
    TempFolder temp;
    std::vector<std::string> paths;
    for (int i = 0; i < 10; ++i) {
        paths.push_back(folder / ("p" + std::to_string(i) + ".jpg"));
        test::writeGradientJpeg(paths.back(), 16, 16);
    }
    MakeEngine engine(paths, {temp.path(), 1, 2});
    std::optional<MadePhoto> photo;
    while (!(photo = engine.take(0, std::chrono::milliseconds(100)))) {
    }
    EXPECT_EQ(photo->line, MadePhoto::Line::Data);
    // One worker, two ahead: with photo 0 taken, nothing past photo 2 may have been started.
    for (std::size_t i = 3; i < paths.size(); ++i)
        std::filesystem::remove(paths[i]);
    for (std::size_t i = 1; i < paths.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(engine.expects(i, paths[i]));
        while (!(photo = engine.take(i, std::chrono::milliseconds(100)))) {
        }
        EXPECT_EQ(photo->path, paths[i]);
        EXPECT_EQ(photo->line, i < 3 ? MadePhoto::Line::Data : MadePhoto::Line::None);
    }
}

std::vector<std::string> solidPhotos(const TempFolder& folder, const std::string& prefix, int count, Rgb colour)
{
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
        paths.push_back(folder / (prefix + std::to_string(i) + ".jpg"));
        test::writeSolidJpeg(paths.back(), 16 + i, 16, colour);
    }
    return paths;
}

TEST(MakeRunTest, AReplacedListGoesOnWithItsNextIndexAndCount)
{
    TempFolder folder;
    TempFolder temp;
    const std::vector<std::string> first = solidPhotos(folder, "first", 3, {200, 0, 0});
    const std::vector<std::string> replaced = solidPhotos(folder, "second", 5, {0, 0, 200});
    for (const unsigned workers : {1U, 2U}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        ListFrontEnd frontEnd(first, folder / "Work.txt");
        // A Select run while the first photo is shown.
        frontEnd.onMessages = [&] {
            if (!frontEnd.shown.empty())
                frontEnd.photos = replaced;
        };
        TStringList workLines;
        runMake(frontEnd, workLines, settingsIn(temp, workers));
        const std::vector<std::string> expected{first[0], replaced[1], replaced[2], replaced[3], replaced[4]};
        EXPECT_EQ(frontEnd.shown, expected);
        EXPECT_EQ(test::readFile(folder / "Work.txt"), plainWorkFile(expected, folder / "plain.bmp"));
        // The bar's maximum stays that of the list the run started with.
        EXPECT_EQ(frontEnd.positions, (std::vector<std::size_t>{1, 2, 3, 3, 3}));
        EXPECT_TRUE(frontEnd.statusTexts.back().starts_with("3/3 - Time done: ")) << frontEnd.statusTexts.back();
    }
}

TEST(MakeRunTest, StopEndsTheRunAfterThePhotoInWork)
{
    TempFolder folder;
    TempFolder temp;
    const std::vector<std::string> paths = solidPhotos(folder, "p", 10, {10, 200, 10});
    ListFrontEnd frontEnd(paths, folder / "Work.txt");
    frontEnd.onMessages = [&] { frontEnd.stop = true; };
    TStringList workLines;
    const MakeOutcome outcome = runMake(frontEnd, workLines, settingsIn(temp, 2));
    EXPECT_TRUE(outcome.stopped);
    EXPECT_EQ(outcome.photosDone, 1u);
    EXPECT_EQ(test::readFile(folder / "Work.txt"), plainWorkFile({paths[0]}, folder / "plain.bmp"));
    EXPECT_EQ(frontEnd.saves.size(), 1u);
    EXPECT_TRUE(leftoverBitmapFiles(temp).empty());
}

TEST(MakeRunTest, SavesAfterEvery101PhotosAndAtTheEndUnderTheNameOfThatMoment)
{
    TempFolder folder;
    TempFolder temp;
    const std::string jpeg =
        test::encodeJpeg(16, 12, {}, [](int x, int y) { return test::gradientPixel(x, y, 16, 12); });
    std::vector<std::string> paths;
    for (int i = 0; i < 250; ++i) {
        paths.push_back(folder / ("p" + std::to_string(i) + ".jpg"));
        test::writeFile(paths.back(), jpeg);
    }
    ListFrontEnd frontEnd(paths, folder / "first.txt");
    frontEnd.onMessages = [&] {
        if (frontEnd.saves.size() == 1)
            frontEnd.workFile = folder / "second.txt";
    };
    TStringList workLines;
    runMake(frontEnd, workLines, settingsIn(temp, 2));
    const std::vector<ListFrontEnd::Save> expected{
        {folder / "first.txt", 2 + 101}, {folder / "second.txt", 2 + 202}, {folder / "second.txt", 2 + 250}};
    EXPECT_EQ(frontEnd.saves, expected);
    EXPECT_EQ(test::readFile(folder / "second.txt"), plainWorkFile(paths, folder / "plain.bmp"));
}

TEST(MakeRunTest, AFailedSaveEndsTheRunWithTheFileError)
{
    TempFolder folder;
    TempFolder temp;
    const std::vector<std::string> paths = solidPhotos(folder, "p", 3, {1, 2, 3});
    ListFrontEnd frontEnd(paths, folder / "no such folder/Work.txt");
    TStringList workLines;
    try {
        runMake(frontEnd, workLines, settingsIn(temp, 2));
        FAIL() << "the save did not fail";
    } catch (const EFCreateError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Cannot create file \"" + folder.path() + "no such folder/Work.txt\". No such file or directory");
    }
    EXPECT_EQ(workLines.count(), 5u);
    EXPECT_TRUE(frontEnd.saves.empty());
}

} // namespace
} // namespace kelvara
