// Files a hostile local user cannot reach or swap: the unnamed scratch file, and opens that
// take nothing but a regular file.
#include "platform/FileDescriptor.h"

#include "platform/Errors.h"
#include "tests/platform/SpecialFiles.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvara {
namespace {

TEST(FileDescriptorTest, AnUnnamedFileIsPrivateAndLeavesNothingInItsFolder)
{
    // Both ways of making the file must pass the same checks, so callers need not know which one
    // was used.
    for (const bool viaPrivateFolder : {false, true}) {
        SCOPED_TRACE(viaPrivateFolder ? "private folder" : "O_TMPFILE");
        const test::TempFolder folder;
        FileDescriptor fd = createUnnamedFile(folder.path(), viaPrivateFolder);
        ASSERT_TRUE(fd) << std::strerror(errno);
        EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
        struct stat status {};
        ASSERT_EQ(::fstat(fd.get(), &status), 0);
        EXPECT_TRUE(S_ISREG(status.st_mode));
        EXPECT_EQ(status.st_mode & 0777, 0600U);
        EXPECT_EQ(status.st_nlink, 0U) << "no name reaches it";
        EXPECT_EQ(status.st_size, 0);
        // Explicit offsets leave the file position alone, so the read back from 0 needs no seek in
        // between.
        ASSERT_EQ(::pwrite(fd.get(), "pixels", 6, 0), 6);
        char back[6] = {};
        ASSERT_EQ(::pread(fd.get(), back, sizeof back, 0), 6);
        EXPECT_EQ(std::string(back, 6), "pixels");
        // Close-on-exec keeps the descriptor out of any program this process starts with exec.
        EXPECT_NE(::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, 0);
        // Two makers never share one.
        const FileDescriptor other = createUnnamedFile(folder.path(), viaPrivateFolder);
        ASSERT_TRUE(other);
        struct stat otherStatus {};
        ASSERT_EQ(::fstat(other.get(), &otherStatus), 0);
        // The first file is still open, so its inode number cannot have been reused: equal numbers
        // would mean one shared file.
        EXPECT_NE(otherStatus.st_ino, status.st_ino);
    }
    const test::TempFolder folder;
    for (const bool viaPrivateFolder : {false, true}) {
        // Cleared in each round, so an ENOENT left by the first cannot pass for the second's.
        errno = 0;
        EXPECT_FALSE(createUnnamedFile(folder / "missing/", viaPrivateFolder));
        EXPECT_EQ(errno, ENOENT);
    }
}

// A plain open of a FIFO for reading waits until a writer comes, so each row runs under a
// deadline.
TEST(FileDescriptorTest, OpeningARegularFileRefusesAnythingElseAtOnce)
{
    const test::TempFolder folder;
    test::writeFile(folder / "photo.jpg", "bytes");
    test::makeFifo(folder / "fifo.jpg");
    const test::BoundSocket socket(folder / "socket.jpg");
    struct Case {
        const char* name;
        std::string path;
        const char* reason; // "" for a file that opens
    };
    const Case cases[] = {
        {"regular file", folder / "photo.jpg", ""},
        {"FIFO", folder / "fifo.jpg", "No such device or address"},
        {"socket", folder / "socket.jpg", "No such device or address"},
        {"device", "/dev/zero", "No such device or address"},
        {"folder", folder.path(), "Is a directory"},
        {"missing", folder / "missing.jpg", "No such file or directory"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const std::size_t descriptors = test::openDescriptors();
        test::withinDeadline(
            [&] {
                try {
                    struct stat status {};
                    const FileDescriptor fd = openRegularForReading(row.path, status);
                    // Reached only when the open succeeds: a row that names a reason, such as the
                    // FIFO, fails here if it was opened after all.
                    EXPECT_STREQ(row.reason, "");
                    // The length of "bytes", which shows that the call filled in the caller's
                    // status.
                    EXPECT_EQ(status.st_size, 5);
                    EXPECT_EQ(::fcntl(fd.get(), F_GETFL) & O_NONBLOCK, 0) << "reads as any other file";
                } catch (const EFOpenError& error) {
                    EXPECT_EQ(error.what(), "Cannot open file \"" + row.path + "\". " + row.reason);
                }
            },
            {folder / "fifo.jpg"});
        // The descriptor of a row that opened went out of scope inside the lambda, so the count
        // must be back where it was on both paths.
        EXPECT_EQ(test::openDescriptors(), descriptors);
    }
}

} // namespace
} // namespace kelvara
