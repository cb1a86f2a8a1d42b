/*
 * Runs the compare command, from its options to its exit status. The parser fills one shared set
 * of arguments, which are checked before the work file is read. The comparison then calls back
 * into lambdas set up here: each pair found goes to the set builder, and once matching is done the
 * copies are checked and grouped. The JSON result is saved only after the comparison has returned,
 * followed by the summary lines. Those go to standard error when standard output carries data, so
 * the two never mix.
 */
#include "cli/CliCommon.h"

#include "compare/CompareRun.h"
#include "compare/CopySets.h"
#include "compare/FileCopyJudge.h"
#include "compare/JsonResult.h"
#include "compare/KeyList.h"
#include "compare/NotAlike.h"
#include "compare/SetCandidates.h"
#include "compare/SetPairs.h"
#include "photoid/PhotoIdCache.h"
#include "platform/AppTitle.h"
#include "platform/Errors.h"
#include "platform/FileReplacement.h"
#include "platform/Paths.h"
#include "platform/StringList.h"
#include "platform/TerminalText.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kelvara::cli {
namespace {

// The parser writes straight into these fields. The largest difference stays text so that a bad
// value gets this command's own message from parseMaxDifference.
struct CompareArguments {
    std::string maxDifference = "15";
    std::string keysFile;
    std::string workFile;
    std::string resultFile;
    std::string jsonFile;
    std::vector<std::string> preferFolders;
    bool ignoreDecisions = false;
    bool noCache = false;
    std::string cacheFile;
    // Set from the option counts after parsing, as an empty name alone cannot tell an option left
    // out from one given ''.
    bool resultGiven = false;
    bool jsonGiven = false;
};

int parseMaxDifference(const std::string& text)
{
    long value = -1;
    std::size_t used = 0;
    try {
        value = std::stol(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    // All of the text must have been used: "15x" stops after 2 of 3 characters and is refused.
    // Empty text needs its own test, because after the failed conversion used and the size are
    // both 0.
    if (used != text.size() || text.empty() || value < 0 || value > 256)
        throw UsageError("--max-diff takes a whole number from 0 to 256, not '" + text + "'");
    return static_cast<int>(value);
}

// Shows one bar per step, made anew when the step starts so that its rate and time left count from
// there. The progress calls and pairsFound use the bar unchecked, so they must come between a
// step's start and its finish.
class CliProgress : public CompareProgress {
public:
    static constexpr std::size_t LargeReportPairs = 1'000'000;

    // resultFile: the report asked for, empty for none.
    explicit CliProgress(std::string resultFile) : resultFile_(std::move(resultFile)) {}

    void stepOneStarted(std::size_t) override { bar_.emplace("Step 1 of 2"); }
    void stepOneProgress(std::size_t position, std::size_t maximum) override { bar_->update(position, maximum); }
    void stepOneFinished() override { bar_.reset(); }
    void stepTwoStarted(std::size_t) override { bar_.emplace("Step 2 of 2"); }
    void stepTwoProgress(std::size_t position, std::size_t maximum) override { bar_->update(position, maximum); }
    // A report of millions of rows takes a while and a lot of disk: say so as soon as the
    // count shows it, not when step 2 is over.
    void pairsFound(std::size_t count) override
    {
        // Warns once, at the first count above 1,000,000, and only when a report was asked for:
        // without one no rows are written.
        if (warned_ || count <= LargeReportPairs || resultFile_.empty())
            return;
        warned_ = true;
        // Only wipes the line; the bar itself stays, and its next update draws it again below the
        // warning.
        bar_->finish();
        std::fprintf(stderr, "kelvara-cli: %zu pairs so far, each a row of %s\n", count,
                     textFor(stderr, resultFile_).c_str());
    }

    // Clears the bar's line before anything else is written.
    void finish() { bar_.reset(); }

private:
    std::string resultFile_;
    bool warned_ = false;
    std::optional<TerminalProgress> bar_;
};

// A preferred folder that is not there would silently prefer nothing.
void requireFolders(const std::vector<std::string>& folders)
{
    for (const std::string& folder : folders) {
        if (folder.empty())
            throw UsageError("--prefer takes a folder name, not ''");
        if (!folderExists(folder)) {
            struct stat status {};
            // The second look finds the reason to report: if stat succeeds, the name exists but is
            // no folder, hence ENOTDIR; otherwise errno says why it could not be reached.
            throw EFOpenError(folder, ::stat(folder.c_str(), &status) == 0 ? ENOTDIR : errno);
        }
    }
}

// "-" is standard output for --json and --keys, written as it stands.
std::string outputName(const std::string& name)
{
    return name == "-" ? std::string(StandardOutputName) : name;
}

std::string shownName(const std::string& name)
{
    return name == "-" ? std::string("standard output") : name;
}

// name is what the program's standard output is, by "-" or by a name of its own
// (/dev/stdout, or the file the shell opened).
bool isStandardOutput(const std::string& name)
{
    if (name == "-")
        return true;
    struct stat named {};
    struct stat out {};
    // Device and inode together identify a file whatever name it goes by. An empty name, an option
    // not given, is never standard output, nor is a file that does not exist yet.
    return !name.empty() && ::stat(name.c_str(), &named) == 0 && ::fstat(STDOUT_FILENO, &out) == 0 &&
           named.st_dev == out.st_dev && named.st_ino == out.st_ino;
}

// Saves the sets as the JSON result and names the photos left out of them on standard
// error; gives back the line that says what was saved.
std::string saveSets(const CompareArguments& arguments, int maxDifference, const CompareOutcome& outcome, CopySets sets,
                     std::FILE* told)
{
    for (const SetWarning& warning : sets.warnings)
        std::fprintf(stderr, "kelvara-cli: warning: %s: %s; left out of the sets\n",
                     textFor(stderr, warning.path).c_str(), textFor(stderr, warning.reason).c_str());
    ComparisonResult result;
    // Made absolute so that the saved name still holds when the JSON is read from another working
    // directory.
    result.workFile = std::filesystem::absolute(arguments.workFile).lexically_normal().string();
    result.maxDifference = maxDifference;
    result.pairs = outcome.pairCount;
    // From here on the sets live in result; the summary below must count those, not the emptied
    // argument.
    result.sets = std::move(sets.sets);
    saveComparisonResult(outputName(arguments.jsonFile), result);
    return copySetsSummary(result.sets) + "; sets written to " + textFor(told, shownName(arguments.jsonFile)) + "\n";
}

int runCompare(const CompareArguments& arguments)
{
    // The checks run from here to the choice of told, before the work file is read, so a mistake
    // on the command line costs no long run.
    const int maxDifference = parseMaxDifference(arguments.maxDifference);
    requireFileName("--work", arguments.workFile);
    if (!arguments.resultGiven && !arguments.jsonGiven)
        throw UsageError("--result or --json is required");
    if (arguments.resultGiven)
        requireFileName("--result", arguments.resultFile);
    if (arguments.jsonGiven)
        requireFileName("--json", arguments.jsonFile);
    requireFolders(arguments.preferFolders);
    // Two documents in one stream could not be told apart by the program reading it.
    if (arguments.jsonGiven && isStandardOutput(arguments.jsonFile) && isStandardOutput(arguments.keysFile))
        throw UsageError("--json and --keys cannot both write to standard output");
    // What is saved to standard output is for another program: the lines for people go to
    // standard error then.
    std::FILE* const told = (arguments.jsonGiven && isStandardOutput(arguments.jsonFile)) ||
                                    isStandardOutput(arguments.keysFile) ||
                                    (arguments.resultGiven && isStandardOutput(arguments.resultFile))
                                ? stderr
                                : stdout;

    // With only --json the name is empty, which also silences the warning about a large report.
    CliProgress progress(arguments.resultGiven ? arguments.resultFile : std::string());
    CompareSettings settings;
    settings.maxDifference = maxDifference;
    settings.appTitle = kelvara::AppTitle;
    if (!arguments.keysFile.empty())
        settings.keyListFile = [&arguments] { return outputName(arguments.keysFile); };
    // The rows take the disk the page goes to, which is the one that must hold them.
    if (arguments.resultGiven && !writtenAsItStands(arguments.resultFile)) {
        // A bare file name has no folder part, so the current folder is named outright.
        settings.rowsFolder = folderPart(arguments.resultFile);
        if (settings.rowsFolder.empty())
            settings.rowsFolder = "./";
    }
    if (arguments.resultGiven)
        settings.resultFile = [&arguments, &progress] {
            // The bar's line is cleared before the report's name is handed over.
            progress.finish();
            return arguments.resultFile;
        };

    // The callbacks below hold references to these locals, so they are declared here, where they
    // outlive the comparison that calls them.
    TStringList workLines;
    CopySets sets;
    NotAlikeDecisions decisions;
    if (arguments.jsonGiven && !arguments.ignoreDecisions) {
        // Sets shown without the decisions would offer pairs the user kept apart to the
        // trash: the run stops before anything is written, unless told to go on without them.
        try {
            // Only the store's own error is turned into a message here; any other exception goes
            // on to the caller.
            decisions = NotAlikeStore(defaultNotAlikeFile()).load();
        } catch (const ENotAlikeStoreError& error) {
            std::fprintf(stderr, "kelvara-cli: %s; nothing written (--ignore-decisions goes on without them)\n",
                         error.what());
            return ExitFailure;
        }
    }
    // The sets hear of each pair as it is found and keep no more of it than they need:
    // millions of pairs must not take the memory.
    SetPairs pairs(maxDifference, decisions);
    // Photos for which no turned copies could be proposed from their own side; reported at the
    // very end.
    std::size_t withoutCells = 0;
    if (arguments.jsonGiven) {
        settings.pairFound = [&pairs](const KeyList& keys, AlikePair pair, PhotoSizes& photos) {
            pairs.add(keys, pair, photos);
        };
        // Completes the pairs and builds the sets, but saves nothing: the JSON also needs the pair
        // count, which is known once the comparison returns.
        settings.matched = [&arguments, &progress, &workLines, &sets, &pairs, &withoutCells,
                            maxDifference](CompareData& data, PhotoSizes& photos) {
            progress.finish();
            // Each copy is checked against its keeper by its finer signature, which the photo-ID
            // cache keeps beside the photo's ID once made; the cells Make kept there propose the
            // turned copies.
            std::optional<PhotoIdCache> cache;
            // Left empty with --no-cache; the candidate search and the judge then get a null
            // pointer.
            if (!arguments.noCache)
                cache.emplace(arguments.cacheFile.empty() ? PhotoIdCache::defaultFile() : arguments.cacheFile,
                              [](const std::string& message) {
                                  std::fprintf(stderr, "kelvara-cli: warning: %s\n", message.c_str());
                              });
            // A single photo has nothing to be paired with, so the search is skipped.
            if (data.keys.count() > 1) {
                const SetCandidates candidates = findSetCandidates(data.keys, maxDifference, cache ? &*cache : nullptr);
                // The candidates must be added before buildCopySets, which reads the pairs only
                // once, below.
                for (const AlikePair& pair : candidates.pairs)
                    pairs.addCandidate(data.keys, pair, photos);
                withoutCells = candidates.withoutCells;
            }
            FileCopyJudge judge(cache ? &*cache : nullptr);
            sets = buildCopySets(data, pairs, workLines, arguments.preferFolders, photos, &judge);
            // Closed only after the sets are built, since the judge works through this cache until
            // then.
            if (cache)
                cache->close();
        };
    }
    CompareOutcome outcome;
    try {
        loadWorkLines(arguments.workFile, workLines);
        // Not a recursion: this three-argument runCompare is the comparison itself, found through
        // the namespace of its arguments.
        outcome = runCompare(workLines, settings, progress);
    } catch (const EConvertError& error) {
        // The message names only the column; the work file and its line are where it came from.
        progress.finish();
        // The more exact error carries the line number, and its cause is preferred over the
        // general text when there is one. A plain conversion error is reported with the file name
        // alone.
        if (const auto* traced = dynamic_cast<const ELineConvertError*>(&error)) {
            std::fprintf(stderr, "kelvara-cli: %s, line %zu: %s\n", textFor(stderr, arguments.workFile).c_str(),
                         traced->lineNumber(),
                         textFor(stderr, traced->cause().empty() ? error.what() : traced->cause()).c_str());
            return ExitFailure;
        }
        std::fprintf(stderr, "kelvara-cli: %s: %s\n", textFor(stderr, arguments.workFile).c_str(),
                     textFor(stderr, error.what()).c_str());
        return ExitFailure;
    } catch (...) {
        // Clears the bar for every other exception, so that whoever reports it starts on a clean
        // line.
        progress.finish();
        throw;
    }
    progress.finish();

    std::string setsLine;
    // Saved before the "Ready" line is printed, so a failed save that throws never follows a
    // message of success. An empty work file leaves any earlier JSON untouched.
    if (arguments.jsonGiven && outcome.result != CompareOutcome::Result::WorkFileEmpty)
        setsLine = saveSets(arguments, maxDifference, outcome, std::move(sets), told);
    switch (outcome.result) {
    case CompareOutcome::Result::WorkFileEmpty:
        std::fprintf(stderr, "%s\n", WorkFileEmptyMessage);
        return ExitFailure;
    // Too few photos for a pair is still a success, and with --json the result has been saved by
    // now.
    case CompareOutcome::Result::NoReport:
        if (arguments.resultGiven)
            std::fprintf(told, "Ready: %zu photo%s, no pairs to look for, %s left as it was\n", outcome.keyCount,
                         outcome.keyCount == 1 ? "" : "s", textFor(told, arguments.resultFile).c_str());
        else
            std::fprintf(told, "Ready: %zu photo%s, no pairs to look for\n", outcome.keyCount,
                         outcome.keyCount == 1 ? "" : "s");
        break;
    case CompareOutcome::Result::ReportWritten:
        std::fprintf(told, "Ready: %zu photos, %zu pair%s, report written to %s\n", outcome.keyCount, outcome.pairCount,
                     outcome.pairCount == 1 ? "" : "s", textFor(told, outcome.resultFile).c_str());
        break;
    case CompareOutcome::Result::NoReportAsked:
        std::fprintf(told, "Ready: %zu photos, %zu pair%s\n", outcome.keyCount, outcome.pairCount,
                     outcome.pairCount == 1 ? "" : "s");
        break;
    }
    // Empty without --json, and then prints nothing.
    std::fputs(setsLine.c_str(), told);
    if (withoutCells > 0)
        std::fprintf(told,
                     "%zu photo%s without orientation cells in the photo-ID cache: their rotated and mirrored copies "
                     "were looked for only from the other side (make them again to keep the cells)\n",
                     withoutCells, withoutCells == 1 ? "" : "s");
    std::fflush(told);
    return ExitSuccess;
}

} // namespace

Command addCompareCommand(CLI::App& tool)
{
    // Shared because the parser fills the fields after this function has returned. The returned
    // lambda holds the lasting reference, so the Command must be kept until the line is parsed and
    // run.
    auto arguments = std::make_shared<CompareArguments>();
    CLI::App* compare = tool.add_subcommand("compare", "Finds every pair of photos in the work file whose twelve "
                                                       "values all lie within --max-diff and writes the HTML report, "
                                                       "the sets of copies as JSON, or both.");
    compare
        ->add_option("--max-diff", arguments->maxDifference,
                     "The largest difference within a pair, 0 to 256 (default " + arguments->maxDifference + ")")
        ->type_name("N");
    compare
        ->add_option("--keys", arguments->keysFile,
                     "Also write every photo's comparison key to FILE ('-': standard output)")
        ->type_name("FILE");
    compare->add_option("--work", arguments->workFile, "The work file that make wrote")->type_name("FILE")->required();
    CLI::Option* result =
        compare->add_option("--result", arguments->resultFile, "The report to write")->type_name("FILE");
    CLI::Option* json =
        compare
            ->add_option("--json", arguments->jsonFile,
                         "The sets of copies to write, as JSON for scripts and trash ('-': standard output)")
            ->type_name("FILE");
    // Each --prefer takes exactly one folder: "--prefer a --prefer b" gives a, then b, in order of
    // preference, while in "--prefer a b" the b is not taken as a folder.
    compare
        ->add_option("--prefer", arguments->preferFolders,
                     "Keep the photos under FOLDER rather than their copies; repeated, the first given wins")
        ->type_name("FOLDER")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->allow_extra_args(false);
    compare->add_flag("--ignore-decisions", arguments->ignoreDecisions,
                      "Show in the sets the pairs marked \"Not duplicates\" too");
    // Kept in a variable so that --cache can exclude it: the parser refuses the two together.
    CLI::Option* noCache = compare->add_flag(
        "--no-cache", arguments->noCache,
        "Neither reads nor writes the photo-ID cache, where the sets keep the finer signatures they check copies by");
    compare
        ->add_option("--cache", arguments->cacheFile,
                     "The photo-ID cache to use (default: $XDG_CACHE_HOME/kelvara/photo-ids.sqlite)")
        ->type_name("FILE")
        ->excludes(noCache);
    return {compare, [arguments, result, json] {
                // The counts are known only after parsing, so they are read when the command runs,
                // not while the options are being set up.
                arguments->resultGiven = result->count() > 0;
                arguments->jsonGiven = json->count() > 0;
                return runCompare(*arguments);
            }};
}

} // namespace kelvara::cli
