#include "cli/CliCommon.h"
#include "cli/PhotoList.h"

#include "components/FindFile.h"
#include "components/PhotoFormats.h"
#include "platform/AppTitle.h"
#include "photoid/CachingPhotoMaker.h"
#include "photoid/ElapsedText.h"
#include "photoid/FastPhotoMaker.h"
#include "photoid/MakeRun.h"
#include "photoid/PhotoIdCache.h"
#include "platform/Errors.h"
#include "platform/FileReplacement.h"
#include "platform/Paths.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <sys/stat.h>

namespace kelvara::cli {
namespace {

struct MakeArguments {
    bool recurse = false;
    std::string formats; // as typed; "*.jpg" alone when not given
    std::string jobs;    // as typed; one per core when not given
    std::string workFile;
    std::string folder;
    std::string filesFrom;
    bool nulSeparated = false;
    bool exactBitmap = false;
    bool noCache = false;
    std::string cacheFile;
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

// What the work file's saves cost over a run, for bench/library_bench.sh. A save's time runs
// from the progress of the photo before it to its end; each save writes the whole file.
struct SaveFigures {
    std::size_t saves = 0;
    std::chrono::steady_clock::duration took{};
    std::uintmax_t bytes = 0;
    std::uintmax_t finalBytes = 0;
};

// "jpg, jpeg, ..., tiff" with separator ", ".
std::string extensionWords(const std::string& separator)
{
    std::string words;
    for (const std::string& extension : knownPhotoExtensions())
        words += (words.empty() ? "" : separator) + extension;
    return words;
}

PhotoSelection parseFormats(const std::string& list)
{
    try {
        return PhotoSelection::parse(list);
    } catch (const EUnknownPhotoFormat& error) {
        throw UsageError("--formats takes " + extensionWords(", ") + " or all, separated by commas, not '" +
                         error.word() + "'");
    }
}

// Ctrl+C becomes the run's stop request the next time the run lets messages run.
class CliProgress : public MakeProgress {
public:
    explicit CliProgress(InterruptStop& interrupt) : bar_("make"), interrupt_(interrupt) {}

    void letMessagesRun() override { interrupt_.poll(); }
    // Each failure line with its reason: the work file has only zeros to show for it.
    void photoFailed(const MadePhoto& photo) override
    {
        bar_.finish();
        std::fprintf(stderr, "kelvara-cli: warning: %s: %s\n", photo.path.c_str(),
                     photo.reason.empty() ? "cannot be decoded" : photo.reason.c_str());
    }
    void progress(std::size_t position, std::size_t maximum, const std::string&) override
    {
        bar_.update(position, maximum);
        lastPhoto_ = std::chrono::steady_clock::now();
    }
    void saved(const std::string& fileName) override
    {
        ++saves_.saves;
        saves_.took += std::chrono::steady_clock::now() - lastPhoto_;
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(fileName, error);
        saves_.finalBytes = error ? 0 : size;
        saves_.bytes += saves_.finalBytes;
    }
    void finish() { bar_.finish(); }
    [[nodiscard]] const SaveFigures& saves() const { return saves_; }

private:
    TerminalProgress bar_;
    InterruptStop& interrupt_;
    std::chrono::steady_clock::time_point lastPhoto_ = std::chrono::steady_clock::now();
    SaveFigures saves_;
};

// The same search as Select in the window, which always hands it a full path: the work file
// and the report built from it need paths that hold from any folder.
TStringList photosInFolder(const std::string& folder, bool recurse, const PhotoSelection& formats)
{
    if (!folderExists(folder)) {
        struct stat status {};
        throw EFOpenError(folder, ::stat(folder.c_str(), &status) == 0 ? ENOTDIR : errno);
    }
    TFindFile finder;
    finder.Recurse = recurse;
    finder.Directory = searchedForm(folder);
    formats.applyTo(finder);
    // The photos in a folder we may not read are missing from the work file: say which.
    finder.OnUnreadableFolder = [](TFindFile&, const std::string& unreadable, int errorNumber) {
        std::string name = unreadable;
        if (name.size() > 1 && name.back() == '/')
            name.pop_back();
        std::fprintf(stderr, "kelvara-cli: warning: cannot read folder %s: %s\n", name.c_str(),
                     systemReason(errorNumber).c_str());
    };
    finder.Execute();
    return finder.Files;
}

// A list is taken as it is, whatever its files are named, unless --formats chose formats:
// then it is searched as a folder would be.
TStringList photosInList(const MakeArguments& arguments, const std::optional<PhotoSelection>& formats)
{
    TStringList listed = photosFromList(arguments.filesFrom, arguments.nulSeparated);
    if (!formats)
        return listed;
    TStringList photos;
    for (const std::string& path : listed) {
        if (formats->matches(path))
            photos.add(path);
    }
    if (const std::size_t left = listed.count() - photos.count(); left > 0)
        std::fprintf(stderr, "kelvara-cli: warning: %zu listed file%s not of the formats --formats names, left out\n",
                     left, left == 1 ? " is" : "s are");
    return photos;
}

// Makers for the command line, which shows no preview: the cells alone where that gives the
// whole decode's photo-ID, behind the photo-ID cache.
PhotoMakerFactory makersFor(const MakeArguments& arguments, std::shared_ptr<PhotoIdCache> cache)
{
    return cachingPhotoMakers(arguments.exactBitmap ? PhotoMakerFactory{} : fastPhotoMakers(), std::move(cache));
}

std::shared_ptr<PhotoIdCache> openCache(const MakeArguments& arguments)
{
    if (arguments.noCache)
        return nullptr;
    // The cache calls from a worker with its lock held, once in its life: print and return.
    return std::make_shared<PhotoIdCache>(
        arguments.cacheFile.empty() ? PhotoIdCache::defaultFile() : arguments.cacheFile,
        [](const std::string& message) { std::fprintf(stderr, "kelvara-cli: warning: %s\n", message.c_str()); });
}

// Which of the options that take a value were given, even as "".
struct GivenOptions {
    bool formats = false;
    bool jobs = false;
    bool folder = false;
    bool filesFrom = false;
    bool cache = false;
};

int runMake(const MakeArguments& arguments, const GivenOptions& given)
{
    const std::optional<PhotoSelection> formats =
        given.formats ? std::optional<PhotoSelection>(parseFormats(arguments.formats)) : std::nullopt;
    const unsigned jobs = given.jobs ? parseJobs(arguments.jobs) : 0;
    requireFileName("--work", arguments.workFile);
    // The parser keeps FOLDER and --files-from apart; one of them must be there.
    if (!given.folder && !given.filesFrom)
        throw UsageError("FOLDER or --files-from is required");
    if (given.filesFrom)
        requireFileName("--files-from", arguments.filesFrom);
    if (given.cache)
        requireFileName("--cache", arguments.cacheFile);

    const TStringList photos =
        given.filesFrom ? photosInList(arguments, formats)
                        : photosInFolder(arguments.folder, arguments.recurse, formats.value_or(PhotoSelection()));
    if (photos.empty()) {
        std::fputs("Error: No photos selected\n", stderr);
        return ExitFailure;
    }

    // Read before any thread starts.
    const bool reportSaves = std::getenv("KELVARA_SAVE_REPORT") != nullptr; // NOLINT(concurrency-mt-unsafe)
    const std::shared_ptr<PhotoIdCache> cache = openCache(arguments);
    MakeSettings settings;
    settings.appTitle = kelvara::AppTitle;
    settings.makers = makersFor(arguments, cache);
    settings.tempDir = temporaryFolder();
    settings.workers = jobs;
    settings.wait = std::chrono::milliseconds(200);
    // A pipe or a terminal gets every save in full, one after another: the last one alone.
    if (writtenAsItStands(arguments.workFile)) {
        settings.saves.photos = SIZE_MAX;
        settings.saves.longest = std::chrono::steady_clock::duration::max();
    }

    const MakeTimer timer;
    TStringList workLines;
    InterruptStop interrupt;
    CliProgress progress(interrupt);
    MakeOutcome outcome;
    try {
        outcome = runMake(
            photos, [&] { return arguments.workFile; }, interrupt.token(), progress, workLines, settings);
    } catch (...) {
        progress.finish();
        throw;
    }
    progress.finish();
    // Its last writes, and any fault they meet, before the summary.
    if (cache)
        cache->close();

    const std::size_t photoLines = workLines.count() - 2;
    std::printf("%s: %zu of %zu photos, %zu lines, time done %s\n", outcome.stopped ? "Stopped" : "Ready",
                outcome.photosDone, photos.count(), photoLines, ElapsedText(timer.elapsedDays()).c_str());
    std::fflush(stdout);
    if (reportSaves) {
        const SaveFigures& saves = progress.saves();
        std::fprintf(stderr, "kelvara-cli: saves: %zu, %.3f s, %ju bytes written, final file %ju bytes\n", saves.saves,
                     std::chrono::duration<double>(saves.took).count(), saves.bytes, saves.finalBytes);
    }
    return outcome.stopped ? ExitInterrupted : ExitSuccess;
}

} // namespace

Command addMakeCommand(CLI::App& tool)
{
    auto arguments = std::make_shared<MakeArguments>();
    CLI::App* make = tool.add_subcommand(
        "make", "Decodes every *.jpg (or every photo of the formats --formats names) in FOLDER (and, with "
                "--recurse, below it), or every photo a list names, and writes their photo-IDs to the work file.");
    CLI::Option* recurse =
        make->add_flag("--recurse", arguments->recurse, "Also search every folder below FOLDER, hidden ones left out");
    CLI::Option* formats =
        make->add_option("--formats", arguments->formats,
                         "The photo formats to read, by their extensions separated by commas (" + extensionWords(",") +
                             ") or all; default jpg. With --files-from, the list's other files are left out")
            ->type_name("LIST");
    // Taken as text and checked after parsing, so that its error says what it takes.
    CLI::Option* jobs =
        make->add_option("--jobs", arguments->jobs, "Photos decoded at once, 1 to 1024 (default: one per core)")
            ->type_name("N");
    make->add_option("--work", arguments->workFile, "The work file to write")->type_name("FILE")->required();
    CLI::Option* filesFrom =
        make->add_option("--files-from", arguments->filesFrom,
                         "Reads the photos from FILE instead of a folder: one path a line, kept in the list's "
                         "order; '-' for standard input")
            ->type_name("FILE")
            ->excludes(recurse);
    make->add_flag("-0,--null", arguments->nulSeparated, "The paths of --files-from end with a NUL, not a line break")
        ->needs(filesFrom);
    make->add_flag("--exact-bitmap", arguments->exactBitmap,
                   "Decodes every photo whole through a temporary bitmap, as the window does, rather than only "
                   "the parts the photo-ID needs");
    CLI::Option* noCache =
        make->add_flag("--no-cache", arguments->noCache, "Neither reads nor writes the photo-ID cache");
    CLI::Option* cache =
        make->add_option("--cache", arguments->cacheFile,
                         "The photo-ID cache to use (default: $XDG_CACHE_HOME/kelvara/photo-ids.sqlite)")
            ->type_name("FILE")
            ->excludes(noCache);
    CLI::Option* folder = make->add_option("FOLDER", arguments->folder, "The folder whose photos are read")
                              ->type_name("")
                              ->excludes(filesFrom);
    return {make, [arguments, formats, jobs, folder, filesFrom, cache] {
                return runMake(*arguments, {formats->count() > 0, jobs->count() > 0, folder->count() > 0,
                                            filesFrom->count() > 0, cache->count() > 0});
            }};
}

} // namespace kelvara::cli
