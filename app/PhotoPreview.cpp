/*
 * Decodes small pictures on a one-thread pool and hands them to show_ on the object's own thread.
 * New requests, the timer and a finished decode all go through startDue, which holds back while a
 * decode runs or the interval is not over. The worker gets copies of the path and stop token and
 * queues its result back, so the shared state needs no lock.
 */
#include "app/PhotoPreview.h"

#include "components/PhotoScaledDecode.h"
#include "photoid/MadePhoto.h"
#include "platform/Errors.h"

#include <sys/resource.h>
#include <unistd.h>

namespace kelvara {

QImage scaledPreviewOf(const std::string& path, const std::stop_token& stop)
{
    ScaledPicture picture;
    try {
        picture = decodePhotoScaled(path, PreviewBox, DecodeControl{stop, nullptr});
    } catch (const EKelvaraError&) {
        // The photo's outcome is Make's to tell; a picture that cannot be had is not shown.
        return {};
    }
    if (picture.width <= 0 || picture.height <= 0)
        return {};
    // The image only borrows the pixels of picture, which ends with this function, hence the deep
    // copy.
    const QImage image(picture.rgb.data(), picture.width, picture.height, static_cast<qsizetype>(picture.width) * 3,
                       QImage::Format_RGB888);
    return image.copy();
}

PhotoPreview::PhotoPreview(Show show, QObject* parent) : QObject(parent), show_(std::move(show))
{
    pool_.setMaxThreadCount(1);
    due_.setSingleShot(true);
    connect(&due_, &QTimer::timeout, this, &PhotoPreview::startDue);
}

PhotoPreview::~PhotoPreview()
{
    stop_.request_stop();
    pool_.waitForDone();
}

void PhotoPreview::want(const std::string& path)
{
    wanted_ = path;
    startDue();
}

void PhotoPreview::cancel()
{
    // A decode already running is not stopped; its path no longer matches, so its picture is
    // dropped.
    wanted_.clear();
    due_.stop();
}

void PhotoPreview::finish()
{
    due_.stop();
    if (wanted_.empty())
        return;
    // Decodes on the caller's thread, which waits for it.
    show_(scaledPreviewOf(wanted_));
    wanted_.clear();
}

void PhotoPreview::startDue()
{
    if (wanted_.empty() || decoding_)
        return;
    const auto now = std::chrono::steady_clock::now();
    // Started 30 ms ago, the timer waits 70 + 1 ms; the extra one makes up for the cast's rounding
    // down.
    if (now - lastStart_ < Interval) {
        if (!due_.isActive())
            due_.start(std::chrono::duration_cast<std::chrono::milliseconds>(Interval - (now - lastStart_)) +
                       std::chrono::milliseconds(1));
        return;
    }
    decoding_ = true;
    lastStart_ = now;
    pool_.start([this, path = wanted_, stop = stop_.get_token()] {
        // Make's workers come first: a picture that comes late is skipped, a photo-ID never is.
        (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
        QImage picture = scaledPreviewOf(path, stop);
        // Queued to this object: dropped with it when it is gone.
        QMetaObject::invokeMethod(
            this,
            [this, path, picture = std::move(picture)] {
                decoding_ = false;
                if (path == wanted_) {
                    show_(picture);
                    wanted_.clear();
                }
                // Picks up a path that came while decoding_ turned it away.
                startDue();
            },
            Qt::QueuedConnection);
    });
}

} // namespace kelvara
