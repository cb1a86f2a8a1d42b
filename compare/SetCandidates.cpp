#include "compare/SetCandidates.h"

#include "compare/CopyCandidates.h"
#include "compare/KeyList.h"
#include "photoid/PhotoIdCache.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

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
    for (std::size_t i = 0; i < photos.size(); ++i) {
        if (!stored[i])
            continue;
        photos[i].cells = stored[i]->cells;
        const int longest = std::max(stored[i]->width, stored[i]->height);
        photos[i].small = longest > 0 && longest <= SmallPhotoSide;
    }
    for (const CandidatePhoto& photo : photos)
        found.withoutCells += photo.cells ? 0 : 1;
    // Without cells no photo can be turned: nothing beyond the plain search's pairs to find.
    if (found.withoutCells == photos.size())
        return found;
    // Turned copies come as close as plain ones (bench/trust_corpus.sh), so the user's threshold
    // is the radius; a wider one for every photo, and grey partners on the photo-ID's four
    // brightnesses, reach too many photos of a large library for the time they save. Thumbnails
    // alone get the wider radius, and black-and-white photos meet colour ones on the brightness
    // of all sixteen cells.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
    for (const auto& route :
         {findCopyCandidates(photos, maxDifference, maxDifference, GreyRoute::LeftOut),
          findSmallPhotoCandidates(photos, maxDifference), findGreyCandidates(photos, maxDifference)})
        for (const CandidatePair& pair : route)
            pairs.emplace_back(pair.first, pair.second);
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    for (const auto& [first, second] : pairs)
        found.pairs.push_back({first, second});
    return found;
}

} // namespace kelvara
