// Where the review window gets its small pictures: loaded in the background, so asking
// for one never waits for a decode.
#pragma once

#include <QImage>
#include <QObject>

#include <string>
#include <vector>

namespace kelvara {

class ThumbnailSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The photo's thumbnail once loaded; until then a null image, and a load is queued
    // (once, however often it is asked for). path: the file system's bytes.
    virtual QImage thumbnail(const std::string& path) = 0;
    // The photo could not be loaded: a broken or missing file. thumbnail() stays null.
    [[nodiscard]] virtual bool failed(const std::string& path) const = 0;
    // Only these photos are in view: loads queued for any other are dropped.
    virtual void keepOnly(const std::vector<std::string>& inView) = 0;

signals:
    // A photo asked for has loaded, or failed to; emitted on the window's thread.
    void thumbnailReady(const std::string& path);
};

} // namespace kelvara
