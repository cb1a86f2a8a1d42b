// The "Review duplicates" window: the sets of copies of a work file at a threshold that
// can change live, each set side by side, and the keep, trash, undo and "Not duplicates"
// decisions on them.
#pragma once

#include <QWidget>

#include <string>

namespace kelvara {

class Dialogs;
class ThumbnailSource;

class TReviewForm : public QWidget {
    Q_OBJECT
public:
    explicit TReviewForm(Dialogs& dialogs, QWidget* parent = nullptr);
    ~TReviewForm() override;

    // Where the thumbnails come from; none shows the photos without pictures.
    void setThumbnails(ThumbnailSource* thumbnails);

    // Shows the window on the sets of workFile at maxDifference, computed in the
    // background.
    void review(const std::string& workFile, int maxDifference);

private:
    Dialogs& dialogs_;
    ThumbnailSource* thumbnails_ = nullptr;
};

} // namespace kelvara
