#include "cli/CliCommon.h"

#include "components/FindFile.h"
#include "platform/AppTitle.h"
#include "photoid/ElapsedText.h"
#include "photoid/MakeRun.h"
#include "platform/Errors.h"
#include "platform/Paths.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <sys/stat.h>

namespace kelvara::cli {
namespace {

// Stopped by Ctrl+C: the work file holds the photos done, as the shell's convention says.
constexpr int ExitInterrupted = 128 + SIGINT;

struct MakeArguments {
    bool recurse = false;
    std::string jobs; // as typed; one per core when not given
    std::string workFile;
    std::string folder;
};

unsigned parseJobs(const std::string& text)
{
    unsigned long value = 0;
    std::size_t used = 0;
    try {
        value = std::stoul(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != text.size() || text.empty() || text[0] == '-' || value < 1 || value > 1024)
        throw UsageError("--jobs takes a whole number from 1 to 1024, not '" + text + "'");
    return static_cast<unsigned>(value);
}

// Ctrl+C asks the run to stop after the photos in work; a second one ends the program at once.
volatile std::sig_atomic_t interrupted = 0;

extern "C" void onInterrupt(int)
{
    interrupted = 1;
}

class InterruptHandler {
public:
    InterruptHandler()
    {
        interrupted = 0;
        struct sigaction action {};
        action.sa_handler = onInterrupt;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND;
        ::sigaction(SIGINT, &action, &previous_);
    }
    ~InterruptHandler() { ::sigaction(SIGINT, &previous_, nullptr); }
    InterruptHandler(const InterruptHandler&) = delete;
    InterruptHandler& operator=(const InterruptHandler&) = delete;

private:
    struct sigaction previous_ {};
};

// Ctrl+C becomes the run's stop request the next time the run lets messages run.
class CliProgress : public MakeProgress {
public:
    CliProgress() : bar_("make") {}

    [[nodiscard]] std::stop_token stopToken() const { return stop_.get_token(); }
    void letMessagesRun() override
    {
        if (interrupted != 0)
            stop_.request_stop();
    }
    void progress(std::size_t position, std::size_t maximum, const std::string&) override
    {
        bar_.update(position, maximum);
    }
    void finish() { bar_.finish(); }

private:
    TerminalProgress bar_;
    std::stop_source stop_;
};

int runMake(const MakeArguments& arguments, bool jobsGiven)
{
    const unsigned jobs = jobsGiven ? parseJobs(arguments.jobs) : 0;
    requireFileName("--work", arguments.workFile);

    // The same search as Select in the window, which always hands it a full path: the work
    // file and the report built from it need paths that hold from any folder.
    if (!folderExists(arguments.folder)) {
        struct stat status {};
        throw EFOpenError(arguments.folder, ::stat(arguments.folder.c_str(), &status) == 0 ? ENOTDIR : errno);
    }
    TStringList photos;
    {
        TFindFile finder;
        finder.Recurse = arguments.recurse;
        finder.Directory = std::filesystem::absolute(arguments.folder).lexically_normal().string();
        finder.Filter = "*.jpg";
        // The photos in a folder we may not read are missing from the work file: say which.
        finder.OnUnreadableFolder = [](TFindFile&, const std::string& folder, int errorNumber) {
            std::string name = folder;
            if (name.size() > 1 && name.back() == '/')
                name.pop_back();
            std::fprintf(stderr, "kelvara-cli: warning: cannot read folder %s: %s\n", name.c_str(),
                         systemReason(errorNumber).c_str());
        };
        finder.Execute();
        photos.addStrings(finder.Files);
    }
    if (photos.empty()) {
        std::fputs("Error: No photos selected\n", stderr);
        return ExitFailure;
    }

    MakeSettings settings;
    settings.appTitle = kelvara::AppTitle;
    settings.tempDir = temporaryFolder();
    settings.workers = jobs;
    settings.wait = std::chrono::milliseconds(200);

    const MakeTimer timer;
    TStringList workLines;
    const InterruptHandler interruptHandler;
    CliProgress progress;
    MakeOutcome outcome;
    try {
        outcome = runMake(
            photos, [&] { return arguments.workFile; }, progress.stopToken(), progress, workLines, settings);
    } catch (...) {
        progress.finish();
        throw;
    }
    progress.finish();

    const std::size_t photoLines = workLines.count() - 2;
    std::printf("%s: %zu of %zu photos, %zu lines, time done %s\n", outcome.stopped ? "Stopped" : "Ready",
                outcome.photosDone, photos.count(), photoLines, ElapsedText(timer.elapsedDays()).c_str());
    std::fflush(stdout);
    return outcome.stopped ? ExitInterrupted : ExitSuccess;
}

} // namespace

Command addMakeCommand(CLI::App& tool)
{
    auto arguments = std::make_shared<MakeArguments>();
    CLI::App* make = tool.add_subcommand(
        "make", "Decodes every *.jpg in FOLDER (and, with --recurse, below it) and writes their photo-IDs to the "
                "work file.");
    make->add_flag("--recurse", arguments->recurse, "Also search every folder below FOLDER, hidden ones left out");
    // Taken as text and checked after parsing, so that its error says what it takes.
    CLI::Option* jobs =
        make->add_option("--jobs", arguments->jobs, "Photos decoded at once, 1 to 1024 (default: one per core)")
            ->type_name("N");
    make->add_option("--work", arguments->workFile, "The work file to write")->type_name("FILE")->required();
    make->add_option("FOLDER", arguments->folder, "The folder whose photos are read")->type_name("")->required();
    return {make, [arguments, jobs] { return runMake(*arguments, jobs->count() > 0); }};
}

} // namespace kelvara::cli
