// What kelvara-cli says about a work file it cannot compare and a folder it cannot read.
#include "platform/StringList.h"
#include "tests/compare/CompareFixtures.h"
#include "tests/support/JpegFixtures.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kelvara {
namespace {

using test::TempFolder;
using test::workDataLine;

const std::string Cli = KELVARA_BINARY_DIR "/cli/kelvara-cli";

// Gives a well-formed set of columns from one number; the faulty lines are spelled out by hand in
// the cases.
std::array<int, 12> all(int v)
{
    std::array<int, 12> values;
    values.fill(v);
    return values;
}

// The photos named here do not exist, yet the expected message is about the column: the columns
// have to be read before a photo is opened. The old report must survive the failure.
TEST(ErrorTextCli, AKeyColumnThatIsNoNumberNamesTheWorkFileLine)
{
    struct Case {
        const char* name;
        std::vector<std::string> dataLines; // from line 3
        std::string maxDifference;
        std::string message; // after "WORK, line N: "
        int line;
    };
    // In the second case 1234 is the fifth of the twelve values, the column the message calls
    // Cube2G. The good lines before each fault show that the number is that of the faulty line,
    // not of the first data line.
    const Case cases[] = {
        {"a letter in a column",
         {"\"/p/gone.jpg\",0,0,0,0,0,0,0,0,0,0,0,0,0", workDataLine("/p/a.jpg", all(1)), "\"/p/x.jpg\",1,1,z"},
         "15",
         "'00z' is not a valid integer value",
         5},
        {"a value longer than three characters",
         {workDataLine("/p/a.jpg", all(10)), "\"/p/long.jpg\",1,10,10,10,10,1234,10,10,10,10,10,10,10"},
         "256",
         "the value \"1234\" in column Cube2G is longer than three characters",
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so no work file or report carries over.
        const TempFolder folder;
        TStringList work{test::WorkTitleLine, test::WorkHeaderLine};
        for (const std::string& line : c.dataLines)
            work.add(line);
        work.saveToFile(folder / "Work.txt");
        test::writeFile(folder / "r.html", "old page");
        const test::ProgramRun run = test::runProgram({Cli, "compare", "--max-diff", c.maxDifference, "--work",
                                                       folder / "Work.txt", "--result", folder / "r.html"},
                                                      folder.path());
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(run.err,
                  "kelvara-cli: " + folder / "Work.txt" + ", line " + std::to_string(c.line) + ": " + c.message + "\n");
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(test::readFile(folder / "r.html"), "old page");
    }
}

// Runs kelvara-cli as nobody (when run as root), so that a folder's mode counts; the
// outputs go to files in folder. Exit status 77 when the user cannot be changed.
test::ProgramRun runAsNobody(const std::vector<std::string>& arguments, const TempFolder& folder)
{
    // The child opens both files before it gives up root, so this works even where nobody may not
    // create files; the open descriptors stay usable after the change of user and the exec.
    const std::string outPath = folder / "nobody.out";
    const std::string errPath = folder / "nobody.err";
    const pid_t child = ::fork();
    if (child < 0)
        throw std::runtime_error("cannot fork");
    if (child == 0) {
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        // The child leaves through _exit, which skips the exit handlers and buffered output it
        // inherited from the test process. The codes tell the steps apart: 76 for the redirection,
        // 77 for the user, 75 for the exec.
        if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0)
            ::_exit(76);
        // The order matters: groups and group ID can be changed only while still root, so setuid
        // comes last. Without root there is nothing to give up, as folder modes already count.
        if (::geteuid() == 0) {
            const passwd* nobody = ::getpwnam("nobody");
            if (nobody == nullptr || ::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 ||
                ::setuid(nobody->pw_uid) != 0)
                ::_exit(77);
        }
        ::setenv("TMPDIR", folder.path().c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (folder / "cache").c_str(), 1);
        // execv wants pointers to writable characters, so the arguments are copied. The pointers
        // are taken after the insert, which may move the strings, and argv has to live until the
        // exec.
        std::vector<std::string> argv = arguments;
        argv.insert(argv.begin(), Cli);
        std::vector<char*> pointers;
        for (std::string& argument : argv)
            pointers.push_back(argument.data());
        // execv finds the end of the list by this null pointer.
        pointers.push_back(nullptr);
        ::execv(Cli.c_str(), pointers.data());
        ::_exit(75);
    }
    int status = 0;
    // A signal can interrupt the wait, in which case it is started again.
    while (::waitpid(child, &status, 0) < 0) {
    }
    // A child ended by a signal has no exit status and is reported as -1.
    const int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (exitStatus == 77)
        return {exitStatus, "", ""};
    return {exitStatus, test::readFile(outPath), test::readFile(errPath)};
}

TEST(ErrorTextCli, MakeNamesAFolderItCannotReadAndGoesOn)
{
    const TempFolder folder;
    std::filesystem::create_directories(folder / "photos/open");
    std::filesystem::create_directories(folder / "photos/locked");
    for (const char* photo : {"photos/a.jpg", "photos/open/b.jpg", "photos/locked/c.jpg"})
        test::writeGradientJpeg(folder / photo, 32, 24);
    // The empty name stands for the temporary folder itself: nobody has to get through it and
    // write the work file there. chmod is not subject to the umask, unlike the modes given at
    // creation.
    for (const char* path : {"", "photos", "photos/open"})
        ::chmod((folder / path).c_str(), 0777);
    ::chmod((folder / "photos/locked").c_str(), 0);

    // The result is kept and the locked folder opened again before any check, so that the folder
    // can be cleared away even when the test skips or fails.
    const test::ProgramRun run =
        runAsNobody({"make", "--recurse", "--work", folder / "Work.txt", folder / "photos"}, folder);
    ::chmod((folder / "photos/locked").c_str(), 0755);
    if (run.exitStatus == 77)
        GTEST_SKIP() << "cannot become nobody, and root reads every folder";
    // An unreadable folder is only a warning, so the status stays 0.
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.err,
              "kelvara-cli: warning: cannot read folder " + folder / "photos/locked" + ": Permission denied\n");
    // c.jpg is missing from the total as well, hence 2 of 2 and not 2 of 3.
    EXPECT_NE(run.out.find("2 of 2 photos"), std::string::npos) << run.out;
    const std::string work = test::readFile(folder / "Work.txt");
    EXPECT_NE(work.find("b.jpg"), std::string::npos);
    EXPECT_EQ(work.find("c.jpg"), std::string::npos);
}

} // namespace
} // namespace kelvara
