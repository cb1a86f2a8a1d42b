#include "cli/CliCommon.h"

#include "components/FindFile.h"
#include "platform/AppTitle.h"
#include "photoid/ElapsedText.h"
#include "photoid/MakeRun.h"
#include "platform/Errors.h"
#include "platform/Paths.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <stop_token>
#include <sys/stat.h>

namespace kelvara::cli {
namespace {

// Stopped by Ctrl+C: the work file holds the photos done, as the shell's convention says.
constexpr int ExitInterrupted = 128 + SIGINT;

struct MakeArguments {
    bool recurse = false;
    unsigned jobs = 0; // 0: one per core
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

MakeArguments parseArguments(const std::vector<std::string>& args)
{
    MakeArguments parsed;
    bool haveFolder = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--recurse") {
            parsed.recurse = true;
        } else if (arg == "--jobs") {
            parsed.jobs = parseJobs(optionValue(args, i));
        } else if (arg == "--work") {
            parsed.workFile = optionValue(args, i);
        } else if (arg.size() > 1 && arg[0] == '-') {
            throw UsageError("unknown option '" + arg + "'");
        } else if (haveFolder) {
            throw UsageError("more than one folder given");
        } else {
            parsed.folder = arg;
            haveFolder = true;
        }
    }
    if (parsed.workFile.empty())
        throw UsageError("make needs --work FILE");
    if (!haveFolder)
        throw UsageError("make needs a FOLDER");
    return parsed;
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

} // namespace

int runMakeCommand(const std::vector<std::string>& args)
{
    const MakeArguments arguments = parseArguments(args);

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
    settings.workers = arguments.jobs;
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

} // namespace kelvara::cli
