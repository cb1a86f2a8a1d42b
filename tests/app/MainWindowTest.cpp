/*
 * Checks the main window as it stands once its start-up steps have run: shared state, layout,
 * captions, focus, and how its controls and error guard react. The settings test comes first and
 * needs no window; it points Qt's user settings at a temporary folder and has old values moved
 * there. The other tests get an activated window with faked dialogs from the fixture and work on
 * it through its public members and simulated keys and clicks. What the window says to the user is
 * read back from the boxes the dialogs recorded.
 */
#include "app/Label.h"
#include "app/SettingsHome.h"
#include "app/ShellTreeView.h"
#include "app/SpinEdit.h"
#include "platform/Paths.h"
#include "tests/app/MainWindowFixture.h"
#include "tests/support/TempFolder.h"

#include <QCheckBox>
#include <QDir>
#include <QGroupBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>

#include <filesystem>

namespace kelvara::test {
namespace {

using MainWindow = MainWindowTest;

TEST(Settings, LiveUnderKelvaraAndThoseOfUnknownOrganizationMoveThereOnce)
{
    TempFolder home;
    // From here on native user settings are files below the temporary folder, which lets the test
    // look for them by path.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(home.path()));
    const QString oldOrganization = QStringLiteral("Unknown Organization");
    {
        // Both objects live in a block of their own because a QSettings writes pending changes
        // when it is destroyed, and the move must find the files on disk.
        QSettings old(QSettings::NativeFormat, QSettings::UserScope, oldOrganization, QStringLiteral("Kelvara"));
        old.setValue("ReviewWindow/geometry", QByteArray("old geometry"));
        old.setValue("ReviewWindow/splitter", QByteArray("old splitter"));
        QSettings elsewhere(QSettings::NativeFormat, QSettings::UserScope, oldOrganization, QStringLiteral("Other"));
        elsewhere.setValue("key", 1);
    }
    // Gives the default QSettings its names, so it has to run before the first QSettings() without
    // arguments.
    setSettingsNames();
    // Splitter now exists on both sides and must keep its new value; geometry exists just in the
    // old file and is taken over.
    QSettings().setValue("ReviewWindow/splitter", QByteArray("new splitter"));
    moveSettingsOfUnknownOrganization();

    const QSettings settings;
    EXPECT_EQ(settings.fileName().toStdString(), home / "Kelvara/Kelvara.conf");
    EXPECT_EQ(settings.value("ReviewWindow/geometry").toByteArray(), "old geometry");
    EXPECT_EQ(settings.value("ReviewWindow/splitter").toByteArray(), "new splitter") << "a newer value was replaced";
    EXPECT_FALSE(std::filesystem::exists(home / "Unknown Organization/Kelvara.conf"));
    // Another program's settings there stay.
    EXPECT_TRUE(std::filesystem::exists(home / "Unknown Organization/Other.conf"));

    // The next start finds nothing to move.
    moveSettingsOfUnknownOrganization();
    EXPECT_EQ(QSettings().value("ReviewWindow/geometry").toByteArray(), "old geometry");
}

TEST_F(MainWindow, StartUpStepsFillTheSharedStateOnce)
{
    EXPECT_EQ(form->windowTitle(), "Kelvara " KELVARA_VERSION);
    EXPECT_EQ(form->AppTitle, "Kelvara");
    EXPECT_EQ(form->ProgramDir, programFolder());
    // File names are appended without a separator, as the Work.txt check below does, so the slash
    // must be there.
    EXPECT_EQ(form->ProgramDir.back(), '/');
    EXPECT_EQ(form->TempDir, temporaryFolder());
    EXPECT_EQ(form->Edit1->text().toStdString(), form->ProgramDir + "Work.txt");
    EXPECT_EQ(form->Edit2->text().toStdString(), form->ProgramDir + "Result.html");
    EXPECT_FALSE(form->SaveKeyList);
    EXPECT_FALSE(form->HelpLink1.empty());
    EXPECT_FALSE(form->HelpLink2.empty());

    // A message box takes the activation away and gives it back: nothing runs again.
    form->PhotoList.add("/photos/a.jpg");
    // Takes the activation while the box is up; other is destroyed when the hook returns, and the
    // form is activated a second time below.
    dialogs.onBox = [&](const ShownBox&) {
        QWidget other;
        other.show();
        other.activateWindow();
        (void)QTest::qWaitForWindowActive(&other);
    };
    form->showMessage("hello");
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    EXPECT_EQ(form->Edit1->text().toStdString(), form->ProgramDir + "Work.txt");
    // The photo added by hand is still there, so the second activation did not reset the list.
    EXPECT_EQ(form->PhotoList.count(), 1u);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].caption, "Kelvara");
    EXPECT_EQ(dialogs.boxes[0].kind, ShownBox::Message);
}

TEST_F(MainWindow, ControlsStartWithTheirCaptionsAndPlaces)
{
    // Places relative to the parent; the first block sits in the client area, whose size
    // and whose places are those of the window before it had a menu bar.
    EXPECT_EQ(form->Client->size(), QSize(651, 514));
    EXPECT_EQ(form->font().family(), "Tahoma");
    EXPECT_EQ(form->font().pixelSize(), 11);
    QWidget* const client = form->Client;
    // Rectangles count from the parent's corner, so moving a group box leaves the rows of its
    // children valid. In GroupBox3 panel and button share a right edge: Panel3 ends at 10 + 251 =
    // 261, as Button4 does at 240 + 21.
    const struct {
        QWidget* control;
        QWidget* parent;
        QRect place;
    } places[] = {
        {form->Panel1, client, {10, 10, 630, 21}},
        {form->GroupBox1, client, {10, 40, 415, 241}},
        {form->GroupBox2, client, {440, 40, 200, 241}},
        {form->GroupBox3, client, {10, 290, 543, 215}},
        {form->Button6, client, {565, 450, 75, 25}},
        {form->Button5, client, {565, 480, 75, 25}},
        {form->Panel2, form->GroupBox1, {10, 15, 396, 21}},
        {form->ShellTreeView1, form->GroupBox1, {9, 45, 296, 188}},
        {form->CheckBox1, form->GroupBox1, {313, 45, 97, 17}},
        {form->Button7, form->GroupBox1, {313, 70, 75, 25}},
        {form->Bevel2, form->GroupBox2, {10, 50, 181, 181}},
        {form->Image1, form->GroupBox2, {15, 55, 171, 171}},
        {form->Panel3, form->GroupBox3, {10, 15, 251, 21}},
        {form->Edit1, form->GroupBox3, {10, 60, 226, 21}},
        {form->Button4, form->GroupBox3, {240, 60, 21, 21}},
        {form->Button1, form->GroupBox3, {10, 90, 75, 25}},
        {form->Button10, form->GroupBox3, {90, 90, 75, 25}},
        {form->Bevel1, form->GroupBox3, {270, 15, 2, 145}},
        {form->Panel4, form->GroupBox3, {280, 15, 251, 21}},
        {form->Edit2, form->GroupBox3, {280, 60, 226, 21}},
        {form->Button9, form->GroupBox3, {510, 60, 21, 21}},
        {form->SpinEdit1, form->GroupBox3, {280, 105, 96, 22}},
        {form->Button2, form->GroupBox3, {280, 135, 75, 25}},
        {form->Button11, form->GroupBox3, {360, 135, 75, 25}},
        {form->Bevel3, form->GroupBox3, {10, 165, 525, 2}},
        {form->ProgressBar1, form->GroupBox3, {10, 185, 441, 17}},
        {form->Button3, form->GroupBox3, {460, 180, 75, 25}},
    };
    // The labels size themselves to their captions: only their places are fixed.
    const struct {
        TLabel* label;
        QWidget* parent;
        QPoint place;
    } labels[] = {
        {form->Label8, form->GroupBox1, {313, 105}}, {form->Label4, form->GroupBox2, {10, 15}},
        {form->Label1, form->GroupBox2, {10, 30}},   {form->Label2, form->GroupBox2, {90, 30}},
        {form->Label5, form->GroupBox3, {10, 45}},   {form->Label6, form->GroupBox3, {280, 45}},
        {form->Label7, form->GroupBox3, {280, 90}},  {form->Label3, form->GroupBox3, {10, 170}},
    };
    for (const auto& p : places) {
        // The distance from the array's start is the row number, counted from 0; it needs p to be
        // a reference, since a copy would not lie in the array. Row 7 is ShellTreeView1.
        SCOPED_TRACE(testing::Message() << "row " << &p - places << ", a " << p.control->metaObject()->className());
        EXPECT_EQ(p.control->parentWidget(), p.parent);
        EXPECT_EQ(p.control->geometry(), p.place);
    }
    for (const auto& l : labels) {
        SCOPED_TRACE(l.label->text().toStdString());
        EXPECT_EQ(l.label->parentWidget(), l.parent);
        EXPECT_EQ(l.label->pos(), l.place);
    }
    EXPECT_EQ(form->Label8->text(), "Total jpg=0");
    EXPECT_EQ(form->Label3->text(), "Ready");
    EXPECT_EQ(form->Label4->text(), "Filename");
    EXPECT_EQ(form->Label1->text(), "Width=");
    EXPECT_EQ(form->Label2->text(), "Height=");
    EXPECT_EQ(form->Button7->text(), "Se&lect *.jpg");
    EXPECT_EQ(form->CheckBox1->text(), "Include sub&dirs");
    EXPECT_FALSE(form->CheckBox1->isChecked());
    EXPECT_EQ(form->SpinEdit1->value(), 15);
    EXPECT_EQ(form->ProgressBar1->maximum(), 100);
    EXPECT_EQ(form->ProgressBar1->value(), 0);
    EXPECT_EQ(form->Panel4->text(), " 3. Compare photo-ID's");
    EXPECT_EQ(form->Panel1->palette().color(QPalette::Window), QColor(0, 0, 128));
}

TEST_F(MainWindow, FocusStartsOnTheTreeAndTabsInTheWindowsOrder)
{
    EXPECT_EQ(QApplication::focusWidget(), form->ShellTreeView1);
    // The order in which Tab visits the controls from the tree. The tree itself comes last, so the
    // test also shows that the round closes after 15 steps.
    const QWidget* expected[] = {form->CheckBox1, form->Button7, form->Edit1,   form->Button4,   form->Button1,
                                 form->Button10,  form->Edit2,   form->Button9, form->SpinEdit1, form->Button2,
                                 form->Button11,  form->Button3, form->Button6, form->Button5,   form->ShellTreeView1};
    for (const QWidget* next : expected) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next) << next->metaObject()->className();
    }
}

TEST_F(MainWindow, TheTreeSelectsTheHomeFolder)
{
    EXPECT_EQ(QString::fromStdString(form->ShellTreeView1->selectedPath()), QDir::homePath());
}

TEST_F(MainWindow, StopOnlySetsTheFlag)
{
    EXPECT_FALSE(form->StopRequested);
    QTest::mouseClick(form->Button3, Qt::LeftButton);
    // The button raises the flag and changes neither status nor boxes: a command has to look at
    // the flag and end its own run.
    EXPECT_TRUE(form->StopRequested);
    EXPECT_EQ(form->Label3->text(), "Ready");
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(MainWindow, TheGuardShowsAnEscapingErrorWithAFullStopAndGoesOn)
{
    // The exception does not leave guard(), so the second call is reached. The first text lacks a
    // final stop and gets one; the second keeps its single stop.
    form->guard([] { throw std::runtime_error("Cannot open file \"/x\". No such file or directory"); });
    form->guard([] { throw std::runtime_error("Ends with a stop."); });
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_EQ(dialogs.boxes[0].kind, ShownBox::Error);
    EXPECT_EQ(dialogs.boxes[0].caption, "Kelvara");
    EXPECT_EQ(dialogs.boxes[0].text, "Cannot open file \"/x\". No such file or directory.");
    EXPECT_EQ(dialogs.boxes[1].text, "Ends with a stop.");
}

TEST_F(MainWindow, SpinEditTakesOnlyNumberCharactersAndClampsOnLeaving)
{
    TSpinEdit* spin = form->SpinEdit1;
    spin->setFocus();
    spin->selectAll();
    // The selected text is replaced, and 'a' and 'x' are dropped on the way: "2a7x" leaves "27".
    QTest::keyClicks(spin, "2a7x");
    EXPECT_EQ(spin->text(), "27");
    QTest::keyClick(spin, Qt::Key_Return);
    EXPECT_EQ(spin->text(), "27");

    // value() reads the text as it stands, without the limits: 300 and -4 come back unchanged.
    // Text that is no whole number gives 0, and so does 99999999999, which does not fit a 32-bit
    // int.
    const struct {
        const char* text;
        int value;
    } reads[] = {{"-", 0}, {"", 0}, {"+12", 12}, {"1.5", 0}, {"300", 300}, {"-4", -4}, {"99999999999", 0}};
    for (const auto& r : reads) {
        SCOPED_TRACE(r.text);
        spin->setText(r.text);
        EXPECT_EQ(spin->value(), r.value);
    }

    spin->setText("300");
    // Losing the focus is what applies the limits, here 300 to 256.
    form->Edit1->setFocus();
    EXPECT_EQ(spin->text(), "256");
    spin->setText("-4");
    // Steps clamp at once: -4 + 1 = -3 becomes 0, and 256 + 1 stays at 256. A lone "-" counts as
    // 0, so its step gives 1.
    spin->stepBy(1);
    EXPECT_EQ(spin->text(), "0");
    spin->setText("256");
    spin->stepBy(1);
    EXPECT_EQ(spin->text(), "256");
    spin->setText("-");
    spin->stepBy(1);
    EXPECT_EQ(spin->text(), "1");

    EXPECT_TRUE(spin->acceptsCharacter(u'-'));
    EXPECT_TRUE(spin->acceptsCharacter(u'+'));
    // Character 8 is the backspace, which must pass for editing to work; 13, the carriage return,
    // is refused.
    EXPECT_TRUE(spin->acceptsCharacter(QChar(8)));
    EXPECT_FALSE(spin->acceptsCharacter(QChar(13)));
    EXPECT_FALSE(spin->acceptsCharacter(u' '));
}

TEST_F(MainWindow, ClosingNeverAsksAndMarksARunningCommandToStop)
{
    // No command runs here, yet the stop flag is set all the same.
    form->close();
    EXPECT_TRUE(form->closeRequested());
    EXPECT_TRUE(form->StopRequested);
    EXPECT_TRUE(dialogs.boxes.empty());
}

} // namespace
} // namespace kelvara::test
