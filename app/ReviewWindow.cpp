#include "app/ReviewWindow.h"

#include "app/Dialogs.h"
#include "app/ThumbnailSource.h"

namespace kelvara {

TReviewForm::TReviewForm(Dialogs& dialogs, QWidget* parent) : QWidget(parent, Qt::Window), dialogs_(dialogs)
{
    setWindowTitle(QStringLiteral("Review duplicates"));
}

TReviewForm::~TReviewForm() = default;

void TReviewForm::setThumbnails(ThumbnailSource* thumbnails)
{
    thumbnails_ = thumbnails;
}

void TReviewForm::review(const std::string& /*workFile*/, int /*maxDifference*/)
{
    show();
    raise();
    activateWindow();
}

} // namespace kelvara
