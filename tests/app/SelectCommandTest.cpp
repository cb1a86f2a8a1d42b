/*
 * Drives the main window's Select step through its real widgets and checks the photo list and
 * total label it leaves behind. The tests build small folder trees on disk, pick a folder in the
 * tree view, set the subfolder box and click the button. They cover which names match, that each
 * click replaces the former result, what a missing folder gives, and how the menu's format choice
 * changes matching and captions. Expected entries are full paths, made by joining the temporary
 * root with a relative name.
 */
#include "app/Label.h"
#include "app/ShellTreeView.h"
#include "tests/app/MainWindowFixture.h"
#include "tests/support/TempFolder.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSettings>

#include <gmock/gmock.h>

#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace kelvara::test {
namespace {

using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

class SelectCommand : public MainWindowTest {
protected:
    // Selects folder (given with its trailing separator) in the tree.
    void selectFolder(const std::string& folder)
    {
        // Drops the last character whatever it is, so a path without a trailing separator would
        // lose part of its name.
        const std::string path = folder.substr(0, folder.size() - 1);
        form->ShellTreeView1->selectPath(QString::fromStdString(path));
        // A failed ASSERT leaves just this helper; the calling test records the failure and runs
        // on.
        ASSERT_EQ(form->ShellTreeView1->selectedPath(), path);
    }

    void select()
    {
        // click() runs connected slots before returning, so callers can read the list and label
        // straight away.
        form->Button7->click();
        EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the hourglass stayed";
    }

    [[nodiscard]] std::vector<std::string> photos() const { return form->PhotoList.lines(); }
};

struct SelectCase {
    const char* name;
    bool subfolders;
    // Relative to the temporary root; the test turns them into full paths before comparing.
    std::vector<std::string> found;
    const char* total;
};

TEST_F(SelectCommand, ListsTheJpgFilesOfTheSelectedFolderAndOptionallyBelow)
{
    TempFolder root;
    // x.jpg is a folder, so it must not be listed itself although its name matches. photo.jpeg
    // must stay out, while hidden names and mixed case count.
    for (const char* file : {"PHOTO.JPG", "photo.jpeg", ".hidden.jpg", "notes.txt", "x.jpg/inside.jpg",
                             ".secret/deep.jpg", "x.jpg/more/low.Jpg"})
        writeFile(root / file, "x");
    selectFolder(root.path());

    const SelectCase cases[] = {
        {"this folder only", false, {"PHOTO.JPG", ".hidden.jpg"}, "Total jpg=2"},
        {"with subfolders",
         true,
         {"PHOTO.JPG", ".hidden.jpg", "x.jpg/inside.jpg", ".secret/deep.jpg", "x.jpg/more/low.Jpg"},
         "Total jpg=5"},
    };
    for (const SelectCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> expected;
        for (const std::string& file : c.found)
            expected.push_back(root / file);

        // The stale line shows that Select replaces the list instead of adding to it.
        form->PhotoList = TStringList{"left from before"};
        form->CheckBox1->setChecked(c.subfolders);
        select();
        EXPECT_THAT(photos(), UnorderedElementsAreArray(expected));
        EXPECT_EQ(form->Label8->text(), c.total);

        // Again: the same list in the same order, not twice as long.
        const std::vector<std::string> first = photos();
        // The comparison above ignores order; this one is exact, so two runs over an unchanged
        // folder must agree on order too.
        select();
        EXPECT_EQ(photos(), first);
        EXPECT_EQ(form->Label8->text(), c.total);

        // The box counts only when Select runs.
        form->CheckBox1->setChecked(!c.subfolders);
        EXPECT_EQ(photos(), first);
        EXPECT_EQ(form->Label8->text(), c.total);
    }
    EXPECT_THAT(dialogs.boxes, IsEmpty());
}

TEST_F(SelectCommand, SelectionThatIsNoFolderListsNothingAndSaysNothing)
{
    TempFolder root;
    writeFile(root / "gone/a.jpg", "x");
    writeFile(root / "b.jpg", "x");

    for (const bool subfolders : {false, true}) {
        SCOPED_TRACE(subfolders ? "with subfolders" : "this folder only");
        form->CheckBox1->setChecked(subfolders);

        selectFolder(root.path());
        select();
        // Starts each pass from a filled list, so the empty result below has to come from the lost
        // selection.
        ASSERT_EQ(form->Label8->text(), subfolders ? "Total jpg=2" : "Total jpg=1");

        // An empty index leaves the tree with no current item.
        form->ShellTreeView1->setCurrentIndex({});
        select();
        EXPECT_THAT(photos(), IsEmpty()) << "nothing selected";
        EXPECT_EQ(form->Label8->text(), "Total jpg=0");

        // The list is already empty here, so without this line the next check would pass even if
        // Select left the list alone.
        form->PhotoList.add("left from before");
        selectFolder(root / "gone/");
        // Deleted after selecting, so the tree's selection refers to a folder that is gone when
        // Select runs.
        std::filesystem::remove_all(root / "gone");
        select();
        EXPECT_THAT(photos(), IsEmpty()) << "folder removed since it was selected";
        EXPECT_EQ(form->Label8->text(), "Total jpg=0");
        // The next pass expects a total of 2, which needs this file back.
        writeFile(root / "gone/a.jpg", "x");
    }
    EXPECT_THAT(dialogs.boxes, IsEmpty());
}

// The menu's choice outlives the window; the window's texts say *.jpg exactly as ever while
// it is off.
TEST_F(SelectCommand, AllPhotoFormatsInTheMenuTakesEveryFormatAndIsKept)
{
    // Clears the stored choice on entry and again on scope exit, even when an ASSERT returns
    // early, so neither earlier runs nor later tests are affected.
    struct ForgetTheChoice {
        ForgetTheChoice() { QSettings().remove(QLatin1String(AllPhotoFormatsKey)); }
        ~ForgetTheChoice() { QSettings().remove(QLatin1String(AllPhotoFormatsKey)); }
    } forget;
    TempFolder root;
    // The bare name jpg has no extension and must never match. The last name is not valid UTF-8,
    // so it is found only if its bytes survive unchanged into the list.
    for (const char* file : {"PHOTO.JPG", "photo.jpeg", "d.JPE", "e.png", "f.webp", "g.HEIC", "h.avif", "i.tif",
                             ".hidden.webp", "notes.txt", "jpg", "a.png/inside.TIFF", "\xff\xfe.Png"})
        writeFile(root / file, "x");
    selectFolder(root.path());
    // Builds a second window while the first still lives, showing what a new window takes from the
    // stored choice.
    const auto fresh = [this] {
        auto other = std::make_unique<TMainForm>(dialogs);
        return std::tuple(other->Menu.allPhotoFormats->isChecked(), other->Panel2->text(), other->Button7->text(),
                          other->Label8->text());
    };
    const auto expectJpgTexts = [&](const QString& total) {
        EXPECT_FALSE(form->Menu.allPhotoFormats->isChecked());
        EXPECT_EQ(form->Panel2->text(), " 1. Select photos (jpg)");
        EXPECT_EQ(form->Button7->text(), "Se&lect *.jpg");
        EXPECT_EQ(form->Label8->text(), total);
    };

    // trigger() flips the checked state only for a checkable action, and the steps below rely on
    // that.
    ASSERT_TRUE(form->Menu.allPhotoFormats->isCheckable());
    expectJpgTexts("Total jpg=0");
    select();
    EXPECT_EQ(photos(), std::vector<std::string>{root / "PHOTO.JPG"});
    expectJpgTexts("Total jpg=1");

    // On: the captions say so at once; the count keeps telling of the last Select until the next.
    form->Menu.allPhotoFormats->trigger();
    EXPECT_EQ(form->Panel2->text(), " 1. Select photos (all formats)");
    EXPECT_EQ(form->Button7->text(), "Se&lect photos");
    EXPECT_EQ(form->Label8->text(), "Total jpg=1");
    // The new window starts with the photos wording at 0, while the old one still shows its last
    // jpg count.
    EXPECT_EQ(fresh(), std::tuple(true, QString(" 1. Select photos (all formats)"), QString("Se&lect photos"),
                                  QString("Total photos=0")));

    const std::vector<std::string> here{"PHOTO.JPG", "photo.jpeg", "d.JPE", "e.png",        "f.webp",
                                        "g.HEIC",    "h.avif",     "i.tif", ".hidden.webp", "\xff\xfe.Png"};
    for (const bool subfolders : {false, true}) {
        SCOPED_TRACE(subfolders ? "with subfolders" : "this folder only");
        std::vector<std::string> expected;
        for (const std::string& file : here)
            expected.push_back(root / file);
        if (subfolders)
            expected.push_back(root / "a.png/inside.TIFF");
        form->CheckBox1->setChecked(subfolders);
        select();
        EXPECT_THAT(photos(), UnorderedElementsAreArray(expected));
        EXPECT_EQ(form->Label8->text(), QString("Total photos=%1").arg(expected.size()));
    }

    // Off again: every text as it always was.
    form->Menu.allPhotoFormats->trigger();
    form->CheckBox1->setChecked(false);
    // Still the last pass's result: ten files in the folder plus one below. Neither the menu nor
    // the box touches the total until Select runs.
    EXPECT_EQ(form->Label8->text(), "Total photos=11");
    select();
    expectJpgTexts("Total jpg=1");
    // Switching off must be stored as well, or a new window would open with all formats on.
    EXPECT_EQ(fresh(),
              std::tuple(false, QString(" 1. Select photos (jpg)"), QString("Se&lect *.jpg"), QString("Total jpg=0")));
    EXPECT_THAT(dialogs.boxes, IsEmpty());
}

} // namespace
} // namespace kelvara::test
