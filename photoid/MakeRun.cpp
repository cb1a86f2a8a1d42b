#include "photoid/MakeRun.h"

#include "photoid/MakeEngine.h"
#include "photoid/WorkFile.h"

#include <algorithm>
#include <optional>

namespace kelvara {
namespace {

std::vector<std::string> photosFrom(MakeFrontEnd& frontEnd, std::size_t first)
{
    std::vector<std::string> paths;
    const std::size_t count = frontEnd.photoCount();
    if (first < count)
        paths.reserve(count - first);
    for (std::size_t i = first; i < count; ++i)
        paths.push_back(frontEnd.photoPath(i));
    return paths;
}

void save(MakeFrontEnd& frontEnd, const TStringList& workLines)
{
    const std::string name = frontEnd.workFileName();
    workLines.saveToFile(name);
    frontEnd.saved(name);
}

} // namespace

MakeOutcome runMake(MakeFrontEnd& frontEnd, TStringList& workLines, const MakeSettings& settings)
{
    const MakeTimer timer;
    const std::size_t maximum = frontEnd.photoCount();
    workLines.clear();
    workLines.add(workFileTitleLine(settings.appTitle));
    workLines.add(workFileHeaderLine());

    MakeEngine engine(photosFrom(frontEnd, 0), {settings.tempDir, settings.workers});
    MakeOutcome outcome;
    std::size_t position = std::min(settings.startPosition, maximum);
    std::size_t sinceSave = 0;
    for (std::size_t index = 0; index < frontEnd.photoCount(); ++index) {
        // Read once: the line carries the path of the photo whose values it holds.
        const std::string path = frontEnd.photoPath(index);
        if (!engine.expects(index, path))
            engine.restart(index, photosFrom(frontEnd, index));
        std::optional<MadePhoto> photo;
        while (!(photo = engine.take(index, settings.wait)))
            frontEnd.letMessagesRun();

        if (photo->shown)
            frontEnd.showPhoto(*photo);
        frontEnd.letMessagesRun();
        if (photo->line != MadePhoto::Line::None)
            workLines.add(workLineOf(*photo));
        ++outcome.photosDone;

        if (position < maximum)
            ++position;
        frontEnd.progress(position, maximum, makeStatusText(position, maximum, timer.elapsedDays()));

        if (++sinceSave >= PhotosPerSave) {
            save(frontEnd, workLines);
            sinceSave = 0;
        }
        if (frontEnd.stopRequested()) {
            outcome.stopped = index + 1 < frontEnd.photoCount();
            break;
        }
    }
    engine.stop();
    save(frontEnd, workLines);
    return outcome;
}

} // namespace kelvara
