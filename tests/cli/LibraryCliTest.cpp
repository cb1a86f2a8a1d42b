// Make for big libraries: the photo-ID cache, photo lists instead of a folder, and work files
// made apart and merged. Whatever the route, the work file is the one the window's route writes.
#include "components/FindFile.h"
#include "components/JpgToBmp.h"
#include "platform/AppTitle.h"
#include "platform/ContentHash.h"
#include "platform/FileIdentity.h"
#include "platform/StringList.h"
#include "photoid/MadePhoto.h"
#include "photoid/PhotoIdCache.h"
#include "photoid/WorkFile.h"
#include "tests/support/JpegFixtures.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kelvara::test {
namespace {

// Adjacent string literals are joined by the compiler, so KELVARA_BINARY_DIR has to be defined as
// a quoted string.
const std::string Cli = KELVARA_BINARY_DIR "/cli/kelvara-cli";

// Labels for test traces: {"--exact-bitmap", "--no-cache"} gives "--exact-bitmap --no-cache", and
// no arguments give an empty string. Nothing is quoted, so an argument with spaces can't be told
// from two; don't run the result as a command.
std::string joined(const std::vector<std::string>& args)
{
    std::string line;
    for (const std::string& arg : args)
        line += (line.empty() ? "" : " ") + arg;
    return line;
}

// Lets tests count and sort lines without handling line ends themselves. One test takes the size
// less two as the number of photo lines, so the last line's end must not add an empty line.
std::vector<std::string> linesOf(const std::string& text)
{
    TStringList lines;
    lines.setText(text);
    return lines.lines();
}

// GoogleTest makes a new fixture for each test, so a test begins with an empty cache and no work
// file. Runs within one test share both folders, and several tests depend on what an earlier run
// left in the cache.
class LibraryCli : public ::testing::Test {
protected:
    void SetUp() override
    {
        writeGradientJpeg(photos / "a.jpg", 64, 48);
        // The upper-case ending has to match the "*.jpg" filter too; the tests that run find use
        // -iname to get the same photos.
        writeGradientJpeg(photos / "tall.JPG", 48, 64, {85, Subsampling::S422, true});
        // The work file puts paths in quotes with a comma after them, so this name holds the very
        // characters its lines are punctuated with.
        writeGradientJpeg(photos / "comma, \"quoted\".jpg", 40, 30);
        // The fast way declines these two; the cache keeps them all the same.
        writeGradientJpeg(photos / "cmyk.jpg", 40, 40, {90, Subsampling::S444, false, 0, JpegColour::Cmyk});
        // Three fifths of the encoded bytes are kept: the start of the JPEG is whole and the end
        // of its picture data is gone. Such a photo gives no warning; the tests expect one for
        // junk.jpg alone.
        const std::string whole = encodeJpeg(64, 48, {}, [](int x, int y) { return gradientPixel(x, y, 64, 48); });
        writeFile(photos / "cut.jpg", whole.substr(0, whole.size() * 3 / 5));
        writeGradientJpeg(photos / "8x8.jpg", 8, 8);
        // The text begins with "n" and "o", which are the bytes 0x6e 0x6f that the expected
        // warning quotes.
        writeFile(photos / "junk.jpg", "no JPEG here");
        // Seven photos lie at the top and two below it, so a search finds seven without recursion
        // and nine with it.
        std::filesystem::create_directories(photos / "sub/deeper");
        writeGradientJpeg(photos / "sub/b.jpg", 30, 50);
        writeGradientJpeg(photos / "sub/deeper/c.jpg", 50, 30);
        // The cache keeps no photo changed within the last moments (its clock could miss a change).
        const auto past = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
        // This has to come after the last photo is written, since writing sets a new time. A photo
        // left with a fresh time would not be cached, and the tests that look for cached entries
        // would fail.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(photos.path()))
            std::filesystem::last_write_time(entry.path(), past);
    }

    // kelvara-cli with its own cache folder.
    ProgramRun cli(const std::vector<std::string>& args) const
    {
        // env sets the variable for the program it starts and leaves the test process alone, so
        // the user's own cache is neither read nor filled.
        std::vector<std::string> argv{"env", "XDG_CACHE_HOME=" + cacheHome.path(), Cli};
        argv.insert(argv.end(), args.begin(), args.end());
        return runProgram(argv, output.path());
    }

    // A bash script run in folder, with $K the program, its own cache folder, and args as $4...
    ProgramRun shell(const std::string& folder, const std::string& script,
                     const std::vector<std::string>& args = {}) const
    {
        // bash -c takes the word after the script as $0, so the cache folder is $1, the program $2
        // and the folder $3. Both variables are exported for programs the script starts. The two
        // options keep the user's startup files out, and exit status 9 means the folder could not
        // be entered.
        std::vector<std::string> argv{"bash",
                                      "--norc",
                                      "--noprofile",
                                      "-c",
                                      "export XDG_CACHE_HOME=\"$1\" K=\"$2\"; cd \"$3\" || exit 9\n" + script,
                                      "bash",
                                      cacheHome.path(),
                                      Cli,
                                      folder};
        // The first of args becomes $4, the second $5 and so on; the scripts in the tests count on
        // this order.
        argv.insert(argv.end(), args.begin(), args.end());
        return runProgram(argv, output.path());
    }

    // The work file the window's route writes for these photos, one at a time.
    std::string expectedWorkFile(const std::vector<std::string>& paths) const
    {
        // The expected text comes from calling the photo code in this process, with no cache and
        // no second thread. The two head lines are there even for no photos, and a photo whose
        // line is empty is left out, as the program must leave it out.
        TStringList lines{workFileTitleLine(AppTitle), workFileHeaderLine()};
        for (const std::string& path : paths)
            if (std::string line = workLineOf(makePhoto(path, output / "plain.bmp", TJpegToBmp::defaultMemoryLimit(1)));
                !line.empty())
                lines.add(line);
        return lines.text();
    }

    std::vector<std::string> folderSearch(bool recurse) const
    {
        // The order of Files matters as much as its content: it is the order in which the tests
        // expect the work file's lines.
        TFindFile finder;
        finder.Directory = photos.path();
        finder.Filter = "*.jpg";
        finder.Recurse = recurse;
        finder.Execute();
        return finder.Files.lines();
    }

    // Follows from the XDG_CACHE_HOME that cli and shell set. A test checks that this file is
    // absent when --cache names another, so the path must stay in step with the program's default.
    std::string defaultCache() const { return cacheHome / "kelvara/photo-ids.sqlite"; }
    std::string work(const std::string& name = "Work.txt") const { return output / name; }

    // Kept apart from output, so that lists, shards and work files written by a test can't turn up
    // in a search of the photos.
    TempFolder photos;
    TempFolder cacheHome;
    TempFolder output;
};

TEST_F(LibraryCli, EveryRouteWritesTheSameWorkFileAndTheCacheKeepsWhatItMade)
{
    // These paths serve twice: for the expected lines, and as the keys looked up in the cache at
    // the end.
    const std::vector<std::string> found = folderSearch(false);
    const std::string expected = expectedWorkFile(found);
    // The order counts. The first run finds no cache and fills it, the second, with the same
    // options, can read it, and the third has the cache at hand while asking for the exact bitmap.
    // The last two must reach the same text without it.
    const std::vector<std::vector<std::string>> routes{
        {}, {}, {"--exact-bitmap"}, {"--no-cache"}, {"--exact-bitmap", "--no-cache"}};
    for (const std::vector<std::string>& route : routes) {
        SCOPED_TRACE("make " + joined(route));
        // With three jobs photos may be finished out of order, yet the lines must come out in the
        // order of the search.
        std::vector<std::string> args{"make", "--jobs", "3"};
        args.insert(args.end(), route.begin(), route.end());
        args.insert(args.end(), {"--work", work(), photos.path()});
        const ProgramRun run = cli(args);
        // A photo that can't be read is a warning and not a failure of the run, so the status
        // stays 0 despite junk.jpg.
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        // The one failure line says why, whether the cache knew it or not.
        EXPECT_EQ(run.err,
                  "kelvara-cli: warning: " + photos / "junk.jpg" + ": Not a JPEG file: starts with 0x6e 0x6f\n");
        EXPECT_EQ(readFile(work()), expected);
    }
    // The first run filled the cache: every photo read is in it under its file's identity.
    ASSERT_TRUE(std::filesystem::exists(defaultCache()));
    PhotoIdCache cache(defaultCache());
    for (const std::string& path : found) {
        SCOPED_TRACE(path);
        struct stat status {};
        ASSERT_EQ(::stat(path.c_str(), &status), 0);
        const bool read = !path.ends_with("junk.jpg"); // a failure the decoder's own is kept too
        // For junk.jpg the right side is true, so the line holds whether the entry is found or
        // not. The other six photos must be found under the identity taken from stat.
        EXPECT_TRUE(cache.lookup(path, fileIdentityOf(status)) || !read);
    }
}

TEST_F(LibraryCli, MakeReadsTheCacheItIsGivenUnlessTurnedOff)
{
    // The folder "elsewhere" does not exist yet; the run has to make it before it can make the
    // cache file.
    const std::string cacheFile = output / "elsewhere/ids.sqlite";
    const std::string photo = photos / "a.jpg";
    const std::string truth = expectedWorkFile({photo});
    // Besides making the cache file, this run shows that --cache takes the place of the default
    // cache: the default file must not appear beside it.
    ASSERT_EQ(cli({"make", "--cache", cacheFile, "--work", work(), photos.path()}).exitStatus, 0);
    EXPECT_TRUE(std::filesystem::exists(cacheFile));
    EXPECT_FALSE(std::filesystem::exists(defaultCache()));

    // An entry the decoder never made shows whether a run reads the cache.
    struct stat status {};
    ASSERT_EQ(::stat(photo.c_str(), &status), 0);
    {
        // The inner block closes the cache before the program is started on the same file.
        PhotoIdCache cache(cacheFile);
        CachedPhoto planted;
        planted.identity = fileIdentityOf(status);
        planted.line = MadePhoto::Line::Data;
        planted.shown = true;
        planted.width = 64;
        planted.height = 48;
        // An ID of sevens in place of the photo's own tells the two sources apart: a work file
        // with sevens came from the cache, one with the true ID from decoding. The size is the
        // photo's real 64 by 48.
        planted.id.fill(7);
        // Written just now: an entry holds only with the content it was made from.
        const int fd = ::open(photo.c_str(), O_RDONLY | O_CLOEXEC);
        planted.content = contentHashOfDescriptor(fd, photo);
        ::close(fd);
        // The run above has already read a.jpg into this file, so the planted entry has to take
        // the place of the real one under the same path.
        cache.store(photo, planted);
    }
    PhotoId sevens{};
    sevens.fill(7);
    // Title, header and one photo line, each ended by CR LF, because the list used below names
    // a.jpg alone.
    const std::string planted =
        workFileTitleLine(AppTitle) + "\r\n" + workFileHeaderLine() + "\r\n" + workFileDataLine(photo, sevens) + "\r\n";
    const struct {
        std::vector<std::string> options;
        std::string workFile;
    } rows[] = {
        {{"--cache", cacheFile}, planted},
        {{"--exact-bitmap", "--cache", cacheFile}, planted},
        {{"--no-cache"}, truth},
        {{}, truth}, // the default cache is another file
    };
    // A list of one photo keeps the planted entry from being mixed with lines for other photos, so
    // the whole work file can be compared.
    writeFile(output / "list.txt", photo + "\n");
    for (const auto& row : rows) {
        SCOPED_TRACE(joined(row.options));
        std::vector<std::string> args{"make", "--files-from", output / "list.txt", "--work", work()};
        args.insert(args.end(), row.options.begin(), row.options.end());
        const ProgramRun run = cli(args);
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_EQ(readFile(work()), row.workFile);
    }
}

// The lines of a run's standard error that speak of the cache.
std::vector<std::string> cacheWarnings(const std::string& err)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Each turn takes the text up to the next line feed and starts again just after it. Text
    // behind the last line feed is dropped: "a\nb" gives "a" alone.
    for (std::size_t end = 0; (end = err.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = err.substr(start, end - start);
        // The warning for junk.jpg has the same beginning up to "warning: ", so the prefix goes on
        // to the words that name the cache.
        if (line.starts_with("kelvara-cli: warning: Photo-ID cache"))
            lines.push_back(std::move(line));
    }
    return lines;
}

TEST_F(LibraryCli, ADamagedCacheIsOneWarningAndTheSameWorkFile)
{
    const std::string expected = expectedWorkFile(folderSearch(false));
    const std::vector<std::string> args{"make", "--work", work(), photos.path()};
    // Makes a sound cache first, for the damage below to have something to work on.
    ASSERT_EQ(cli(args).exitStatus, 0);
    // Ours, damaged past its first page.
    std::string bytes = readFile(defaultCache());
    // With 4096 bytes or fewer nothing would be overwritten, and the test would pass or fail for
    // the wrong reason.
    ASSERT_GT(bytes.size(), 4096u);
    // The first 4096 bytes stay, so the file can still be recognised as the program's own. That is
    // what sets this case apart from a foreign file, which must not be replaced.
    std::fill(bytes.begin() + 4096, bytes.end(), '\x5a');
    writeFile(defaultCache(), bytes);

    const ProgramRun run = cli(args);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(readFile(work()), expected);
    // An ASSERT, because the next line reads element 0 and must not be reached with an empty list.
    ASSERT_EQ(cacheWarnings(run.err).size(), 1u) << run.err;
    EXPECT_NE(cacheWarnings(run.err)[0].find("was damaged and was made anew"), std::string::npos) << run.err;
    // Made anew: the next run has nothing to say of it.
    const ProgramRun again = cli(args);
    EXPECT_TRUE(cacheWarnings(again.err).empty()) << again.err;
    EXPECT_EQ(readFile(work()), expected);
}

TEST_F(LibraryCli, AFileThatIsNoCacheOfOursIsLeftAsItIs)
{
    const std::string expected = expectedWorkFile(folderSearch(false));
    writeFile(output / "given.sqlite", "garbage bytes");
    // The second run shows that the first neither replaced the file nor marked it in some way that
    // silences the warning.
    for (int run = 0; run < 2; ++run) {
        const ProgramRun made = cli({"make", "--cache", output / "given.sqlite", "--work", work(), photos.path()});
        EXPECT_EQ(made.exitStatus, 0) << made.err;
        EXPECT_EQ(readFile(work()), expected);
        // Comparing whole vectors checks the count and the wording at once. In the expected text
        // "/" binds tighter than "+", so the path is joined before the words around it are added.
        EXPECT_EQ(cacheWarnings(made.err),
                  std::vector<std::string>{"kelvara-cli: warning: Photo-ID cache \"" + output / "given.sqlite" +
                                           "\" is not a photo-ID cache of this program and is left as it is; photos "
                                           "are decoded as if there were none"});
        EXPECT_EQ(readFile(output / "given.sqlite"), "garbage bytes");
    }
}

TEST_F(LibraryCli, AListGivesThePathsAndTheWorkFileOfTheFolderSearch)
{
    const std::vector<std::string> searched = folderSearch(true);
    const std::string expected = expectedWorkFile(searched);
    // The folder search's order, written as a user might: relative with "./", empty lines
    // between, doubled separators, CR LF.
    std::string relative = "\n";
    std::string crLf;
    std::string nulSeparated;
    for (const std::string& path : searched) {
        // For a photo in the subfolder this gives "sub/b.jpg", which the relative list then holds
        // as "./sub/b.jpg" with an empty line after it.
        const std::string name = std::filesystem::path(path).lexically_relative(photos.path()).string();
        relative += "./" + name + "\n\n";
        crLf += path + "\r\n";
        // The NUL is added as a character; the string literal "\0" would count as empty and add
        // nothing.
        nulSeparated += photos.path() + "/" + name + '\0';
    }
    writeFile(output / "list.txt", relative);
    writeFile(output / "list0", nulSeparated);
    writeFile(output / "crlf.txt", crLf);
    // In the scripts $4 is the work file, $5 the relative list, $6 the NUL-separated one and $7
    // the CR LF one. The relative names work because shell changes to the photo folder first.
    const struct {
        const char* name;
        std::string script;
    } rows[] = {
        {"the folder", R"("$K" make --recurse --work "$4" .)"},
        {"a list", R"("$K" make --files-from "$5" --work "$4")"},
        {"standard input", R"("$K" make --files-from - --work "$4" < "$5")"},
        {"NUL-separated", R"("$K" make -0 --files-from "$6" --work "$4")"},
        {"CR LF", R"("$K" make --files-from "$7" --work "$4")"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const ProgramRun run =
            shell(photos.path(), row.script, {work(), output / "list.txt", output / "list0", output / "crlf.txt"});
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_EQ(readFile(work()), expected);
        // Without this a later row that wrote nothing could pass on the file of the row before it.
        std::filesystem::remove(work());
    }

    // find walks in its own order, which the work file keeps; the lines are the folder search's.
    const ProgramRun run =
        shell(photos.path(), R"(find . -iname '*.jpg' > "$5" && "$K" make --files-from "$5" --work "$4")",
              {work(), output / "find.txt"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    // The lines of find look like "./sub/b.jpg"; joined to the photo folder and normalised they
    // become the full paths that the work file is expected to hold.
    std::vector<std::string> fromFind;
    for (const std::string& line : linesOf(readFile(output / "find.txt")))
        fromFind.push_back(std::filesystem::path(photos / line).lexically_normal().string());
    const std::string written = readFile(work());
    EXPECT_EQ(written, expectedWorkFile(fromFind));
    // Sorting moves the title and header lines as well, which does no harm since both texts hold
    // the same two.
    std::vector<std::string> listLines = linesOf(written);
    std::vector<std::string> folderLines = linesOf(expected);
    std::sort(listLines.begin(), listLines.end());
    std::sort(folderLines.begin(), folderLines.end());
    EXPECT_EQ(listLines, folderLines);
}

// A list line longer than any path is refused as soon as it is read, naming the list: an
// endless one (/dev/zero) never grows the program's memory.
TEST_F(LibraryCli, AListLineLongerThanAnyPathIsRefusedNamingTheList)
{
#ifdef __SANITIZE_ADDRESS__
    const std::string limit; // the sanitizer's shadow memory takes any address-space limit
#else
    // ulimit -v counts in units of 1024 bytes, so this allows about 1 GB of address space. A
    // program that kept collecting an endless line would run out of it and could not give the
    // expected message.
    const std::string limit = "ulimit -v 1000000 || exit 9\n";
#endif
    writeFile(output / "long.txt", photos / "a.jpg\n" + std::string(5000, 'x') + "\n" + photos / "a.jpg\n");
    const struct {
        std::vector<std::string> args;
        std::string err;
    } rows[] = {
        {{"--files-from", output / "long.txt"},
         "kelvara-cli: The photo list \"" + output / "long.txt" +
             "\" has a line longer than 4095 bytes, the longest path the system takes (line 2)\n"},
        {{"--files-from", "/dev/zero"},
         "kelvara-cli: The photo list \"/dev/zero\" has a line longer than 4095 bytes, the longest path the "
         "system takes (line 1)\n"},
        {{"-0", "--files-from", output / "long.txt"},
         "kelvara-cli: The photo list \"" + output / "long.txt" +
             "\" has a line longer than 4095 bytes, the longest path the system takes (line 1)\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.args[row.args.size() - 1]);
        // The work file goes first to become $4; the row's own options then start at $5, where
        // "${@:5}" in the script picks them up.
        std::vector<std::string> args{work()};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const ProgramRun run = shell(photos.path(), limit + R"("$K" make --work "$4" "${@:5}")", args);
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(run.err, row.err);
        EXPECT_FALSE(std::filesystem::exists(work()));
    }
}

// A work file that is a FIFO gets the work file once, through the pipe, and stays a FIFO;
// the JSON of compare goes down a pipe as well.
TEST_F(LibraryCli, AWorkFileThatIsAFifoIsWrittenThroughItOnce)
{
    const ProgramRun plain = cli({"make", "--recurse", "--work", work(), photos.path()});
    ASSERT_EQ(plain.exitStatus, 0) << plain.err;
    // The reader starts first, because opening a FIFO for writing waits for one. If the program
    // had put a plain file in its place, cat would wait on, so it is killed before exit 7. The
    // first wait makes sure that got.txt is complete. The different exit statuses tell which step
    // failed.
    const ProgramRun run = shell(output.path(), R"(mkfifo pipe || exit 9
cat pipe > got.txt &
reader=$!
"$K" make --recurse --work pipe "$4" || exit 8
test -p pipe || { kill $reader; exit 7; }
wait
"$K" compare --work "$5" --json >(cat > sets.json) > /dev/null || exit 6
"$K" compare --work "$5" --json plain.json > /dev/null)",
                                 {photos.path(), work()});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    // A second pass through the pipe would leave the text twice in got.txt, or not all of it.
    EXPECT_EQ(readFile(output / "got.txt"), readFile(work()));
    const auto written = [&] {
        return std::filesystem::exists(output / "sets.json") &&
               readFile(output / "sets.json") == readFile(output / "plain.json");
    };
    // bash does not wait for the cat in >(...), so sets.json may still be missing or short when
    // the script ends. The loop allows it 100 times 50 ms, about five seconds.
    for (int i = 0; i < 100 && !written(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the process substitution ends on its own
    EXPECT_EQ(readFile(output / "sets.json"), readFile(output / "plain.json"));
    EXPECT_TRUE(std::filesystem::is_fifo(output / "pipe"));
}

TEST_F(LibraryCli, MakeOverShardsOfAListMergedIsMakeOverTheWholeList)
{
    const std::vector<std::string> searched = folderSearch(true);
    // The third shard starts at index 5, so fewer than six photos would leave it empty.
    ASSERT_GE(searched.size(), 6U);
    std::string whole;
    std::string shards[3];
    for (std::size_t i = 0; i < searched.size(); ++i) {
        whole += searched[i] + "\n";
        // Indexes 0 and 1 go to the first shard, 2 to 4 to the second and the rest to the third.
        // The nine photos are thus split 2, 3 and 4: uneven, but still in order.
        shards[i < 2 ? 0 : i < 5 ? 1 : 2] += searched[i] + "\n";
    }
    writeFile(output / "all.txt", whole);
    ASSERT_EQ(cli({"make", "--files-from", output / "all.txt", "--work", work("all.work")}).exitStatus, 0);
    // The inputs are added in shard order, since the merged file has to keep the order of the
    // whole list.
    std::vector<std::string> merge{"merge", "--work", work()};
    for (int i = 0; i < 3; ++i) {
        const std::string name = "shard" + std::to_string(i);
        writeFile(output / name, shards[i]);
        // The run over the whole list has filled the cache; --no-cache makes the shards decode
        // their photos themselves.
        const ProgramRun run =
            cli({"make", "--no-cache", "--files-from", output / name, "--work", work(name + ".work")});
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        merge.push_back(work(name + ".work"));
    }
    const ProgramRun run = cli(merge);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    // The title and header are not counted as lines, hence the 2 taken off.
    EXPECT_EQ(run.out,
              "Ready: 3 work files, " + std::to_string(linesOf(readFile(work("all.work"))).size() - 2) + " lines\n");
    EXPECT_EQ(readFile(work()), readFile(work("all.work")));
    EXPECT_EQ(readFile(work()), expectedWorkFile(searched));
}

TEST_F(LibraryCli, MergeRefusesAFileThatIsNoWorkFileOfTheFirstsKind)
{
    const std::string good = work("good.work");
    writeFile(good, expectedWorkFile({photos / "a.jpg"}));
    writeFile(work("notes.txt"), "no work file\r\nat all\r\n");
    writeFile(work("other.work"), workFileTitleLine("Another") + "\r\n" + workFileHeaderLine() + "\r\n");
    // The right title with no header after it: a match on the first line alone must not be enough.
    writeFile(work("title only.work"), workFileTitleLine(AppTitle) + "\r\n");
    // The first row puts the bad file first, where there is no good one yet to compare it with;
    // the others put it second.
    const struct {
        std::vector<std::string> inputs;
        std::string named;
    } rows[] = {
        {{work("notes.txt"), good}, work("notes.txt")},
        {{good, work("notes.txt")}, work("notes.txt")},
        {{good, work("other.work")}, work("other.work")},
        {{good, work("title only.work")}, work("title only.work")},
        {{good, work("missing.work")}, work("missing.work")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(joined(row.inputs));
        std::vector<std::string> args{"merge", "--work", work()};
        args.insert(args.end(), row.inputs.begin(), row.inputs.end());
        const ProgramRun run = cli(args);
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_TRUE(run.err.starts_with("kelvara-cli: ")) << run.err;
        EXPECT_NE(run.err.find("\"" + row.named + "\""), std::string::npos) << run.err;
        // One line feed means a one-line message, so a refused merge prints neither a second error
        // nor the usage text.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_FALSE(std::filesystem::exists(work()));
    }
    // No input files at all is wrong usage and gives 2, unlike the 1 for an input that is refused.
    EXPECT_EQ(cli({"merge", "--work", work()}).exitStatus, 2);
}

// The guide's way of splitting a library over machines, run on this one.
TEST_F(LibraryCli, TheGuidesParallelRunOverShardsEqualsOneRun)
{
    if (shell(output.path(), "command -v parallel").exitStatus != 0)
        GTEST_SKIP() << "GNU parallel is not installed";
    const ProgramRun run = shell(output.path(), R"(set -e
find "$4" -iname '*.jpg' > all.txt
split -n l/3 all.txt shard.
parallel '"$K" make --files-from {} --work {}.work' ::: shard.??
"$K" merge --work all.work shard.??.work
"$K" make --no-cache --files-from all.txt --work one.work)",
                                 {photos.path()});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(readFile(work("all.work")), readFile(work("one.work")));
    // The lists follow the order of find, which may differ from the folder search's, so this
    // comparison ignores order. The one above does not.
    std::vector<std::string> lines = linesOf(readFile(work("all.work")));
    std::vector<std::string> expected = linesOf(expectedWorkFile(folderSearch(true)));
    std::sort(lines.begin(), lines.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
}

} // namespace
} // namespace kelvara::test
