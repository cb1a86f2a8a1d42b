// The Make run shared by the window and kelvara-cli: every photo of the list in order, its
// line added to the work lines, progress after each photo, the work file saved after every
// 101 photos and at the end. The front end supplies the list, the work file's name, the stop
// request, and shows what it is given.
#pragma once

#include "photoid/ElapsedText.h"
#include "photoid/MadePhoto.h"
#include "platform/StringList.h"

#include <chrono>
#include <cstddef>
#include <string>

namespace kelvara {

class MakeFrontEnd {
public:
    virtual ~MakeFrontEnd() = default;

    // Read anew after every photo: the list may be replaced while the run lets messages run.
    [[nodiscard]] virtual std::size_t photoCount() = 0;
    [[nodiscard]] virtual std::string photoPath(std::size_t index) = 0;
    // Read anew at every save.
    [[nodiscard]] virtual std::string workFileName() = 0;
    // Read after every photo; the photo in work is finished first.
    [[nodiscard]] virtual bool stopRequested() = 0;

    // The photo in work, once made (a missing photo too: 0 x 0 without preview). Not called
    // for a photo that failed before it could be shown.
    virtual void showPhoto(const MadePhoto&) {}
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
    // Where the progress count starts (the progress bar keeps its position when an earlier
    // run ended in a failed save).
    std::size_t startPosition = 0;
    // Longest wait for a photo between two calls of letMessagesRun.
    std::chrono::milliseconds wait{15};
};

inline constexpr std::size_t PhotosPerSave = 101;

struct MakeOutcome {
    std::size_t photosDone = 0;
    bool stopped = false; // the stop request ended the run before the end of the list
};

// Clears workLines, adds the title and header lines, then one line per photo. Saves through
// TStringList::saveToFile; a failed save throws EFCreateError out of the run at once (after
// the workers are stopped), leaving workLines as gathered. Expects a non-empty list.
MakeOutcome runMake(MakeFrontEnd& frontEnd, TStringList& workLines, const MakeSettings& settings);

} // namespace kelvara
