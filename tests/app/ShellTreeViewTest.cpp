#include "app/ShellTreeView.h"
#include "tests/app/MainWindowFixture.h"
#include "tests/support/TempFolder.h"

#include <QAbstractItemModel>

#include <filesystem>

namespace kelvara::test {
namespace {

// A home folder with many neighbours sorted before it: once they have loaded, it sits
// far below where the tree first showed it.
class HomeFolderInTheTree : public MainWindowTest {
protected:
    void SetUp() override
    {
        for (int i = 10; i < 70; ++i)
            std::filesystem::create_directories(top / ("folder " + std::to_string(i)));
        std::filesystem::create_directories(home());
        savedHome_ = qgetenv("HOME");
        qputenv("HOME", QByteArray::fromStdString(home()));
        MainWindowTest::SetUp();
    }
    void TearDown() override
    {
        MainWindowTest::TearDown();
        qputenv("HOME", savedHome_);
    }

    [[nodiscard]] std::string home() const { return top / "zz home"; }

    TempFolder top;

private:
    QByteArray savedHome_;
};

TEST_F(HomeFolderInTheTree, IsSelectedAndInViewOnceItsNeighboursHaveLoaded)
{
    TShellTreeView* tree = form->ShellTreeView1;
    EXPECT_EQ(tree->selectedPath(), home());
    // Every neighbour in and sorted: the rows have stopped moving.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return tree->model()->rowCount(tree->currentIndex().parent()) == 61 && tree->currentIndex().row() == 60;
        },
        10000));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return tree->viewport()->rect().contains(tree->visualRect(tree->currentIndex())); }, 10000))
        << "the home folder is at " << tree->visualRect(tree->currentIndex()).y() << " in a view "
        << tree->viewport()->height() << " high";
    EXPECT_EQ(tree->selectedPath(), home());
}

} // namespace
} // namespace kelvara::test
