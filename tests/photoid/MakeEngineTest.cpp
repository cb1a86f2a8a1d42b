/*
 * Checks Make from a single photo up to a whole run. A slow, single-threaded version of the same
 * rules, plainLine and plainWorkFile, gives the expected work file, which makePhoto, MakeEngine
 * and runMake have to match. ListRun stands in for the front end and records what is shown and
 * saved, while small PhotoMaker classes hold, fail or hurry chosen photos. In this way order,
 * stops, failed saves, file locks and the shared memory budget are tested for different numbers of
 * workers.
 */
#include "photoid/MakeEngine.h"
#include "photoid/MemoryBudget.h"
#include "photoid/PhotoMaker.h"

#include "components/JpgToBmp.h"
#include "platform/AppTitle.h"
#include "platform/BitmapFile.h"
#include "photoid/CellAverage.h"
#include "photoid/MakeRun.h"
#include "photoid/WorkFile.h"
#include "platform/Errors.h"
#include "platform/FileLock.h"
#include "platform/Paths.h"
#include "tests/support/JpegFixtures.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <thread>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <new>
#include <stop_token>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvara {
namespace {

using test::TempFolder;

// Step 8 of Make written as plainly as it reads: one bitmap file for every photo, no threads.
std::string plainLine(const std::string& path, const std::string& bmpFile)
{
    // The order of the first two checks matters: a missing photo gets no line even if its name
    // could not be written, and an existing one with such a name fails before any decoding.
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
        // The bitmap is read completely by the constructor above, so its file can go before the
        // cells are averaged.
        std::filesystem::remove(bmpFile);
        // Both sides must be longer than 8 pixels: 9 x 9 gets a data line, 8 x 600 gets none.
        if (bitmap.width() <= 8 || bitmap.height() <= 8)
            return {};
        PhotoId id{};
        const int cells[4][2] = {{3, 3}, {4, 6}, {6, 4}, {7, 7}}; // row, column
        for (std::size_t i = 0; i < 4; ++i) {
            CellAverage cell;
            // The table holds row before column but AverageCell is given the column first, hence
            // the swapped indices.
            AverageCell(cell, bitmap.view(), 8, 8, cells[i][1], cells[i][0]);
            id[3 * i] = cell.MeanR;
            id[3 * i + 1] = cell.MeanG;
            id[3 * i + 2] = cell.MeanB;
        }
        return workFileDataLine(path, id);
    } catch (...) {
        // Whatever the decoder throws becomes a failure line, so one broken photo does not end the
        // list.
        return workFileFailureLine(path);
    }
}

// Photos for which plainLine returns an empty string leave no trace, so the line count can be
// smaller than the photo count plus two.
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
    // A 16 x 16 photo whose header claims 65000 x 65000 pixels, to be refused for its size.
    test::writeFile(folder / "bomb.jpg",
                    test::withFrameSize(
                        test::encodeJpeg(16, 16, {}, [](int x, int y) { return test::gradientPixel(x, y, 16, 16); }),
                        65000, 65000));
    const std::string whole =
        test::encodeJpeg(64, 48, {}, [](int x, int y) { return test::gradientPixel(x, y, 64, 48); });
    // Half the bytes of a good photo: the header survives, and the photo is still expected to give
    // a data line at its full size.
    test::writeFile(folder / "cut.jpg", whole.substr(0, whole.size() / 2));
    std::filesystem::create_directory(folder / "folder.jpg");
    for (const char* name : {"junk.jpg", "empty.jpg", "bomb.jpg", "cut.jpg", "folder.jpg"})
        paths.push_back(folder / name);
    paths.push_back(folder / "missing.jpg");
    return paths;
}

// A run over a plain list; what it shows and saves is recorded.
class ListRun : public MakeProgress {
public:
    ListRun(const std::vector<std::string>& paths, std::string fileName) : workFile(std::move(fileName))
    {
        photos.lines() = paths;
    }

    MakeOutcome run(TStringList& workLines, const MakeSettings& settings)
    {
        // The file name is passed as a function that reads the member afresh, so a test can change
        // workFile in the middle of a run.
        return runMake(
            photos, [this] { return workFile; }, stop.get_token(), *this, workLines, settings);
    }

    void showPhoto(const MadePhoto& photo) override { shown.push_back(photo.path); }
    void letMessagesRun() override
    {
        // Tests hook in here to act as the user would during a run: ask for a stop, replace the
        // list or rename the work file.
        if (onMessages)
            onMessages();
    }
    // The total is dropped here, since the tests read it from the status text where they need it.
    void progress(std::size_t position, std::size_t, const std::string& text) override
    {
        positions.push_back(position);
        statusTexts.push_back(text);
    }
    void saved(const std::string& fileName) override
    {
        // The file is read back from disk, so the recorded count is that of the lines really
        // written at this save and not of those in memory.
        TStringList onDisk;
        onDisk.loadFromFile(fileName);
        saves.push_back({fileName, onDisk.count()});
    }

    TStringList photos;
    std::string workFile;
    std::stop_source stop;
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

// Looks only for names that start with the bitmap prefix, so other files in the folder do not
// count as leftovers.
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
    // The table follows the order of mixedPhotos, so a photo added there needs a row at the same
    // place here.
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
        // The identity of the file the decoder read; none where it read nothing.
        struct stat status {};
        // Only a regular file under a name that fits the work file is ever opened for decoding. A
        // broken photo such as junk.jpg was read as well, so it has an identity despite its
        // failure line.
        const bool read =
            ::stat(paths[i].c_str(), &status) == 0 && S_ISREG(status.st_mode) && pathFitsWorkFile(paths[i]);
        EXPECT_EQ(photo.identity, read ? fileIdentityOf(status) : FileIdentity{});
        if (row.shown) {
            EXPECT_FALSE(std::filesystem::exists(bmp)) << "the bitmap file is deleted once loaded";
        }
    }
    // A stop abandons the photo: no line of any kind.
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_THROW((void)makePhoto(paths[0], bmp, TJpegToBmp::defaultMemoryLimit(1), {stopped.get_token()}), EStopped);
    // A line break inside the name would split the line in two, so the failure line shows a
    // question mark in its place.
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
        // Three bytes per pixel and nothing between rows, unlike a bitmap, whose rows are padded
        // to four bytes.
        EXPECT_EQ(photo.preview.rgb.size(), static_cast<std::size_t>(row.previewWidth * row.previewHeight * 3));
    }

    // A picture that fits is shown pixel for pixel; a larger one of one colour stays that colour.
    BmpBuffer small(3, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            // Bitmap rows are stored as blue, green, red, while the preview is red, green, blue.
            // Pixel (1, 0) is written as 1, 0, 10 and must come out as 10, 0, 1.
            std::uint8_t* bgr = small.row(y) + std::ptrdiff_t{3} * x;
            bgr[0] = static_cast<std::uint8_t>(x);
            bgr[1] = static_cast<std::uint8_t>(y);
            bgr[2] = static_cast<std::uint8_t>(10 * x + y);
        }
    const PreviewPicture exact = makePreview(small.view());
    EXPECT_EQ(exact.rgb, (std::vector<std::uint8_t>{0, 0, 0, 10, 0, 1, 20, 0, 2, 1, 1, 0, 11, 1, 1, 21, 1, 2}));

    BmpBuffer large(900, 500);
    for (int y = 0; y < 500; ++y)
        for (int x = 0; x < 900; ++x) {
            std::uint8_t* bgr = large.row(y) + std::ptrdiff_t{3} * x;
            bgr[0] = 30;
            bgr[1] = 20;
            bgr[2] = 10;
        }
    const PreviewPicture shrunk = makePreview(large.view());
    // The height is 500 * 171 / 900 = 95 without a remainder.
    ASSERT_EQ(shrunk.width, 171);
    ASSERT_EQ(shrunk.height, 95);
    for (std::size_t i = 0; i < shrunk.rgb.size(); i += 3)
        ASSERT_EQ((std::array{shrunk.rgb[i], shrunk.rgb[i + 1], shrunk.rgb[i + 2]}),
                  (std::array<std::uint8_t, 3>{10, 20, 30}));
}

TEST(MakeEngineTest, BitmapFilesAreUniqueToTheProcessAndWorker)
{
    const std::string first = workerBitmapFile("/tmp/");
    const std::string second = workerBitmapFile("/tmp/");
    // The process number separates two programs that share a temporary folder, and the last part
    // differs between two calls in one process.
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
    // Seventeen photos become 68. The copy is needed because inserting a vector's own range into
    // itself is not allowed: the iterators may be invalidated as it grows.
    for (int i = 0; i < 3; ++i)
        paths.insert(paths.end(), once.begin(), once.end());
    const std::string expected = plainWorkFile(paths, folder / "plain.bmp");

    for (const unsigned workers : {1U, 2U, 8U}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        ListRun frontEnd(paths, folder / "Work.txt");
        TStringList workLines;
        const MakeOutcome outcome = frontEnd.run(workLines, settingsIn(temp, workers));
        EXPECT_EQ(test::readFile(folder / "Work.txt"), expected);
        EXPECT_EQ(workLines.text(), expected);
        EXPECT_EQ(outcome.photosDone, paths.size());
        EXPECT_FALSE(outcome.stopped);
        EXPECT_TRUE(leftoverBitmapFiles(temp).empty());
    }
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
    MakeEngine::Settings settings;
    settings.tempDir = temp.path();
    settings.workers = 1;
    settings.aheadPerWorker = 2;
    MakeEngine engine(paths, settings);
    std::optional<MadePhoto> photo;
    // Taking photo 0 is what moves the window on, so the files may be deleted only after this
    // loop.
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
        // Photos 1 and 2 still have their files. From photo 3 on, a data line would prove that a
        // worker had read the file before the deletion, too far ahead.
        EXPECT_EQ(photo->line, i < 3 ? MadePhoto::Line::Data : MadePhoto::Line::None);
    }
}

std::vector<std::string> solidPhotos(const TempFolder& folder, const std::string& prefix, int count, Rgb colour)
{
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
        paths.push_back(folder / (prefix + std::to_string(i) + ".jpg"));
        // The width grows with the index, so photos of one colour still differ in size.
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
        ListRun frontEnd(first, folder / "Work.txt");
        // A Select run while the first photo is shown.
        frontEnd.onMessages = [&] {
            // Replacing waits until one photo has been shown; from then on each call sets the same
            // list again, which changes nothing more.
            if (!frontEnd.shown.empty())
                frontEnd.photos.lines() = replaced;
        };
        TStringList workLines;
        frontEnd.run(workLines, settingsIn(temp, workers));
        // The run keeps its position and not its photo: after index 0 of the first list comes
        // index 1 of the second, so replaced[0] is never made.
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
    ListRun frontEnd(paths, folder / "Work.txt");
    // The stop is asked for at the first chance, yet the photo being waited for is still finished,
    // shown and saved.
    frontEnd.onMessages = [&] { frontEnd.stop.request_stop(); };
    TStringList workLines;
    const MakeOutcome outcome = frontEnd.run(workLines, settingsIn(temp, 2));
    EXPECT_TRUE(outcome.stopped);
    EXPECT_EQ(outcome.photosDone, 1u);
    EXPECT_EQ(test::readFile(folder / "Work.txt"), plainWorkFile({paths[0]}, folder / "plain.bmp"));
    // The single save is the one at the end of the run.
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
    ListRun frontEnd(paths, folder / "first.txt");
    frontEnd.onMessages = [&] {
        // The new name is set after the first save, so the next save must go to it with the lines
        // from the start of the run and not only the later ones.
        if (frontEnd.saves.size() == 1)
            frontEnd.workFile = folder / "second.txt";
    };
    TStringList workLines;
    MakeSettings settings = settingsIn(temp, 2);
    // A clock that stands still: saves that take no time, never spaced out.
    settings.now = [] { return SavePolicy::Clock::time_point{}; };
    frontEnd.run(workLines, settings);
    // Title and header account for the 2. Saves follow photos 101 and 202, and the last one brings
    // the remaining 48.
    const std::vector<ListRun::Save> expected{
        {folder / "first.txt", 2 + 101}, {folder / "second.txt", 2 + 202}, {folder / "second.txt", 2 + 250}};
    EXPECT_EQ(frontEnd.saves, expected);
    EXPECT_EQ(test::readFile(folder / "second.txt"), plainWorkFile(paths, folder / "plain.bmp"));
}

TEST(MakeRunTest, AFailedSaveEndsTheRunWithTheFileError)
{
    TempFolder folder;
    TempFolder temp;
    const std::vector<std::string> paths = solidPhotos(folder, "p", 3, {1, 2, 3});
    // The folder is missing, so creating the work file fails when the lines are to be saved.
    ListRun frontEnd(paths, folder / "no such folder/Work.txt");
    TStringList workLines;
    try {
        frontEnd.run(workLines, settingsIn(temp, 2));
        FAIL() << "the save did not fail";
    } catch (const EFCreateError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Cannot create file \"" + folder.path() + "no such folder/Work.txt\". No such file or directory");
    }
    // Title, header and three photos: the lines stay in memory for the caller although no file
    // could be written.
    EXPECT_EQ(workLines.count(), 5u);
    EXPECT_TRUE(frontEnd.saves.empty());
}

// Long enough for any slow machine; only a test that fails ever waits for it.
constexpr std::chrono::seconds Deadline{20};

// Makes photos as the decoder does, after the test's step for the photo.
class SteppingMaker : public PhotoMaker {
public:
    using Step = std::function<void(const std::string& path, std::stop_token stop)>;

    SteppingMaker(const PhotoMakerSetup& setup, Step step)
        : decoding_(makeDecodingPhotoMaker(setup)), step_(std::move(step))
    {
    }

    MadePhoto make(const std::string& path, std::stop_token stop) override
    {
        // The step runs outside the decoder's own error handling, so what it throws leaves make as
        // it is and does not become a failure line.
        step_(path, stop);
        return decoding_->make(path, stop);
    }

private:
    std::unique_ptr<PhotoMaker> decoding_;
    Step step_;
};

PhotoMakerFactory steppingMakers(const SteppingMaker::Step& step)
{
    // The step is copied into the factory and again into each maker. State meant to be shared has
    // to be captured by reference and must bear calls from several threads.
    return [step](const PhotoMakerSetup& setup) { return std::make_unique<SteppingMaker>(setup, step); };
}

// Returns once until is requested, false when the deadline came first.
bool waitFor(std::stop_token until)
{
    // Nobody notifies this condition and its predicate is always false, so the wait ends only
    // through the stop token or the deadline.
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    (void)never.wait_for(lock, until, Deadline, [] { return false; });
    return until.stop_requested();
}

// Holds a photo until the engine abandons it; a photo still held at the deadline is counted
// and then made, so a failing test ends instead of hanging.
class HoldUntilStopped {
public:
    void operator()(std::stop_token stop)
    {
        {
            const std::lock_guard lock(mutex_);
            // The count rises under the lock but the notice is sent after it is released, so the
            // woken test does not run straight into a held mutex.
            ++held_;
        }
        heldChanged_.notify_all();
        if (!waitFor(stop)) {
            ++outlived_;
            // Returning lets SteppingMaker go on and decode the photo, whereas the throw below
            // abandons it.
            return;
        }
        throw EStopped();
    }

    bool waitUntilHeld(int photos)
    {
        std::unique_lock lock(mutex_);
        // Gives false if the deadline passes first, so callers assert on the result before going
        // on.
        return heldChanged_.wait_for(lock, Deadline, [&] { return held_ >= photos; });
    }

    [[nodiscard]] int outlived() const { return outlived_; }

private:
    std::mutex mutex_;
    std::condition_variable heldChanged_;
    int held_ = 0;
    // Read by the test without the mutex while workers may still be counting, hence atomic.
    std::atomic<int> outlived_{0};
};

std::vector<std::string> gradientPhotos(const TempFolder& folder, int count, int width, int height)
{
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
        paths.push_back(folder / ("p" + std::to_string(i) + ".jpg"));
        test::writeGradientJpeg(paths.back(), width + i, height);
    }
    return paths;
}

TEST(MakeEngineTest, StopAbandonsThePhotosInWork)
{
    TempFolder folder;
    TempFolder temp;
    const std::vector<std::string> paths = gradientPhotos(folder, 6, 16, 16);
    HoldUntilStopped hold;
    MakeEngine::Settings settings;
    settings.tempDir = temp.path();
    settings.workers = 3;
    // Photo 0 passes at once so that it can be taken, and the photos behind it are held until
    // their token is stopped.
    settings.makers = steppingMakers([&](const std::string& path, std::stop_token stop) {
        if (path != paths[0])
            hold(stop);
    });
    MakeEngine engine(paths, settings);
    std::optional<MadePhoto> photo;
    while (!(photo = engine.take(0, std::chrono::milliseconds(100)))) {
    }
    EXPECT_EQ(photo->line, MadePhoto::Line::Data);
    // Waits until two workers are surely inside a photo, since a stop of idle workers would prove
    // nothing.
    ASSERT_TRUE(hold.waitUntilHeld(2));
    engine.stop();
    // A photo counted here was never told to stop and ran into the 20 second deadline.
    EXPECT_EQ(hold.outlived(), 0) << "stop waited for photos nobody takes";
    EXPECT_TRUE(leftoverBitmapFiles(temp).empty());
}

// Makes a photo at once from its path alone, as a cache hit does.
class QuickMaker : public PhotoMaker {
public:
    MadePhoto make(const std::string& path, std::stop_token) override
    {
        MadePhoto photo;
        photo.path = path;
        photo.line = MadePhoto::Line::Data;
        // The files do not exist and are not opened; the width is merely a value derived from the
        // path.
        photo.width = static_cast<int>(path.size());
        return photo;
    }
};

TEST(MakeEngineTest, QuickPhotosArriveInOrderWithWakeUpsGatheredForAnyWorkersAndSlots)
{
    std::vector<std::string> paths;
    for (int i = 0; i < 3000; ++i)
        paths.push_back("/photos/" + std::to_string(i) + ".jpg");
    // The nine combinations go from one slot in total (1 worker, 1 ahead) to 24 (3 workers, 8
    // ahead), so the workers meet both a full and an open window.
    for (const unsigned workers : {1U, 2U, 3U})
        for (const unsigned ahead : {1U, 2U, 8U}) {
            SCOPED_TRACE(std::to_string(workers) + " workers, " + std::to_string(ahead) + " ahead");
            MakeEngine::Settings settings;
            settings.tempDir = "/tmp/";
            settings.workers = workers;
            settings.aheadPerWorker = ahead;
            settings.makers = [](const PhotoMakerSetup&) { return std::make_unique<QuickMaker>(); };
            MakeEngine engine(paths, settings);
            // A lost wake-up would leave a photo to the end of the wait: the test would time out.
            for (std::size_t i = 0; i < paths.size(); ++i) {
                const std::optional<MadePhoto> photo =
                    engine.take(i, std::chrono::duration_cast<std::chrono::milliseconds>(Deadline));
                ASSERT_TRUE(photo) << i;
                ASSERT_EQ(photo->path, paths[i]);
                // For the last photo the first half is true, which keeps paths[i + 1] from reading
                // past the end.
                ASSERT_TRUE(i + 1 == paths.size() || engine.expects(i + 1, paths[i + 1]));
            }
        }
}

TEST(MakeRunTest, AStopFinishesThePhotoAwaitedAndAbandonsThoseAhead)
{
    TempFolder folder;
    TempFolder temp;
    const std::vector<std::string> paths = gradientPhotos(folder, 8, 16, 16);
    ListRun frontEnd(paths, folder / "Work.txt");
    // Stop is asked for while photo 0 is still in work.
    frontEnd.onMessages = [&] { frontEnd.stop.request_stop(); };
    HoldUntilStopped hold;
    std::atomic<bool> firstOutlived = false;
    MakeSettings settings = settingsIn(temp, 3);
    // Photo 0 itself waits for the front end's stop, so the stop is certain to arrive while it is
    // in work. If it never came, firstOutlived would record that and the photo would still be
    // made.
    settings.makers = steppingMakers([&](const std::string& path, std::stop_token stop) {
        if (path != paths[0])
            hold(stop);
        else if (!waitFor(frontEnd.stop.get_token()))
            firstOutlived = true;
    });
    TStringList workLines;
    const MakeOutcome outcome = frontEnd.run(workLines, settings);
    EXPECT_FALSE(firstOutlived);
    EXPECT_TRUE(outcome.stopped);
    EXPECT_EQ(outcome.photosDone, 1u);
    EXPECT_EQ(frontEnd.shown, std::vector<std::string>{paths[0]});
    EXPECT_EQ(test::readFile(folder / "Work.txt"), plainWorkFile({paths[0]}, folder / "plain.bmp"));
    // Stopping the run must also reach the tokens of the photos ahead; otherwise they would sit
    // here until the deadline.
    EXPECT_EQ(hold.outlived(), 0) << "the run waited for photos it never takes";
    EXPECT_TRUE(leftoverBitmapFiles(temp).empty());
}

TEST(MakeRunTest, AWorkerFailureOutsideThePhotoEndsTheRunWithTheLinesSaved)
{
    TempFolder folder;
    TempFolder temp;
    const std::vector<std::string> paths = gradientPhotos(folder, 10, 16, 16);
    for (const unsigned workers : {1U, 2U, 8U}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        ListRun frontEnd(paths, folder / "Work.txt");
        MakeSettings settings = settingsIn(temp, workers);
        settings.makers = steppingMakers([&](const std::string& path, std::stop_token) {
            // Thrown from the step and not from the decoder, so it counts as a failure of the
            // worker and not of the photo.
            if (path == paths[3])
                throw std::bad_alloc();
        });
        TStringList workLines;
        EXPECT_THROW(frontEnd.run(workLines, settings), std::bad_alloc);
        // Photos 0 to 2 come before the failing one. With 8 workers later photos may be finished
        // already, but they must be neither shown nor saved.
        const std::vector<std::string> before(paths.begin(), paths.begin() + 3);
        EXPECT_EQ(frontEnd.shown, before);
        EXPECT_EQ(test::readFile(folder / "Work.txt"), plainWorkFile(before, folder / "plain.bmp"));
        EXPECT_EQ(workLines.text(), plainWorkFile(before, folder / "plain.bmp"));
        EXPECT_TRUE(leftoverBitmapFiles(temp).empty());
    }
}

TEST(MakeRunTest, WhenTheSaveAfterAWorkerFailureFailsTooBothAreTold)
{
    TempFolder folder;
    TempFolder temp;
    const std::vector<std::string> paths = gradientPhotos(folder, 4, 16, 16);
    // The missing folder makes the closing save fail too, on top of the failure at photo 2.
    const std::string unwritable = folder / "no such folder/Work.txt";
    ListRun frontEnd(paths, unwritable);
    MakeSettings settings = settingsIn(temp, 2);
    settings.makers = steppingMakers([&](const std::string& path, std::stop_token) {
        if (path == paths[2])
            throw std::bad_alloc();
    });
    TStringList workLines;
    try {
        frontEnd.run(workLines, settings);
        FAIL() << "the run did not fail";
    } catch (const EKelvaraError& error) {
        // The first error leads and the failed save follows on a second line, so the cause of the
        // end of the run is not lost behind its consequence.
        EXPECT_EQ(std::string(error.what()),
                  "std::bad_alloc\nCannot create file \"" + unwritable + "\". No such file or directory");
    }
}

// A work file another run holds ends this run before it makes a photo or writes a byte.
TEST(MakeRunTest, ASecondRunOnALockedWorkFileEndsAtOnceWithoutTouchingIt)
{
    TempFolder folder;
    TempFolder temp;
    const std::vector<std::string> paths = solidPhotos(folder, "p", 3, {1, 2, 3});
    test::writeFile(folder / "Work.txt", "old\r\n");
    FileLock otherRun;
    // The lock is held by this object until the test ends, standing for a second run.
    ASSERT_EQ(otherRun.tryLock(folder / "Work.txt"), FileLock::Outcome::Locked);
    ListRun frontEnd(paths, folder / "Work.txt");
    TStringList workLines;
    try {
        frontEnd.run(workLines, settingsIn(temp, 2));
        FAIL() << "the run did not stop";
    } catch (const EFileLocked& error) {
        EXPECT_EQ(std::string(error.what()),
                  "The work file \"" + folder.path() + "Work.txt\" is in use by another Make run");
    }
    EXPECT_TRUE(frontEnd.shown.empty());
    // Nothing shown and no progress told means that the lock is taken before the first photo, and
    // the old content proves that the file was not emptied.
    EXPECT_TRUE(frontEnd.positions.empty());
    EXPECT_EQ(test::readFile(folder / "Work.txt"), "old\r\n");
}

// The run holds the name it saves to while it runs, follows it when it changes, and lets
// it go when it ends, however it ends.
TEST(MakeRunTest, ARunHoldsTheLockOfItsWorkFileUntilItEnds)
{
    TempFolder folder;
    TempFolder temp;
    const std::vector<std::string> paths = solidPhotos(folder, "p", 4, {1, 2, 3});
    const auto lockable = [](const std::string& path) {
        // The probe gives up its lock when the lambda returns, so asking does not itself keep the
        // file locked.
        FileLock probe;
        return probe.tryLock(path) == FileLock::Outcome::Locked;
    };
    struct EndCase {
        const char* name;
        bool failedSave;
    };
    for (const EndCase c : {EndCase{"ends", false}, EndCase{"fails to save", true}}) {
        SCOPED_TRACE(c.name);
        const std::string first = folder / "first.txt";
        // A directory under the name of the work file cannot be opened for writing, so in the
        // second case the closing save fails after the name has changed.
        const std::string second = folder / (c.failedSave ? "a folder" : "second.txt");
        // In the second round the directory exists already; the call then returns false and does
        // not throw.
        std::filesystem::create_directory(folder / "a folder");
        ListRun frontEnd(paths, first);
        std::vector<std::string> heldWhileRunning;
        frontEnd.onMessages = [&] {
            // The probe is made once, while one photo is shown and the name is still the first.
            // The change of name follows after the second photo.
            if (frontEnd.shown.size() == 1 && heldWhileRunning.empty())
                heldWhileRunning.push_back(lockable(first) ? "first free" : "first held");
            if (frontEnd.shown.size() == 2)
                frontEnd.workFile = second;
        };
        TStringList workLines;
        if (c.failedSave) {
            EXPECT_THROW(frontEnd.run(workLines, settingsIn(temp, 2)), EFCreateError);
        } else {
            frontEnd.run(workLines, settingsIn(temp, 2));
        }
        EXPECT_EQ(heldWhileRunning, std::vector<std::string>{"first held"});
        // The first name must be free as well: a run that moves to another name may not keep the
        // old one locked.
        EXPECT_TRUE(lockable(first));
        EXPECT_TRUE(lockable(second));
        for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
            EXPECT_FALSE(entry.path().filename().string().ends_with(".lock")) << entry.path();
    }
}

TEST(MakeRunTest, EveryPhotoHasTheWholeMemoryBudgetWhateverTheNumberOfWorkers)
{
    TempFolder folder;
    TempFolder temp;
    const std::vector<std::string> paths = gradientPhotos(folder, 12, 200, 150);
    // Each photo needs about 40% of the budget: its file and its bitmap, as the decoder counts.
    std::uint64_t need = 0;
    for (std::size_t i = 0; i < paths.size(); ++i)
        need = std::max(need, std::filesystem::file_size(paths[i]) + bmpFileSize(200 + static_cast<int>(i), 150));
    const std::string expected = plainWorkFile(paths, folder / "plain.bmp");
    TStringList expectedLines;
    expectedLines.setText(expected);
    ASSERT_EQ(expectedLines.count(), 2 + paths.size());
    for (std::size_t i = 2; i < expectedLines.count(); ++i)
        ASSERT_NE(expectedLines[i], workFileFailureLine(paths[i - 2]));

    for (const unsigned workers : {1U, 16U}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        ListRun frontEnd(paths, folder / "Work.txt");
        MakeSettings settings = settingsIn(temp, workers);
        // Two and a half times the largest need lets two photos decode at once and makes a third
        // wait. Split among 16 workers, the share would be under a sixth of one photo's need, and
        // the photos would fail.
        settings.memoryBudget = need * 5 / 2;
        TStringList workLines;
        frontEnd.run(workLines, settings);
        EXPECT_EQ(test::readFile(folder / "Work.txt"), expected);
    }
}

TEST(SharedMemoryBudgetTest, GrantsWhatIsFreeAndMakesTheRestWait)
{
    SharedMemoryBudget budget(100);
    budget.acquire(60, {});
    budget.acquire(40, {});
    // Nothing is free at this point, so the request for 50 has to wait in its own thread.
    auto waiting = std::async(std::launch::async, [&] { budget.acquire(50, {}); });
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
        << "granted beyond the budget";
    // Now 40 are free, still short of 50. A partial grant would show as a finished wait.
    budget.release(40);
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
        << "granted beyond the budget";
    budget.release(60);
    ASSERT_EQ(waiting.wait_for(Deadline), std::future_status::ready);
    waiting.get();
    budget.release(50);
    // The full 100 can be had again only if the earlier grants and releases balanced out; a lost
    // byte would leave this call waiting.
    budget.acquire(100, {});
    budget.release(100);

    // More than the whole budget could never become free, so it is refused at once and does not
    // wait for ever.
    EXPECT_THROW(budget.acquire(101, {}), std::invalid_argument);
}

TEST(SharedMemoryBudgetTest, AStopEndsTheWaitAndLeavesTheQueue)
{
    SharedMemoryBudget budget(100);
    budget.acquire(100, {});
    std::stop_source stop;
    auto waiting = std::async(std::launch::async, [&] { budget.acquire(80, stop.get_token()); });
    // A later request behind the stopped one must not stay stuck behind it.
    auto behind = std::async(std::launch::async, [&] { budget.acquire(20, {}); });
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    stop.request_stop();
    ASSERT_EQ(waiting.wait_for(Deadline), std::future_status::ready);
    // The exception thrown in the other thread comes out of get, which shows that the wait ended
    // by the stop and not by a grant.
    EXPECT_THROW(waiting.get(), EStopped);
    budget.release(100);
    ASSERT_EQ(behind.wait_for(Deadline), std::future_status::ready);
    behind.get();
    // With 20 still held by the other request, exactly 80 are left. The call returns only if the
    // stopped request took nothing with it.
    budget.acquire(80, {});
}

} // namespace
} // namespace kelvara
