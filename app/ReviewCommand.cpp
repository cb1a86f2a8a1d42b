#include "compare/NotAlike.h"

#include "app/MainUnit.h"
#include "app/ReviewDecisions.h"
#include "app/ThumbnailCache.h"
#include "app/ReviewWindow.h"
#include "app/SpinEdit.h"

#include <QEvent>
#include <QFile>
#include <QLineEdit>
#include <QTimer>

namespace kelvara {

void TMainForm::ReviewDuplicatesClick()
{
    if (!reviewForm_) {
        reviewForm_ = new TReviewForm(dialogs_, this);
        reviewForm_->installEventFilter(this);
        connectNotAlikeDecisions(*reviewForm_, defaultNotAlikeFile());
        // Owned by the window, so its loads end before the window goes.
        reviewForm_->setThumbnails(new ThumbnailCache(reviewForm_->thumbnailSide(), reviewForm_));
    }
    reviewForm_->review(QFile::encodeName(Edit1->text()).toStdString(), SpinEdit1->value());
}

void TMainForm::openReviewOnly(const QString& workFile)
{
    reviewOnly_ = true;
    // The work file's default and the program's title come from the start-up steps.
    guard([this] { FormActivate(); });
    if (!workFile.isEmpty())
        Edit1->setText(workFile);
    guard([this] { ReviewDuplicatesClick(); });
    if (!reviewForm_ || !reviewForm_->isVisible())
        emit reviewOnlyClosed();
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event)
{
    // Looked at once the close has run its course: the review window may refuse it.
    if (reviewOnly_ && watched == reviewForm_ && event->type() == QEvent::Close) {
        QTimer::singleShot(0, this, [this] {
            if (!reviewForm_->isVisible())
                emit reviewOnlyClosed();
        });
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace kelvara
