// Before any Qt header: see app/ReviewWindow.h.
#include "compare/CopySets.h"
#include "compare/JsonResult.h"
#include "compare/NotAlike.h"
#include "photoid/MakeRun.h"
#include "platform/ContentHash.h"
#include "platform/Paths.h"

#include "app/CleanUpJournal.h"
#include "app/ReviewCompute.h"
#include "app/ReviewDecisions.h"
#include "app/ReviewWindow.h"
#include "app/ThumbnailSource.h"
#include "tests/app/FakeDialogs.h"
#include "tests/platform/TrashFixtures.h"
#include "tests/support/DetailFixtures.h"
#include "tests/support/JpegFixtures.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TurnedPictures.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QSplitter>
#include <QTest>
#include <QTreeWidget>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <sys/stat.h>

namespace kelvara::test {
namespace {

// Loads nothing by itself: a test says which pictures are there.
class FakeThumbnails : public ThumbnailSource {
public:
    QImage thumbnail(const std::string& path) override
    {
        asked.insert(path);
        return loaded.contains(path) ? loaded[path] : QImage();
    }
    [[nodiscard]] bool failed(const std::string&) const override { return false; }
    void keepOnly(const std::vector<std::string>& inView) override { lastInView = inView; }

    void load(const std::string& path)
    {
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(QColor(30, 120, 200));
        loaded[path] = image;
        emit thumbnailReady(path);
    }

    std::map<std::string, QImage> loaded;
    std::set<std::string> asked;
    std::vector<std::string> lastInView;
};

Rgb flippedPixel(int x, int y, int width, int height)
{
    return gradientPixel(width - 1 - x, height - 1 - y, width, height);
}

// The facts of a photo on disk as a set holds them, its content hash included.
SetPhoto photoOnDisk(const std::string& path, int width, int height)
{
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    const std::string bytes = readFile(path);
    SetPhoto photo;
    photo.path = path;
    photo.width = width;
    photo.height = height;
    photo.bytes = bytes.size();
    photo.modified = status.st_mtime;
    photo.content = contentHashOf(std::as_bytes(std::span(bytes.data(), bytes.size())));
    return photo;
}

// The caption lines of a photo in the right-hand view.
QStringList captionLines(const QListWidgetItem* item)
{
    return item->text().split(QLatin1Char('\n'));
}

// A tree of photos and their copies, its work file made by Make itself:
//   a.jpg  copies/a same.jpg (the same bytes), copies/a small.jpg (half size)
//   b.jpg  b/recompressed.jpg (quality 60)
//   c.jpg  (alone)
class ReviewWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(settings.path()));
        // a is a picture with detail, as a photo has: the finer check tells its half-size copy
        // from a crop of it, which a smooth ramp would not let it do.
        const auto natural = [](int x, int y) { return naturalPixel(x, y, 320, 240); };
        const auto flipped = [](int x, int y) { return flippedPixel(x, y, 320, 240); };
        std::filesystem::create_directories(tree / "copies");
        std::filesystem::create_directories(tree / "b");
        writeJpeg(a, 320, 240, {}, natural);
        writeFile(aSame, readFile(a));
        writeJpeg(aSmall, 160, 120, {}, resizedNaturalPicture(320, 240, 0.5));
        writeJpeg(b, 320, 240, {}, flipped);
        writeJpeg(bRecompressed, 320, 240, {.quality = 60}, flipped);
        writeSolidJpeg(c, 320, 240, Rgb{60, 160, 90});

        makeWorkFile({a, aSame, aSmall, b, bRecompressed, c});

        form = std::make_unique<TReviewForm>(dialogs);
        form->setThumbnails(&thumbnails);
    }

    void TearDown() override { form.reset(); }

    // The work file of photos, made by Make itself.
    void makeWorkFile(const std::vector<std::string>& paths)
    {
        TStringList photos;
        photos.lines() = paths;
        TStringList workLines;
        MakeProgress quiet;
        MakeSettings make;
        make.appTitle = "Kelvara";
        make.tempDir = tree.path();
        runMake(
            photos, [this] { return workFile; }, {}, quiet, workLines, make);
    }

    // Move to trash, answered as dialogs says, and waits for the move to end.
    void moveToTrash()
    {
        QSignalSpy done(form.get(), &TReviewForm::cleanUpFinished);
        form->moveToTrashClick();
        if (form->cleaningUp()) {
            ASSERT_TRUE(done.wait(20000));
        }
    }
    // Undo, and waits for the files to be back.
    void undo()
    {
        QSignalSpy done(form.get(), &TReviewForm::cleanUpFinished);
        ASSERT_TRUE(form->UndoButton->isEnabled());
        QTest::mouseClick(form->UndoButton, Qt::LeftButton);
        ASSERT_TRUE(done.wait(20000));
    }

    // The row of the photo in the right-hand view, by its bytes.
    [[nodiscard]] int photoRow(const std::string& path) const
    {
        for (int row = 0; row < form->PhotosView->count(); ++row)
            if (form->PhotosView->item(row)->data(Qt::UserRole + 1).toByteArray().toStdString() == path)
                return row;
        return -1;
    }

    // Opens the window at threshold and waits for its sets.
    void review(int threshold)
    {
        QSignalSpy shown(form.get(), &TReviewForm::setsShown);
        form->review(workFile, threshold);
        ASSERT_TRUE(shown.wait(20000));
        ASSERT_FALSE(form->computing());
    }

    void waitForSets() { QTRY_VERIFY_WITH_TIMEOUT(!form->computing(), 20000); }

    // Every set as keeper -> copies, in the order shown.
    [[nodiscard]] std::vector<std::pair<std::string, std::set<std::string>>> shown() const
    {
        std::vector<std::pair<std::string, std::set<std::string>>> sets;
        for (const CopySet& set : form->shownSets()) {
            std::set<std::string> copies;
            for (const SetCopy& copy : set.copies)
                copies.insert(copy.photo.path);
            sets.emplace_back(set.keeper.path, copies);
        }
        return sets;
    }

    void selectSetOf(const std::string& keeper)
    {
        for (int row = 0; row < form->SetsView->topLevelItemCount(); ++row)
            if (form->shownSets()[static_cast<std::size_t>(row)].keeper.path == keeper) {
                form->SetsView->setCurrentItem(form->SetsView->topLevelItem(row));
                return;
            }
        FAIL() << "no set of " << keeper;
    }

    TempFolder settings;
    TempFolder tree;
    TemporaryDataHome dataHome;
    const std::string a = tree / "a.jpg";
    const std::string aSame = tree / "copies/a same.jpg";
    const std::string aSmall = tree / "copies/a small.jpg";
    const std::string b = tree / "b.jpg";
    const std::string bRecompressed = tree / "b/recompressed.jpg";
    const std::string c = tree / "c.jpg";
    const std::string workFile = tree / "Work.txt";
    FakeDialogs dialogs;
    FakeThumbnails thumbnails;
    std::unique_ptr<TReviewForm> form;
};

TEST_F(ReviewWindowTest, TheSetsFollowTheThreshold)
{
    using Sets = std::vector<std::pair<std::string, std::set<std::string>>>;
    review(0);
    EXPECT_EQ(shown(), (Sets{{a, {aSame}}}));
    EXPECT_EQ(form->ThresholdSlider->value(), 0);
    EXPECT_EQ(form->StatusLabel->text().toStdString(), copySetsSummary(form->shownSets()));

    QSignalSpy sets(form.get(), &TReviewForm::setsShown);
    form->ThresholdSlider->setValue(12);
    EXPECT_EQ(form->ThresholdSpin->value(), 12);
    EXPECT_EQ(form->StatusLabel->text(), "Computing...");
    ASSERT_TRUE(sets.wait(20000));
    // Largest first: a's two copies take more room than b's one.
    EXPECT_EQ(shown(), (Sets{{a, {aSame, aSmall}}, {b, {bRecompressed}}}));
    ASSERT_EQ(form->SetsView->topLevelItemCount(), 2);
    EXPECT_EQ(form->SetsView->topLevelItem(0)->text(1), "2");
    EXPECT_EQ(form->PhotosView->count(), 3);

    form->FolderFilter->setText(QString::fromStdString(tree / "b"));
    EXPECT_TRUE(form->SetsView->topLevelItem(0)->isHidden());
    EXPECT_FALSE(form->SetsView->topLevelItem(1)->isHidden());
    ASSERT_FALSE(form->currentMembers().empty());
    EXPECT_EQ(form->currentMembers().front().path, b);
    form->FolderFilter->clear();
    EXPECT_FALSE(form->SetsView->topLevelItem(0)->isHidden());

    // A filter that hides every set empties the view; as the sets come back, the set still
    // chosen in the list is shown again, since the buttons act on it.
    form->FolderFilter->setText(QString::fromStdString(tree / "nowhere"));
    EXPECT_EQ(form->PhotosView->count(), 0);
    EXPECT_TRUE(form->currentMembers().empty());
    form->FolderFilter->clear();
    EXPECT_EQ(form->PhotosView->count(), 2);
    ASSERT_FALSE(form->currentMembers().empty());
    EXPECT_EQ(form->currentMembers().front().path, b);
}

// The list takes its rows over several turns of the event loop: every set must arrive, in
// order, and the set in view must stay in view across a recompute.
TEST(ReviewWindowManySets, EverySetIsListedInOrderAndTheSetInViewStays)
{
    TempFolder settings;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(settings.path()));
    TempFolder tree;
    TemporaryDataHome dataHome;
    const std::string jpeg = encodeJpeg(16, 16, {}, [](int x, int y) { return gradientPixel(x, y, 16, 16); });
    constexpr int Sets = 2500;
    std::string work = "\"Kelvara\",\"100\"\r\n\"FileName\",\"JPG_OK\"\r\n";
    for (int i = 0; i < Sets; ++i)
        for (const char* name : {"a", "b"}) {
            // Each set's own values, two apart from any other set's; the second photo of
            // set i is a larger file, so it keeps its set.
            const std::string path = tree / (std::to_string(i) + name + ".jpg");
            writeFile(path, jpeg + std::string(name[0] == 'b' ? static_cast<std::size_t>(i) + 1 : 0, '\0'));
            work += "\"" + path + "\",1," + std::to_string(i / 100 * 2) + "," + std::to_string(i % 100 * 2) +
                    ",0,0,0,0,0,0,0,0,0,0\r\n";
        }
    writeFile(tree / "Work.txt", work);

    FakeDialogs dialogs;
    TReviewForm form(dialogs);
    QSignalSpy shown(&form, &TReviewForm::setsShown);
    form.review(tree / "Work.txt", 0);
    ASSERT_TRUE(shown.wait(60000));
    ASSERT_FALSE(form.computing());
    ASSERT_EQ(form.shownSets().size(), static_cast<std::size_t>(Sets));
    ASSERT_EQ(form.SetsView->topLevelItemCount(), Sets);
    for (int row = 0; row < Sets; ++row)
        ASSERT_EQ(form.SetsView->topLevelItem(row)->data(0, Qt::UserRole).toULongLong(), static_cast<qulonglong>(row));
    // Largest first: the set with the largest copy of its keeper leads.
    EXPECT_EQ(form.shownSets().front().keeper.path, tree / (std::to_string(Sets - 1) + "b.jpg"));

    const int inView = Sets - 10; // in the list's last turn
    form.SetsView->setCurrentItem(form.SetsView->topLevelItem(inView));
    const std::string keeper = form.shownSets()[static_cast<std::size_t>(inView)].keeper.path;
    form.ThresholdSpin->setValue(1); // the same sets
    ASSERT_TRUE(shown.wait(60000));
    ASSERT_FALSE(form.currentMembers().empty());
    EXPECT_EQ(form.currentMembers().front().path, keeper);
}

// Each copy says what the finer check found it to be, and only the same picture goes to the
// trash unless the user says otherwise: a turned or changed copy may be the one they want.
TEST_F(ReviewWindowTest, EachCopySaysWhatItIsAndOnlyTheSamePictureIsTrashedByDefault)
{
    // A name that is not UTF-8 on the copy that starts ticked: it must stay all the same.
    const std::string turned = tree / "copies/a turned \xe9.jpg";
    const std::string cropped = tree / "copies/a cropped.jpg";
    writeFile(turned, encodePicture(
                          turnedPicture(pictureOf(320, 240, [](int x, int y) { return gradientPixel(x, y, 320, 240); }),
                                        Orientation::Rotate90)));
    writeJpeg(cropped, 280, 200, {}, [](int x, int y) { return gradientPixel(x + 20, y + 20, 320, 240); });
    review(12);
    const std::map<std::string, std::string> before = {
        {a, readFile(a)}, {aSame, readFile(aSame)}, {turned, readFile(turned)}, {cropped, readFile(cropped)}};

    CopySet set;
    set.keeper = photoOnDisk(a, 320, 240);
    set.keeperReason = KeeperReason::CameraData;
    // The copies in keeper order, which is not the order of their kinds.
    set.copies = {
        {photoOnDisk(cropped, 280, 200), 9}, {photoOnDisk(turned, 240, 320), 3}, {photoOnDisk(aSame, 320, 240), 0}};
    set.copies[0].kind = CopyKind::Similar;
    set.copies[1].kind = CopyKind::Rotated;
    set.copies[1].orientation = Orientation::Rotate90;
    set.copies[2].kind = CopyKind::Identical;
    CopySets sets;
    sets.sets.push_back(set);
    form->showSets(sets);
    EXPECT_FALSE(form->computing());
    ASSERT_EQ(form->SetsView->topLevelItemCount(), 1);
    EXPECT_EQ(form->SetsView->topLevelItem(0)->toolTip(0).toStdString(), a + "\nKept because: has the camera's data");
    EXPECT_TRUE(form->KeeperLabel->isVisible());
    EXPECT_EQ(form->KeeperLabel->text(), "Keeper: a.jpg (kept because: has the camera's data)");

    struct Shown {
        std::string path;
        QString line;
        Qt::CheckState tick;
    };
    const std::vector<Shown> expected = {{a, "Keeper", Qt::Checked},
                                         {aSame, "Identical", Qt::Unchecked},
                                         {turned, "Rotated 90 degrees", Qt::Checked},
                                         {cropped, "Changed: possibly cropped", Qt::Checked}};
    ASSERT_EQ(form->PhotosView->count(), static_cast<int>(expected.size()));
    for (std::size_t row = 0; row < expected.size(); ++row) {
        SCOPED_TRACE(expected[row].path);
        const QListWidgetItem* item = form->PhotosView->item(static_cast<int>(row));
        EXPECT_EQ(photoRow(expected[row].path), static_cast<int>(row));
        EXPECT_TRUE(captionLines(item).contains(expected[row].line)) << item->text().toStdString();
        EXPECT_EQ(item->checkState(), expected[row].tick);
    }

    dialogs.confirmAnswers = {true};
    moveToTrash();
    ASSERT_FALSE(dialogs.boxes.empty());
    EXPECT_EQ(dialogs.boxes[0].text.toStdString(),
              "Move 1 file (" + megabytesText(before.at(aSame).size()) + ") to the trash?\n\n" + aSame);
    EXPECT_EQ(form->NoticeLabel->text().toStdString(),
              "Moved 1 file (" + megabytesText(before.at(aSame).size()) + ") to the trash. Undo puts them back.");
    EXPECT_FALSE(std::filesystem::exists(aSame));
    EXPECT_EQ(readFile(dataHome.trash() + "files/a same.jpg"), before.at(aSame));
    for (const std::string& stays : {a, turned, cropped})
        EXPECT_EQ(readFile(stays), before.at(stays)) << stays;
    waitForSets();
}

// The copies are grouped by kind (the same picture first, the changed ones last, each kind in
// keeper order); a copy the finer check never verified is taken as a copy, and goes by default.
TEST_F(ReviewWindowTest, CopiesAreGroupedByKindAndTheUntickedOnesAreWhatTheCleanUpOffers)
{
    form->show();
    struct Copy {
        std::string name;
        std::optional<CopyKind> kind;
        Orientation orientation;
    };
    const std::vector<Copy> inKeeperOrder = {
        {"edited.jpg", CopyKind::Similar, Orientation::Normal},
        {"mirrored.jpg", CopyKind::Mirrored, Orientation::MirrorHorizontal},
        {"unverified.jpg", std::nullopt, Orientation::Normal},
        {"upside down.jpg", CopyKind::Rotated, Orientation::Rotate180},
        {"grey.jpg", CopyKind::Greyscale, Orientation::Normal},
        {"resized.jpg", CopyKind::Copy, Orientation::Normal},
        {"same.jpg", CopyKind::Identical, Orientation::Normal},
        {"turned left.jpg", CopyKind::Rotated, Orientation::Rotate270},
    };
    const auto photoNamed = [this](const std::string& name) {
        SetPhoto photo;
        photo.path = tree / name;
        photo.width = 320;
        photo.height = 240;
        photo.bytes = 1000;
        return photo;
    };
    CopySet set;
    set.keeper = photoNamed("keeper.jpg");
    for (const Copy& copy : inKeeperOrder) {
        set.copies.emplace_back(photoNamed(copy.name), 4);
        set.copies.back().kind = copy.kind;
        set.copies.back().orientation = copy.orientation;
    }
    CopySets sets;
    sets.sets.push_back(set);
    form->showSets(sets);

    struct Shown {
        std::string name;
        QString kindLine; // none for the keeper and an unverified copy
        Qt::CheckState tick;
    };
    const std::vector<Shown> expected = {
        {"keeper.jpg", {}, Qt::Checked},
        {"same.jpg", "Identical", Qt::Unchecked},
        {"unverified.jpg", {}, Qt::Unchecked},
        {"resized.jpg", "Copy", Qt::Unchecked},
        {"grey.jpg", "Greyscale", Qt::Checked},
        {"upside down.jpg", "Rotated 180 degrees", Qt::Checked},
        {"turned left.jpg", "Rotated 270 degrees", Qt::Checked},
        {"mirrored.jpg", "Mirror image", Qt::Checked},
        {"edited.jpg", "Changed: possibly cropped", Qt::Checked},
    };
    ASSERT_EQ(form->PhotosView->count(), static_cast<int>(expected.size()));
    for (std::size_t row = 0; row < expected.size(); ++row) {
        SCOPED_TRACE(expected[row].name);
        const QListWidgetItem* item = form->PhotosView->item(static_cast<int>(row));
        EXPECT_EQ(photoRow(tree / expected[row].name), static_cast<int>(row));
        const QStringList lines = captionLines(item);
        // Name, folder, size, date, then the kind when there is one, then "Difference" or "Keeper".
        ASSERT_GE(lines.size(), 5);
        if (expected[row].kindLine.isEmpty())
            EXPECT_TRUE(lines[4] == "Keeper" || lines[4].startsWith("Difference")) << lines[4].toStdString();
        else
            EXPECT_EQ(lines[4], expected[row].kindLine);
        EXPECT_EQ(item->checkState(), expected[row].tick);
    }
    EXPECT_FALSE(form->KeeperLabel->isVisible()) << "a set without the keeper's reason says none";

    // A tick the user changes counts over the kind's, both ways.
    form->PhotosView->item(1)->setCheckState(Qt::Checked);
    form->PhotosView->item(5)->setCheckState(Qt::Unchecked);
    dialogs.confirmAnswers = {false};
    form->moveToTrashClick();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text.toStdString(), "Move 3 files (" + megabytesText(3000) + ") to the trash?\n\n" +
                                                       tree / "unverified.jpg" + "\n" + tree / "resized.jpg" + "\n" +
                                                       tree / "upside down.jpg");
}

TEST_F(ReviewWindowTest, AQuickRunOfThresholdsEndsWithTheLastOnesSets)
{
    review(12);
    const auto atTwelve = shown();
    for (const int value : {256, 0, 200, 3, 150, 12})
        form->ThresholdSpin->setValue(value);
    waitForSets();
    EXPECT_EQ(shown(), atTwelve);
    for (const int value : {12, 200, 0})
        form->ThresholdSpin->setValue(value);
    waitForSets();
    EXPECT_EQ(shown().size(), 1u);
    EXPECT_EQ(form->ThresholdSpin->value(), 0);
}

TEST_F(ReviewWindowTest, TheUntickedPhotosGoToTheTrashAndUndoBringsThemBack)
{
    review(12);
    selectSetOf(a);
    const std::map<std::string, std::string> before = {{a, readFile(a)},
                                                       {aSame, readFile(aSame)},
                                                       {aSmall, readFile(aSmall)},
                                                       {b, readFile(b)},
                                                       {bRecompressed, readFile(bRecompressed)}};
    // Keep "a same" too: only the small copy moves.
    ASSERT_EQ(form->PhotosView->count(), 3);
    form->PhotosView->setFocus();
    form->PhotosView->setCurrentRow(0);
    const std::string sameRow = form->currentMembers()[1].path;
    const int keepRow = sameRow == aSame ? 1 : 2;
    for (int step = 0; step < keepRow; ++step)
        QTest::keyClick(form->PhotosView, Qt::Key_Right);
    QTest::keyClick(form->PhotosView, Qt::Key_Space);
    EXPECT_EQ(form->PhotosView->item(keepRow)->checkState(), Qt::Checked);

    dialogs.confirmAnswers = {false};
    form->moveToTrashClick();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].kind, ShownBox::Confirmation);
    const std::string size = megabytesText(std::filesystem::file_size(aSmall));
    EXPECT_EQ(dialogs.boxes[0].text.toStdString(), "Move 1 file (" + size + ") to the trash?\n\n" + aSmall);
    for (const auto& [path, bytes] : before)
        EXPECT_EQ(readFile(path), bytes) << "a No moves nothing";
    EXPECT_FALSE(form->UndoButton->isEnabled());

    dialogs.confirmAnswers = {true};
    QSignalSpy sets(form.get(), &TReviewForm::setsShown);
    moveToTrash();
    EXPECT_EQ(dialogs.boxes.size(), 2u) << "no skipped copies to report";
    EXPECT_EQ(form->NoticeLabel->text().toStdString(),
              "Moved 1 file (" + size + ") to the trash. Undo puts them back.");
    EXPECT_FALSE(std::filesystem::exists(aSmall));
    EXPECT_EQ(readFile(dataHome.trash() + "files/a small.jpg"), before.at(aSmall));
    for (const std::string& stays : {a, aSame, b, bRecompressed})
        EXPECT_EQ(readFile(stays), before.at(stays));
    ASSERT_TRUE(sets.wait(20000));
    EXPECT_EQ(form->shownSets().front().copies.size(), 1u) << "the moved copy has left its set";
    EXPECT_EQ(form->WarningsLabel->text(), "1 photo left out");
    ASSERT_FALSE(form->currentMembers().empty());
    EXPECT_EQ(form->currentMembers().front().path, b) << "the user goes on at the next set";

    undo();
    for (const auto& [path, bytes] : before)
        EXPECT_EQ(readFile(path), bytes);
    EXPECT_FALSE(std::filesystem::exists(dataHome.trash() + "files/a small.jpg"));
    EXPECT_FALSE(std::filesystem::exists(dataHome.trash() + "info/a small.jpg.trashinfo"));
    waitForSets();
    EXPECT_EQ(form->shownSets().front().copies.size(), 2u);
    EXPECT_EQ(dialogs.boxes.size(), 2u);
}

// Names that are no valid UTF-8 are carried as their bytes: the tick that keeps such a photo
// holds, its thumbnail is asked for and shown, Open reaches it. (A name with a line break
// never gets into a work file; the clean-up's journal test has one.)
TEST_F(ReviewWindowTest, PhotosWhoseNamesAreNotUtf8AreKeptShownAndOpened)
{
    const std::string keeper = tree / "keeper.jpg";
    const std::string plain = tree / "plain.jpg";
    const std::vector<std::string> odd = {tree / "lat\xe9in.jpg", tree / "bad \xff\xfe.jpg",
                                          tree / "tab\there, \"quoted\".jpg"};
    writeJpeg(keeper, 320, 240, {}, [](int x, int y) { return naturalPixel(x, y, 320, 240); });
    writeJpeg(plain, 160, 120, {}, resizedNaturalPicture(320, 240, 0.5));
    for (const std::string& path : odd)
        writeFile(path, readFile(plain));
    makeWorkFile({keeper, plain, odd[0], odd[1], odd[2]});
    review(12);
    ASSERT_EQ(form->shownSets().size(), 1u);
    ASSERT_EQ(form->shownSets()[0].keeper.path, keeper);
    ASSERT_EQ(form->PhotosView->count(), 5);

    for (const std::string& path : odd) {
        const int row = photoRow(path);
        ASSERT_GE(row, 0) << path;
        EXPECT_TRUE(thumbnails.asked.contains(path)) << path;
        const QImage before = form->PhotosView->item(row)->icon().pixmap(form->PhotosView->iconSize()).toImage();
        thumbnails.load(path);
        const QImage after =
            form->PhotosView->item(photoRow(path))->icon().pixmap(form->PhotosView->iconSize()).toImage();
        EXPECT_NE(before, after) << "the thumbnail of " << path << " is shown";

        form->PhotosView->setCurrentRow(photoRow(path));
        QTest::mouseClick(form->OpenButton, Qt::LeftButton);
        ASSERT_FALSE(dialogs.opened.empty());
        EXPECT_EQ(dialogs.opened.back().target.toStdString(), "file://" + percentEncodedPath(path));
        QUrl address(dialogs.opened.back().target);
        EXPECT_EQ(address.toEncoded(), QByteArray::fromStdString("file://" + percentEncodedPath(path)));

        form->PhotosView->item(photoRow(path))->setCheckState(Qt::Checked);
    }

    dialogs.confirmAnswers = {true};
    moveToTrash();
    ASSERT_FALSE(dialogs.boxes.empty());
    EXPECT_TRUE(dialogs.boxes[0].text.startsWith("Move 1 file")) << dialogs.boxes[0].text.toStdString();
    EXPECT_FALSE(std::filesystem::exists(plain));
    EXPECT_TRUE(std::filesystem::exists(keeper));
    for (const std::string& path : odd)
        EXPECT_EQ(readFile(path), readFile(dataHome.trash() + "files/plain.jpg")) << path << " was ticked to keep";
}

// The clean-up is journalled on disk before its first move: a window opened later, after a
// close or a crash, offers its Undo.
TEST_F(ReviewWindowTest, TheLastCleanUpCanBeUndoneAfterTheWindowIsGone)
{
    review(12);
    selectSetOf(a);
    const std::string sameBytes = readFile(aSame);
    const std::string smallBytes = readFile(aSmall);
    dialogs.confirmAnswers = {true};
    moveToTrash();
    EXPECT_FALSE(std::filesystem::exists(aSame));
    EXPECT_FALSE(std::filesystem::exists(aSmall));
    EXPECT_TRUE(std::filesystem::exists(defaultCleanUpJournalFile()));
    EXPECT_EQ(form->UndoButton->text(), "&Undo the last clean-up (2 files)");

    form.reset();
    form = std::make_unique<TReviewForm>(dialogs);
    form->setThumbnails(&thumbnails);
    review(12);
    ASSERT_TRUE(form->UndoButton->isEnabled());
    EXPECT_EQ(form->UndoButton->text(), "&Undo the last clean-up (2 files)");
    undo();
    EXPECT_EQ(readFile(aSame), sameBytes);
    EXPECT_EQ(readFile(aSmall), smallBytes);
    EXPECT_FALSE(std::filesystem::exists(defaultCleanUpJournalFile()));
    EXPECT_FALSE(form->UndoButton->isEnabled());
    EXPECT_EQ(form->NoticeLabel->text(), "Put 2 files back from the trash.");
    waitForSets();
    EXPECT_EQ(form->shownSets().front().copies.size(), 2u);
}

TEST_F(ReviewWindowTest, ASetWithNothingTickedAndAnUntickedKeeperAreHandledSafely)
{
    review(12);
    selectSetOf(b);
    form->PhotosView->setFocus();
    form->PhotosView->setCurrentRow(0);
    // Untick the keeper, keep the copy: the copy is then the one that stays.
    QTest::keyClick(form->PhotosView, Qt::Key_Delete);
    QTest::keyClick(form->PhotosView, Qt::Key_Space);
    EXPECT_EQ(form->PhotosView->item(0)->checkState(), Qt::Unchecked);
    EXPECT_EQ(form->PhotosView->item(1)->checkState(), Qt::Checked);
    dialogs.confirmAnswers = {true};
    moveToTrash();
    EXPECT_FALSE(std::filesystem::exists(b));
    EXPECT_TRUE(std::filesystem::exists(bRecompressed));
    undo();
    EXPECT_TRUE(std::filesystem::exists(b));
    waitForSets();

    selectSetOf(b);
    form->PhotosView->setFocus();
    form->PhotosView->setCurrentRow(0);
    QTest::keyClick(form->PhotosView, Qt::Key_Delete);
    form->moveToTrashClick();
    ASSERT_FALSE(dialogs.boxes.empty());
    EXPECT_EQ(dialogs.boxes.back().kind, ShownBox::Message);
    EXPECT_TRUE(dialogs.boxes.back().text.startsWith("No photo of the set")) << dialogs.boxes.back().text.toStdString();
    EXPECT_TRUE(std::filesystem::exists(b));
    EXPECT_TRUE(std::filesystem::exists(bRecompressed));
}

TEST_F(ReviewWindowTest, KeysMoveBetweenSetsAndPhotos)
{
    review(12);
    form->SetsView->setFocus();
    form->SetsView->setCurrentItem(form->SetsView->topLevelItem(0));
    QTest::keyClick(form->SetsView, Qt::Key_Down);
    EXPECT_EQ(form->currentMembers().front().path, b);
    QTest::keyClick(form->PhotosView, Qt::Key_Up);
    EXPECT_EQ(form->currentMembers().front().path, a);
    form->PhotosView->setCurrentRow(0);
    QTest::keyClick(form->SetsView, Qt::Key_Right);
    EXPECT_EQ(form->PhotosView->currentRow(), 1);
    QTest::keyClick(form->SetsView, Qt::Key_Left);
    EXPECT_EQ(form->PhotosView->currentRow(), 0);

    QTest::mouseClick(form->OpenFolderButton, Qt::LeftButton);
    ASSERT_EQ(dialogs.opened.size(), 1u);
    EXPECT_EQ(dialogs.opened[0].target.toStdString(), "file://" + percentEncodedPath(folderPart(a)));

    // Escape ends the review, as in a dialog.
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    QTest::keyClick(form->SetsView, Qt::Key_Escape);
    EXPECT_FALSE(form->isVisible());
}

// The window as the program wires it: the mark lands in the user's decisions file, outlives
// the window, and is what compare --json reads.
TEST_F(ReviewWindowTest, NotDuplicatesIsRememberedAcrossARestart)
{
    using Sets = std::vector<std::pair<std::string, std::set<std::string>>>;
    const std::string decisions = defaultNotAlikeFile();
    ASSERT_EQ(decisions.rfind(dataHome.scratch().path(), 0), 0u) << decisions;
    connectNotAlikeDecisions(*form, decisions);
    review(12);
    selectSetOf(b);
    QSignalSpy sets(form.get(), &TReviewForm::setsShown);
    dialogs.confirmAnswers = {true};
    QTest::mouseClick(form->NotDuplicatesButton, Qt::LeftButton);
    ASSERT_TRUE(sets.wait(20000));
    EXPECT_EQ(shown(), (Sets{{a, {aSame, aSmall}}}));

    form.reset();
    form = std::make_unique<TReviewForm>(dialogs);
    connectNotAlikeDecisions(*form, decisions);
    review(12);
    EXPECT_EQ(shown(), (Sets{{a, {aSame, aSmall}}}));

    // Without the decisions the pair is there: it was the mark that kept it out.
    form->filterPairs = {};
    QSignalSpy again(form.get(), &TReviewForm::setsShown);
    form->ThresholdSpin->setValue(13);
    ASSERT_TRUE(again.wait(20000));
    EXPECT_EQ(shown(), (Sets{{a, {aSame, aSmall}}, {b, {bRecompressed}}}));
}

// Marks that cannot be read would let pairs the user held apart come back as sets: the
// window says so and moves nothing until the user chooses to go on without them.
TEST_F(ReviewWindowTest, UnreadableMarksHoldTheCleanUpUntilTheUserChooses)
{
    const std::string decisions = defaultNotAlikeFile();
    std::filesystem::create_directories(std::filesystem::path(decisions).parent_path());
    writeFile(decisions, std::string(4096, 'x'));
    connectNotAlikeDecisions(*form, decisions);
    review(12);
    EXPECT_EQ(form->shownSets().size(), 2u) << "the sets are shown, without the marks";
    EXPECT_FALSE(form->MarksBar->isHidden());
    EXPECT_TRUE(form->MarksLabel->text().contains(QString::fromStdString(decisions)))
        << form->MarksLabel->text().toStdString();
    selectSetOf(a);
    EXPECT_FALSE(form->TrashButton->isEnabled());
    dialogs.confirmAnswers = {true};
    moveToTrash();
    EXPECT_TRUE(std::filesystem::exists(aSmall));
    EXPECT_TRUE(dialogs.boxes.empty());

    QTest::mouseClick(form->GoOnWithoutMarksButton, Qt::LeftButton);
    EXPECT_TRUE(form->MarksBar->isHidden());
    EXPECT_TRUE(form->TrashButton->isEnabled());
    moveToTrash();
    EXPECT_FALSE(std::filesystem::exists(aSmall));
}

// "Not duplicates" asks first, naming the photos, and Undo takes the mark back for good.
TEST_F(ReviewWindowTest, NotDuplicatesAsksFirstAndUndoTakesTheMarkBack)
{
    using Sets = std::vector<std::pair<std::string, std::set<std::string>>>;
    connectNotAlikeDecisions(*form, defaultNotAlikeFile());
    review(12);
    const Sets before = shown();
    selectSetOf(b);
    dialogs.confirmAnswers = {false};
    QTest::mouseClick(form->NotDuplicatesButton, Qt::LeftButton);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].kind, ShownBox::Confirmation);
    EXPECT_EQ(dialogs.boxes[0].text.toStdString(),
              "Mark these 2 photos as not duplicates of each other? They will not be shown as copies again.\n\n" + b +
                  "\n" + bRecompressed);
    EXPECT_FALSE(form->computing()) << "No marks nothing";
    EXPECT_FALSE(form->UndoButton->isEnabled());

    dialogs.confirmAnswers = {true};
    QTest::mouseClick(form->NotDuplicatesButton, Qt::LeftButton);
    waitForSets();
    EXPECT_EQ(shown(), (Sets{{a, {aSame, aSmall}}}));
    ASSERT_TRUE(form->UndoButton->isEnabled());
    QTest::mouseClick(form->UndoButton, Qt::LeftButton);
    waitForSets();
    EXPECT_EQ(shown(), before);
    EXPECT_FALSE(form->UndoButton->isEnabled());

    // Gone from the decisions file too.
    form.reset();
    form = std::make_unique<TReviewForm>(dialogs);
    connectNotAlikeDecisions(*form, defaultNotAlikeFile());
    review(12);
    EXPECT_EQ(shown(), before);

    // The list of marks names each pair held apart; a mark removed there is gone for good.
    EXPECT_EQ(form->MarksButton->text(), "Mar&ks...");
    selectSetOf(b);
    dialogs.confirmAnswers = {true};
    QTest::mouseClick(form->NotDuplicatesButton, Qt::LeftButton);
    waitForSets();
    EXPECT_EQ(shown(), (Sets{{a, {aSame, aSmall}}}));
    EXPECT_EQ(form->MarksButton->text(), "Mar&ks (1)...");
    ASSERT_EQ(form->MarksList->count(), 1);
    const QString row = form->MarksList->item(0)->text();
    EXPECT_TRUE(row.contains(QString::fromStdString(b)) && row.contains(QString::fromStdString(bRecompressed)))
        << row.toStdString();
    form->MarksList->item(0)->setSelected(true);
    ASSERT_TRUE(form->RemoveMarkButton->isEnabled());
    QSignalSpy again(form.get(), &TReviewForm::setsShown);
    QTest::mouseClick(form->RemoveMarkButton, Qt::LeftButton);
    ASSERT_TRUE(again.wait(20000));
    EXPECT_EQ(shown(), before);
    EXPECT_EQ(form->MarksList->item(0)->text(), "No pair of these photos is marked.");
}

TEST_F(ReviewWindowTest, NotDuplicatesHandsOverTheSetAndFilteredPairsLeaveTheSets)
{
    review(12);
    selectSetOf(b);
    std::vector<std::vector<SetPhoto>> told;
    form->onNotDuplicates = [&told](const std::vector<SetPhoto>& photos) { told.push_back(photos); };
    // Pairs with b in them are dropped from now on, as a store of decisions would.
    form->filterPairs = [this](CompareData& data, PhotoSizes&) {
        std::erase_if(data.pairs, [&data, this](const AlikePair& pair) {
            return data.keys.path(pair.head) == b || data.keys.path(pair.other) == b;
        });
        return std::vector<MarkedPair>{};
    };
    ASSERT_TRUE(form->NotDuplicatesButton->isEnabled());
    QSignalSpy sets(form.get(), &TReviewForm::setsShown);
    dialogs.confirmAnswers = {true};
    QTest::mouseClick(form->NotDuplicatesButton, Qt::LeftButton);
    ASSERT_EQ(told.size(), 1u);
    ASSERT_EQ(told[0].size(), 2u);
    EXPECT_EQ(told[0][0].path, b);
    EXPECT_EQ(told[0][1].path, bRecompressed);
    ASSERT_TRUE(sets.wait(20000));
    ASSERT_EQ(form->shownSets().size(), 1u);
    EXPECT_EQ(form->shownSets()[0].keeper.path, a);
}

TEST_F(ReviewWindowTest, OnlyThePhotosInViewAreAskedForAndArrivalsRepaint)
{
    review(12);
    selectSetOf(a);
    const std::set<std::string> inView(thumbnails.lastInView.begin(), thumbnails.lastInView.end());
    for (const std::string& path : {a, aSame, aSmall, b})
        EXPECT_TRUE(inView.contains(path)) << path;
    EXPECT_FALSE(inView.contains(c));
    EXPECT_FALSE(thumbnails.asked.contains(bRecompressed)) << "b's copy is not in view";

    const QImage before = form->PhotosView->item(0)->icon().pixmap(8, 8).toImage();
    thumbnails.load(a);
    const QImage after = form->PhotosView->item(0)->icon().pixmap(form->PhotosView->iconSize()).toImage();
    EXPECT_NE(before, after);
    const QImage picture = after.scaled(4, 4);
    EXPECT_EQ(picture.pixelColor(2, 2), QColor(30, 120, 200));
}

// A new Make to the same work file gives new sets when the review is opened again.
TEST_F(ReviewWindowTest, ANewMakeToTheSameWorkFileIsReadAgain)
{
    using Sets = std::vector<std::pair<std::string, std::set<std::string>>>;
    review(12);
    EXPECT_EQ(shown(), (Sets{{a, {aSame, aSmall}}, {b, {bRecompressed}}}));
    form->close();
    makeWorkFile({a, aSame, b, c});
    review(12);
    EXPECT_EQ(shown(), (Sets{{a, {aSame}}}));
}

// The folder filter and the preferred folders take any part of a folder's path, in any
// case, and the filter says when nothing matches.
TEST_F(ReviewWindowTest, FoldersMatchAnyPartOfTheirPathInAnyCase)
{
    review(12);
    ASSERT_EQ(form->shownSets().size(), 2u);
    ASSERT_EQ(form->shownSets()[0].keeper.path, a);
    form->show();
    form->FolderFilter->setText("COPIES");
    EXPECT_FALSE(form->SetsView->topLevelItem(0)->isHidden());
    EXPECT_TRUE(form->SetsView->topLevelItem(1)->isHidden());
    EXPECT_EQ(form->FilterStatus->text(), "1 of 2 sets have a photo in a folder matching \"COPIES\".");
    form->FolderFilter->setText("Camera");
    EXPECT_TRUE(form->SetsView->topLevelItem(0)->isHidden());
    EXPECT_TRUE(form->SetsView->topLevelItem(1)->isHidden());
    EXPECT_TRUE(form->FilterStatus->isVisible());
    EXPECT_EQ(form->FilterStatus->text(), "No set has a photo in a folder matching \"Camera\".");
    form->FolderFilter->clear();
    EXPECT_FALSE(form->FilterStatus->isVisible());

    // A caption shows the part of the folder that tells the set's photos apart.
    selectSetOf(a);
    const int sameRow = photoRow(aSame);
    ASSERT_GE(sameRow, 0);
    EXPECT_EQ(form->PhotosView->item(sameRow)->text().split('\n').value(1), QString::fromUtf8("\u2026/copies/"));

    QSignalSpy sets(form.get(), &TReviewForm::setsShown);
    form->PreferEdit->setText("Copies");
    emit form->PreferEdit->editingFinished();
    ASSERT_TRUE(sets.wait(20000));
    ASSERT_FALSE(form->shownSets().empty());
    const std::string keeper = form->shownSets()[0].keeper.path;
    EXPECT_TRUE(keeper == aSame || keeper == aSmall) << keeper;
}

// The keeper, selected first, keeps its colours: selection is a frame round the cell.
TEST_F(ReviewWindowTest, TheSelectedPhotoIsNotTinted)
{
    form->show();
    review(12);
    selectSetOf(a);
    thumbnails.load(a);
    ASSERT_EQ(form->PhotosView->currentRow(), 0);
    ASSERT_TRUE(form->PhotosView->item(0)->isSelected());
    const QImage screen = form->PhotosView->viewport()->grab().toImage();
    const QRect cell = form->PhotosView->visualItemRect(form->PhotosView->item(0));
    int untinted = 0;
    for (int y = cell.top(); y <= cell.bottom(); ++y)
        for (int x = cell.left(); x <= cell.right(); ++x)
            untinted += screen.pixelColor(x, y) == QColor(30, 120, 200) ? 1 : 0;
    EXPECT_GT(untinted, 100) << "the picture is drawn in its own colours";
}

TEST_F(ReviewWindowTest, AWorkFileThatCannotBeReadIsReportedAndShowsNoSets)
{
    std::filesystem::remove(workFile);
    QSignalSpy shown(form.get(), &TReviewForm::setsShown);
    form->review(workFile, 12);
    ASSERT_TRUE(shown.wait(20000));
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].kind, ShownBox::Error);
    EXPECT_TRUE(dialogs.boxes[0].text.contains(QString::fromStdString(workFile)))
        << dialogs.boxes[0].text.toStdString();
    EXPECT_TRUE(form->shownSets().empty());
    EXPECT_FALSE(form->TrashButton->isEnabled());

    writeFile(workFile, "");
    form->ThresholdSpin->setValue(13);
    waitForSets();
    EXPECT_EQ(form->StatusLabel->text(), WorkFileEmptyMessage);
    EXPECT_EQ(dialogs.boxes.size(), 1u);
}

TEST_F(ReviewWindowTest, TheWindowKeepsItsSizeAndSplitter)
{
    form->resize(900, 600);
    form->show();
    form->Splitter->setSizes({200, 600});
    const QList<int> sizes = form->Splitter->sizes();
    form.reset();
    form = std::make_unique<TReviewForm>(dialogs);
    form->show();
    EXPECT_EQ(form->size(), QSize(900, 600));
    EXPECT_EQ(form->Splitter->sizes(), sizes);
}

} // namespace
} // namespace kelvara::test
