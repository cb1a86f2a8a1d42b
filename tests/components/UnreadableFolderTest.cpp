// A folder the search may not read is reported and passed over; the search goes on.
#include "components/FindFile.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kelvara {
namespace {

using test::TempFolder;

// Status of a child that could not become a user without the right to read every folder.
constexpr int CannotDrop = 77;

// In a forked child: root becomes nobody, so that a folder's mode counts.
bool dropToNobody()
{
    // A user other than root is already bound by folder modes, so there is nothing to drop.
    if (::geteuid() != 0)
        return true;
    const passwd* nobody = ::getpwnam("nobody");
    // The order matters: the groups go first and the user last, because once the user is no longer
    // root the process may not change its groups.
    return nobody != nullptr && ::setgroups(0, nullptr) == 0 && ::setgid(nobody->pw_gid) == 0 &&
           ::setuid(nobody->pw_uid) == 0;
}

// The search runs in a child process, since dropping root cannot be undone and the parent still
// needs its rights to restore the folder's mode. Failed expectations in a child would not reach
// the parent either, so the child sends what it heard as lines through a pipe and the parent
// judges them.
TEST(UnreadableFolder, IsReportedOnceAndTheSearchGoesOn)
{
    const TempFolder root;
    for (const char* file : {"a.jpg", "open/b.jpg", "open/deeper/c.jpg", "locked/hidden.jpg"})
        test::writeFile(root / file, "x");
    ::chmod(root.path().c_str(), 0755);
    // The modes are set outright, whatever the umask, so that nobody can enter these folders; only
    // "locked" stays shut.
    for (const char* folder : {"open", "open/deeper"})
        ::chmod((root / folder).c_str(), 0755);
    ::chmod((root / "locked").c_str(), 0);

    int channel[2] = {};
    ASSERT_EQ(::pipe(channel), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(channel[0]);
        // The child leaves through _exit, which runs no destructors, so its copy of the TempFolder
        // object does nothing to the folder the parent still uses.
        if (!dropToNobody())
            ::_exit(CannotDrop);
        TFindFile finder;
        finder.Recurse = true;
        finder.Directory = root.path();
        finder.Filter = "*.jpg";
        std::string heard;
        finder.OnUnreadableFolder = [&heard](TFindFile&, const std::string& folder, int errorNumber) {
            heard += "unreadable " + folder + " " + std::to_string(errorNumber) + "\n";
        };
        finder.Execute();
        for (std::size_t i = 0; i < finder.Files.count(); ++i)
            heard += finder.Files[i] + "\n";
        // A short write counts as a failure too, and shows in the exit status.
        const bool written = ::write(channel[1], heard.data(), heard.size()) == static_cast<ssize_t>(heard.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(channel[1]);
    std::string heard;
    char buffer[4096];
    // The read gives 0 once no write end is open, which is why the parent closed its own first.
    // Reading before waitpid also keeps the child from blocking on a full pipe.
    for (ssize_t got = 0; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        heard.append(buffer, static_cast<std::size_t>(got));
    ::close(channel[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod((root / "locked").c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == CannotDrop)
        GTEST_SKIP() << "cannot become nobody, and root reads every folder";
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // The folders below the root come in the file system's order: compare as a set.
    std::vector<std::string> lines;
    // Each line ends with a newline, so nothing is left over after the last one.
    for (std::size_t start = 0, end = 0; (end = heard.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(heard.substr(start, end - start));
    std::sort(lines.begin(), lines.end());
    // The hidden file is absent, and the folder is reported once with a trailing slash and EACCES.
    // The / binds tighter than the +, so the path is joined before the texts are added.
    EXPECT_EQ(lines, (std::vector<std::string>{root / "a.jpg", root / "open/b.jpg", root / "open/deeper/c.jpg",
                                               "unreadable " + root / "locked/ " + std::to_string(EACCES)}));
}

TEST(UnreadableFolder, AMissingFolderIsReportedWithoutARecursion)
{
    const TempFolder root;
    TFindFile finder;
    finder.Directory = root / "missing";
    std::vector<std::string> heard;
    finder.OnUnreadableFolder = [&heard, &finder](TFindFile& sender, const std::string& folder, int errorNumber) {
        EXPECT_EQ(&sender, &finder);
        heard.push_back(folder + " " + std::to_string(errorNumber));
    };
    finder.Execute();
    EXPECT_TRUE(finder.Files.empty());
    // Exactly one report is expected, with ENOENT, and Execute returns normally.
    EXPECT_EQ(heard, std::vector<std::string>{root / "missing/ " + std::to_string(ENOENT)});
}

} // namespace
} // namespace kelvara
