/*
 * Checks the help window, mostly as the main window's Help command shows it. The window keeps no
 * texts of its own for the labels: it reads them from the main form at each showing, and the links
 * read them again at each click. runHelpCommand runs a test's checks while the window is open and
 * modal, and what the dialogs recorded is checked after it returns. Tests of the memo and the
 * layout use the window directly, and those that need the keyboard focus show it and wait until it
 * is active.
 */
#include "app/Label.h"
#include "help/LinkLabel.h"
#include "tests/app/MainWindowFixture.h"
#include "tests/app/ModalHelp.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>

namespace kelvara::test {
namespace {

using HelpWindow = MainWindowTest;

// The texts of the five labels in their order on the window, so that a whole showing can be
// written as one list.
struct Captions {
    QString label1, label2, label3, label4, label5;
};

Captions captionsOf(const THelpForm& help)
{
    return {help.Label1->text(), help.Label2->text(), help.Label3->text(), help.Label4->text(), help.Label5->text()};
}

// Compares label by label, so a failure names the label that is wrong and the others are still
// checked.
void expectCaptions(const THelpForm& help, const Captions& expected)
{
    const Captions shown = captionsOf(help);
    EXPECT_EQ(shown.label1, expected.label1);
    EXPECT_EQ(shown.label2, expected.label2);
    EXPECT_EQ(shown.label3, expected.label3);
    EXPECT_EQ(shown.label4, expected.label4);
    EXPECT_EQ(shown.label5, expected.label5);
}

TEST_F(HelpWindow, EachShowingRefillsTheLabelsFromTheSharedState)
{
    // Before the first showing the labels hold placeholders; the real texts arrive when the window
    // is shown.
    expectCaptions(*help, {"Label1", "Label2", "Label3", "Label4", "Label5"});

    // The checks must run inside the command, because the window is modal only while the command
    // is running.
    runHelpCommand(*form, *help, [&] {
        EXPECT_TRUE(help->isModal());
        EXPECT_EQ(QApplication::activeModalWidget(), help.get());
        expectCaptions(*help, {"Kelvara", "Version: " KELVARA_VERSION, "Copyright (C) 2005-2026 The Kelvara developers",
                               QString::fromStdString(form->HelpLink1), QString::fromStdString(form->HelpLink2)});
        // Each label has grown or shrunk to its new caption.
        for (const QLabel* label :
             std::initializer_list<const QLabel*>{help->Label1, help->Label2, help->Label3, help->Label4, help->Label5})
            EXPECT_EQ(label->size(), label->sizeHint()) << label->text().toStdString();
    });

    // The second showing reads the texts again, whatever they hold now.
    form->AppTitle = "Renamed";
    form->HelpLink1 = "/elsewhere/guide.txt";
    form->VersionStrings->FileVersion.clear();
    form->VersionStrings->LegalCopyright.clear();
    runHelpCommand(*form, *help, [&] {
        expectCaptions(*help,
                       {"Renamed", "Version: ", "", "/elsewhere/guide.txt", QString::fromStdString(form->HelpLink2)});
    });
    // The command has returned, so no modal window may be left to block the main one.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // Opening help twice has not touched the name the main window started with.
    EXPECT_EQ(form->Edit1->text().toStdString(), form->ProgramDir + "Work.txt");
}

TEST_F(HelpWindow, TheMemoHoldsTheHelpTextReadOnlyAndUnwrapped)
{
    // The full text, line by line, with the empty lines included: a change to the help text has to
    // be made here too.
    const QStringList expected = {
        "Help",
        "-----",
        "This application compares photos by visual content. Use it when you have",
        "a lot of photos and you want to find duplicates, but it is possible that the",
        "size (width x height) of the photos are different.",
        "",
        "How does it work?",
        "First it lays a 8x8 grid on the photo. For 4 cells [3,3], [6,4], [4,6] and [7,7]",
        "an average RGB (red, green, blue) is calculated. This information goes to",
        "the work file.",
        "When comparing the lines in the work file 2 photos are the same if the",
        "differences between each R, G, B of the 4 cells are less then the setting",
        "of 'Max RGB difference'.",
        "",
        "Remember:",
        "- Select reads jpg-files; with 'All photo formats' (menu Make) it also reads",
        "  jpeg, png, webp, heic, avif and tiff (kelvara-cli: make --formats all).",
        "- The size of a jpg must be at least 8x8 pixels.",
        "",
        "",
        "License",
        "---------",
        "",
        "",
        "",
        "History",
        "--------",
        "1.0.1 [15.09.2005]",
        "- First release.",
        "1.1.0 [06.11.2005]",
        "- Show thumbnail and filesize (width*height) in result-html.",
        "- Mozilla Firefox compatible html.",
    };
    QPlainTextEdit* memo = help->Memo1;
    const QStringList lines = memo->toPlainText().split(u'\n');
    // Ends the test on a wrong count, since the loop below indexes the expected list with the same
    // number.
    ASSERT_EQ(lines.size(), 32);
    for (qsizetype i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i], expected[i]) << "line " << i + 1;
    // One block for each line: a line break after the last line would make it 33.
    EXPECT_EQ(memo->blockCount(), 32);

    help->show();
    // Qt gives a focus widget only in the active window, so the focus check has to wait for
    // activation.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == help.get(); }));
    EXPECT_EQ(QApplication::focusWidget(), memo);
    // Typing, Delete and Backspace are all tried, because each would change an editable memo in
    // its own way.
    QTest::keyClicks(memo, "typed");
    QTest::keyClick(memo, Qt::Key_Delete);
    QTest::keyClick(memo, Qt::Key_Backspace);
    EXPECT_EQ(memo->toPlainText().split(u'\n'), expected);

    // Selectable by keyboard and scrollable, never wrapped.
    QTest::keyClick(memo, Qt::Key_A, Qt::ControlModifier);
    // Only the lengths are compared: a cursor's selected text has paragraph separators where the
    // plain text has line feeds, so the two strings differ although they are equally long.
    EXPECT_EQ(memo->textCursor().selectedText().size(), memo->toPlainText().size());
    EXPECT_EQ(memo->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_EQ(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    // The text is higher than the memo, so there must be something to scroll.
    EXPECT_GT(memo->verticalScrollBar()->maximum(), 0);
    // The memo has the button colour as its background, which marks it as text to read and not to
    // edit.
    EXPECT_EQ(memo->palette().color(QPalette::Base), help->palette().color(QPalette::Button));
    help->close();
}

TEST_F(HelpWindow, ControlsSitWhereTheWindowPutsThem)
{
    EXPECT_EQ(help->size(), QSize(442, 412));
    // Equal limits make the size fixed; the window cannot be resized.
    EXPECT_EQ(help->minimumSize(), help->maximumSize());
    EXPECT_EQ(help->windowTitle(), "Help");
    EXPECT_FALSE(help->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(help->windowFlags() & Qt::WindowCloseButtonHint);
    ASSERT_FALSE(help->windowIcon().isNull());
    // The icons are compared as images of the same size, so it does not matter whether both
    // windows share one icon object.
    EXPECT_EQ(help->windowIcon().pixmap(32).toImage(), form->windowIcon().pixmap(32).toImage());
    // Position and size are both fixed here. The memo and the button end at the same x: 10 + 420
    // and 355 + 75 are both 430.
    const struct {
        const char* name;
        QWidget* control;
        QRect place;
    } places[] = {
        {"Memo1", help->Memo1, {10, 10, 420, 276}},
        {"GroupBox1", help->GroupBox1, {10, 300, 331, 101}},
        {"Image1", help->Image1, {10, 15, 36, 36}},
        {"Button1", help->Button1, {355, 375, 75, 25}},
    };
    for (const auto& p : places) {
        SCOPED_TRACE(p.name);
        EXPECT_EQ(p.control->geometry(), p.place);
    }
    // For the labels just the position is checked, because their size follows the caption. They
    // stand 15 pixels apart, from 15 down to 75.
    const struct {
        const char* name;
        QWidget* label;
        QPoint place;
    } labels[] = {{"Label1", help->Label1, {55, 15}},
                  {"Label2", help->Label2, {55, 30}},
                  {"Label3", help->Label3, {55, 45}},
                  {"Label4", help->Label4, {55, 60}},
                  {"Label5", help->Label5, {55, 75}}};
    for (const auto& l : labels) {
        SCOPED_TRACE(l.name);
        // A position counts from the parent's corner, so the points above mean nothing unless the
        // group box is the parent.
        EXPECT_EQ(l.label->parentWidget(), help->GroupBox1);
        EXPECT_EQ(l.label->pos(), l.place);
    }
    EXPECT_FALSE(help->Image1->pixmap().isNull());
    EXPECT_TRUE(help->Label1->font().bold());
    for (const TLinkLabel* link : {help->Label4, help->Label5}) {
        EXPECT_EQ(link->palette().color(QPalette::WindowText), QColor(Qt::blue));
        EXPECT_TRUE(link->font().underline());
        EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
    }
    EXPECT_EQ(help->Button1->text(), "&Close");
    EXPECT_FALSE(help->Button1->isDefault());
    // Qt makes push buttons in a dialog auto-default unless told otherwise, and Enter could then
    // close the window from elsewhere.
    EXPECT_FALSE(help->Button1->autoDefault());

    // Tab moves between the memo and the button only; the group box's labels take no focus.
    help->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == help.get(); }));
    EXPECT_EQ(QApplication::focusWidget(), help->Memo1);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), help->Button1);
    // The second Tab must wrap round to the memo, which shows that nothing else is in the tab
    // order.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), help->Memo1);
    help->close();
}

TEST_F(HelpWindow, LinksOpenTheSharedTextsMaximizedAndStayOpen)
{
    runHelpCommand(*form, *help, [&] {
        // The shared text counts, not the caption filled at activation.
        form->HelpLink2 = "mailto:changed@example.org";
        QTest::mouseClick(help->Label4, Qt::LeftButton);
        QTest::mouseClick(help->Label5, Qt::LeftButton);
        EXPECT_TRUE(help->isVisible());
    });
    // Ends the test if a click opened nothing, before the entries are read by index. They are in
    // click order: Label4, then Label5.
    ASSERT_EQ(dialogs.opened.size(), 2u);
    EXPECT_EQ(dialogs.opened[0].target, QString::fromStdString(form->HelpLink1));
    EXPECT_TRUE(dialogs.opened[0].maximized);
    EXPECT_EQ(dialogs.opened[1].target, "mailto:changed@example.org");
    EXPECT_TRUE(dialogs.opened[1].maximized);
    EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(HelpWindow, DoubleClickOnTheIconShowsTheBuild)
{
    runHelpCommand(*form, *help, [&] {
        QTest::mouseDClick(help->Image1, Qt::LeftButton);
        EXPECT_TRUE(help->isVisible());
        // A single click must add no box, so the count below stays at one.
        QTest::mouseClick(help->Image1, Qt::LeftButton);
    });
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].kind, ShownBox::Message);
    EXPECT_EQ(dialogs.boxes[0].caption, "Kelvara");
    EXPECT_EQ(dialogs.boxes[0].text, "Build: 06.11.2005");
}

TEST_F(HelpWindow, OnlyCloseAndTheCloseBoxEndIt)
{
    // Each way of closing gets a showing of its own, and all of them must give the same result.
    const struct {
        const char* name;
        std::function<void(THelpForm&)> close;
    } closers[] = {
        {"&Close clicked", [](THelpForm& h) { QTest::mouseClick(h.Button1, Qt::LeftButton); }},
        {"&Close by its access key",
         [](THelpForm& h) { QTest::keyClick(h.windowHandle(), Qt::Key_C, Qt::AltModifier); }},
        {"Enter on the focused &Close",
         [](THelpForm& h) {
             // The button is no default button, so Enter reaches it only while it has the focus.
             h.Button1->setFocus();
             QTest::keyClick(h.Button1, Qt::Key_Return);
         }},
        {"close box", [](THelpForm& h) { h.close(); }},
    };
    for (const auto& c : closers) {
        SCOPED_TRACE(c.name);
        // No result of a dialog, so it shows whether the finished signal came at all.
        int result = -1;
        // The connection ends after one signal. Without that, the handler of an earlier round
        // would run again and write to a result variable that no longer exists.
        QObject::connect(
            help.get(), &QDialog::finished, help.get(), [&](int r) { result = r; }, Qt::SingleShotConnection);
        runHelpCommand(*form, *help, [&] {
            // No default or cancel button: Escape anywhere and Enter in the memo do nothing.
            help->Memo1->setFocus();
            // A QDialog rejects on Escape by itself, so this checks that the help window holds
            // that back.
            QTest::keyClick(help->Memo1, Qt::Key_Escape);
            QTest::keyClick(help->Memo1, Qt::Key_Return);
            help->Button1->setFocus();
            QTest::keyClick(help->Button1, Qt::Key_Escape);
            // Checked before the real closing step; otherwise a window already closed by Escape or
            // Enter would pass for one closed by the step.
            EXPECT_TRUE(help->isVisible());
            c.close(*help);
            // An access key presses its button after a short animation.
            EXPECT_TRUE(QTest::qWaitFor([&] { return !help->isVisible(); }, 2000));
        });
        // Closing the window by its button counts as rejected, just like the close box, so the
        // caller cannot tell them apart.
        EXPECT_EQ(result, QDialog::Rejected);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
    EXPECT_TRUE(dialogs.boxes.empty());
}

} // namespace
} // namespace kelvara::test
