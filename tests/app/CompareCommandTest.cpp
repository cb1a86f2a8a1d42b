/*
 * Drives the Compare command through the main window and checks what it leaves behind. The fixture
 * points the two name boxes at a temporary folder, writeWork fills that folder, and compare clicks
 * the button. The fake dialogs answer at once, so when the click returns the boxes, the window's
 * state and the written files can be read. Pairs come from the numbers in the work file and not
 * from the pictures, which are all the same grey.
 */
#include "app/Label.h"
#include "app/SpinEdit.h"
#include "tests/app/MainWindowFixture.h"
#include "tests/support/JpegFixtures.h"
#include "tests/support/TempFolder.h"

#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include <filesystem>

namespace kelvara::test {
namespace {

// Each test gets its own folder and window, so no work file, report or Stop flag reaches the next
// test.
class CompareCommand : public MainWindowTest {
protected:
    void SetUp() override
    {
        // The base set-up goes first, so the names set below are the ones that stay. They keep the
        // reports out of the program's folder, where the window's own default names point.
        MainWindowTest::SetUp();
        form->Edit1->setText(QString::fromStdString(folder / "Work.txt"));
        form->Edit2->setText(QString::fromStdString(folder / "Result.html"));
    }

    // A work file in Make's layout; each photo is a real 800 x 600 JPEG in the folder.
    void writeWork(const std::vector<std::pair<std::string, std::string>>& photos)
    {
        // Two header lines come before the photos, so three photos make a work file of five lines.
        std::string text = "\"Kelvara\",\"100\"\r\n\"FileName\",\"JPG_OK\",\"Cube1R\"\r\n";
        for (const auto& [name, values] : photos) {
            writeSolidJpeg(folder / name, 800, 600, Rgb{90, 90, 90});
            // The values are twelve numbers: R, G and B for each of four cells. They need not fit
            // the picture.
            text += "\"" + (folder / name) + "\",1," + values + "\r\n";
        }
        writeFile(folder / "Work.txt", text);
    }

    void compare() { QTest::mouseClick(form->Button2, Qt::LeftButton); }

    TempFolder folder;
};

TEST_F(CompareCommand, WritesTheReportAndEndsWithReady)
{
    writeWork({{"a.jpg", "10,10,10,10,10,10,10,10,10,10,10,10"},
               {"b.jpg", "12,10,10,10,10,10,10,10,10,10,10,10"},
               {"c.jpg", "200,10,10,10,10,10,10,10,10,10,10,10"}});
    form->StopRequested = true; // left over from an earlier Stop: Compare clears it
    // Filled while the box is up, because the status line changes again once the box is closed.
    QString statusAtMessage;
    dialogs.onBox = [&](const ShownBox&) { statusAtMessage = form->Label3->text(); };
    compare();

    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].kind, ShownBox::Message);
    EXPECT_EQ(dialogs.boxes[0].text, "Ready");
    EXPECT_EQ(statusAtMessage, "Ready");
    // Once the message is closed, the status line points to the review of the pairs found.
    EXPECT_EQ(form->Label3->text(), "Review duplicates: Ctrl+R");
    // The bar is back at 0 but keeps the maximum of the matching step, one for each of the three
    // keys.
    EXPECT_EQ(form->ProgressBar1->value(), 0);
    EXPECT_EQ(form->ProgressBar1->maximum(), 3);
    EXPECT_EQ(form->WorkLines.count(), 5u);
    const std::string page = readFile(folder / "Result.html");
    // One pair is expected: a and b differ by 2 in their first value, while c is 190 and 188 away
    // from them.
    EXPECT_NE(page.find("<TD>1</TD>"), std::string::npos);
    EXPECT_EQ(page.find("<TD>2</TD>"), std::string::npos);
    EXPECT_NE(page.find("a.jpg</A> [800x600]"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(folder / "tmp.txt"));
}

TEST_F(CompareCommand, WithoutPairsTheStatusLineStaysReady)
{
    // The first values differ by 190, so there is no pair to review and the status line gets no
    // hint.
    writeWork({{"a.jpg", "10,10,10,10,10,10,10,10,10,10,10,10"}, {"c.jpg", "200,10,10,10,10,10,10,10,10,10,10,10"}});
    compare();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, "Ready");
    EXPECT_EQ(form->Label3->text(), "Ready");
}

TEST_F(CompareCommand, UsesTheThresholdAndKeepsTheKeysWhenTheDebugSwitchIsOn)
{
    writeWork({{"a.jpg", "10,10,10,10,10,10,10,10,10,10,10,10"}, {"b.jpg", "12,10,10,10,10,10,10,10,10,10,10,10"}});
    // The difference between a and b is 2, a pair under the starting threshold in the first test
    // but above 1 here.
    form->SpinEdit1->setText("1");
    form->SaveKeyList = true;
    compare();
    const std::string page = readFile(folder / "Result.html");
    EXPECT_EQ(page.find("<TD>1</TD>"), std::string::npos);
    // Each value is padded to three digits, so 12 becomes 012, and the photo's path ends the line.
    EXPECT_EQ(readFile(folder / "tmp.txt"), "010 010 010 010 010 010 010 010 010 010 010 010 " + (folder / "a.jpg") +
                                                "\r\n" + "012 010 010 010 010 010 010 010 010 010 010 010 " +
                                                (folder / "b.jpg") + "\r\n");
}

TEST_F(CompareCommand, StopDuringTheMatchingStillWritesACompletePage)
{
    writeWork({{"a.jpg", "10,10,10,10,10,10,10,10,10,10,10,10"},
               {"b.jpg", "11,10,10,10,10,10,10,10,10,10,10,10"},
               {"c.jpg", "12,10,10,10,10,10,10,10,10,10,10,10"}});
    // Stop is clicked while the first head is matched (step 2's bar counts 3 keys,
    // step 1's 5 lines).
    QObject::connect(form->ProgressBar1, &QProgressBar::valueChanged, form.get(), [this](int value) {
        // The click is queued, so it arrives when the command next lets events through and not
        // inside this signal. The head being matched can therefore finish.
        if (form->ProgressBar1->maximum() == 3 && value == 1)
            QMetaObject::invokeMethod(form->Button3, &QPushButton::click, Qt::QueuedConnection);
    });
    compare();
    const std::string page = readFile(folder / "Result.html");
    // The values 10, 11 and 12 allow three pairs: a-b, a-c and b-c. The first head, a, gives two
    // of them; b-c would need the next pass.
    EXPECT_NE(page.find("<TD>2</TD>"), std::string::npos) << "the first head's two pairs";
    EXPECT_EQ(page.find("<TD>3</TD>"), std::string::npos) << "no pass after Stop";
    // The closing tags and the line end are exactly 41 characters long.
    EXPECT_EQ(page.substr(page.size() - 41), "  </TBODY></TABLE></FONT></BODY></HTML>\r\n");
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, "Ready");
}

TEST_F(CompareCommand, FailuresEndTheCommandAndLeaveTheResultFileAlone)
{
    // A marker text: if it is still there at the end, none of the four runs below wrote a report.
    writeFile(folder / "Result.html", "earlier");

    // No work file: the file error, nothing else; an earlier Stop stays.
    form->StopRequested = true;
    compare();
    EXPECT_TRUE(form->StopRequested);
    // The boxes add up over the whole test, so each run below must add exactly one.
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].kind, ShownBox::Error);
    EXPECT_EQ(dialogs.boxes[0].text.toStdString(),
              "Cannot open file \"" + (folder / "Work.txt") + "\". No such file or directory.");

    // An empty work file; it was loaded, so Stop is cleared.
    writeFile(folder / "Work.txt", "");
    compare();
    EXPECT_FALSE(form->StopRequested);
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_EQ(dialogs.boxes[1].kind, ShownBox::Message);
    EXPECT_EQ(dialogs.boxes[1].text, "Error: Work file is empty");

    // One key only: no report, but "Ready".
    writeWork({{"a.jpg", "10,10,10,10,10,10,10,10,10,10,10,10"}});
    compare();
    ASSERT_EQ(dialogs.boxes.size(), 3u);
    EXPECT_EQ(dialogs.boxes[2].text, "Ready");

    // A photo of a pair that is gone.
    writeWork({{"a.jpg", "10,10,10,10,10,10,10,10,10,10,10,10"}, {"b.jpg", "10,10,10,10,10,10,10,10,10,10,10,10"}});
    // Equal values make a and b a pair, so the command needs b.jpg itself for the report, and by
    // then it is gone.
    std::filesystem::remove(folder / "b.jpg");
    compare();
    ASSERT_EQ(dialogs.boxes.size(), 4u);
    EXPECT_EQ(dialogs.boxes[3].kind, ShownBox::Error);
    EXPECT_NE(dialogs.boxes[3].text.indexOf("b.jpg"), -1);

    EXPECT_EQ(readFile(folder / "Result.html"), "earlier");
}

} // namespace
} // namespace kelvara::test
