/*
 * Triggers the actions of the main window's menu bar and checks what reaches the window, the faked
 * dialogs and the settings. The menu tests get from their fixture a window that is already shown
 * and active, and they read its actions through the Menu member. The dialogs record boxes, offered
 * names and opened files, and can answer or throw when asked. The review-only test builds its own
 * windows because that mode leaves the main window hidden, and the command line test needs just
 * the parser.
 */
#include "app/AppLinks.h"
#include "app/Label.h"
#include "app/ReviewWindow.h"
#include "app/SpinEdit.h"
#include "app/StartOptions.h"
#include "tests/app/MainWindowFixture.h"
#include "tests/support/TempFolder.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTimer>

#include <cstdio> // before jpeglib.h, which needs FILE
#include <jpeglib.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace kelvara::test {
namespace {

using MainMenuTest = MainWindowTest;

#define KELVARA_TEXT(x) #x
// The extra step lets the preprocessor replace the argument before it is made text. With V defined
// as 3.0, KELVARA_TEXT(V) gives "V" and this one gives "3.0".
#define KELVARA_EXPANDED_TEXT(x) KELVARA_TEXT(x)

// The letter after a single '&', lower case; none when the caption has no access key.
QChar accessKey(const QString& caption)
{
    // Stopping one short of the end keeps caption[i + 1] in range; an '&' in last place is
    // therefore no access key, and an empty caption skips the loop.
    for (qsizetype i = 0; i + 1 < caption.size(); ++i) {
        if (caption[i] != u'&')
            continue;
        if (caption[i + 1] != u'&')
            return caption[i + 1].toLower();
        // Step over the second '&' too, or it would be taken for the start of a key: in "A&&B&c"
        // the scan goes from the pair to 'B' and then finds 'c'.
        ++i; // "&&" is a plain '&'
    }
    return {};
}

TEST_F(MainMenuTest, TheBarSitsAboveTheClientAreaWhichKeepsItsSize)
{
    QMenuBar* bar = form->Menu.bar;
    ASSERT_TRUE(bar->isVisible());
    EXPECT_GT(bar->height(), 0);
    EXPECT_EQ(bar->geometry(), QRect(0, 0, 651, bar->height()));
    // The window grows by the height of the bar and the client area gives up nothing: it starts
    // below the bar and stays 651 by 514.
    EXPECT_EQ(form->Client->geometry(), QRect(0, bar->height(), 651, 514));
    EXPECT_EQ(form->size(), QSize(651, 514 + bar->height()));
    // Still a window of fixed size.
    EXPECT_EQ(form->minimumSize(), form->maximumSize());
    QStringList titles;
    for (const QAction* title : bar->actions())
        titles << title->text();
    EXPECT_EQ(titles, QStringList({"&File", "Ma&ke", "&Review", "Hel&p"}));
}

TEST_F(MainMenuTest, AccessKeysOfTheMenusClashWithNoneOfTheWindows)
{
    std::map<QChar, QString> controls;
    for (const QAbstractButton* control : form->Client->findChildren<QAbstractButton*>())
        if (const QChar key = accessKey(control->text()); !key.isNull())
            controls[key] = control->text();
    std::vector<QChar> letters;
    for (const auto& entry : controls)
        letters.push_back(entry.first);
    // Pins the set the menus are checked against. If no captions were found, the clash checks
    // below would pass without having compared anything.
    ASSERT_EQ(letters, std::vector<QChar>({u'c', u'd', u'h', u'l', u'm', u'x'}));

    // The titles share the window's Alt keys; the items of one menu share their own.
    const auto expectClear = [&](const QList<QAction*>& actions) {
        // Fresh for each call, so a letter may serve in two menus but not twice in one list.
        std::map<QChar, QString> taken;
        for (const QAction* action : actions) {
            if (action->isSeparator())
                continue;
            SCOPED_TRACE(action->text().toStdString());
            const QChar key = accessKey(action->text());
            ASSERT_FALSE(key.isNull());
            // Among the titles, K of "Ma&ke" and P of "Hel&p" are free, whereas M and H belong to
            // controls of the window. The message is built on failure alone, when controls[key]
            // exists.
            EXPECT_EQ(controls.count(key), 0u) << "clashes with " << controls[key].toStdString();
            EXPECT_TRUE(taken.emplace(key, action->text()).second) << "clashes with " << taken[key].toStdString();
        }
    };
    expectClear(form->Menu.bar->actions());
    for (const QMenu* menu : {form->Menu.file, form->Menu.make, form->Menu.review, form->Menu.help})
        expectClear(menu->actions());
}

TEST_F(MainMenuTest, EachFileItemRunsItsButtonsHandler)
{
    const TempFolder folder;
    const QString chosenWork = QString::fromStdString(folder / "Chosen.txt");
    const QString chosenResult = QString::fromStdString(folder / "Chosen.html");
    form->Edit1->setText(QString::fromStdString(folder / "Work.txt"));
    form->Edit2->setText(QString::fromStdString(folder / "Result.html"));

    MainMenu& menu = form->Menu;
    const std::vector<QAction*> expectedOrder = {menu.workFile,       menu.resultFile,         menu.showWorkFile,
                                                 menu.showResultFile, nullptr /* separator */, menu.exit};
    const QList<QAction*> items = menu.file->actions();
    ASSERT_EQ(static_cast<std::size_t>(items.size()), expectedOrder.size());
    for (std::size_t i = 0; i < expectedOrder.size(); ++i) {
        SCOPED_TRACE(i);
        if (expectedOrder[i])
            EXPECT_EQ(items[static_cast<qsizetype>(i)], expectedOrder[i]);
        else
            EXPECT_TRUE(items[static_cast<qsizetype>(i)]->isSeparator());
    }

    // Rows build on one another and must stay in this order: the show items open the names chosen
    // by the first two rows, the recorded counts grow from row to row, and exit closes the window
    // they all use.
    const struct {
        const char* name;
        QAction* item;
        std::function<void()> check;
    } rows[] = {
        {"work file", menu.workFile,
         [&] {
             ASSERT_EQ(dialogs.offeredNames.size(), 1u);
             EXPECT_EQ(dialogs.offeredNames.back(), "Work.txt");
             EXPECT_EQ(form->Edit1->text(), chosenWork);
         }},
        {"result file", menu.resultFile,
         [&] {
             ASSERT_EQ(dialogs.offeredNames.size(), 2u);
             EXPECT_EQ(dialogs.offeredNames.back(), "Result.html");
             EXPECT_EQ(form->Edit2->text(), chosenResult);
         }},
        {"show work file", menu.showWorkFile,
         [&] {
             ASSERT_EQ(dialogs.opened.size(), 1u);
             EXPECT_EQ(dialogs.opened.back().target, chosenWork);
         }},
        {"show result file", menu.showResultFile,
         [&] {
             ASSERT_EQ(dialogs.opened.size(), 2u);
             EXPECT_EQ(dialogs.opened.back().target, chosenResult);
         }},
        {"exit", menu.exit,
         [&] {
             EXPECT_TRUE(form->closeRequested());
             EXPECT_FALSE(form->isVisible());
         }},
    };
    dialogs.saveAnswers = {chosenWork, chosenResult};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        row.item->trigger();
        row.check();
    }
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(MainMenuTest, ThePhotoIdCacheIsOnUntilTurnedOffAndTheChoiceIsKept)
{
    // An earlier run may have stored a choice; without the key the window has to fall back on its
    // default.
    QSettings().remove(QLatin1String(UsePhotoIdCacheKey));
    // Each call builds a new window, which takes up the stored choice as a new start of the
    // program would.
    const auto freshForm = [this] { return std::make_unique<TMainForm>(dialogs); };
    ASSERT_TRUE(freshForm()->Menu.usePhotoIdCache->isCheckable());
    EXPECT_TRUE(freshForm()->Menu.usePhotoIdCache->isChecked());

    form->Menu.usePhotoIdCache->trigger();
    EXPECT_FALSE(form->Menu.usePhotoIdCache->isChecked());
    EXPECT_FALSE(freshForm()->Menu.usePhotoIdCache->isChecked());
    form->Menu.usePhotoIdCache->trigger();
    EXPECT_TRUE(freshForm()->Menu.usePhotoIdCache->isChecked());
}

TEST_F(MainMenuTest, TheHelpItemShowsTheHelpWindow)
{
    bool shown = false;
    // The result is checked as soon as trigger() below returns, so the window has to be closed by
    // a timer that fires inside that call.
    QTimer closer;
    closer.setSingleShot(true);
    QObject::connect(&closer, &QTimer::timeout, help.get(), [&] {
        // qWaitFor gives up after its time limit and returns false, so reject() is reached either
        // way and a window that does not become active fails the test instead of hanging it.
        shown = QTest::qWaitFor([&] { return QApplication::activeWindow() == help.get(); });
        help->reject();
    });
    closer.start(0);
    form->Menu.helpWindow->trigger();
    EXPECT_TRUE(shown);
    EXPECT_FALSE(help->isVisible());
}

TEST_F(MainMenuTest, BuildInformationShowsTheVersionsInAMessage)
{
    form->Menu.buildInformation->trigger();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    const ShownBox& box = dialogs.boxes[0];
    EXPECT_EQ(box.kind, ShownBox::Message);
    EXPECT_EQ(box.caption, "Kelvara");
    for (const char* part : {"Kelvara\n", "Version: " KELVARA_VERSION "\n", "Qt " QT_VERSION_STR,
                             "libjpeg-turbo " KELVARA_EXPANDED_TEXT(LIBJPEG_TURBO_VERSION)}) {
        SCOPED_TRACE(part);
        EXPECT_TRUE(box.text.contains(QString::fromLatin1(part))) << box.text.toStdString();
    }
}

TEST_F(MainMenuTest, AnErrorInAMenuItemGoesToTheErrorBox)
{
    bool thrown = false;
    // std::exchange returns the former value: false for the first box, which throws, and true for
    // the second, so the error box itself gets through.
    dialogs.onBox = [&](const ShownBox&) {
        if (!std::exchange(thrown, true))
            throw std::runtime_error("No room for the message");
    };
    form->Menu.buildInformation->trigger();
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_EQ(dialogs.boxes[1].kind, ShownBox::Error);
    EXPECT_EQ(dialogs.boxes[1].text, "No room for the message.");
}

TEST_F(MainMenuTest, CtrlROpensOneReviewWindowOnTheWorkFile)
{
    const TempFolder folder;
    writeFile(folder / "Work.txt", "");
    form->Edit1->setText(QString::fromStdString(folder / "Work.txt"));
    EXPECT_EQ(form->reviewForm(), nullptr);
    EXPECT_EQ(form->Menu.reviewDuplicates->shortcut(), QKeySequence(QStringLiteral("Ctrl+R")));

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_R, Qt::ControlModifier);
    TReviewForm* review = form->reviewForm();
    ASSERT_NE(review, nullptr);
    EXPECT_TRUE(review->isVisible());
    EXPECT_TRUE(review->isWindow());
    EXPECT_EQ(review->windowTitle(), "Review duplicates");
    // A parent and isWindow() together: a window of its own that the main window owns and deletes.
    EXPECT_EQ(review->parentWidget(), form.get());

    review->close();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    form->Menu.reviewDuplicates->trigger();
    // The same pointer: closing hid the window, and the item shows it again instead of making a
    // second one.
    EXPECT_EQ(form->reviewForm(), review);
    EXPECT_TRUE(review->isVisible());
}

// The program started with --review: the main window is made but never shown.
TEST(ReviewOnly, OpensTheReviewWindowAloneAndSaysWhenItCloses)
{
    const TempFolder folder;
    writeFile(folder / "Named.txt", "");
    const struct {
        const char* name;
        QString workFile;
    } rows[] = {{"named", QString::fromStdString(folder / "Named.txt")}, {"default", QString()}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakeDialogs dialogs;
        TMainForm form(dialogs);
        QSignalSpy closed(&form, &TMainForm::reviewOnlyClosed);
        form.openReviewOnly(row.workFile);
        // A title here means that the start-up steps ran although the main window was not shown.
        EXPECT_EQ(form.AppTitle, "Kelvara");
        const QString expected = row.workFile.isEmpty()
                                     ? QString::fromStdString(defaultFilesFolder(form.ProgramDir) + "Work.txt")
                                     : row.workFile;
        EXPECT_EQ(form.Edit1->text(), expected);
        EXPECT_FALSE(form.isVisible());
        ASSERT_NE(form.reviewForm(), nullptr);
        EXPECT_TRUE(form.reviewForm()->isVisible());
        EXPECT_EQ(form.reviewForm()->windowTitle(), "Review duplicates");
        EXPECT_EQ(closed.count(), 0);
        form.reviewForm()->close();
        // wait() counts just emissions made while it runs, so the signal has to come after close()
        // has returned, from the event loop.
        EXPECT_TRUE(closed.wait(5000));
        EXPECT_EQ(closed.count(), 1);
    }
}

TEST(StartOptions, ReadTheCommandLine)
{
    using Action = StartOptions::Action;
    // The file may stand before or after --review. A lone "-" and whatever follows "--" are file
    // names, even with a leading hyphen. An unknown option beats -h, a file without --review is
    // refused, and so are two files or an empty name.
    const struct {
        QStringList arguments;
        Action action;
        QString workFile;
    } rows[] = {
        {{}, Action::Window, {}},
        {{"--review"}, Action::Review, {}},
        {{"--review", "/photos/Work.txt"}, Action::Review, "/photos/Work.txt"},
        {{"Work.txt", "--review"}, Action::Review, "Work.txt"},
        {{"--review", "--", "-odd.txt"}, Action::Review, "-odd.txt"},
        {{"--review", "-"}, Action::Review, "-"},
        {{"--help"}, Action::Help, {}},
        {{"-h", "--bogus"}, Action::UsageError, {}},
        {{"--bogus"}, Action::UsageError, {}},
        {{"-x"}, Action::UsageError, {}},
        {{"--review=Work.txt"}, Action::UsageError, {}},
        {{"Work.txt"}, Action::UsageError, {}},
        {{"--review", "a.txt", "b.txt"}, Action::UsageError, {}},
        {{"--review", ""}, Action::UsageError, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.arguments.join(' ').toStdString());
        const StartOptions options = parseStartOptions(row.arguments);
        EXPECT_EQ(options.action, row.action);
        EXPECT_EQ(options.workFile, row.workFile);
        EXPECT_EQ(options.error.isEmpty(), row.action != Action::UsageError);
    }
}

} // namespace
} // namespace kelvara::test
