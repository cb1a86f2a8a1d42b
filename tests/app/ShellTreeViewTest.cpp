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

using FolderTree = MainWindowTest;

TEST_F(FolderTree, LeavesOutHiddenFolders)
{
    TempFolder top;
    for (const char* name : {".cache", ".config", "Photos", "a.b"})
        std::filesystem::create_directories(top / name);
    std::string path = top.path();
    path.pop_back(); // the tree names a folder without its final separator
    TShellTreeView* tree = form->ShellTreeView1;
    tree->selectPath(QString::fromStdString(path));
    ASSERT_EQ(tree->selectedPath(), path);
    const QModelIndex folder = tree->currentIndex();
    const auto shown = [&] {
        QStringList names;
        for (int row = 0; row < tree->model()->rowCount(folder); ++row)
            names << tree->model()->index(row, 0, folder).data().toString();
        names.sort();
        return names;
    };
    tree->expand(folder);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tree->model()->rowCount(folder) >= 2; }, 10000));
    // Loaded: a hidden folder would have come in the same batch.
    QTest::qWait(50);
    EXPECT_EQ(shown(), QStringList({"Photos", "a.b"}));
}

} // namespace
} // namespace kelvara::test
