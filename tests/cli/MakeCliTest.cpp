/*
 * Runs the built kelvara-cli as a child process and checks what its make command leaves: the exit
 * status, the two output streams and the work file. Process starts the program with its output
 * going to files; wait, poll or waitAtMost collects its end and reads the files back into a
 * Finished, and runCli does it all in one call. The expected work file comes from calling the
 * photo code in this process, on the photos that selected finds. The folder given to a Process
 * must outlast it, and its end can be collected just once.
 */
#include "components/FindFile.h"
#include "components/JpgToBmp.h"
#include "components/PhotoFormats.h"
#include "platform/AppTitle.h"
#include "photoid/MadePhoto.h"
#include "photoid/WorkFile.h"
#include "platform/StringList.h"
#include "tests/support/JpegFixtures.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <spawn.h>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// POSIX leaves it to the program to declare this variable, so the tests don't count on a header
// for it.
extern char** environ;

namespace kelvara::test {
namespace {

// posix_spawn takes a path and, unlike posix_spawnp, does not search PATH for a bare name.
const std::string Cli = std::string(KELVARA_BINARY_DIR) + "/cli/kelvara-cli";

// What is known of a program after its end, copied into strings so that it stays valid when the
// output folder is gone.
struct Finished {
    // A program ended by SIGKILL, signal 9, gives 137. A program that exits with such a number by
    // itself looks the same here.
    int status = -1; // exit status, or 128 + signal
    std::string out;
    // Stays empty when the test gave its own descriptor for standard error.
    std::string err;
};

// Long enough for any slow machine; only a test that fails ever waits for it.
constexpr std::chrono::seconds Deadline{120};

// This process's environment with the NAME=value entries of changes put in.
std::vector<std::string> environmentWith(const std::vector<std::string>& changes)
{
    std::vector<std::string> all;
    // The array has no count; a null pointer marks its end.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        // Names are compared up to and including "=", so a change to TMPDIR= replaces that
        // variable and leaves one called TMPDIR2= alone.
        const bool changed = std::any_of(changes.begin(), changes.end(), [&](const std::string& change) {
            return text.substr(0, text.find('=') + 1) == change.substr(0, change.find('=') + 1);
        });
        if (!changed)
            all.emplace_back(text);
    }
    // The old entries of these names were left out above, so the program doesn't find two values
    // for one name.
    all.insert(all.end(), changes.begin(), changes.end());
    return all;
}

// One running kelvara-cli. Nothing here stops it or collects its end by itself, so a test has to
// call wait or waitAtMost, or poll until it returns a value.
class Process {
public:
    // Standard output and error go to files in folder; errFd, when given, is standard error.
    // environment holds NAME=value entries that differ from this process's.
    Process(const std::vector<std::string>& args, const TempFolder& folder, int errFd = -1,
            const std::vector<std::string>& environment = {})
        : outPath_(folder / "stdout.txt"), errPath_(folder / "stderr.txt")
    {
        // The spawn call takes bare pointers into these strings, so they must stay alive and
        // unchanged until it has returned. The same goes for the argument strings below.
        std::vector<std::string> envStrings = environmentWith(environment);
        std::vector<char*> envp;
        for (std::string& entry : envStrings)
            envp.push_back(entry.data());
        // Both arrays are handed over without a length and end at a null pointer.
        envp.push_back(nullptr);
        // By convention the first argument is the program's own name.
        std::vector<std::string> all{Cli};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& arg : all)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // With an empty standard input the program can't wait for someone to type.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        // The file names are fixed and an old file is emptied, so two programs running at once
        // need a folder each.
        posix_spawn_file_actions_addopen(&actions, 1, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (errFd >= 0)
            posix_spawn_file_actions_adddup2(&actions, errFd, 2);
        else
            posix_spawn_file_actions_addopen(&actions, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The result is the error number itself, not -1 with errno set, so anything but 0 means
        // that no program was started.
        const int result = posix_spawn(&pid_, Cli.c_str(), &actions, nullptr, argv.data(), envp.data());
        // Freed before the result is looked at, so that the exception doesn't skip it.
        posix_spawn_file_actions_destroy(&actions);
        if (result != 0)
            throw std::runtime_error("cannot start " + Cli);
        usesErrFile_ = errFd < 0;
    }

    // For sending signals. Use it before the end has been collected; afterwards the system may
    // give the number to another process.
    [[nodiscard]] pid_t pid() const { return pid_; }

    // Waits without a limit; waitAtMost is the one for a program that might hang.
    Finished wait()
    {
        int status = 0;
        // A signal to the test process can break off waitpid with EINTR though the program still
        // runs, so the call is repeated.
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        return finished(status);
    }

    // The end of the program once it has ended, nothing while it runs.
    std::optional<Finished> poll()
    {
        int status = 0;
        pid_t ended = 0;
        while ((ended = ::waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {
        }
        // With WNOHANG waitpid returns 0 while the program runs. An error gives -1 and is also
        // reported as nothing.
        if (ended != pid_)
            return std::nullopt;
        return finished(status);
    }

    // Waits for the end, but kills the program at the deadline: a test that fails ends.
    Finished waitAtMost(std::chrono::steady_clock::time_point deadline)
    {
        for (;;) {
            // The program is looked at before the clock, so one that ended just before the
            // deadline still gives its real result.
            if (std::optional<Finished> run = poll())
                return *run;
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                // After SIGKILL the end still has to be collected. The failure is recorded without
                // leaving the function, so the caller gets the output written so far.
                Finished killed = wait();
                ADD_FAILURE() << "killed at the deadline";
                return killed;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

private:
    // Call it after waitpid has reported the end: before that the files may still be growing.
    Finished finished(int status) const
    {
        Finished run;
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        run.out = readFile(outPath_);
        if (usesErrFile_)
            run.err = readFile(errPath_);
        return run;
    }

    std::string outPath_;
    std::string errPath_;
    // Set from errFd. When false, stderr.txt is not made by this run and must not be read.
    bool usesErrFile_ = true;
    pid_t pid_ = -1;
};

// The folder lives until wait has read both files. It is new for each call, so no output of an
// earlier run can be mistaken for this one's.
Finished runCli(const std::vector<std::string>& args)
{
    TempFolder output;
    return Process(args, output).wait();
}

// The work file Make writes for these photos, one at a time.
std::string expectedWorkFile(const TStringList& photos, const TempFolder& temp)
{
    // The title and header come first even when no photo follows. Every photo uses the same bitmap
    // path, which works because they are made strictly one after another. A photo with an empty
    // line, such as thin.jpg, is skipped.
    TStringList lines{workFileTitleLine(AppTitle), workFileHeaderLine()};
    for (const std::string& path : photos)
        if (std::string line = workLineOf(makePhoto(path, temp / "plain.bmp", TJpegToBmp::defaultMemoryLimit(1)));
            !line.empty())
            lines.add(line);
    return lines.text();
}

// The settings stand for what make does by default: the "*.jpg" filter, which also takes B.JPG,
// and subfolders when asked for. If that default changes, this has to change with it.
TStringList selected(const std::string& folder, bool recurse)
{
    TFindFile finder;
    finder.Directory = folder;
    finder.Filter = "*.jpg";
    finder.Recurse = recurse;
    finder.Execute();
    return finder.Files;
}

// Three folders, so that neither the work file nor the bitmap of expectedWorkFile lands among the
// photos to be searched.
class MakeCli : public ::testing::Test {
protected:
    void SetUp() override
    {
        writeGradientJpeg(photos / "a.jpg", 64, 48);
        // The name tests two things: that upper-case endings match, and that the program sorts
        // capitals as the search does.
        writeGradientJpeg(photos / "B.JPG", 48, 64, {80, Subsampling::S444});
        // Eight pixels high is too little for a photo-ID: the file is selected and counted but
        // gets no line.
        writeGradientJpeg(photos / "thin.jpg", 100, 8);
        // The first two bytes, "n" and "o", are the 0x6e 0x6f that the warnings quote.
        writeFile(photos / "broken.jpg", "not a JPEG");
        writeFile(photos / "notes.txt", "not a photo");
        // A hidden folder is searched like any other: with recursion the count is 6, which
        // includes the photo in it.
        std::filesystem::create_directories(photos / "sub/.hidden");
        writeGradientJpeg(photos / "sub/c.jpg", 30, 30);
        writeGradientJpeg(photos / "sub/.hidden/d.jpg", 20, 20);
    }

    std::string work() const { return output / "Work.txt"; }

    TempFolder photos;
    TempFolder output;
    TempFolder temp;
};

TEST_F(MakeCli, WritesTheWorkFileOfTheSelectedPhotos)
{
    for (const bool recurse : {false, true}) {
        SCOPED_TRACE(recurse ? "with --recurse" : "without --recurse");
        const TStringList found = selected(photos.path(), recurse);
        // Fixes the counts by hand, so that a search that finds too little can't go unnoticed by
        // making both sides of the comparison equally short.
        ASSERT_EQ(found.count(), recurse ? 6u : 4u);
        const std::string expected = expectedWorkFile(found, temp);
        // The empty string stands for leaving --jobs out, which lets the program choose. The
        // number of jobs must not change the text.
        for (const char* jobs : {"", "1", "3"}) {
            SCOPED_TRACE(std::string("--jobs ") + jobs);
            std::vector<std::string> args{"make"};
            if (recurse)
                args.push_back("--recurse");
            if (*jobs)
                args.insert(args.end(), {"--jobs", jobs});
            args.insert(args.end(), {"--work", work(), photos.path()});
            const Finished run = runCli(args);
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(readFile(work()), expected);
            // Not a terminal: no progress bar; the one failure line says why, from the cache too.
            EXPECT_EQ(run.err,
                      "kelvara-cli: warning: " + photos / "broken.jpg" + ": Not a JPEG file: starts with 0x6e 0x6f\n");
            const std::string count = std::to_string(found.count());
            // Both numbers are those of the selected files: broken.jpg and thin.jpg count as done
            // although one fails and the other gives no line.
            EXPECT_TRUE(run.out.starts_with("Ready: " + count + " of " + count + " photos")) << run.out;
            // The next round has to make the file anew and can't pass on this one.
            std::filesystem::remove(work());
        }
    }
}

TEST_F(MakeCli, ARelativeFolderGivesFullPaths)
{
    const std::string expected = expectedWorkFile(selected(photos.path(), false), temp);
    // The same folder written in three ways; none may leave a trace, such as "//" or "/./", in the
    // paths of the work file.
    for (const std::string suffix : {"", "/", "/."}) {
        SCOPED_TRACE("suffix \"" + suffix + "\"");
        // Taken from the test's current folder, which the program inherits, so the relative path
        // leads to the same place in both.
        const std::string relative =
            std::filesystem::path(photos.path()).lexically_relative(std::filesystem::current_path()).string();
        const Finished run = runCli({"make", "--work", work(), relative + suffix});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(readFile(work()), expected);
    }
}

TEST_F(MakeCli, WrongUsageShowsTheUsageText)
{
    // First come calls with something left out, then job counts that are zero, no number or
    // negative, then an unknown option, and last a second folder.
    const std::vector<std::vector<std::string>> rows{
        {"make"},
        {"make", photos.path()},
        {"make", "--work", work()},
        {"make", "--work"},
        {"make", "--jobs", "0", "--work", work(), photos.path()},
        {"make", "--jobs", "two", "--work", work(), photos.path()},
        {"make", "--jobs", "-1", "--work", work(), photos.path()},
        {"make", "--fast", "--work", work(), photos.path()},
        {"make", "--work", work(), photos.path(), photos.path()},
    };
    for (const auto& args : rows) {
        std::string line;
        for (const std::string& arg : args)
            line += arg + " ";
        SCOPED_TRACE(line);
        const Finished run = runCli(args);
        // 2 is for a wrong call; failures during the work give 1.
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("usage: kelvara-cli make"), std::string::npos) << run.err;
        // Checked after each row: the arguments must be refused before a file is made, even in the
        // rows where --work is right.
        EXPECT_FALSE(std::filesystem::exists(work()));
    }
}

TEST_F(MakeCli, FailuresAreOneLineAndExitStatus1)
{
    // Not really empty: the .jpeg file shows that the default filter takes .jpg alone.
    TempFolder empty;
    writeFile(empty / "photo.jpeg", "not *.jpg");
    // An old work file makes it visible if a failing run empties or replaces its target before it
    // knows that there is something to write.
    writeFile(work(), "old work file");
    Finished run = runCli({"make", "--work", work(), empty.path()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Error: No photos selected\n");
    EXPECT_EQ(readFile(work()), "old work file");

    const std::string missing = photos / "no such folder";
    run = runCli({"make", "--work", work(), missing});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "kelvara-cli: Cannot open file \"" + missing + "\". No such file or directory\n");

    const std::string unwritable = output / "no such folder/Work.txt";
    run = runCli({"make", "--work", unwritable, photos.path()});
    EXPECT_EQ(run.status, 1);
    // The order of the two lines shows that the photos are read before the work file is created,
    // so the warning comes first.
    EXPECT_EQ(run.err, "kelvara-cli: warning: " + photos / "broken.jpg" + ": Not a JPEG file: starts with 0x6e 0x6f\n" +
                           "kelvara-cli: Cannot create file \"" + unwritable + "\". No such file or directory\n");
    // Covers the run with the missing folder, which was given this work file as well.
    EXPECT_EQ(readFile(work()), "old work file");
}

// The paths of a work file's photo lines, in its order.
std::vector<std::string> workFilePaths(const std::string& workFile)
{
    std::vector<std::string> paths;
    TStringList lines;
    lines.loadFromFile(workFile);
    for (std::size_t i = 2; i < lines.count(); ++i)
        paths.push_back(lines[i].substr(1, lines[i].find("\",") - 1));
    // A line starts with the path in quotes. In "/p/a.jpg", followed by more fields the closing
    // quote is at position 9, so 8 characters are taken from position 1. A path that itself holds
    // a quote and a comma would be cut short; no name used here does.
    return paths;
}

TEST_F(MakeCli, FormatsChoosesWhichFilesOfAFolderOrAListAreRead)
{
    writeGradientJpeg(photos / "copy.jpeg", 64, 48);
    writeGradientJpeg(photos / "E.JPE", 40, 40);
    writeGradientJpeg(photos / "sub/f.Jpeg", 40, 40);
    writeFile(photos / "pic.png", "not a PNG");
    // A folder with a photo's ending. It must not be taken for a file, which the count of 7 below
    // confirms.
    std::filesystem::create_directories(photos / "album.png");

    // Like selected, but the selection sets the filter, so the expected photos come from the same
    // rules as the --formats option.
    const auto search = [&](const PhotoSelection& selection, bool recurse) {
        TFindFile finder;
        finder.Directory = photos.path();
        finder.Recurse = recurse;
        selection.applyTo(finder);
        finder.Execute();
        return finder.Files;
    };
    // Without --formats (or with jpg alone) the very same photos as before, and the .jpeg and
    // .JPE ones left out; JPEGs by any name read alike.
    for (const bool recurse : {false, true}) {
        SCOPED_TRACE(recurse ? "with --recurse" : "one folder");
        // The last row gives the formats in another order and partly in capitals, and must still
        // select the same files.
        const struct {
            std::vector<std::string> formats;
            TStringList photos;
        } rows[] = {
            {{}, selected(photos.path(), recurse)},
            {{"--formats", "jpg"}, selected(photos.path(), recurse)},
            {{"--formats", "JPEG,jpe,jpg"}, search(PhotoSelection::parse("jpg,jpeg,jpe"), recurse)},
        };
        for (const auto& row : rows) {
            SCOPED_TRACE(row.formats.empty() ? "no --formats" : row.formats[1]);
            std::vector<std::string> args{"make", "--work", work(), photos.path()};
            // Here the options come after the folder, so this also checks that their place doesn't
            // matter.
            if (recurse)
                args.push_back("--recurse");
            args.insert(args.end(), row.formats.begin(), row.formats.end());
            const Finished run = runCli(args);
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(readFile(work()), expectedWorkFile(row.photos, temp));
        }
    }
    EXPECT_EQ(selected(photos.path(), false).count(), 4U);
    // The four .jpg files with copy.jpeg and E.JPE.
    EXPECT_EQ(search(PhotoSelection::parse("jpg,jpeg,jpe"), false).count(), 6U);

    // Every format: each file by its name, whether it can be decoded or not, in the search's order.
    Finished run = runCli({"make", "--formats", "all", "--work", work(), photos.path()});
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::string> all = search(PhotoSelection::allFormats(), false).lines();
    // Those six and pic.png. notes.txt has no photo format's ending, and album.png is a folder.
    EXPECT_EQ(all.size(), 7U);
    EXPECT_NE(std::find(all.begin(), all.end(), photos / "pic.png"), all.end());
    // Too thin for the grid: no line at all.
    std::erase(all, photos / "thin.jpg");
    // broken.jpg and pic.png stay in the list although neither can be decoded: a failed photo
    // keeps its line, unlike one that is too thin.
    EXPECT_EQ(workFilePaths(work()), all);

    // A list is read as it is without --formats; with it, only the files of those formats.
    writeFile(output / "list.txt", photos / "notes.txt" + "\n" + photos / "copy.jpeg" + "\n" + photos / "a.jpg" + "\n" +
                                       photos / "pic.png" + "\n");
    run = runCli({"make", "--files-from", output / "list.txt", "--work", work()});
    EXPECT_EQ(run.status, 0) << run.err;
    // notes.txt is there because it was listed; a list without --formats is not filtered by name.
    EXPECT_EQ(workFilePaths(work()), (std::vector<std::string>{photos / "notes.txt", photos / "copy.jpeg",
                                                               photos / "a.jpg", photos / "pic.png"}));
    run = runCli({"make", "--formats", "jpeg,jpg", "--files-from", output / "list.txt", "--work", work()});
    EXPECT_EQ(run.status, 0) << run.err;
    // notes.txt and pic.png are the two. Comparing the whole text also shows that they weren't
    // opened, since that would have added warnings of its own.
    EXPECT_EQ(run.err, "kelvara-cli: warning: 2 listed files are not of the formats --formats names, left out\n");
    // copy.jpeg stays before a.jpg: the list's order is kept, not sorted.
    EXPECT_EQ(readFile(work()), expectedWorkFile(TStringList{photos / "copy.jpeg", photos / "a.jpg"}, temp));
    // None of the four is a .tif, so nothing is left to do, and the run ends like one over a
    // folder without photos.
    run = runCli({"make", "--formats", "tif", "--files-from", output / "list.txt", "--work", work()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "kelvara-cli: warning: 4 listed files are not of the formats --formats names, left out\n"
                       "Error: No photos selected\n");
}

TEST_F(MakeCli, ATerminalGetsTheProgressBar)
{
    // O_NOCTTY keeps the new terminal from becoming the test process's controlling terminal.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    char terminalName[64];
    ASSERT_EQ(::ptsname_r(master, terminalName, sizeof terminalName), 0);
    const int terminal = ::open(terminalName, O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    // The program gets its own copy of the terminal as standard error. Ours is closed right after,
    // because the read loop ends when the last copy is closed; with ours open it would wait for
    // ever.
    Process process({"make", "--work", work(), photos.path()}, output, terminal);
    ::close(terminal);
    std::string shown;
    char buffer[4096];
    for (;;) {
        // Read while the program runs: a terminal's buffer is small, and a program writing to a
        // full one would be held up.
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0)
            break; // EIO once the program has closed its end
        shown.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(master);
    const Finished run = process.wait();
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(shown.find("make ["), std::string::npos) << shown;
    EXPECT_NE(shown.find("4/4"), std::string::npos) << shown;
    // A carriage return goes to the start of the line and the escape sequence erases from there to
    // its end.
    EXPECT_TRUE(shown.ends_with("\r\033[K")) << "the bar's line is cleared at the end";
}

TEST_F(MakeCli, CtrlCStopsAfterThePhotosInWorkAndSavesTheWorkFile)
{
    TempFolder many;
    const std::string jpeg = encodeJpeg(32, 24, {}, [](int x, int y) { return gradientPixel(x, y, 32, 24); });
    // Enough work for the signal to arrive between the first save and the end.
    for (int i = 0; i < 3000; ++i)
        writeFile(many / ("p" + std::to_string(i) + ".jpg"), jpeg);
    // Every photo is the same picture: one photo-ID for all.
    const MadePhoto first = makePhoto(many / "p0.jpg", temp / "plain.bmp", TJpegToBmp::defaultMemoryLimit(1));
    ASSERT_EQ(first.line, MadePhoto::Line::Data);
    // The full work file has 3002 lines; the interrupted one must be a beginning of it.
    TStringList all{workFileTitleLine(AppTitle), workFileHeaderLine()};
    for (const std::string& path : selected(many.path(), false))
        all.add(workFileDataLine(path, first.id));

    Process process({"make", "--jobs", "2", "--work", work(), many.path()}, output);
    // The first save comes after 101 photos; stop somewhere after it.
    const auto deadline = std::chrono::steady_clock::now() + Deadline;
    // The work file's appearance is the sign that the first save has happened, so the signal isn't
    // sent too early.
    while (!std::filesystem::exists(work())) {
        // Without this look a program that failed at once would keep the loop going until the
        // deadline.
        if (const std::optional<Finished> ended = process.poll())
            FAIL() << "the program ended before its first save, status " << ended->status << ": " << ended->err;
        if (std::chrono::steady_clock::now() > deadline) {
            (void)process.waitAtMost(deadline);
            FAIL() << "no first save before the deadline";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::kill(process.pid(), SIGINT);
    const Finished run = process.waitAtMost(deadline);
    // The signal can lose the race on a fast machine. Nothing was interrupted then, so the test
    // has nothing to judge.
    if (run.status == 0)
        GTEST_SKIP() << "the run ended before Ctrl+C reached it";
    // 128 + 2, the usual status for a program stopped by SIGINT.
    EXPECT_EQ(run.status, 130) << run.err;
    EXPECT_TRUE(run.out.starts_with("Stopped: ")) << run.out;
    TStringList saved;
    saved.loadFromFile(work());
    // Two head lines and the 101 photos of the first save: stopping must not lose what was already
    // saved.
    ASSERT_GE(saved.count(), 2u + 101u);
    ASSERT_LT(saved.count(), all.count());
    // Line by line against the full file: photos finished out of order by the two jobs must leave
    // no gap and no swapped lines.
    for (std::size_t i = 0; i < saved.count(); ++i)
        ASSERT_EQ(saved[i], all[i]) << "line " << i;
}

TEST_F(MakeCli, TwoRunsAtOnceInOneTemporaryFolderKeepTheirPhotosApart)
{
    // One bitmap file name for both copies of the program would let one load the other's photo.
    TempFolder red;
    TempFolder blue;
    TempFolder shared;
    // Each program needs its own output folder, since Process writes to fixed file names there.
    TempFolder redOutput;
    TempFolder blueOutput;
    // Many photos, so that the two runs overlap for most of their time.
    const std::string redJpeg = encodeJpeg(64, 48, {}, [](int, int) { return Rgb{250, 10, 10}; });
    // The blue photos differ from the red ones in colour and in shape, so a mixed-up bitmap would
    // change the photo-ID.
    const std::string blueJpeg = encodeJpeg(48, 64, {}, [](int, int) { return Rgb{10, 10, 250}; });
    for (int i = 0; i < 400; ++i) {
        writeFile(red / ("red" + std::to_string(i) + ".jpg"), redJpeg);
        writeFile(blue / ("blue" + std::to_string(i) + ".jpg"), blueJpeg);
    }
    const std::vector<std::string> environment{"TMPDIR=" + shared.path()};
    // Both are started before either is waited for. The -1 keeps standard error going to its file
    // and is there to reach the environment argument.
    Process redRun({"make", "--jobs", "2", "--work", redOutput / "Work.txt", red.path()}, redOutput, -1, environment);
    Process blueRun({"make", "--jobs", "2", "--work", blueOutput / "Work.txt", blue.path()}, blueOutput, -1,
                    environment);
    // One deadline for both, so the second wait does not add a full period of its own.
    const auto deadline = std::chrono::steady_clock::now() + Deadline;
    const Finished redEnd = redRun.waitAtMost(deadline);
    const Finished blueEnd = blueRun.waitAtMost(deadline);
    EXPECT_EQ(redEnd.status, 0) << redEnd.err;
    EXPECT_EQ(blueEnd.status, 0) << blueEnd.err;
    EXPECT_EQ(readFile(redOutput / "Work.txt"), expectedWorkFile(selected(red.path(), false), temp));
    EXPECT_EQ(readFile(blueOutput / "Work.txt"), expectedWorkFile(selected(blue.path(), false), temp));
    // Checked after both programs have ended, when neither has a reason to hold a temporary file
    // any longer.
    EXPECT_TRUE(std::filesystem::is_empty(shared.path())) << "a bitmap file was left behind";
}

} // namespace
} // namespace kelvara::test
