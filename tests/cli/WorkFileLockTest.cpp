#include "platform/FileLock.h"
#include "tests/support/JpegFixtures.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace kelvara::test {
namespace {

const std::string Cli = std::string(KELVARA_BINARY_DIR) + "/cli/kelvara-cli";

// A work file in use by another Make run (here the lock such a run holds) stops a second
// run at once, with its error and exit status 1; once let go, the next run makes it.
TEST(WorkFileLock, ASecondMakeOnAWorkFileInUseEndsAtOnceWithExitStatusOne)
{
    TempFolder folder;
    TempFolder output;
    std::filesystem::create_directory(folder / "photos");
    for (int i = 0; i < 3; ++i)
        writeGradientJpeg(folder / ("photos/p" + std::to_string(i) + ".jpg"), 32, 24);
    const std::string work = folder / "Work.txt";
    writeFile(work, "old\r\n");
    const std::vector<std::string> make{Cli, "make", "--jobs", "2", "--work", work, folder / "photos"};

    FileLock held;
    ASSERT_EQ(held.tryLock(work), FileLock::Outcome::Locked);
    const ProgramRun second = runProgram(make, output.path());
    EXPECT_EQ(second.exitStatus, 1);
    EXPECT_EQ(second.err, "kelvara-cli: The work file \"" + work + "\" is in use by another Make run\n");
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(readFile(work), "old\r\n");

    held.unlock();
    const ProgramRun next = runProgram(make, output.path());
    EXPECT_EQ(next.exitStatus, 0) << next.err;
    EXPECT_NE(readFile(work), "old\r\n");
    EXPECT_FALSE(std::filesystem::exists(folder / ".Work.txt.lock"));
}

} // namespace
} // namespace kelvara::test
