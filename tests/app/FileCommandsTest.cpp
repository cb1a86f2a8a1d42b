/*
 * Clicks the main window's browse, show and exit buttons and its debug switch, and checks what
 * reaches the dialogs and the name boxes. The work file and the result file follow the same rules,
 * so the tests run the same steps over both rows of fileRows. Answers for the save dialog are
 * queued before each click, which takes one from the front. What the dialogs record piles up
 * during a test, so the loops clear a list before counting in it.
 */
#include "app/Label.h"
#include "tests/app/MainWindowFixture.h"
#include "tests/app/ModalHelp.h"
#include "tests/support/TempFolder.h"

#include <QDir>

#include <QLineEdit>
#include <QPushButton>

#include <filesystem>
#include <optional>

namespace kelvara::test {
namespace {

using FileCommands = MainWindowTest;

// One name box with its two buttons. Pointers to members are used because the table outlives the
// window, which is new for each test; a row is applied with form.get()->*row.edit.
struct FileRow {
    const char* name;
    QPushButton* TMainForm::*browse;
    QPushButton* TMainForm::*show;
    QLineEdit* TMainForm::*edit;
    QString defaultName;
};

// A further name box with the same behaviour needs just one more row here.
const FileRow fileRows[] = {
    {"work file", &TMainForm::Button4, &TMainForm::Button10, &TMainForm::Edit1, "Work.txt"},
    {"result file", &TMainForm::Button9, &TMainForm::Button11, &TMainForm::Edit2, "Result.html"},
};

TEST_F(FileCommands, BrowseOffersTheBareNameAndTakesOnlyAConfirmedChoice)
{
    for (const FileRow& row : fileRows) {
        SCOPED_TRACE(row.name);
        QPushButton* browse = form.get()->*row.browse;
        QLineEdit* edit = form.get()->*row.edit;
        // The second row would otherwise count the three names offered for the first one as well.
        dialogs.offeredNames.clear();

        dialogs.saveAnswers = {QString("/chosen/folder/picked name")};
        QTest::mouseClick(browse, Qt::LeftButton);
        EXPECT_EQ(edit->text(), "/chosen/folder/picked name"); // no extension added

        // The box's own name is not offered: the dialog opens on the bare name again.
        edit->setText("/typed/by/hand.csv");
        // Cancel: the dialog returns no name, and the typed text must stay as it is.
        dialogs.saveAnswers = {std::nullopt};
        QTest::mouseClick(browse, Qt::LeftButton);
        EXPECT_EQ(edit->text(), "/typed/by/hand.csv");

        dialogs.saveAnswers = {QString("/again/") + row.defaultName};
        QTest::mouseClick(browse, Qt::LeftButton);
        EXPECT_EQ(edit->text(), "/again/" + row.defaultName);

        // Three clicks, three offers of the default name, whatever the box held at the time.
        EXPECT_EQ(dialogs.offeredNames, std::vector<QString>(3, row.defaultName));
    }
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(FileCommands, BrowseOpensInTheFolderOfTheNameInTheBoxWhereThatFolderExists)
{
    const TempFolder folder;
    std::filesystem::create_directories(folder / "sub folder");
    // A plain file, used below as if it were a folder: its path exists but cannot be opened as
    // one.
    writeFile(folder / "a file", "");
    const auto in = [&folder](const char* relative) { return QString::fromStdString(folder / relative); };
    // The expected folder is what stands before the last separator, without that separator: "sub
    // folder/picked.txt" and "sub folder/" both give "sub folder". A bare name belongs to the
    // current directory. An empty result means that no folder is offered.
    const struct {
        const char* name;
        std::optional<QString> text; // nothing: as the window starts
        QString folder;
    } cases[] = {
        {"the name at start-up", std::nullopt, QString::fromStdString(form->ProgramDir).chopped(1)},
        {"a name in an existing folder", in("sub folder/picked.txt"), in("sub folder")},
        {"a folder name with its separator", in("sub folder/"), in("sub folder")},
        {"a name in a missing folder", in("no such folder/Work.txt"), ""},
        {"a name below a file", in("a file/Work.txt"), ""},
        {"a bare name", "Work.txt", QDir::currentPath()},
        {"an empty box", "", ""},
    };
    for (const FileRow& row : fileRows) {
        QLineEdit* edit = form.get()->*row.edit;
        // Read before the cases overwrite the box, since the first case needs the name the window
        // started with.
        const QString atStartUp = edit->text();
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(row.name) + ", " + c.name);
            edit->setText(c.text.value_or(atStartUp));
            dialogs.offeredFolders.clear();
            // Cancel leaves the box alone, so each case depends only on the text set just above.
            dialogs.saveAnswers = {std::nullopt};
            QTest::mouseClick(form.get()->*row.browse, Qt::LeftButton);
            // Stops the test here if nothing was recorded, because front() on an empty vector is
            // undefined.
            ASSERT_EQ(dialogs.offeredFolders.size(), 1u);
            EXPECT_EQ(dialogs.offeredFolders.front().toStdString(), c.folder.toStdString());
            EXPECT_EQ(dialogs.offeredNames.back(), row.defaultName);
        }
    }
}

TEST_F(FileCommands, ShowHandsTheTextOverUnchangedAndSaysNothing)
{
    for (const FileRow& row : fileRows) {
        SCOPED_TRACE(row.name);
        QLineEdit* edit = form.get()->*row.edit;
        dialogs.opened.clear();
        // Not written yet: whatever the desktop makes of a missing file is its business.
        const QString missing = QString::fromStdString(form->ProgramDir) + " no such " + row.defaultName + " ";
        edit->setText(missing);
        QTest::mouseClick(form.get()->*row.show, Qt::LeftButton);
        ASSERT_EQ(dialogs.opened.size(), 1u);
        EXPECT_EQ(dialogs.opened[0].target, missing);
        // Files open in a normal window, unlike the links of the help window, which ask for a
        // maximized one.
        EXPECT_FALSE(dialogs.opened[0].maximized);
        EXPECT_EQ(edit->text(), missing);
    }
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(FileCommands, TheDebugSwitchOnlySetsAndSurvivesTheHelpWindow)
{
    QTest::mouseDClick(form->Label4, Qt::LeftButton);
    EXPECT_TRUE(form->SaveKeyList);
    // A second double click must not switch it off again, so this is a setter and not a toggle.
    QTest::mouseDClick(form->Label4, Qt::LeftButton);
    EXPECT_TRUE(form->SaveKeyList);

    // A mark in the window's state: start-up steps run a second time could lose it.
    form->PhotoList.add("/photos/a.jpg");
    runHelpCommand(*form, *help, [&] { EXPECT_EQ(QApplication::activeModalWidget(), help.get()); });
    form->showMessage("Ready");
    EXPECT_TRUE(form->SaveKeyList);
    // Closing the help window does not run the start-up steps again.
    EXPECT_EQ(form->Edit1->text().toStdString(), form->ProgramDir + "Work.txt");
    EXPECT_EQ(form->Edit2->text().toStdString(), form->ProgramDir + "Result.html");
    EXPECT_EQ(form->PhotoList.count(), 1u);
    // The one box is the "Ready" shown above; neither the switch nor the help window adds another.
    EXPECT_EQ(dialogs.boxes.size(), 1u);
}

TEST_F(FileCommands, ExitClosesTheMainWindowWithoutAQuestion)
{
    QTest::mouseClick(form->Button5, Qt::LeftButton);
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(form->closeRequested());
    EXPECT_TRUE(dialogs.boxes.empty());
}

} // namespace
} // namespace kelvara::test
