/*
 * Adds the trash command, which hands the copies of a saved comparison to cleanUpCopies and
 * reports on each as it goes. The kinds and the file name are checked first and the result is
 * loaded next, so wrong words end the command before a copy is touched. For each step a callback
 * prints a line and polls for Ctrl+C, which reaches cleanUpCopies through the stop token. The
 * summary then decides the exit code.
 */
#include "cli/CliCommon.h"

#include "compare/CleanUp.h"
#include "compare/JsonResult.h"
#include "platform/TerminalText.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelvara::cli {
namespace {

struct TrashArguments {
    bool dryRun = false;
    std::vector<std::string> kinds; // the words of --kinds
    // Tells a --kinds left out, which means the defaults, from one given without a word, which is
    // refused; the list may be empty in both cases.
    bool kindsGiven = false;
    std::string resultFile;
};

// "identical, copy, greyscale, rotated, mirrored, similar"
std::string kindWords()
{
    std::string words;
    for (const CopyKind kind : AllCopyKinds)
        words += (words.empty() ? "" : ", ") + std::string(copyKindName(kind));
    return words;
}

KindsToMove kindsToMove(const TrashArguments& arguments)
{
    if (!arguments.kindsGiven)
        return KindsToMove::byDefault();
    KindsToMove kinds;
    // An empty --kinds would quietly move nothing.
    const std::vector<std::string> words = arguments.kinds.empty() ? std::vector<std::string>{""} : arguments.kinds;
    // The kinds add up over the words. The loop goes on after "all", so "all,foo" is still
    // refused.
    for (const std::string& word : words) {
        if (word == "all") {
            kinds = KindsToMove::all();
        } else if (const std::optional<CopyKind> kind = copyKindFromName(word)) {
            kinds.add(*kind);
        } else {
            throw UsageError("--kinds takes " + kindWords() + " or all, separated by commas, not '" + word + "'");
        }
    }
    return kinds;
}

int runTrash(const TrashArguments& arguments)
{
    const KindsToMove kinds = kindsToMove(arguments);
    requireFileName("RESULT", arguments.resultFile);
    const ComparisonResult result = loadComparisonResult(arguments.resultFile);

    InterruptStop interrupt;
    // Each line as its copy's turn ends, so a run cut short has said what it did. A name is
    // escaped on a terminal, where its control characters would rewrite these lines.
    const auto told = [&interrupt](const CleanUpStep& step) {
        switch (step.action) {
        case CleanUpStep::Action::Moved:
            std::printf("moved: %s\n", textFor(stdout, step.path).c_str());
            break;
        case CleanUpStep::Action::WouldMove:
            std::printf("would move: %s\n", textFor(stdout, step.path).c_str());
            break;
        case CleanUpStep::Action::Kept:
            std::printf("kept: %s: %s\n", textFor(stdout, step.path).c_str(), step.reason.c_str());
            break;
        case CleanUpStep::Action::Skipped:
            std::fflush(stdout);
            // Escaped for stderr, the stream this line goes to: one stream may be a terminal while
            // the other is a file.
            std::fprintf(stderr, "skipped: %s: %s\n", textFor(stderr, step.path).c_str(),
                         textFor(stderr, step.reason).c_str());
            break;
        }
        std::fflush(stdout);
        interrupt.poll();
    };
    // The callback polls only once a copy's turn has ended, so without this call an interrupt that
    // came before the first copy would be noticed only after it.
    interrupt.poll();
    const CleanUpSummary summary = cleanUpCopies(result, arguments.dryRun, kinds, told, interrupt.token());

    std::printf("%s\n", cleanUpSummaryText(summary).c_str());
    std::fflush(stdout);
    // Tested before the skipped count, so a stopped run returns ExitInterrupted even when copies
    // were skipped.
    if (summary.stopped) {
        std::fputs("kelvara-cli: stopped; the copies not reached are where they were\n", stderr);
        return ExitInterrupted;
    }
    return summary.skipped == 0 ? ExitSuccess : ExitFailure;
}

} // namespace

Command addTrashCommand(CLI::App& tool)
{
    // Owned jointly by the returned function, since the options still write into it during
    // parsing, after this function has ended.
    auto arguments = std::make_shared<TrashArguments>();
    CLI::App* trash = tool.add_subcommand(
        "trash", "Moves the copies that compare --json listed to the desktop's trash, keeping each set's keeper: "
                 "identical and plain copies, or the kinds --kinds names; a copy whose path, size, time or content "
                 "is not what compare saw is left where it is.");
    trash->add_flag("--dry-run", arguments->dryRun, "Only say what would move (after every check); nothing is moved");
    CLI::Option* kinds = trash->add_option("--kinds", arguments->kinds,
                                           "The kinds of copy to move, separated by commas: " + kindWords() +
                                               ", or all (default identical,copy); the others are listed as kept");
    // TakeAll replaces the tool's rule that the last of a repeated option counts, so "--kinds
    // identical --kinds copy" names both. Without extra arguments each --kinds takes one word,
    // split at its commas; otherwise "--kinds copy result.json" would take the RESULT file as a
    // kind.
    kinds->type_name("LIST")
        ->delimiter(',')
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->allow_extra_args(false);
    trash->add_option("RESULT", arguments->resultFile, "The JSON file that compare --json wrote")
        ->type_name("")
        ->required();
    return {trash, [arguments, kinds] {
                // Asked when the command runs, because nothing has been parsed while the options
                // are being defined and the count would still be 0.
                arguments->kindsGiven = kinds->count() > 0;
                return runTrash(*arguments);
            }};
}

} // namespace kelvara::cli
