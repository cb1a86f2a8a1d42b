#include "compare/CopySets.h"
#include "compare/NotAlike.h"
#include "compare/PhotoSizes.h"

#include "app/ReviewDecisions.h"
#include "app/ReviewWindow.h"

#include <memory>
#include <vector>

namespace kelvara {

void connectNotAlikeDecisions(TReviewForm& form, const std::string& file)
{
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
        removeNotAlikePairs(data, decisions, photos);
    };
}

} // namespace kelvara
