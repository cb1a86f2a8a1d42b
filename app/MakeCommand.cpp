#include "app/Label.h"
#include "app/MainUnit.h"
#include "app/PhotoPreview.h"
#include "app/RunningFlag.h"
#include "photoid/CachingPhotoMaker.h"
#include "photoid/ElapsedText.h"
#include "photoid/FastPhotoMaker.h"
#include "photoid/MakeRun.h"
#include "photoid/PhotoIdCache.h"
#include "platform/Paths.h"

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <memory>
#include <stop_token>

namespace kelvara {
namespace {

QString fromFileSystem(const std::string& text)
{
    return QFile::decodeName(QByteArray::fromStdString(text));
}

// The window's Stop and Close set StopRequested while messages run; the run sees it as its
// stop request from then on. A photo made the fast way, or found in the photo-ID cache, comes
// without a picture: PhotoPreview decodes one small, when there is time.
class WindowProgress : public MakeProgress {
public:
    explicit WindowProgress(TMainForm& form)
        : form_(form), preview_([&form](const QImage& picture) { form.showPicture(picture); })
    {
    }

    [[nodiscard]] std::stop_token stopToken() const { return stop_.get_token(); }

    void showPhoto(const MadePhoto& photo) override
    {
        form_.Label4->setText(fromFileSystem(fileNamePart(photo.path)));
        form_.Label1->setText(QStringLiteral("Width=") + QString::number(photo.width));
        form_.Label2->setText(QStringLiteral("Height=") + QString::number(photo.height));
        if (!photo.preview.empty()) {
            preview_.cancel();
            const QImage picture(photo.preview.rgb.data(), photo.preview.width, photo.preview.height,
                                 static_cast<qsizetype>(photo.preview.width) * 3, QImage::Format_RGB888);
            form_.showPicture(picture.copy());
            return;
        }
        if (photo.width <= 0 || photo.height <= 0) {
            preview_.cancel();
            form_.showPicture(QImage());
            return;
        }
        preview_.want(photo.path);
    }

    // The photo in work failed before it could be shown: its name, and in the picture's place why.
    void photoFailed(const MadePhoto& photo) override
    {
        if (photo.shown)
            return;
        preview_.cancel();
        form_.Label4->setText(fromFileSystem(fileNamePart(photo.path)));
        form_.Label1->setText(QStringLiteral("Width="));
        form_.Label2->setText(QStringLiteral("Height="));
        form_.showPicture(QImage());
        form_.Image1->setText(fromFileSystem(photo.reason));
    }

    void letMessagesRun() override
    {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (form_.StopRequested)
            stop_.request_stop();
    }

    void progress(std::size_t position, std::size_t, const std::string& statusText) override
    {
        form_.Label3->setText(QString::fromStdString(statusText));
        form_.ProgressBar1->setValue(static_cast<int>(position));
    }

    // The last photo stays on show with its picture.
    void finish() { preview_.finish(); }

private:
    TMainForm& form_;
    std::stop_source stop_;
    PhotoPreview preview_;
};

// The cache is an aid: a fault of its file leaves Make running without it, and is told where
// the command line tells it.
std::shared_ptr<PhotoIdCache> openPhotoIdCache(const std::string& file)
{
    return std::make_shared<PhotoIdCache>(
        file.empty() ? PhotoIdCache::defaultFile() : file,
        [](const std::string& message) { std::fprintf(stderr, "kelvara: warning: %s\n", message.c_str()); });
}

} // namespace

void TMainForm::Button1Click()
{
    // A Make or Compare clicked while one runs would rebuild the work lines under it.
    if (commandRunning())
        return;
    if (PhotoList.empty()) {
        showMessage(QStringLiteral("Error: No photos selected"));
        return;
    }
    const RunningFlag running(makeRunning_);
    Label3->setText(QString());
    StopRequested = false;
    const MakeTimer timer;
    const int photos = static_cast<int>(std::min<std::size_t>(PhotoList.count(), INT_MAX));
    ProgressBar1->setMaximum(photos);

    MakeSettings settings;
    settings.appTitle = AppTitle;
    settings.tempDir = TempDir;
    settings.startPosition = static_cast<std::size_t>(std::max(ProgressBar1->value(), 0));
    // The exact fast way, as the command line makes photos: the same lines as the whole decode.
    const std::shared_ptr<PhotoIdCache> cache =
        Menu.usePhotoIdCache->isChecked() ? openPhotoIdCache(photoIdCacheFile_) : nullptr;
    settings.makers = cachingPhotoMakers(photoMakers_ ? photoMakers_ : fastPhotoMakers(), cache);
    WindowProgress progress(*this);
    runMake(
        PhotoList, [this] { return QFile::encodeName(Edit1->text()).toStdString(); }, progress.stopToken(), progress,
        WorkLines, settings);
    progress.finish();
    if (cache)
        cache->close();

    ProgressBar1->setValue(0);
    Label3->setText(QStringLiteral("Ready"));
    // A window closed during the run: the work file is saved, nothing more is shown.
    if (closeRequested())
        return;
    showMessage(QStringLiteral("Ready\r\rTime done: ") + QString::fromStdString(ElapsedText(timer.elapsedDays())));
}

} // namespace kelvara
