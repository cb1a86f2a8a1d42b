// The Make run shared by the window and kelvara-cli: every photo of the list in order, its
// line added to the work lines, progress after each photo, the work file saved as SavePolicy
// spaces the saves and at the end. The front end hands over its photo list, the work file's
// name, its stop request and a sink for what the run shows.
#pragma once

#include "photoid/ElapsedText.h"
#include "photoid/MadePhoto.h"
#include "photoid/MemoryBudget.h"
#include "photoid/PhotoMaker.h"
#include "photoid/SavePolicy.h"
#include "platform/StringList.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <stop_token>
#include <string>

namespace kelvara {

// What a run shows as it goes. Every call does nothing unless a front end overrides it.
class MakeProgress {
public:
    virtual ~MakeProgress() = default;

    // The photo in work, once made (a missing photo too: 0 x 0 without preview). Not called
    // for a photo that failed before it could be shown.
    virtual void showPhoto(const MadePhoto&) {}
    // Every photo that gets a failure line, after showPhoto: photo.reason says why.
    virtual void photoFailed(const MadePhoto& /*photo*/) {}
    // Called once per photo after showPhoto, and every few milliseconds while the run waits.
    virtual void letMessagesRun() {}
    // After every photo: photos done (at most maximum) and the status text.
    virtual void progress(std::size_t /*position*/, std::size_t /*maximum*/, const std::string& /*statusText*/) {}
    // After every save, with the name saved to.
    virtual void saved(const std::string& /*fileName*/) {}
};

struct MakeSettings {
    std::string appTitle;
    std::string tempDir;  // for the workers' bitmap files; ends with a separator
    unsigned workers = 0; // 0: one per core
    // Memory of the decodes at once, and the limit of every single photo.
    std::uint64_t memoryBudget = defaultMemoryBudget();
    // One maker per worker; empty: makeDecodingPhotoMaker.
    PhotoMakerFactory makers;
    // Where the progress count starts (the progress bar keeps its position when an earlier
    // run ended in a failed save).
    std::size_t startPosition = 0;
    // Longest wait for a photo between two calls of letMessagesRun.
    std::chrono::milliseconds wait{15};
    // The spacing of the saves during the run.
    SaveLimits saves;
    // The clock the saves are spaced and timed by; empty: steady_clock::now.
    std::function<SavePolicy::Clock::time_point()> now;
};

struct MakeOutcome {
    std::size_t photosDone = 0;
    bool stopped = false; // the stop request ended the run before the end of the list
};

// Clears workLines, adds the title and header lines, then one line per photo.
// photos is read anew after every photo: the list may be replaced while messages run.
// workFileName is asked at every save. stop is read after every photo: the photo in work is
// finished first, the photos made ahead of it are abandoned.
// Saves through TStringList::saveToFile; a save's time runs from before the write to after
// progress.saved returns. A failed save throws EFCreateError out of the run at once (after
// the workers are stopped), leaving workLines as gathered. A failure of a worker
// other than a photo's own (see PhotoMaker) ends the run too: the lines gathered are saved
// first and then it is thrown; when that save fails too, an EKelvaraError holding both texts,
// the worker's first, is thrown instead. Expects a non-empty list.
// The run holds the lock (FileLock) of the work file's name from its start to its end, moved
// when the name changes: a name another run holds throws EFileLocked at once, before any
// photo is made or any byte written.
MakeOutcome runMake(const TStringList& photos, const std::function<std::string()>& workFileName,
                    const std::stop_token& stop, MakeProgress& progress, TStringList& workLines,
                    const MakeSettings& settings);

} // namespace kelvara
