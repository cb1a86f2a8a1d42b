#include "platform/FileLock.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <cstdio>

namespace kelvara {
namespace {

using test::TempFolder;
using test::writeFile;

TEST(FileLock, OneHolderAtATimeAndNothingLeftOnceLetGo)
{
    TempFolder folder;
    const std::string path = folder / "Work.txt";
    writeFile(path, "old");
    FileLock first;
    ASSERT_EQ(first.tryLock(path), FileLock::Outcome::Locked);
    EXPECT_TRUE(first.locked());
    FileLock second;
    EXPECT_EQ(second.tryLock(path), FileLock::Outcome::InUse);
    EXPECT_FALSE(second.locked());

    // A save renames a new file over the name: the lock stays with the name.
    writeFile(folder / "new", "new");
    ASSERT_EQ(::rename((folder / "new").c_str(), path.c_str()), 0);
    EXPECT_EQ(second.tryLock(path), FileLock::Outcome::InUse);

    FileLock moved = std::move(first);
    EXPECT_EQ(second.tryLock(path), FileLock::Outcome::InUse);
    moved.unlock();
    EXPECT_FALSE(std::filesystem::exists(folder / ".Work.txt.lock"));
    EXPECT_EQ(second.tryLock(path), FileLock::Outcome::Locked);
    second.unlock();
    EXPECT_EQ(test::readFile(path), "new");

    // A name in no folder cannot be locked, and is not held.
    FileLock nowhere;
    EXPECT_EQ(nowhere.tryLock(folder / "no such folder/Work.txt"), FileLock::Outcome::Unavailable);
    EXPECT_FALSE(nowhere.locked());
}

} // namespace
} // namespace kelvara
