#include "photoid/MakeRun.h"

#include "photoid/MakeEngine.h"
#include "photoid/WorkFile.h"
#include "platform/Errors.h"
#include "platform/FileLock.h"

#include <algorithm>
#include <exception>
#include <string>
#include <optional>

namespace kelvara {
namespace {

std::vector<std::string> photosFrom(const TStringList& photos, std::size_t first)
{
    const std::vector<std::string>& all = photos.lines();
    if (first >= all.size())
        return {};
    return {all.begin() + static_cast<std::ptrdiff_t>(first), all.end()};
}

// The save of a run that a worker's failure ends. When it fails too, both are told: the
// worker's failure first, as it is what ended the run.
template <typename Save> void saveAfterFailure(const std::exception_ptr& failure, const Save& save)
{
    try {
        save();
    } catch (const std::exception& saveFailure) {
        std::string first = "An unknown failure.";
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& original) {
            first = original.what();
        } catch (...) {
        }
        throw EKelvaraError(first + "\n" + saveFailure.what());
    }
}

} // namespace

MakeOutcome runMake(const TStringList& photos, const std::function<std::string()>& workFileName,
                    const std::stop_token& stop, MakeProgress& progress, TStringList& workLines,
                    const MakeSettings& settings)
{
    // Two runs saving into one work file would each overwrite the other's lines: the run
    // holds the lock of the name it saves to, from before its first photo to its end.
    FileLock lock;
    std::string lockedName;
    const auto lockName = [&](const std::string& name) {
        if (name == lockedName)
            return;
        FileLock next;
        // A name that cannot be locked at all is left to the save, which says why.
        if (next.tryLock(name) == FileLock::Outcome::InUse)
            throw EFileLocked(name);
        lock = std::move(next);
        lockedName = name;
    };
    lockName(workFileName());
    const auto now = [&settings] { return settings.now ? settings.now() : SavePolicy::Clock::now(); };
    const auto save = [&] {
        const std::string name = workFileName();
        lockName(name);
        workLines.saveToFile(name);
        progress.saved(name);
    };
    const MakeTimer timer;
    SavePolicy savePolicy(now(), settings.saves);
    const std::size_t maximum = photos.count();
    workLines.clear();
    workLines.add(workFileTitleLine(settings.appTitle));
    workLines.add(workFileHeaderLine());

    MakeEngine engine(photosFrom(photos, 0), {.tempDir = settings.tempDir,
                                              .workers = settings.workers,
                                              .memoryBudget = settings.memoryBudget,
                                              .makers = settings.makers});
    MakeOutcome outcome;
    std::size_t position = std::min(settings.startPosition, maximum);
    std::size_t sinceSave = 0;
    for (std::size_t index = 0; index < photos.count(); ++index) {
        // Read once: the line carries the path of the photo whose values it holds.
        const std::string path = photos[index]; // NOLINT(performance-unnecessary-copy-initialization): the list may be
                                                // replaced while messages run
        if (!engine.expects(index, path))
            engine.restart(index, photosFrom(photos, index));
        std::optional<MadePhoto> photo;
        try {
            while (!(photo = engine.take(index, settings.wait)))
                progress.letMessagesRun();
        } catch (...) {
            // A worker failed outside its photo: the lines gathered so far are kept.
            engine.stop();
            saveAfterFailure(std::current_exception(), save);
            throw;
        }

        if (photo->shown)
            progress.showPhoto(*photo);
        if (photo->line == MadePhoto::Line::Failure)
            progress.photoFailed(*photo);
        progress.letMessagesRun();
        if (photo->line != MadePhoto::Line::None)
            workLines.add(workLineOf(*photo));
        ++outcome.photosDone;

        if (position < maximum)
            ++position;
        progress.progress(position, maximum, makeStatusText(position, maximum, timer.elapsedDays()));

        if (const SavePolicy::Clock::time_point started = now();
            savePolicy.due(++sinceSave, workLines.count(), started)) {
            save();
            const SavePolicy::Clock::time_point ended = now();
            savePolicy.saved(ended - started, workLines.count(), ended);
            sinceSave = 0;
        }
        if (stop.stop_requested()) {
            outcome.stopped = index + 1 < photos.count();
            break;
        }
    }
    engine.stop();
    save();
    return outcome;
}

} // namespace kelvara
