#include "compare/SetCandidates.h"

#include "compare/CopyCandidates.h"
#include "compare/KeyList.h"
#include "photoid/PhotoIdCache.h"

#include <algorithm>
#include <limits>
#include <string>

namespace kelvara {

SetCandidates findSetCandidates(const KeyList& keys, int maxDifference, PhotoIdCache* cache)
{
    SetCandidates found;
    if (keys.count() >= std::numeric_limits<std::uint32_t>::max())
        return found;
    KeyValues values{};
    if (!cache) {
        // No cells to turn any photo by.
        for (std::size_t key = 0; key < keys.count(); ++key)
            found.withoutCells += keys.values(key, values) ? 1 : 0;
        return found;
    }
    std::vector<CandidatePhoto> photos;
    std::vector<std::string> paths;
    photos.reserve(keys.count());
    paths.reserve(keys.count());
    for (std::size_t key = 0; key < keys.count(); ++key) {
        // A key not of Make's layout holds values no photo-ID has: step 2 alone pairs it.
        if (!keys.values(key, values))
            continue;
        CandidatePhoto& photo = photos.emplace_back();
        photo.id = static_cast<std::uint32_t>(key);
        std::copy(values.begin(), values.end(), photo.values.begin());
        paths.emplace_back(keys.path(key));
    }
    // The cells only propose: a stale entry proposes a pair the finer check turns down, so the
    // files are not looked at here.
    const std::vector<std::optional<StoredCells>> stored = cache->storedCells(paths, false);
    for (std::size_t i = 0; i < photos.size(); ++i)
        if (stored[i])
            photos[i].cells = stored[i]->cells;
    for (const CandidatePhoto& photo : photos)
        found.withoutCells += photo.cells ? 0 : 1;
    // Without cells no photo can be turned: nothing beyond the plain search's pairs to find.
    if (found.withoutCells == photos.size())
        return found;
    // Turned copies come as close as plain ones (bench/trust_corpus.sh), so the user's threshold
    // is the radius; a wider one, and grey partners on brightness, reach too many photos of a
    // large library for the time they save.
    for (const CandidatePair& pair : findCopyCandidates(photos, maxDifference, maxDifference, GreyRoute::LeftOut))
        found.pairs.push_back({pair.first, pair.second});
    return found;
}

} // namespace kelvara
