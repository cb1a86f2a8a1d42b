// The thumbnails of the review window: decoded small on a pool of their own threads (one core is
// left to the window), kept in memory up to a budget, the least recently asked for going first.
// A photo that failed is tried again once it has left the view and is asked for again, so a
// view that repaints does not decode a broken photo over and over.
#pragma once

#include "app/ThumbnailSource.h"
#include "components/PhotoScaledDecode.h"
#include "platform/FileIdentity.h"

#include <QThreadPool>

#include <functional>
#include <list>
#include <memory>
#include <stop_token>
#include <string>
#include <unordered_map>

namespace kelvara {

class ThumbnailCache : public ThumbnailSource {
    Q_OBJECT
public:
    // How a picture is decoded on a worker; decodePhotoScaled unless a test watches it.
    using Decode = std::function<ScaledPicture(const std::string& path, int longestSide, const DecodeControl& control)>;

    // longestSide: the thumbnails fit in a square of that many pixels.
    explicit ThumbnailCache(int longestSide = 160, QObject* parent = nullptr, Decode decode = {});
    // Drops the queued loads, stops those running and waits for them to end; nothing is
    // signalled after.
    ~ThumbnailCache() override;
    ThumbnailCache(const ThumbnailCache&) = delete;
    ThumbnailCache& operator=(const ThumbnailCache&) = delete;

    QImage thumbnail(const std::string& path) override;
    [[nodiscard]] bool failed(const std::string& path) const override;
    // Also forgets the failures out of view: asked for again, they are tried again.
    void keepOnly(const std::vector<std::string>& inView) override;

    // Why the photo could not be loaded; empty unless failed(path).
    [[nodiscard]] std::string failure(const std::string& path) const;
    // Loads queued or running.
    [[nodiscard]] int pendingLoads() const;
    // Bytes of image data kept (64 MB unless set); beyond it the least recently asked for go.
    // The newest thumbnail always stays.
    void setMemoryBudget(qsizetype bytes);

private:
    struct Loads;
    struct Entry {
        QImage image;
        FileIdentity file; // the file the picture is of: a changed file gets a new one
        std::list<std::string>::iterator age;
    };
    struct Failure {
        std::string reason;
        FileIdentity file; // a file changed since is tried again
    };

    void queue(const std::string& path);
    void loaded(const std::string& path, const QImage& image, const std::string& failure, const FileIdentity& file);
    void evict();

    int longestSide_;
    Decode decode_;
    std::stop_source stop_; // asked when the cache goes: a running decode ends within a few rows
    qsizetype budget_;
    qsizetype bytes_ = 0;
    std::list<std::string> ages_; // most recently asked for first
    std::unordered_map<std::string, Entry> images_;
    std::unordered_map<std::string, Failure> failures_;
    // Shared with the loads, which may outlive a queue that dropped them.
    std::shared_ptr<Loads> loads_;
    QThreadPool pool_;
};

} // namespace kelvara
