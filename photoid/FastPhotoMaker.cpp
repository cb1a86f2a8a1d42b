/*
 * Wraps one photo maker in another that tries fastPhotoIdOf first and falls back on the wrapped
 * one when nothing comes back. Both are built from the same setup, so they work under the same
 * memory limit.
 */
#include "photoid/FastPhotoMaker.h"

#include "photoid/FastPhotoId.h"

#include <optional>
#include <utility>

namespace kelvara {
namespace {

class FastPhotoMaker : public PhotoMaker {
public:
    FastPhotoMaker(std::unique_ptr<PhotoMaker> fullRoute, const PhotoMakerSetup& setup)
        : fullRoute_(std::move(fullRoute)), memoryLimit_(setup.memoryLimit), gate_(setup.gate)
    {
    }

    MadePhoto make(const std::string& path, std::stop_token stop) override
    {
        // The stop token is copied here, so it can still be moved into the full route below.
        // EStopped passes through to the caller without trying that route.
        const std::optional<FastPhotoId> fast = fastPhotoIdOf(path, memoryLimit_, {stop, gate_});
        if (!fast)
            return fullRoute_->make(path, std::move(stop));
        MadePhoto photo;
        photo.path = path;
        photo.shown = true;
        photo.width = fast->width;
        photo.height = fast->height;
        photo.identity = fast->identity;
        photo.content = fast->content;
        // A photo too small for an ID is still shown with its size, but its line, id and cells
        // keep their defaults.
        if (fast->id) {
            photo.line = MadePhoto::Line::Data;
            photo.id = *fast->id;
            photo.cells = fast->cells;
        }
        return photo;
    }

private:
    std::unique_ptr<PhotoMaker> fullRoute_;
    std::uint64_t memoryLimit_;
    MemoryGate* gate_;
};

} // namespace

PhotoMakerFactory fastPhotoMakers(PhotoMakerFactory fullRoute)
{
    if (!fullRoute)
        fullRoute = makeDecodingPhotoMaker;
    return [fullRoute = std::move(fullRoute)](const PhotoMakerSetup& setup) {
        return std::make_unique<FastPhotoMaker>(fullRoute(setup), setup);
    };
}

} // namespace kelvara
