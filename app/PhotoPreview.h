// The picture of the photo in work while Make runs the fast way, which decodes no picture:
// a scaled decode on a thread of its own, one at a time and at most about ten a second, so
// that showing photos never holds Make up. Only the photo on show gets its picture; one that
// Make has passed meanwhile is skipped.
#pragma once

#include <QImage>
#include <QObject>
#include <QThreadPool>
#include <QTimer>

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>

namespace kelvara {

class PhotoPreview : public QObject {
    Q_OBJECT
public:
    using Show = std::function<void(const QImage&)>;

    // show is called on this object's thread with the picture of the photo on show, a null
    // image for a photo that cannot be decoded small.
    explicit PhotoPreview(Show show, QObject* parent = nullptr);
    // Stops the decode in work and waits for it to end; its picture is dropped.
    ~PhotoPreview() override;
    PhotoPreview(const PhotoPreview&) = delete;
    PhotoPreview& operator=(const PhotoPreview&) = delete;

    // The photo at path is on show and waits for its picture.
    void want(const std::string& path);
    // The photo on show needs no picture from here (it brought its own, or has none).
    void cancel();
    // Decodes the picture of the photo on show at once if it has not come yet: the last
    // photo of a run stays on show with its picture.
    void finish();

    static constexpr std::chrono::milliseconds Interval{100};

private:
    void startDue();

    Show show_;
    std::string wanted_; // the photo on show while its picture has not been shown
    bool decoding_ = false;
    std::chrono::steady_clock::time_point lastStart_{};
    QTimer due_;
    std::stop_source stop_; // asked when the preview goes: a big photo's decode ends within a few rows
    QThreadPool pool_;
};

// The photo at path shrunk into the preview box by a scaled decode; a null image when it
// cannot be decoded or stop was requested.
[[nodiscard]] QImage scaledPreviewOf(const std::string& path, const std::stop_token& stop = {});

} // namespace kelvara
