/*
 * Runs the Make command through its button and checks the work file, the status controls and the
 * boxes it leaves behind. A test puts photos into a temporary folder, lists them in the window's
 * PhotoList and clicks; the click returns when the run is over, though the window handles messages
 * in between. Actions meant for the middle of a run are therefore queued beforehand as timers.
 * Replaceable photo makers let a test hold a decode or count the photos made. The last two tests
 * exercise the preview on its own and compare the command-line program's output with the window's.
 */
#include "app/Label.h"
#include "app/PhotoPreview.h"
#include "components/FindFile.h"
#include "components/JpgToBmp.h"
#include "photoid/FastPhotoMaker.h"
#include "photoid/PhotoMaker.h"
#include "photoid/WorkFile.h"
#include "platform/Errors.h"
#include "platform/StringList.h"
#include "tests/app/MainWindowFixture.h"
#include "tests/support/JpegFixtures.h"
#include "tests/support/TempFolder.h"

#include <QAction>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>

namespace kelvara::test {
namespace {

// Decodes as Make does, once hold has returned.
class HeldMaker : public PhotoMaker {
public:
    HeldMaker(const PhotoMakerSetup& setup, std::function<void()> hold)
        : decoding_(makeDecodingPhotoMaker(setup)), hold_(std::move(hold))
    {
    }

    MadePhoto make(const std::string& path, std::stop_token stop) override
    {
        // Blocks the thread that asked for the photo, so the photo counts as in work while nothing
        // has been decoded yet.
        hold_();
        return decoding_->make(path, stop);
    }

private:
    std::unique_ptr<PhotoMaker> decoding_;
    std::function<void()> hold_;
};

// Counts the photos it is asked for and makes them the window's own way.
class CountingMaker : public PhotoMaker {
public:
    // The counter belongs to the test and must outlive the maker, which keeps a reference.
    // fastPhotoMakers() returns a factory, and the second pair of brackets calls it with the
    // setup.
    CountingMaker(const PhotoMakerSetup& setup, std::atomic<int>& count)
        : inner_(fastPhotoMakers()(setup)), count_(count)
    {
    }

    MadePhoto make(const std::string& path, std::stop_token stop) override
    {
        ++count_;
        return inner_->make(path, stop);
    }

private:
    std::unique_ptr<PhotoMaker> inner_;
    // Atomic because a maker may be called away from the window's thread, where the test reads the
    // count.
    std::atomic<int>& count_;
};

class MakeCommand : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        form->Edit1->setText(QString::fromStdString(workFile()));
        // With a cache file in the test's own folder, results stored by another test cannot answer
        // for a photo.
        form->setPhotoIdCacheFile(folder / "photo-ids.sqlite");
    }

    std::string workFile() const { return folder / "Work.txt"; }

    std::string photo(const std::string& name, int width, int height)
    {
        writeGradientJpeg(folder / name, width, height);
        return folder / name;
    }

    void select(const std::vector<std::string>& paths)
    {
        form->PhotoList.clear();
        for (const std::string& path : paths)
            form->PhotoList.add(path);
    }

    // Clicked as the user does; the click returns once the run is over.
    void make() { form->Button1->click(); }
    // Runs at the first moment the running Make lets the window's messages run.
    static void duringRun(const std::function<void()>& action) { QTimer::singleShot(0, action); }

    // Read from the saved file, not from the window's WorkLines. Two lines come before the photos,
    // so a run that writes n photo lines yields n + 2.
    std::vector<std::string> workLines() const
    {
        TStringList lines;
        lines.loadFromFile(workFile());
        return lines.lines();
    }

    std::vector<ShownBox> messages() const
    {
        std::vector<ShownBox> found;
        for (const ShownBox& box : dialogs.boxes)
            if (box.kind == ShownBox::Message)
                found.push_back(box);
        return found;
    }

    // Demands that the closing message is the single box so far, which also rules out an error box
    // in the same test. The time varies, so just its form is matched.
    void expectClosingMessage()
    {
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].kind, ShownBox::Message);
        EXPECT_EQ(dialogs.boxes[0].caption, "Kelvara");
        EXPECT_TRUE(
            QRegularExpression("^Ready\r\rTime done: \\d\\d:\\d\\d:\\d\\d$").match(dialogs.boxes[0].text).hasMatch())
            << dialogs.boxes[0].text.toStdString();
    }

    // TearDown destroys the form before the members go, so the folder outlives the window that
    // keeps its cache file in it.
    TempFolder folder;
};

TEST_F(MakeCommand, NoPhotosSelectedLeavesEverythingAsItWas)
{
    writeFile(workFile(), "old work file");
    form->Label3->setText("Ready");
    make();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].kind, ShownBox::Message);
    EXPECT_EQ(dialogs.boxes[0].text, "Error: No photos selected");
    EXPECT_EQ(readFile(workFile()), "old work file");
    EXPECT_EQ(form->Label3->text(), "Ready");
}

TEST_F(MakeCommand, AnUnreadablePhotoGetsAFailureLineBetweenTheOthers)
{
    const std::string first = photo("first.jpg", 64, 48);
    writeFile(folder / "broken.jpg", "not a JPEG file");
    const std::string third = photo("third.jpg", 40, 30);
    select({first, folder / "broken.jpg", third});
    std::vector<QString> statusTexts;
    // Takes the status text at each change of the bar. Entry 0 belongs to value 1 and entry 2 to
    // value 3; the return to 0 at the end may add a fourth.
    QObject::connect(form->ProgressBar1, &QProgressBar::valueChanged,
                     [&](int) { statusTexts.push_back(form->Label3->text()); });
    make();

    const std::vector<std::string> lines = workLines();
    // Two header lines and one line for each of the 3 photos; the failing one keeps its place
    // instead of being dropped.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "\"Kelvara\",\"100\"");
    EXPECT_EQ(lines[1], workFileHeaderLine());
    EXPECT_TRUE(lines[2].starts_with("\"" + first + "\",1,")) << lines[2];
    EXPECT_EQ(lines[3], workFileFailureLine(folder / "broken.jpg"));
    EXPECT_TRUE(lines[4].starts_with("\"" + third + "\",1,")) << lines[4];
    EXPECT_EQ(form->WorkLines.lines(), lines);
    expectClosingMessage();

    EXPECT_EQ(form->Label3->text(), "Ready");
    EXPECT_EQ(form->ProgressBar1->value(), 0);
    EXPECT_EQ(form->ProgressBar1->maximum(), 3);
    ASSERT_GE(statusTexts.size(), 3u);
    EXPECT_TRUE(statusTexts[0].startsWith("1/3 - Time done: ")) << statusTexts[0].toStdString();
    EXPECT_TRUE(QRegularExpression("^3/3 - Time done: \\d\\d:\\d\\d:\\d\\d - Time left: 00:00:00$")
                    .match(statusTexts[2])
                    .hasMatch())
        << statusTexts[2].toStdString();
    // The last photo stays on show.
    EXPECT_EQ(form->Label4->text(), "third.jpg");
    EXPECT_EQ(form->Label1->text(), "Width=40");
    EXPECT_EQ(form->Label2->text(), "Height=30");
    EXPECT_EQ(form->Image1->pixmap().size(), QSize(40, 30));
    EXPECT_FALSE(form->commandRunning());
}

TEST_F(MakeCommand, APhotoThatFailsIsShownWithWhatTheDecoderSaid)
{
    const std::string broken = folder / "broken.jpg";
    writeFile(broken, "not a JPEG file");
    // The broken photo comes last because the last one stays on show when the run ends.
    select({photo("first.jpg", 64, 48), broken});
    make();
    ASSERT_EQ(workLines().size(), 4u);
    EXPECT_EQ(workLines()[3], workFileFailureLine(broken));
    EXPECT_EQ(form->Label4->text(), "broken.jpg");
    EXPECT_EQ(form->Label1->text(), "Width=");
    EXPECT_EQ(form->Label2->text(), "Height=");
    EXPECT_TRUE(form->Image1->pixmap().isNull());

    // The expected wording is taken from the converter itself, run on the same file, so the test
    // holds no copy of the decoder's message.
    TJpegToBmp converter;
    converter.JpegFile = broken;
    converter.BmpFile = folder / "broken.bmp";
    std::string said;
    try {
        converter.Convert();
    } catch (const EKelvaraError& error) {
        said = error.what();
    }
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(form->Image1->text().toStdString(), said);
    expectClosingMessage();
}

TEST_F(MakeCommand, TheWindowAnswersWhileAPhotoIsDecoded)
{
    // The photo stays in work until the window has answered a click, however fast it decodes.
    std::promise<void> clicked;
    const std::shared_future<void> answered = clicked.get_future().share();
    std::atomic<bool> heldTooLong = false;
    form->setPhotoMakers([&](const PhotoMakerSetup& setup) {
        return std::make_unique<HeldMaker>(setup, [&] {
            // The limit turns a window that does not answer into a failed test instead of one that
            // hangs: after 20 seconds the decode goes on and the flag tells why.
            if (answered.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
                heldTooLong = true;
        });
    });
    select({photo("photo.jpg", 320, 240)});
    const bool wasChecked = form->CheckBox1->isChecked();
    QString shownWhenAnswered;
    QObject::connect(form->CheckBox1, &QCheckBox::clicked, [&] {
        shownWhenAnswered = form->Label4->text();
        clicked.set_value();
    });
    duringRun([&] { QTest::mouseClick(form->CheckBox1, Qt::LeftButton); });
    make();
    EXPECT_FALSE(heldTooLong) << "the click was not answered while the photo was in work";
    EXPECT_NE(form->CheckBox1->isChecked(), wasChecked);
    // The click was handled before the photo was on show, not only once it was done.
    EXPECT_EQ(shownWhenAnswered, "Filename");
    EXPECT_EQ(form->Label4->text(), "photo.jpg");
    EXPECT_EQ(workLines().size(), 3u);
    expectClosingMessage();
}

TEST_F(MakeCommand, ANarrowPhotoIsShownButGetsNoLine)
{
    select({photo("narrow.jpg", 8, 600)});
    make();
    // Just the two header lines: a photo this narrow gets neither a photo line nor a failure line.
    EXPECT_EQ(workLines().size(), 2u);
    EXPECT_EQ(form->Label4->text(), "narrow.jpg");
    EXPECT_EQ(form->Label1->text(), "Width=8");
    EXPECT_EQ(form->Label2->text(), "Height=600");
    // Scaled down to the 171 pixels of the image's height: 8 * 171 / 600 = 2.28, which gives a
    // width of 2.
    EXPECT_EQ(form->Image1->pixmap().size(), QSize(2, 171));
    expectClosingMessage();
}

TEST_F(MakeCommand, APhotoRemovedBeforeMakeReachesItIsShownEmptyWithoutALine)
{
    const std::string kept = photo("kept.jpg", 64, 48);
    const std::string gone = photo("gone.jpg", 64, 48);
    select({kept, gone});
    std::filesystem::remove(gone);
    make();
    const std::vector<std::string> lines = workLines();
    // Two headers and the kept photo: a missing file gets no failure line, unlike one that cannot
    // be decoded, and shows zeros where that one shows empty sizes.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[2].starts_with("\"" + kept + "\",1,"));
    EXPECT_EQ(form->Label4->text(), "gone.jpg");
    EXPECT_EQ(form->Label1->text(), "Width=0");
    EXPECT_EQ(form->Label2->text(), "Height=0");
    EXPECT_TRUE(form->Image1->pixmap().isNull());
    expectClosingMessage();
}

TEST_F(MakeCommand, StopDuringTheFirstOfTenPhotosEndsTheRunAfterIt)
{
    std::vector<std::string> paths;
    for (int i = 0; i < 10; ++i)
        paths.push_back(photo("p" + std::to_string(i) + ".jpg", 64, 48));
    select(paths);
    form->StopRequested = true; // an old Stop does not count: Make clears it
    bool runningSeen = false;
    // Runs while the first photo is in work, so Stop takes effect after that photo's line: 2 + 1 =
    // 3 lines.
    duringRun([&] {
        runningSeen = form->commandRunning();
        form->Button3->click();
    });
    QString statusAtMessage;
    dialogs.onBox = [&](const ShownBox&) { statusAtMessage = form->Label3->text(); };
    make();
    EXPECT_TRUE(runningSeen);
    const std::vector<std::string> lines = workLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[2].starts_with("\"" + paths[0] + "\",1,"));
    EXPECT_EQ(statusAtMessage, "Ready");
    EXPECT_EQ(form->Label4->text(), "p0.jpg");
    expectClosingMessage();
}

TEST_F(MakeCommand, ASaveIntoAMissingFolderEndsWithTheFileErrorAndNoClosingMessage)
{
    select({photo("a.jpg", 16, 16), photo("b.jpg", 16, 16)});
    const std::string missing = folder / "missing/Work.txt";
    form->Edit1->setText(QString::fromStdString(missing));
    make();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].kind, ShownBox::Error);
    EXPECT_EQ(dialogs.boxes[0].text.toStdString(),
              "Cannot create file \"" + missing + "\". No such file or directory.");
    // The run ended where the save failed: the status stays, the bar too.
    EXPECT_TRUE(form->Label3->text().startsWith("2/2 - Time done: ")) << form->Label3->text().toStdString();
    EXPECT_EQ(form->ProgressBar1->value(), 2);
    EXPECT_EQ(form->WorkLines.count(), 4u);
    EXPECT_FALSE(form->commandRunning());

    // The next run works once the name is good, and the bar starts from where it stood.
    form->Edit1->setText(QString::fromStdString(workFile()));
    make();
    EXPECT_EQ(workLines().size(), 4u);
    // The error box of the first run is still recorded, so messages() is used to count the closing
    // message alone.
    EXPECT_EQ(messages().size(), 1u);
}

TEST_F(MakeCommand, AMakeClickedDuringMakeIsRefused)
{
    select({photo("a.jpg", 16, 16), photo("b.jpg", 16, 16), photo("c.jpg", 16, 16)});
    duringRun([&] { form->Button1->click(); });
    make();
    // A second run inside the first would have added lines or a box of its own; 2 + 3 lines and a
    // single message show that the click did nothing.
    EXPECT_EQ(workLines().size(), 5u);
    EXPECT_EQ(form->WorkLines.count(), 5u);
    expectClosingMessage();
}

TEST_F(MakeCommand, ASelectDuringMakeGoesOnWithTheNextIndexOfTheNewList)
{
    const std::vector<std::string> before{photo("a0.jpg", 16, 16), photo("a1.jpg", 16, 16), photo("a2.jpg", 16, 16)};
    const std::vector<std::string> after{photo("b0.jpg", 20, 16), photo("b1.jpg", 20, 16), photo("b2.jpg", 20, 16),
                                         photo("b3.jpg", 20, 16)};
    select(before);
    // The index survives the swap: a0 is in work at index 0, and then indexes 1 to 3 are taken
    // from the new list, up to its own length. b0 is passed over, which makes 2 + 4 = 6 lines.
    duringRun([&] { select(after); });
    make();
    const std::vector<std::string> lines = workLines();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_TRUE(lines[2].starts_with("\"" + before[0] + "\",1,"));
    EXPECT_TRUE(lines[3].starts_with("\"" + after[1] + "\",1,"));
    EXPECT_TRUE(lines[4].starts_with("\"" + after[2] + "\",1,"));
    EXPECT_TRUE(lines[5].starts_with("\"" + after[3] + "\",1,"));
    expectClosingMessage();
}

TEST_F(MakeCommand, ClosingTheWindowDuringMakeSavesWhatItHasWithoutAMessage)
{
    std::vector<std::string> paths;
    for (int i = 0; i < 5; ++i)
        paths.push_back(photo("p" + std::to_string(i) + ".jpg", 16, 16));
    select(paths);
    duringRun([&] { form->close(); });
    make();
    // The photo in work is finished and saved, 2 + 1 lines, and the run then ends silently.
    EXPECT_EQ(workLines().size(), 3u);
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_FALSE(form->commandRunning());
}

TEST_F(MakeCommand, ASecondMakeTakesUnchangedPhotosFromTheCacheAndWritesTheSameFileAsTheWholeDecode)
{
    writeFile(folder / "broken.jpg", "not a JPEG file");
    const std::vector<std::string> paths{folder / "broken.jpg", photo("a.jpg", 640, 480), photo("b.jpg", 48, 64),
                                         photo("thin.jpg", 8, 100)};
    // A file written this very moment is not kept: its time could still change unseen.
    for (const std::string& path : paths)
        std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    select(paths);
    form->setPhotoIdCacheFile(folder / "photo-ids.sqlite");
    // The plain algorithm: every photo decoded whole through a bitmap.
    form->Menu.usePhotoIdCache->setChecked(false);
    form->setPhotoMakers(makeDecodingPhotoMaker);
    make();
    const std::string plain = readFile(workFile());
    // The broken photo has a failure line and a.jpg and b.jpg have theirs; thin.jpg is too narrow
    // for one.
    ASSERT_EQ(workLines().size(), 2u + 3u);

    std::atomic<int> made = 0;
    form->setPhotoMakers([&](const PhotoMakerSetup& setup) { return std::make_unique<CountingMaker>(setup, made); });
    form->Menu.usePhotoIdCache->setChecked(true);
    make();
    // The cache was off in the first run and holds nothing yet, so all four photos are made.
    EXPECT_EQ(made.load(), 4);
    EXPECT_EQ(readFile(workFile()), plain);

    made = 0;
    form->Image1->clear();
    make();
    // Zero covers the broken and the narrow photo as well: their outcomes are remembered like
    // those of the others.
    EXPECT_EQ(made.load(), 0) << "photos decoded again";
    EXPECT_EQ(readFile(workFile()), plain);
    // The last photo stays on show with its picture, though nothing decoded it for its line.
    EXPECT_EQ(form->Label4->text(), "thin.jpg");
    EXPECT_EQ(form->Label1->text(), "Width=8");
    EXPECT_EQ(form->Image1->pixmap().size(), QSize(8, 100));

    form->Menu.usePhotoIdCache->setChecked(false);
    make();
    EXPECT_EQ(made.load(), 4) << "the cache was used while turned off";
    EXPECT_EQ(readFile(workFile()), plain);
    EXPECT_EQ(messages().size(), 4u);
}

TEST_F(MakeCommand, OnlyThePhotoOnShowGetsItsPictureAndNotMoreThanTenASecond)
{
    const std::string wide = photo("wide.jpg", 60, 20);
    const std::string tall = photo("tall.jpg", 20, 60);
    std::vector<QSize> shown;
    PhotoPreview preview([&](const QImage& picture) { shown.push_back(picture.size()); });
    // wide's decode starts at once; tall is on show before it ends.
    preview.want(wide);
    // Replaces wide as the wanted photo; the decode already started may end, but its picture is
    // not delivered.
    preview.want(tall);
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.empty(); }, 10000));
    // Ten a second means 100 ms between starts; 90 leaves room for an early timer and for the
    // clock starting after the first want().
    EXPECT_GE(clock.elapsed(), 90) << "a second decode started within the interval";
    QTest::qWait(150);
    EXPECT_EQ(shown, std::vector<QSize>({QSize(20, 60)}));

    // Passed before its turn: nothing comes.
    preview.want(wide);
    preview.cancel();
    // Two intervals and more, so a picture that cancel() had not held back would have arrived by
    // now.
    QTest::qWait(250);
    EXPECT_EQ(shown.size(), 1u);
    // At a run's end the photo on show gets its picture at once.
    preview.want(wide);
    preview.want(tall);
    // Delivers before it returns: the size is checked with no event loop run in between.
    preview.finish();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown.back(), QSize(20, 60));
}

TEST_F(MakeCommand, TheCommandLineWritesTheSameWorkFile)
{
    // A space in a name, a photo too narrow for a line, a broken one and a subfolder make the two
    // programs agree on the odd cases as well.
    photo("a.jpg", 64, 48);
    photo("b b.jpg", 48, 64);
    photo("thin.jpg", 8, 100);
    writeFile(folder / "broken.jpg", "broken");
    std::filesystem::create_directory(folder / "sub");
    photo("sub/c.jpg", 30, 30);
    TFindFile finder; // as Select searches
    finder.Directory = folder.path();
    finder.Filter = "*.jpg";
    finder.Recurse = true;
    finder.Execute();
    form->PhotoList = finder.Files;
    make();

    const std::string cliWork = folder / "cli.txt";
    // Single quotes keep paths with spaces whole in the shell, provided the paths themselves hold
    // no single quote.
    const std::string command = std::string("'") + KELVARA_BINARY_DIR + "/cli/kelvara-cli' make --recurse --work '" +
                                cliWork + "' '" + folder.path() + "' >/dev/null 2>&1";
    // Exit code 0 is expected although one of the photos is broken.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_EQ(readFile(cliWork), readFile(workFile()));
    // The files a, b b, broken and sub/c have a line each; thin has none.
    EXPECT_EQ(workLines().size(), 2u + 4u);
}

} // namespace
} // namespace kelvara::test
