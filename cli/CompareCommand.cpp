#include "cli/CliCommon.h"

#include "compare/CompareRun.h"
#include "platform/AppTitle.h"
#include "platform/Errors.h"
#include "platform/StringList.h"

#include <cstdio>
#include <optional>

namespace kelvara::cli {
namespace {

struct CompareArguments {
    int maxDifference = 15;
    std::string keysFile;
    std::string workFile;
    std::string resultFile;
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
    if (used != text.size() || text.empty() || value < 0 || value > 256)
        throw UsageError("--max-diff takes a whole number from 0 to 256, not '" + text + "'");
    return static_cast<int>(value);
}

CompareArguments parseArguments(const std::vector<std::string>& args)
{
    CompareArguments parsed;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--max-diff")
            parsed.maxDifference = parseMaxDifference(optionValue(args, i));
        else if (arg == "--keys")
            parsed.keysFile = optionValue(args, i);
        else if (arg == "--work")
            parsed.workFile = optionValue(args, i);
        else if (arg == "--result")
            parsed.resultFile = optionValue(args, i);
        else if (arg.size() > 1 && arg[0] == '-')
            throw UsageError("unknown option '" + arg + "'");
        else
            throw UsageError("compare takes no '" + arg + "'");
    }
    if (parsed.workFile.empty())
        throw UsageError("compare needs --work FILE");
    if (parsed.resultFile.empty())
        throw UsageError("compare needs --result FILE");
    return parsed;
}

class CliProgress : public CompareProgress {
public:
    void stepOneStarted(std::size_t) override { bar_.emplace("Step 1 of 2"); }
    void stepOneProgress(std::size_t position, std::size_t maximum) override { bar_->update(position, maximum); }
    void stepOneFinished() override { bar_.reset(); }
    void stepTwoStarted(std::size_t) override { bar_.emplace("Step 2 of 2"); }
    void stepTwoProgress(std::size_t position, std::size_t maximum) override { bar_->update(position, maximum); }

    // Clears the bar's line before anything else is written.
    void finish() { bar_.reset(); }

private:
    std::optional<TerminalProgress> bar_;
};

} // namespace

int runCompareCommand(const std::vector<std::string>& args)
{
    const CompareArguments arguments = parseArguments(args);

    CliProgress progress;
    CompareSettings settings;
    settings.maxDifference = arguments.maxDifference;
    settings.appTitle = kelvara::AppTitle;
    if (!arguments.keysFile.empty())
        settings.keyListFile = [&arguments] { return arguments.keysFile; };
    settings.resultFile = [&arguments, &progress] {
        progress.finish();
        return arguments.resultFile;
    };

    TStringList workLines;
    CompareOutcome outcome;
    try {
        loadWorkLines(arguments.workFile, workLines);
        outcome = runCompare(workLines, settings, progress);
    } catch (const EConvertError& error) {
        // The message names only the column; the work file is where it came from.
        progress.finish();
        std::fprintf(stderr, "kelvara-cli: %s: %s\n", arguments.workFile.c_str(), error.what());
        return ExitFailure;
    } catch (...) {
        progress.finish();
        throw;
    }
    progress.finish();

    switch (outcome.result) {
    case CompareOutcome::Result::WorkFileEmpty:
        std::fprintf(stderr, "%s\n", WorkFileEmptyMessage);
        return ExitFailure;
    case CompareOutcome::Result::NoReport:
        std::printf("Ready: %zu photo%s, no pairs to look for, %s left as it was\n", outcome.keyCount,
                    outcome.keyCount == 1 ? "" : "s", arguments.resultFile.c_str());
        break;
    case CompareOutcome::Result::ReportWritten:
        std::printf("Ready: %zu photos, %zu pair%s, report written to %s\n", outcome.keyCount, outcome.pairCount,
                    outcome.pairCount == 1 ? "" : "s", outcome.resultFile.c_str());
        break;
    }
    std::fflush(stdout);
    return ExitSuccess;
}

} // namespace kelvara::cli
