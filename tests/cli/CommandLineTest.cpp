// The tool's command-line conventions: help, version, wrong words, option forms, and the
// bash completion that ships with it.
#include "tests/support/JpegFixtures.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <sstream>

namespace kelvara::test {
namespace {

// Both paths are fixed when the test is compiled: the tool comes from the build tree, the
// completion script straight from the source tree.
const std::string Cli = KELVARA_BINARY_DIR "/cli/kelvara-cli";
const std::string Completion = KELVARA_SOURCE_DIR "/cli/kelvara-cli.bash-completion";

// Only this text carries the "usage: " prefix; the others start at the tool's name. In the general
// help make comes first, and each further command follows after seven spaces, the width of that
// prefix. Tests on a single command's usage add the prefix themselves, except for make.
const std::string MakeUsage =
    "usage: kelvara-cli make [--recurse] [--formats LIST] [--jobs N] --work FILE [--files-from "
    "FILE] [--null] [--exact-bitmap] [--no-cache] [--cache FILE] [FOLDER]\n";
const std::string MergeUsage = "kelvara-cli merge --work FILE WORK...\n";
const std::string CompareUsage = "kelvara-cli compare [--max-diff N] [--keys FILE] --work FILE [--result FILE] "
                                 "[--json FILE] [--prefer FOLDER] [--ignore-decisions] [--no-cache] [--cache FILE]\n";
const std::string TrashUsage = "kelvara-cli trash [--dry-run] [--kinds LIST] RESULT\n";

// Runs the built tool with these arguments, its own path in front as the program name. The folder
// lent to the run is removed on return.
ProgramRun runCli(const std::vector<std::string>& args)
{
    const TempFolder output;
    std::vector<std::string> argv{Cli};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv, output.path());
}

// For failure messages only: nothing is quoted, so an empty argument shows as just an extra space.
std::string joined(const std::vector<std::string>& args)
{
    std::string line;
    for (const std::string& arg : args)
        line += (line.empty() ? "" : " ") + arg;
    return line;
}

TEST(CommandLine, HelpGoesToStandardOutputWithExitStatus0)
{
    // Each row is a command line and the fragments its help must contain. A usage fragment that
    // spans several commands also fixes their order and indentation.
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> shows;
    } rows[] = {
        {{"--help"},
         {MakeUsage + "       " + MergeUsage + "       " + CompareUsage + "       " + TrashUsage, "--version", "make",
          "merge", "compare"}},
        {{"-h"}, {MakeUsage + "       " + MergeUsage}},
        {{"help"}, {MakeUsage + "       " + MergeUsage}},
        {{"make", "--help"},
         {MakeUsage, "--recurse", "--formats LIST", "jpg,jpeg,jpe,png,webp,heic,heif,avif,tif,tiff", "--jobs N",
          "--work FILE", "FOLDER", "1 to 1024", "--files-from FILE", "-0,--null", "--exact-bitmap", "--no-cache",
          "--cache FILE"}},
        {{"merge", "--help"}, {"usage: " + MergeUsage, "--work FILE", "WORK"}},
        {{"make", "-h"}, {MakeUsage}},
        {{"compare", "--help"}, {"usage: " + CompareUsage, "--max-diff N", "0 to 256", "default 15", "--keys FILE"}},
        // Help is asked for: the rest of the line does not matter.
        {{"make", "--jobs", "0", "--help"}, {MakeUsage}},
        {{"compare", "-h", "--max-diff", "x"}, {"usage: " + CompareUsage}},
        {{"trash", "--help"}, {"usage: " + TrashUsage, "--dry-run", "--kinds LIST", "identical, copy, greyscale"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(joined(row.args));
        const ProgramRun run = runCli(row.args);
        EXPECT_EQ(run.exitStatus, 0);
        // Help that was asked for is not an error, so nothing may go to the error output.
        EXPECT_EQ(run.err, "");
        // Each fragment is searched for on its own, so the order of the fragments in a row is not
        // checked.
        for (const std::string& part : row.shows)
            EXPECT_NE(run.out.find(part), std::string::npos) << "no \"" << part << "\" in\n" << run.out;
    }
    EXPECT_EQ(runCli({"make", "--help"}).out.find("compare"), std::string::npos) << "only the command's own help";
}

TEST(CommandLine, VersionIsTheProgramsOwn)
{
    const ProgramRun run = runCli({"--version"});
    EXPECT_EQ(run.exitStatus, 0);
    // The version is compiled into the test, so the tool has to be built with the same one. The
    // whole output is compared: one line and nothing else.
    EXPECT_EQ(run.out, "kelvara-cli " KELVARA_VERSION "\n");
    EXPECT_EQ(run.err, "");
}

TEST(CommandLine, WrongWordsAreNamedWithTheUsageAndExitStatus2)
{
    const TempFolder folder;
    // No row may create this file. Rows that also name it as the file list are refused for their
    // options, before its absence could matter.
    const std::string work = folder / "Work.txt";
    // The numbers lie just outside the limits: 0 and 1025 for a range of 1 to 1024, 257 for one
    // that ends at 256. An empty usage means that the error concerns no particular command, so the
    // general usage is expected.
    const struct {
        std::vector<std::string> args;
        std::string message;
        std::string usage; // the command whose usage follows
    } rows[] = {
        {{}, "no command given", ""},
        {{"frob"}, "unknown command 'frob'", ""},
        {{"--fast"}, "unknown option '--fast'", ""},
        {{"--verison"}, "unknown option '--verison'; did you mean '--version'?", ""},
        {{"make", "--fats", "--work", work, folder.path()}, "unknown option '--fats'", "make"},
        {{"make", "--recurs", "--work", work, folder.path()},
         "unknown option '--recurs'; did you mean '--recurse'?",
         "make"},
        {{"make", "--work", work, folder.path(), "other"}, "unexpected 'other'", "make"},
        {{"make", "--work", work}, "FOLDER or --files-from is required", "make"},
        {{"make", "--work", work, "--files-from", work, folder.path()}, "--files-from excludes FOLDER", "make"},
        {{"make", "--work", work, "--recurse", "--files-from", work}, "--recurse excludes --files-from", "make"},
        {{"make", "--work", work, "-0", folder.path()}, "--null requires --files-from", "make"},
        {{"make", "--work", work, "--files-from", ""}, "--files-from takes a file name, not ''", "make"},
        {{"make", "--work", work, "--cache", "", folder.path()}, "--cache takes a file name, not ''", "make"},
        {{"make", "--work", work, "--no-cache", "--cache", "c", folder.path()}, "--no-cache excludes --cache", "make"},
        {{"merge", "--work", work}, "WORK is required", "merge"},
        {{"merge", "--work", "", work}, "--work takes a file name, not ''", "merge"},
        {{"make", folder.path()}, "--work is required", "make"},
        {{"make", "--jobs", "0", "--work", work, folder.path()},
         "--jobs takes a whole number from 1 to 1024, not '0'",
         "make"},
        {{"make", "--jobs", "1025", "--work", work, folder.path()},
         "--jobs takes a whole number from 1 to 1024, not '1025'",
         "make"},
        {{"compare", "--max-dif", "3", "--work", work, "--result", "r.html"},
         "unknown option '--max-dif'; did you mean '--max-diff'?",
         "compare"},
        {{"compare", "--max-diff", "257", "--work", work, "--result", "r.html"},
         "--max-diff takes a whole number from 0 to 256, not '257'",
         "compare"},
        {{"compare", "--work", work, "--result"}, "--result: 1 required FILE missing", "compare"},
        {{"compare", "--work", work, "--result", ""}, "--result takes a file name, not ''", "compare"},
        {{"make", "--work", "", folder.path()}, "--work takes a file name, not ''", "make"},
        {{"make", "--formats", "jpg,bmp", "--work", work, folder.path()},
         "--formats takes jpg, jpeg, jpe, png, webp, heic, heif, avif, tif, tiff or all, separated by commas, not "
         "'bmp'",
         "make"},
        {{"make", "--formats", "", "--work", work, folder.path()},
         "--formats takes jpg, jpeg, jpe, png, webp, heic, heif, avif, tif, tiff or all, separated by commas, not ''",
         "make"},
        {{"make", "--formats=*.png", "--files-from", work, "--work", work},
         "--formats takes jpg, jpeg, jpe, png, webp, heic, heif, avif, tif, tiff or all, separated by commas, not "
         "'*.png'",
         "make"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(joined(row.args));
        const ProgramRun run = runCli(row.args);
        EXPECT_EQ(run.exitStatus, 2);
        EXPECT_EQ(run.out, "");
        // The newline belongs to the comparison, so the message must be the complete first line,
        // with no further words after it.
        EXPECT_TRUE(run.err.starts_with("kelvara-cli: " + row.message + "\n")) << run.err;
        // Without a known command the usage of the whole tool is shown, and the closing hint names
        // no command.
        if (row.usage.empty()) {
            EXPECT_NE(run.err.find(MakeUsage + "       " + MergeUsage + "       " + CompareUsage), std::string::npos)
                << run.err;
            EXPECT_TRUE(run.err.ends_with("Run 'kelvara-cli --help' for more.\n")) << run.err;
        } else {
            // Anything but make and merge is taken for compare here, so rows for a further command
            // need a branch of their own.
            const std::string usage = row.usage == "make"    ? MakeUsage
                                      : row.usage == "merge" ? "usage: " + MergeUsage
                                                             : "usage: " + CompareUsage;
            EXPECT_NE(run.err.find(usage), std::string::npos) << run.err;
            EXPECT_TRUE(run.err.ends_with("Run 'kelvara-cli " + row.usage + " --help' for more.\n")) << run.err;
        }
        // A refused command line must leave no work file behind, not even an empty one.
        EXPECT_FALSE(std::filesystem::exists(work));
    }
}

TEST(CommandLine, OptionsTakeBothFormsTheLastOfARepeatedOneCountsAndDoubleDashEndsThem)
{
    const TempFolder folder;
    std::filesystem::create_directories(folder / "-photos");
    // Two photos, so that the successful runs below can be recognised by the count of 2 they
    // report.
    writeGradientJpeg(folder / "-photos/a.jpg", 32, 24);
    writeGradientJpeg(folder / "-photos/b.jpg", 24, 32);
    const std::string photos = folder / "-photos";
    const std::string work = folder / "Work.txt";
    // The order of the rows matters: compare reads the work file that the make rows before it have
    // written. The values 0 and 300 would be refused on their own, but a later, valid value of the
    // same option replaces them. The row expecting status 2 has its options after the double dash,
    // where they count as plain words.
    const struct {
        std::vector<std::string> args;
        int status;
    } rows[] = {
        {{"make", "--work", work, "--", photos}, 0},
        {{"make", "--work=" + work, "--jobs=2", "--", photos}, 0},
        {{"make", "--jobs", "0", "--jobs", "2", "--work", "elsewhere", "--work", work, "--", photos}, 0},
        {{"make", "--", "--work", work, photos}, 2}, // after "--" nothing is an option
        {{"compare", "--max-diff", "300", "--max-diff", "3", "--work", work, "--result", folder / "r.html"}, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(joined(row.args));
        // Removes any earlier result, so each run starts without one.
        std::filesystem::remove(folder / "r.html");
        const ProgramRun run = runCli(row.args);
        EXPECT_EQ(run.exitStatus, row.status) << run.err;
        // Only a successful run has a summary to check; for the refused row the exit status is
        // enough.
        if (row.status == 0 && row.args.front() == "make") {
            EXPECT_TRUE(run.out.starts_with("Ready: 2 of 2 photos")) << run.out;
        }
        if (row.status == 0 && row.args.front() == "compare") {
            EXPECT_TRUE(run.out.starts_with("Ready: 2 photos, ")) << run.out;
        }
    }
    // The overridden work file must not be written either. The name is relative, so this looks in
    // the test's own working directory.
    EXPECT_FALSE(std::filesystem::exists("elsewhere"));
}

// What the completion offers for the words typed so far, the last being the one completed,
// run in folder.
std::vector<std::string> completions(const std::string& folder, const std::vector<std::string>& words)
{
    const TempFolder output;
    // Starts bash without the user's startup files, which could change what is completed. After
    // the script, the next argument becomes $0, the folder $1 and the completion script $2; the
    // shift leaves just the typed words. The script then sets the variables bash itself would set
    // and calls the completion function. For "make" and "p" the word array has three entries with
    // the tool's name, and the index of the word being completed is 2.
    std::vector<std::string> argv{"bash",
                                  "--norc",
                                  "--noprofile",
                                  "-c",
                                  R"(cd "$1" && source "$2" || exit 9
shift 2
COMP_WORDS=(kelvara-cli "$@")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
_kelvara_cli
for reply in "${COMPREPLY[@]}"; do printf '%s\n' "$reply"; done)",
                                  "bash",
                                  folder,
                                  Completion};
    argv.insert(argv.end(), words.begin(), words.end());
    const ProgramRun run = runProgram(argv, output.path());
    // Status 9 means that the folder or the completion script could not be opened. The function's
    // own status is lost, because the printing loop comes after it, so its errors have to show in
    // the error output checked next.
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::vector<std::string> lines;
    std::istringstream in(run.out);
    // Each offer is printed on a line of its own, so an offer containing a newline would count as
    // two.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // The order of the offers is not part of the test. Sorting goes by byte value: a dash comes
    // before capitals, and capitals before small letters, so expected lists must be written as
    // "-odd", "Work.txt", "photos".
    std::sort(lines.begin(), lines.end());
    return lines;
}

TEST(BashCompletion, OffersCommandsOptionsFilesAndFolders)
{
    const TempFolder folder;
    // The letter p begins both a folder and a file, which tells two kinds of places apart: where
    // only a folder fits, "photos" is offered alone, and where a file fits, "pictures.txt" comes
    // with it. The folder "-odd" shows that a name with a leading dash is offered as a folder and
    // not mistaken for an option.
    std::filesystem::create_directories(folder / "photos");
    std::filesystem::create_directories(folder / "-odd");
    writeFile(folder / "Work.txt", "");
    writeFile(folder / "pictures.txt", "");
    using Words = std::vector<std::string>;
    // The last typed word is the one being completed, and an empty one means that the cursor
    // follows a space. Bash by default splits words at "=", so "--work=W" arrives as three words,
    // which the rows with a lone "=" imitate. In a comma-separated list the offer repeats what is
    // already typed: "copy,r" becomes "copy,rotated". An empty list of offers means that nothing
    // may be suggested, as for a number.
    const struct {
        Words typed;
        Words offered;
    } rows[] = {
        {{""}, {"compare", "make", "merge", "trash"}},
        {{"m"}, {"make", "merge"}},
        {{"ma"}, {"make"}},
        {{"-"}, {"--help", "--version", "-h"}},
        {{"--version", "c"}, {"compare"}},
        {{"make", "--"},
         {"--cache", "--exact-bitmap", "--files-from", "--formats", "--help", "--jobs", "--no-cache", "--null",
          "--recurse", "--work"}},
        {{"make", "--formats", ""},
         {"all", "avif", "heic", "heif", "jpe", "jpeg", "jpg", "png", "tif", "tiff", "webp"}},
        {{"make", "--formats", "jpg,t"}, {"jpg,tif", "jpg,tiff"}},
        {{"make", "--formats", "jpg", "p"}, {"photos"}},
        {{"make", "--files-from", "p"}, {"photos", "pictures.txt"}},
        {{"make", "--cache", "W"}, {"Work.txt"}},
        {{"merge", "--"}, {"--help", "--work"}},
        {{"merge", "--work", "Work.txt", "p"}, {"photos", "pictures.txt"}},
        {{"make", ""}, {"-odd", "photos"}},
        {{"make", "p"}, {"photos"}},
        {{"make", "--recurse", "--work", "W"}, {"Work.txt"}},
        {{"make", "--work", "p"}, {"photos", "pictures.txt"}},
        {{"make", "--work", "=", "W"}, {"Work.txt"}},
        {{"make", "--work", "="}, {"-odd", "Work.txt", "photos", "pictures.txt"}},
        {{"make", "--jobs", ""}, {}},
        {{"make", "--work", "Work.txt", "--", "-"}, {"-odd"}},
        {{"compare", "--m"}, {"--max-diff"}},
        {{"compare", "--max-diff", ""}, {}},
        {{"compare", "--keys", "W"}, {"Work.txt"}},
        {{"compare", "--result", "p"}, {"photos", "pictures.txt"}},
        {{"compare", ""}, {}},
        {{"compare", "--prefer", "p"}, {"photos"}},
        {{"compare", "--json", "W"}, {"Work.txt"}},
        {{"trash", "--"}, {"--dry-run", "--help", "--kinds"}},
        {{"trash", "--dry-run", "p"}, {"photos", "pictures.txt"}},
        {{"trash", "--kinds", ""}, {"all", "copy", "greyscale", "identical", "mirrored", "rotated", "similar"}},
        {{"trash", "--kinds", "copy,r"}, {"copy,rotated"}},
        {{"trash", "--kinds", "=", "i"}, {"identical"}},
        {{"trash", "--kinds", "copy", "p"}, {"photos", "pictures.txt"}},
        {{"frob", ""}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("kelvara-cli " + joined(row.typed) + "<TAB>");
        // The lists must be equal, so one offer too many fails as surely as a missing one.
        EXPECT_EQ(completions(folder.path(), row.typed), row.offered);
    }
}

// The options a help page lists, short and long: the first column of its option lines.
std::set<std::string> optionsIn(const std::string& help)
{
    std::set<std::string> found;
    std::istringstream in(help);
    for (std::string line; std::getline(in, line);) {
        // An option line is indented by two spaces and begins with a dash; headings, usage and
        // running text are passed over.
        if (!line.starts_with("  -"))
            continue;
        // The search for the next double space starts behind the indentation and ends the first
        // column there: "  --jobs N   text" gives "  --jobs N". If there is none, the whole line
        // is taken.
        std::istringstream names(line.substr(0, line.find("  ", 2)));
        // "-h,--help", "-0,--null" or "--jobs N": each name is dashes, then letters, digits and dashes.
        for (std::string word; std::getline(names >> std::ws, word, ' ');) {
            // Splits "-h,--help" into its short and its long name; a word without a comma passes
            // through whole.
            std::istringstream parts(word);
            for (std::string part; std::getline(parts, part, ',');) {
                const std::size_t dashes = part.find_first_not_of('-');
                // The cast is needed because these functions are undefined for negative values,
                // which a plain char can have.
                const auto nameChar = [](char c) {
                    return std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c));
                };
                // A word like "N" has no dashes and is skipped as the option's value. A part made
                // only of dashes gives npos, which is already greater than 2, so the character
                // behind the dashes is never read out of range.
                if (dashes == 0 || dashes > 2 || dashes == std::string::npos || !nameChar(part[dashes]))
                    continue;
                std::size_t end = dashes;
                // Stops at the first character that can't belong to a name, so "--jobs=N" would
                // give "--jobs".
                while (end < part.size() && (nameChar(part[end]) || part[end] == '-'))
                    ++end;
                // A set, because a name found twice should count once, and because the order in
                // the help does not matter.
                found.insert(part.substr(0, end));
            }
        }
    }
    return found;
}

TEST(BashCompletion, OffersTheOptionsTheHelpNames)
{
    const TempFolder folder;
    // The empty string stands for the tool without a command, whose help and options are checked
    // in the same way.
    for (const std::string command : {"", "make", "merge", "compare", "trash"}) {
        SCOPED_TRACE("command \"" + command + "\"");
        std::vector<std::string> args;
        if (!command.empty())
            args.push_back(command);
        args.push_back("--help");
        const std::set<std::string> named = optionsIn(runCli(args).out);
        // The same words now serve as the typed line, with the request for help replaced by a
        // single dash: "make --help" becomes "make -", which should bring up short and long
        // options alike.
        args.back() = "-";
        const std::vector<std::string> offered = completions(folder.path(), args);
        // Compared both ways: an option added to the help but not to the completion script fails
        // here, and so does one that only the script still knows.
        EXPECT_EQ(std::set<std::string>(offered.begin(), offered.end()), named);
    }
}

} // namespace
} // namespace kelvara::test
