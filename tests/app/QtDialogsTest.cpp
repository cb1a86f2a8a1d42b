// The real dialogs, driven offscreen: whose font they take and where they open.
#include "app/QtDialogs.h"
#include "tests/support/TempFolder.h"

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace kelvara::test {
namespace {

// Runs show, which opens a modal Dialog; inspect runs on it once it is up, and it is
// then cancelled. A watchdog ends the modal loop should the dialog never appear.
template <typename Dialog>
void whileModal(const std::function<void()>& show, const std::function<void(Dialog&)>& inspect)
{
    bool inspected = false;
    QTimer poll;
    // An interval of 0 fires on each turn of the event loop, so the dialog is found soon after the
    // modal loop inside show begins.
    poll.setInterval(0);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        // Stopped before inspect, so that events handled during the inspection cannot start it a
        // second time.
        poll.stop();
        inspect(*dialog);
        // An ASSERT that fails in inspect returns from that lambda only, so the dialog is still
        // rejected and the modal loop ends.
        inspected = true;
        dialog->reject();
    });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        ADD_FAILURE() << "no dialog after 10 s";
        // Cast to QDialog, not Dialog, so that a dialog of an unexpected type is closed too.
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            dialog->reject();
    });
    // Both timers must be running before show, which does not return until the dialog is closed.
    poll.start();
    watchdog.start(10000);
    show();
    // Fails the test if show returned without a Dialog, since none of the checks in inspect ran
    // then.
    EXPECT_TRUE(inspected);
}

// The font as text, so a failure shows it.
std::string fontName(const QFont& font)
{
    return font.toString().toStdString();
}

class RealDialogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        QFont font(QStringLiteral("Tahoma"));
        font.setPixelSize(11);
        window.setFont(font);
        // QFontInfo gives the size really used, not the one asked for, so the check holds even
        // where another font stands in for Tahoma. A failed ASSERT here skips the test body.
        ASSERT_NE(QFontInfo(window.font()).pixelSize(), QFontInfo(QApplication::font()).pixelSize())
            << "the window's font must differ from the program's for this test to show anything";
        window.resize(200, 100);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    QWidget window;
    // Owned by window, which must stay declared above it. It sets no font of its own, so it
    // inherits the window's.
    QWidget* control = new QWidget(&window); // a parent inside the window
    QtDialogs dialogs;
};

TEST_F(RealDialogs, BoxesTakeTheFontOfTheirWindow)
{
    const struct {
        const char* name;
        std::function<void(QWidget*)> show;
    } boxes[] = {
        {"message", [this](QWidget* parent) { dialogs.showMessage(parent, "Kelvara", "Ready"); }},
        {"error", [this](QWidget* parent) { dialogs.showError(parent, "Error", "Cannot open file."); }},
    };
    for (const auto& box : boxes)
        for (QWidget* parent : {&window, control}) {
            SCOPED_TRACE(std::string(box.name) + (parent == control ? " over a control" : " over the window"));
            whileModal<QMessageBox>([&] { box.show(parent); },
                                    [&](QMessageBox& shown) {
                                        EXPECT_EQ(fontName(shown.font()), fontName(window.font()));
                                        // Qt's own object name for the label with the message
                                        // text. Its font is checked apart from the box's, since a
                                        // child widget can have its own.
                                        const auto* text = shown.findChild<QLabel*>("qt_msgbox_label");
                                        ASSERT_NE(text, nullptr);
                                        EXPECT_EQ(fontName(text->font()), fontName(window.font()));
                                    });
        }
}

TEST_F(RealDialogs, TheSaveDialogTakesTheWindowsFontAndOpensInTheFolderGiven)
{
    const TempFolder folder;
    std::filesystem::create_directories(folder / "sub folder");
    const QString subFolder = QString::fromStdString(folder / "sub folder");
    // whileModal rejects the dialog, and a cancelled save must come back as nullopt.
    whileModal<QFileDialog>([&] { EXPECT_EQ(dialogs.askSaveFileName(control, subFolder, "Work.txt"), std::nullopt); },
                            [&](QFileDialog& shown) {
                                EXPECT_EQ(fontName(shown.font()), fontName(window.font()));
                                EXPECT_EQ(shown.directory().absolutePath().toStdString(), subFolder.toStdString());
                                EXPECT_EQ(shown.selectedFiles(), QStringList{subFolder + "/Work.txt"});
                                // With this option the dialog accepts the name of an existing file
                                // without asking.
                                EXPECT_TRUE(shown.testOption(QFileDialog::DontConfirmOverwrite));
                            });
    // No folder: wherever the dialog itself chooses, still on the bare name.
    whileModal<QFileDialog>([&] { (void)dialogs.askSaveFileName(&window, {}, "Result.html"); },
                            [&](QFileDialog& shown) {
                                // An ASSERT, because front() must not be called on an empty list.
                                ASSERT_EQ(shown.selectedFiles().size(), 1);
                                EXPECT_TRUE(shown.selectedFiles().front().endsWith("/Result.html"));
                            });
}

} // namespace
} // namespace kelvara::test
