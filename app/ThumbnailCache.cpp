#include "app/ThumbnailCache.h"

#include <QThread>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>
#include <unordered_set>

namespace kelvara {

// The photos waiting for a worker or being decoded by one. A queued load that finds its photo
// gone (dropped by keepOnly) or already taken (queued again after a drop) does nothing, so a
// photo is decoded once however often it is queued.
struct ThumbnailCache::Loads {
    std::mutex mutex;
    std::unordered_map<std::string, bool> started; // path -> a worker has taken it
};

namespace {

constexpr qsizetype DefaultBudget = qsizetype{64} << 20;

// The file at path now; none for a missing one.
FileIdentity identityOf(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? fileIdentityOf(status) : FileIdentity{};
}

// Runs on a worker: the image, or why there is none.
QImage decodeThumbnail(const ThumbnailCache::Decode& decode, const std::string& path, int longestSide,
                       const std::stop_token& stop, std::string& failure)
{
    try {
        const ScaledPicture picture = decode(path, longestSide, DecodeControl{stop, nullptr});
        QImage image(picture.width, picture.height, QImage::Format_RGB888);
        if (image.isNull()) {
            failure = "Not enough memory for the thumbnail of \"" + path + "\"";
            return {};
        }
        const auto rowBytes = static_cast<std::size_t>(picture.width) * 3;
        for (int y = 0; y < picture.height; ++y)
            std::memcpy(image.scanLine(y), picture.rgb.data() + rowBytes * static_cast<std::size_t>(y), rowBytes);
        return image;
    } catch (const std::exception& error) {
        // A photo that cannot be shown is the window's to say, as its failed().
        failure = error.what();
        if (failure.empty())
            failure = "Cannot load \"" + path + "\"";
        return {};
    }
}

} // namespace

ThumbnailCache::ThumbnailCache(int longestSide, QObject* parent, Decode decode)
    : ThumbnailSource(parent), longestSide_(longestSide), decode_(std::move(decode)), budget_(DefaultBudget),
      loads_(std::make_shared<Loads>())
{
    if (!decode_)
        decode_ = [](const std::string& path, int side, const DecodeControl& control) {
            return decodePhotoScaled(path, side, control);
        };
    pool_.setMaxThreadCount(std::max(1, QThread::idealThreadCount() - 1));
}

ThumbnailCache::~ThumbnailCache()
{
    {
        const std::lock_guard lock(loads_->mutex);
        std::erase_if(loads_->started, [](const auto& load) { return !load.second; });
    }
    pool_.clear();
    stop_.request_stop();
    // The running loads post their results to this object; ~QObject drops them undelivered.
    pool_.waitForDone();
}

QImage ThumbnailCache::thumbnail(const std::string& path)
{
    if (const auto found = images_.find(path); found != images_.end()) {
        if (found->second.file == identityOf(path)) {
            ages_.splice(ages_.begin(), ages_, found->second.age);
            return found->second.image;
        }
        // Another file, or the file changed, since the picture was made.
        bytes_ -= found->second.image.sizeInBytes();
        ages_.erase(found->second.age);
        images_.erase(found);
    }
    if (const auto failed = failures_.find(path); failed != failures_.end()) {
        if (failed->second.file == identityOf(path))
            return {};
        failures_.erase(failed); // the file changed: it may load now
    }
    queue(path);
    return {};
}

bool ThumbnailCache::failed(const std::string& path) const
{
    return failures_.contains(path);
}

std::string ThumbnailCache::failure(const std::string& path) const
{
    const auto found = failures_.find(path);
    return found == failures_.end() ? std::string() : found->second.reason;
}

void ThumbnailCache::keepOnly(const std::vector<std::string>& inView)
{
    const std::unordered_set<std::string> kept(inView.begin(), inView.end());
    std::erase_if(failures_, [&kept](const auto& failed) { return !kept.contains(failed.first); });
    const std::lock_guard lock(loads_->mutex);
    std::erase_if(loads_->started, [&kept](const auto& load) { return !load.second && !kept.contains(load.first); });
}

int ThumbnailCache::pendingLoads() const
{
    const std::lock_guard lock(loads_->mutex);
    return static_cast<int>(loads_->started.size());
}

void ThumbnailCache::setMemoryBudget(qsizetype bytes)
{
    budget_ = bytes;
    evict();
}

void ThumbnailCache::queue(const std::string& path)
{
    {
        const std::lock_guard lock(loads_->mutex);
        if (!loads_->started.emplace(path, false).second)
            return; // queued or running already
    }
    pool_.start(
        [loads = loads_, path, longestSide = longestSide_, decode = decode_, stop = stop_.get_token(), self = this] {
            {
                const std::lock_guard lock(loads->mutex);
                const auto load = loads->started.find(path);
                if (load == loads->started.end() || load->second)
                    return;
                load->second = true;
            }
            std::string failure;
            // Taken before the decode, so a change during it shows as a change.
            const FileIdentity file = identityOf(path);
            QImage image = decodeThumbnail(decode, path, longestSide, stop, failure);
            // self lives until this returns: its destructor waits for the running loads.
            QMetaObject::invokeMethod(
                self,
                [self, path, image = std::move(image), failure = std::move(failure), file] {
                    self->loaded(path, image, failure, file);
                },
                Qt::QueuedConnection);
        });
}

void ThumbnailCache::loaded(const std::string& path, const QImage& image, const std::string& failure,
                            const FileIdentity& file)
{
    {
        const std::lock_guard lock(loads_->mutex);
        loads_->started.erase(path);
    }
    if (image.isNull()) {
        failures_.insert_or_assign(path, Failure{failure, file});
    } else if (!images_.contains(path)) {
        ages_.push_front(path);
        images_.emplace(path, Entry{image, file, ages_.begin()});
        bytes_ += image.sizeInBytes();
        evict();
    }
    emit thumbnailReady(path);
}

void ThumbnailCache::evict()
{
    while (bytes_ > budget_ && ages_.size() > 1) {
        const auto oldest = images_.find(ages_.back());
        bytes_ -= oldest->second.image.sizeInBytes();
        images_.erase(oldest);
        ages_.pop_back();
    }
}

} // namespace kelvara
