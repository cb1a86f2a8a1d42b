// The "Review duplicates" window: the sets of copies of a work file at a threshold that
// can change live, each set side by side, and the keep, trash, undo and "Not duplicates"
// decisions on them.
#pragma once

#include "platform/Trash.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QProgressBar;
class QPushButton;
class QSlider;
class QSpinBox;
class QSplitter;
class QTreeWidget;
class QTreeWidgetItem;

namespace kelvara {

struct CompareData;
struct CopySet;
struct CopySets;
class PhotoSizes;
struct SetPhoto;

class CleanUpSession;
struct CleanUpOutcome;
class Dialogs;
class ReviewComputer;
class ThumbnailSource;
struct ReviewOutcome;
struct MarkedPair;

class TReviewForm : public QWidget {
    Q_OBJECT
public:
    explicit TReviewForm(Dialogs& dialogs, QWidget* parent = nullptr);
    ~TReviewForm() override;

    // Where the thumbnails come from; none shows the photos without pictures.
    void setThumbnails(ThumbnailSource* thumbnails);
    // The longest side, in device pixels, of the largest thumbnail the window draws.
    [[nodiscard]] int thumbnailSide() const;

    // Shows the window on the sets of workFile at maxDifference, computed in the
    // background.
    void review(const std::string& workFile, int maxDifference);
    // Shows sets built elsewhere in place of the computed ones, as a computation's would be
    // shown, until the next computation replaces them (the threshold moves, a clean-up ends).
    void showSets(CopySets sets);

    // Told of each selected set "Not duplicates" is clicked on: its keeper, then its copies.
    std::function<void(const std::vector<SetPhoto>&)> onNotDuplicates;
    // Told of each set whose "Not duplicates" mark Undo takes back, as onNotDuplicates was.
    std::function<void(const std::vector<SetPhoto>&)> onForgetNotDuplicates;
    // Drops pairs before the sets are built, giving back those it dropped (the "Not
    // duplicates" marks that count here); called on the worker thread, so it must not touch
    // the window.
    std::function<std::vector<MarkedPair>(CompareData&, PhotoSizes&)> filterPairs;

    // The sets as shown, largest first (all of them, the folder filter aside).
    [[nodiscard]] const std::vector<CopySet>& shownSets() const { return sets_; }
    // The photos of the set in the right-hand view, keeper first.
    [[nodiscard]] std::vector<SetPhoto> currentMembers() const;
    // A computation runs, or its sets are still being put on screen.
    [[nodiscard]] bool computing() const { return computing_; }
    // Files are being moved to the trash or back.
    [[nodiscard]] bool cleaningUp() const;

    QSlider* ThresholdSlider = nullptr;
    QSpinBox* ThresholdSpin = nullptr;
    QLineEdit* PreferEdit = nullptr;
    QLineEdit* FolderFilter = nullptr;
    QLabel* FilterStatus = nullptr; // how many sets the folder filter lets through
    QTreeWidget* SetsView = nullptr;
    QLabel* KeeperLabel = nullptr; // why the set in view keeps its keeper, when that is known
    QListWidget* PhotosView = nullptr;
    QSplitter* Splitter = nullptr;
    QLabel* StatusLabel = nullptr;
    QLabel* WarningsLabel = nullptr;
    QPushButton* OpenButton = nullptr;
    QPushButton* OpenFolderButton = nullptr;
    QPushButton* NotDuplicatesButton = nullptr;
    QPushButton* TrashButton = nullptr;
    QPushButton* UndoButton = nullptr;
    QProgressBar* CleanUpProgress = nullptr;
    QPushButton* StopButton = nullptr;
    QLabel* NoticeLabel = nullptr; // what the last clean-up or undo did
    // Shown while the "Not duplicates" marks cannot be read; clean-up waits for the user.
    QWidget* MarksBar = nullptr;
    QLabel* MarksLabel = nullptr;
    QPushButton* GoOnWithoutMarksButton = nullptr;
    // The "Not duplicates" marks that hold pairs of this work file apart, one pair a row,
    // in a window of their own; a mark removed there counts at once.
    QPushButton* MarksButton = nullptr;
    QWidget* MarksWindow = nullptr;
    QListWidget* MarksList = nullptr;
    QPushButton* RemoveMarkButton = nullptr;

    void removeMarkClick();

    void moveToTrashClick();
    void undoClick();
    void notDuplicatesClick();

signals:
    // A computed result is on screen (emitted after every computation that is shown).
    void setsShown();
    // A clean-up or undo has ended and its outcome is shown.
    void cleanUpFinished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void buildLayout();
    [[nodiscard]] QSize photoCell(int iconSide) const;
    [[nodiscard]] QSize firstSize() const;
    void fitPhotoCells();
    void recompute(bool freshFacts = false);
    void showOutcome(ReviewOutcome outcome);
    void fillSets(bool announce = false);
    void addSetRows(std::uint64_t fill, const std::string& current, bool announce);
    void applyFolderFilter();
    void showCurrentSet();
    void requestVisibleThumbnails();
    void thumbnailArrived(const std::string& path);
    void saveSettings();
    [[nodiscard]] QIcon thumbnailIcon(const std::string& path, int side) const;
    // The user's tick for the photo, or byDefault when they gave none.
    [[nodiscard]] bool kept(const std::string& path, bool byDefault) const;
    void setKept(QListWidgetItem* item, bool keep);
    [[nodiscard]] std::vector<const CopySet*> selectedSets() const;
    [[nodiscard]] const CopySet* currentSet() const;
    void guard(const std::function<void()>& handler);
    [[nodiscard]] std::vector<std::string> preferFolders() const;
    void updateButtons();
    void cleanUpEnded(const CleanUpOutcome& outcome);
    void buildMarksWindow();
    void fillMarks();

    Dialogs& dialogs_;
    ThumbnailSource* thumbnails_ = nullptr;
    std::unique_ptr<ReviewComputer> computer_;
    std::string workFile_;
    std::uint64_t generation_ = 0;
    bool computing_ = false;
    std::vector<CopySet> sets_;
    std::uint64_t fill_ = 0; // which filling of the sets list is under way
    // Keep choices the user made, by photo; the rest follow the set (the keeper and the
    // changed copies kept).
    std::map<std::string, bool> keepChoices_;
    CleanUpSession* cleanUp_ = nullptr;
    // The keeper of the set to show once the sets after a clean-up are in: the one after
    // those cleaned, so the user goes on where they were.
    std::string placeAfterCleanUp_;
    std::string marksProblem_; // of the sets shown
    // The sets the last "Not duplicates" marked, while Undo would take the mark back.
    std::vector<std::vector<SetPhoto>> lastMarks_;
    std::vector<MarkedPair> marked_; // as MarksList shows them
    bool goOnWithoutMarks_ = false;
    int kindCaptionWidth_ = 0; // the widest caption of a copy's kind
    int setIconSide_ = 0;
    int photoIconSide_ = 0; // now: grows with the window
    int smallestPhotoSide_ = 0;
    int largestPhotoSide_ = 0;
};

} // namespace kelvara
