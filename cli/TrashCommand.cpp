#include "cli/CliCommon.h"

#include "compare/CleanUp.h"
#include "compare/JsonResult.h"
#include "platform/TerminalText.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>

namespace kelvara::cli {
namespace {

struct TrashArguments {
    bool dryRun = false;
    std::string resultFile;
};

int runTrash(const TrashArguments& arguments)
{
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
        case CleanUpStep::Action::Skipped:
            std::fflush(stdout);
            std::fprintf(stderr, "skipped: %s: %s\n", textFor(stderr, step.path).c_str(),
                         textFor(stderr, step.reason).c_str());
            break;
        }
        std::fflush(stdout);
        interrupt.poll();
    };
    interrupt.poll();
    const CleanUpSummary summary = cleanUpCopies(result, arguments.dryRun, told, interrupt.token());

    std::printf("%s\n", cleanUpSummaryText(summary).c_str());
    std::fflush(stdout);
    if (summary.stopped) {
        std::fputs("kelvara-cli: stopped; the copies not reached are where they were\n", stderr);
        return ExitInterrupted;
    }
    return summary.skipped == 0 ? ExitSuccess : ExitFailure;
}

} // namespace

Command addTrashCommand(CLI::App& tool)
{
    auto arguments = std::make_shared<TrashArguments>();
    CLI::App* trash = tool.add_subcommand(
        "trash", "Moves every copy that compare --json listed to the desktop's trash, keeping each set's keeper; "
                 "a copy whose path, size, time or content is not what compare saw is left where it is.");
    trash->add_flag("--dry-run", arguments->dryRun, "Only say what would move (after every check); nothing is moved");
    trash->add_option("RESULT", arguments->resultFile, "The JSON file that compare --json wrote")
        ->type_name("")
        ->required();
    return {trash, [arguments] { return runTrash(*arguments); }};
}

} // namespace kelvara::cli
