/*
 * Connects the review window's three callbacks to one store over the decisions file: marking
 * remembers a set's photos as held apart, forgetting takes that back, and filtering drops marked
 * pairs while sets are computed. The window calls the first two from its button handlers, while
 * filterPairs travels in a ReviewRequest and runs on the worker thread. Filtering loads the
 * decisions anew each time, which is how a mark reaches the next computation.
 */
#include "compare/CompareRun.h"
#include "compare/CopySets.h"
#include "compare/KeyList.h"
#include "compare/NotAlike.h"
#include "compare/PhotoSizes.h"

#include "app/ReviewCompute.h"
#include "app/ReviewDecisions.h"
#include "app/ReviewWindow.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace kelvara {

void connectNotAlikeDecisions(TReviewForm& form, const std::string& file)
{
    // Each closure owns a share of the store, so it lives as long as the last of them, a request's
    // copy included.
    auto store = std::make_shared<NotAlikeStore>(file);
    form.onNotDuplicates = [store](const std::vector<SetPhoto>& members) {
        std::vector<DecidedPhoto> photos;
        photos.reserve(members.size());
        // Each file's identity as it is now, so the mark holds the files the user saw.
        for (const SetPhoto& member : members)
            photos.push_back(decidedPhotoOf(member.path, member.values));
        store->remember(photos);
    };
    form.onForgetNotDuplicates = [store](const std::vector<SetPhoto>& members) {
        std::vector<DecidedPhoto> photos;
        photos.reserve(members.size());
        for (const SetPhoto& member : members)
            photos.push_back(decidedPhotoOf(member.path, member.values));
        store->forget(photos);
    };
    form.filterPairs = [store](CompareData& data, PhotoSizes& photos) {
        const NotAlikeDecisions decisions = store->load();
        if (decisions.empty())
            return std::vector<MarkedPair>{};
        // Copied first, because the removal changes data.pairs in place.
        const std::vector<AlikePair> before = data.pairs;
        removeNotAlikePairs(data, decisions, photos);
        // What went is what the marks held apart: the pairs left keep their order.
        const auto photoAt = [&data](std::size_t index) {
            SetPhoto photo;
            photo.path = std::string(data.keys.path(index));
            KeyValues values{};
            if (data.keys.values(index, values))
                std::copy(values.begin(), values.end(), photo.values.begin());
            return photo;
        };
        std::vector<MarkedPair> marked;
        // Index of the next pair left. With A, B, C before and A, C after, B differs from C and is
        // reported; C then matches.
        std::size_t kept = 0;
        for (const AlikePair& pair : before) {
            if (kept < data.pairs.size() && data.pairs[kept] == pair) {
                ++kept;
                continue;
            }
            marked.push_back({photoAt(pair.head), photoAt(pair.other)});
        }
        return marked;
    };
}

} // namespace kelvara
