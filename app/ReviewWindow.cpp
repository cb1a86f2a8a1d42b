// Before any Qt header: see app/ReviewWindow.h.
#include "app/ReviewCompute.h"
#include "compare/CleanUp.h"
#include "compare/CopyKind.h"
#include "compare/JsonResult.h"
#include "compare/KeeperChoice.h"

#include "app/ReviewWindow.h"

#include "app/ReviewCleanUp.h"
#include "app/ReviewFolderMatch.h"

#include "app/Dialogs.h"
#include "app/MainMenu.h"
#include "app/ThumbnailSource.h"
#include "photoid/PhotoIdCache.h"
#include "platform/Errors.h"
#include "platform/Paths.h"

#include <QAction>
#include <QDateTime>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QSplitter>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QtMath>

#include <algorithm>
#include <array>
#include <cstddef>
#include <numeric>
#include <unordered_set>
#include <utility>

namespace kelvara {
namespace {

// Bounds both threshold controls; review() clamps a larger starting value to it.
constexpr int MaxThreshold = 256;
// The sets list takes this many rows at a time, handling the window's events in between,
// so a threshold that finds thousands of sets never holds the window up.
constexpr std::size_t RowsPerTurn = 1000;
// An index, not a path: into sets_ on the rows of the sets list, into marked_ on the rows of the
// marks list. It holds only while the list it was made from is in place, so both lists are
// refilled whenever their vector changes.
constexpr int SetRole = Qt::UserRole;
// The photo's path as bytes: the keeper's on a row of the sets list, the photo's own in the photos
// view. Opening a file, recording a tick and matching a thumbnail that arrives all go by this, not
// by the text shown.
constexpr int PathRole = Qt::UserRole + 1;

// "34.2 kB", "2.6 MB": the photos of a set may be small.
QString sizeText(std::uint64_t bytes)
{
    return QLocale().formattedDataSize(static_cast<qint64>(bytes), 1, QLocale::DataSizeSIFormat);
}

// For the screen only. Code that has to find the file again reads PathRole instead of turning this
// text back into a path.
QString shownPath(const std::string& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path));
}

// What the user typed, as the file system's bytes; never for a path the program read.
std::string filePath(const QString& text)
{
    return QFile::encodeName(text).toStdString();
}

// A path travels through the views as its bytes: a name that is not valid UTF-8 does not
// survive a QString.
QVariant pathData(const std::string& path)
{
    return QByteArray::fromStdString(path);
}

// The reverse of pathData. An item without the role gives an empty string.
std::string pathOf(const QVariant& data)
{
    return data.toByteArray().toStdString();
}

// The address of a file for the desktop's "open", percent-encoded from the bytes.
QString fileAddress(const std::string& path)
{
    return QStringLiteral("file://") + QString::fromLatin1(percentEncodedPath(path));
}

// Bytes of the copies without the keeper: a 3 MB keeper with copies of 3 MB and 1 MB counts 4 MB.
// Copies that are ticked to stay count too, so this orders the list and fills its Space column,
// but the trash question adds up its own figure.
std::uint64_t copiesBytes(const CopySet& set)
{
    return std::accumulate(set.copies.begin(), set.copies.end(), std::uint64_t{0},
                           [](std::uint64_t sum, const SetCopy& copy) { return sum + copy.photo.bytes; });
}

// A photo of a set: its keeper (no copy) or one of its copies.
struct Member {
    // Both point into the CopySet the member came from, so a Member must not outlive that set or a
    // change to its copies.
    const SetPhoto* photo = nullptr;
    const SetCopy* copy = nullptr;
};

// The keeper comes first, then the copies in the set's order. sharedFolderLength starts from that
// first entry, and moveToTrashClick takes the first ticked one as keeper, so the order matters. Do
// not call it on a temporary set: the pointers would dangle.
std::vector<Member> membersOf(const CopySet& set)
{
    std::vector<Member> members{{&set.keeper, nullptr}};
    members.reserve(set.copies.size() + 1);
    for (const SetCopy& copy : set.copies)
        members.push_back({&copy.photo, &copy});
    return members;
}

// Whether a photo stays unless the user unticks it: the keeper, and a copy the finer check
// found changed (turned, mirrored, grey, edited), which may be the picture the user wants.
// A copy it never verified goes, as every copy did before the check.
bool keptByDefault(const Member& member)
{
    // Three cases: no copy means the keeper, true; a copy without a kind, false; a copy with a
    // kind is kept exactly when trashedByDefault says no for that kind. A tick the user set
    // overrides this in kept().
    return !member.copy || (member.copy->kind && !trashedByDefault(*member.copy->kind));
}

// A set's copies are shown in AllCopyKinds' order, the same picture first, the changed
// pictures last; a copy never verified counts as a copy.
std::ptrdiff_t kindRank(const std::optional<CopyKind>& kind)
{
    // The position in AllCopyKinds is the rank, so reordering that array reorders the photos on
    // screen. A kind missing from it would rank after all the others.
    return std::find(AllCopyKinds.begin(), AllCopyKinds.end(), kind.value_or(CopyKind::Copy)) - AllCopyKinds.begin();
}

// "Rotated 90 degrees", "Mirror image": a caption line, begun as the window's others are.
QString kindCaption(CopyKind kind, Orientation orientation)
{
    // The text may be empty, and then there is no first character to raise.
    QString text = QString::fromStdString(copyKindText(kind, orientation));
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}

// The widest a kind's caption can be: the photos' cells hold it whole.
int widestKindCaption(const QFontMetrics& metrics)
{
    // Measures each kind with each orientation, also pairs that may not occur, so the width holds
    // for any set and the cells need not be sized anew for each one.
    int widest = 0;
    for (const CopyKind kind : AllCopyKinds)
        for (const Orientation orientation : AllOrientations)
            widest = std::max(widest, metrics.horizontalAdvance(kindCaption(kind, orientation)));
    return widest;
}

QString keeperReasonCaption(KeeperReason reason)
{
    const std::string_view text = keeperReasonText(reason);
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// True when at least one photo, keeper or copy, lies in a matching folder; the others may lie
// elsewhere.
bool hasPhotoIn(const CopySet& set, const QString& folder)
{
    const auto members = membersOf(set);
    return std::any_of(members.begin(), members.end(),
                       [&folder](const Member& member) { return folderMatches(member.photo->path, folder); });
}

// Shows the selected photo with a frame round its cell, never a colour over its picture.
class FramedSelection : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The style paints from a copy with the selected state taken out, so it draws the cell as
        // if unselected. The frame then goes on top, by the original option's state.
        QStyleOptionViewItem plain(option);
        plain.state &= ~QStyle::State_Selected;
        QStyledItemDelegate::paint(painter, plain, index);
        if (!(option.state & QStyle::State_Selected))
            return;
        // A sixth of a line, at least 2: a line spacing of 18 gives 3. The pen is centred on its
        // path, so the rectangle is drawn half a width further in, 1.5 here, and the frame stays
        // within the cell.
        const qreal width = std::max(2.0, option.fontMetrics.lineSpacing() / 6.0);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // The Active group is named outright, so the frame keeps its colour when the window loses
        // the focus.
        painter->setPen(QPen(option.palette.color(QPalette::Active, QPalette::Highlight), width));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(option.rect).adjusted(width / 2, width / 2, -width / 2, -width / 2), width * 2,
                                 width * 2);
        painter->restore();
    }
};

// How much of their folders the set's photos share, up to a separator. 0 when they are
// all in one folder: then the whole folder is shown.
std::size_t sharedFolderLength(const CopySet& set)
{
    const auto members = membersOf(set);
    // Starts with the keeper's whole folder and cuts it at the first byte where another photo's
    // folder differs. For /p/cat/ and /p/car/ that leaves "/p/ca".
    std::string shared = folderPart(members.front().photo->path);
    bool oneFolder = true;
    for (const Member& member : members) {
        const std::string folder = folderPart(member.photo->path);
        oneFolder = oneFolder && folder == shared;
        // The form of mismatch with both ends stops at the shorter range, so a folder shorter than
        // what is shared so far is not read past its end.
        const auto differ = std::mismatch(shared.begin(), shared.end(), folder.begin(), folder.end()).first;
        shared.erase(differ, shared.end());
    }
    if (oneFolder)
        return 0;
    // Cuts back to the last separator, so a caption does not begin in the middle of a name:
    // "/p/ca" becomes "/p/", length 3. A lone root separator is not worth leaving out and counts
    // as nothing shared.
    shared = folderPart(shared);
    return shared.size() < 2 ? 0 : shared.size();
}

// The folder as a caption: what the set's photos share is left out, so the part that tells
// them apart (and so decides the keeper) has the room; the tooltip has the whole path.
QString folderCaption(const std::string& path, std::size_t shared)
{
    const std::string folder = folderPart(path);
    // A folder no longer than the shared part has nothing left to show, so it is given whole. With
    // /p/ and /p/a/ in one set, the first reads "/p/" and the second "…/a/".
    if (shared == 0 || shared >= folder.size())
        return shownPath(folder);
    return QStringLiteral("\u2026/") + shownPath(folder.substr(shared));
}

QString filesText(std::size_t count)
{
    return count == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(count);
}

} // namespace

TReviewForm::TReviewForm(Dialogs& dialogs, QWidget* parent) : QWidget(parent, Qt::Window), dialogs_(dialogs)
{
    setWindowTitle(QStringLiteral("Review duplicates"));
    // Made before buildLayout, which ends in updateButtons and there asks the session whether it
    // is running.
    cleanUp_ = new CleanUpSession(defaultCleanUpJournalFile(), this);
    buildLayout();
    connect(cleanUp_, &CleanUpSession::progress, this, [this](std::size_t done, std::size_t total) {
        CleanUpProgress->setMaximum(static_cast<int>(total));
        CleanUpProgress->setValue(static_cast<int>(done));
    });
    connect(cleanUp_, &CleanUpSession::finished, this, [this](const CleanUpOutcome& outcome) {
        // The signal follows the guard, so listeners hear that the clean-up ended even when it
        // failed and the failure was shown.
        guard([this, &outcome] { cleanUpEnded(outcome); });
        emit cleanUpFinished();
    });
    // This callback runs on the worker thread and must not touch the widgets. It only moves the
    // outcome into a queued call, which showOutcome then handles on the window's thread.
    computer_ = std::make_unique<ReviewComputer>([this](ReviewOutcome outcome) {
        // Dropped by Qt when the window is gone before the call is delivered.
        QMetaObject::invokeMethod(
            this, [this, outcome = std::move(outcome)]() mutable { showOutcome(std::move(outcome)); },
            Qt::QueuedConnection);
    });

    // Reads back what saveSettings wrote, under the same group and keys. It comes after
    // buildLayout because both firstSize and the splitter need the widgets. Where nothing usable
    // was saved the restore calls return false, and the first sizes apply.
    QSettings settings;
    settings.beginGroup(QStringLiteral("ReviewWindow"));
    if (!restoreGeometry(settings.value(QStringLiteral("geometry")).toByteArray()))
        resize(firstSize());
    // The sets' side takes two fifths at first: wide enough for a keeper's name.
    if (!Splitter->restoreState(settings.value(QStringLiteral("splitter")).toByteArray()))
        Splitter->setSizes({width() * 2 / 5, width() * 3 / 5});
}

TReviewForm::~TReviewForm()
{
    saveSettings();
    // The worker goes first, so nothing it delivers meets a half-destroyed window.
    computer_.reset();
}

void TReviewForm::buildLayout()
{
    // Sizes follow the font rather than fixed pixels. With a line spacing of 16, the sets' icons
    // are 48 a side, and the photos' go from 144, where they start, up to 256; fitPhotoCells picks
    // within that range.
    const QFontMetrics metrics = fontMetrics();
    kindCaptionWidth_ = widestKindCaption(metrics);
    setIconSide_ = metrics.lineSpacing() * 3;
    photoIconSide_ = metrics.lineSpacing() * 9;
    smallestPhotoSide_ = photoIconSide_;
    largestPhotoSide_ = metrics.lineSpacing() * 16;

    auto* top = new QHBoxLayout;
    auto* thresholdLabel = new QLabel(QStringLiteral("&Max RGB difference:"), this);
    ThresholdSlider = new QSlider(Qt::Horizontal, this);
    // Slider and spin box must share one range: each passes its value to the other, and a narrower
    // one would clamp it and send it back changed.
    ThresholdSlider->setRange(0, MaxThreshold);
    ThresholdSlider->setMinimumWidth(metrics.averageCharWidth() * 30);
    ThresholdSpin = new QSpinBox(this);
    ThresholdSpin->setRange(0, MaxThreshold);
    thresholdLabel->setBuddy(ThresholdSpin);
    auto* preferLabel = new QLabel(QStringLiteral("&Prefer folders:"), this);
    PreferEdit = new QLineEdit(this);
    PreferEdit->setPlaceholderText(
        QStringLiteral("Keep photos first whose folder matches any of these (separate with ;)"));
    PreferEdit->setClearButtonEnabled(true);
    preferLabel->setBuddy(PreferEdit);
    top->addWidget(thresholdLabel);
    top->addWidget(ThresholdSlider, 1);
    top->addWidget(ThresholdSpin);
    top->addSpacing(metrics.averageCharWidth() * 3);
    top->addWidget(preferLabel);
    top->addWidget(PreferEdit, 2);

    // Hidden until an outcome reports that the marks could not be read; showOutcome writes its
    // text and shows it.
    MarksBar = new QFrame(this);
    static_cast<QFrame*>(MarksBar)->setFrameShape(QFrame::StyledPanel);
    MarksBar->setAutoFillBackground(true);
    MarksBar->setBackgroundRole(QPalette::ToolTipBase);
    auto* marksLayout = new QHBoxLayout(MarksBar);
    MarksLabel = new QLabel(MarksBar);
    MarksLabel->setWordWrap(true);
    MarksLabel->setForegroundRole(QPalette::ToolTipText);
    MarksLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    GoOnWithoutMarksButton = new QPushButton(QStringLiteral("&Go on without the marks"), MarksBar);
    GoOnWithoutMarksButton->setAutoDefault(false);
    marksLayout->addWidget(MarksLabel, 1);
    marksLayout->addWidget(GoOnWithoutMarksButton);
    MarksBar->hide();

    auto* left = new QWidget(this);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    FolderFilter = new QLineEdit(left);
    FolderFilter->setPlaceholderText(QStringLiteral("Only sets with a photo in a folder matching..."));
    FolderFilter->setClearButtonEnabled(true);
    FilterStatus = new QLabel(left);
    FilterStatus->setWordWrap(true);
    FilterStatus->hide();
    SetsView = new QTreeWidget(left);
    SetsView->setColumnCount(3);
    SetsView->setHeaderLabels({QStringLiteral("Keeper"), QStringLiteral("Copies"), QStringLiteral("Space")});
    SetsView->setRootIsDecorated(false);
    // Lets the view take one height for all rows instead of measuring each, which counts with
    // thousands of sets. It holds only while the rows are alike: one line of text beside one icon
    // size.
    SetsView->setUniformRowHeights(true);
    SetsView->setAllColumnsShowFocus(true);
    SetsView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    SetsView->setIconSize(QSize(setIconSide_, setIconSide_));
    SetsView->setTextElideMode(Qt::ElideMiddle);
    SetsView->header()->setStretchLastSection(false);
    SetsView->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    SetsView->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    SetsView->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    leftLayout->addWidget(FolderFilter);
    leftLayout->addWidget(FilterStatus);
    leftLayout->addWidget(SetsView);

    auto* right = new QWidget(this);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    KeeperLabel = new QLabel(right);
    KeeperLabel->setWordWrap(true);
    KeeperLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    KeeperLabel->hide();
    PhotosView = new QListWidget(right);
    PhotosView->setViewMode(QListView::IconMode);
    PhotosView->setFlow(QListView::LeftToRight);
    PhotosView->setWrapping(true);
    PhotosView->setResizeMode(QListView::Adjust);
    PhotosView->setMovement(QListView::Static);
    PhotosView->setUniformItemSizes(true);
    // Each caption line is elided to the cell by hand; wrapping one would push the last line,
    // "Keeper" or the difference, out of the cell.
    PhotosView->setWordWrap(false);
    PhotosView->setIconSize(QSize(photoIconSide_, photoIconSide_));
    PhotosView->setSpacing(metrics.averageCharWidth());
    // The grid has to follow the icon size. fitPhotoCells sets the two together, and
    // showCurrentSet reads the grid's width to know where to cut its captions.
    PhotosView->setGridSize(photoCell(photoIconSide_));
    PhotosView->setSelectionMode(QAbstractItemView::SingleSelection);
    PhotosView->setItemDelegate(new FramedSelection(PhotosView));
    PhotosView->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto* buttons = new QHBoxLayout;
    OpenButton = new QPushButton(QStringLiteral("&Open"), right);
    OpenFolderButton = new QPushButton(QStringLiteral("Open &folder"), right);
    NotDuplicatesButton = new QPushButton(QStringLiteral("&Not duplicates"), right);
    TrashButton = new QPushButton(QStringLiteral("Move to &trash"), right);
    MarksButton = new QPushButton(QStringLiteral("Mar&ks..."), right);
    MarksButton->setToolTip(QStringLiteral("The \"Not duplicates\" marks of these photos"));
    UndoButton = new QPushButton(QStringLiteral("&Undo"), right);
    for (QPushButton* button :
         {OpenButton, OpenFolderButton, MarksButton, NotDuplicatesButton, TrashButton, UndoButton})
        button->setAutoDefault(false);
    buttons->addWidget(OpenButton);
    buttons->addWidget(OpenFolderButton);
    buttons->addStretch(1);
    buttons->addWidget(MarksButton);
    buttons->addWidget(NotDuplicatesButton);
    buttons->addWidget(TrashButton);
    buttons->addWidget(UndoButton);
    CleanUpProgress = new QProgressBar(right);
    CleanUpProgress->hide();
    StopButton = new QPushButton(QStringLiteral("&Stop"), right);
    StopButton->setAutoDefault(false);
    StopButton->hide();
    NoticeLabel = new QLabel(right);
    NoticeLabel->setWordWrap(true);
    NoticeLabel->hide();
    auto* progressRow = new QHBoxLayout;
    progressRow->addWidget(CleanUpProgress, 1);
    progressRow->addWidget(StopButton);
    auto* hint = new QLabel(QStringLiteral("Ticked photos are kept: at first the keeper, and the copies that are "
                                           "turned, mirrored, grey or changed. Move to trash takes the unticked "
                                           "photos of the selected sets."),
                            right);
    hint->setWordWrap(true);
    rightLayout->addWidget(hint);
    rightLayout->addWidget(KeeperLabel);
    rightLayout->addWidget(PhotosView);
    rightLayout->addWidget(NoticeLabel);
    rightLayout->addLayout(progressRow);
    rightLayout->addLayout(buttons);

    Splitter = new QSplitter(Qt::Horizontal, this);
    Splitter->addWidget(left);
    Splitter->addWidget(right);
    Splitter->setStretchFactor(0, 2);
    Splitter->setStretchFactor(1, 3);
    Splitter->setChildrenCollapsible(false);

    auto* bottom = new QHBoxLayout;
    StatusLabel = new QLabel(this);
    WarningsLabel = new QLabel(this);
    WarningsLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    bottom->addWidget(StatusLabel, 1);
    bottom->addWidget(WarningsLabel);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(MarksBar);
    layout->addWidget(Splitter, 1);
    layout->addLayout(bottom);

    auto* openAction = new QAction(QStringLiteral("Open"), PhotosView);
    auto* openFolderAction = new QAction(QStringLiteral("Open folder"), PhotosView);
    PhotosView->addAction(openAction);
    PhotosView->addAction(openFolderAction);

    // Shared by the buttons, the context menu and activation of a photo. It reads the current
    // photo when called, so it does nothing while the view is empty.
    const auto openCurrent = [this](bool folder) {
        const QListWidgetItem* item = PhotosView->currentItem();
        if (!item)
            return;
        const std::string path = pathOf(item->data(PathRole));
        dialogs_.openDocument(fileAddress(folder ? folderPart(path) : path), false);
    };
    // Escape and the desktop's Close keys end the review, as in a dialog.
    auto* closeAction = new QAction(QStringLiteral("Close"), this);
    closeAction->setShortcuts(QList<QKeySequence>{QKeySequence(Qt::Key_Escape), QKeySequence(QKeySequence::Close)});
    closeAction->setShortcutContext(Qt::WindowShortcut);
    addAction(closeAction);
    connect(closeAction, &QAction::triggered, this, &QWidget::close);
    connect(openAction, &QAction::triggered, this, [openCurrent] { openCurrent(false); });
    connect(openFolderAction, &QAction::triggered, this, [openCurrent] { openCurrent(true); });
    connect(OpenButton, &QPushButton::clicked, this, [openCurrent] { openCurrent(false); });
    connect(OpenFolderButton, &QPushButton::clicked, this, [openCurrent] { openCurrent(true); });
    connect(PhotosView, &QListWidget::itemActivated, this, [openCurrent] { openCurrent(false); });

    // The two controls set each other. This ends by itself, because setValue signals only when the
    // value changes. Only the spin box starts a computation, so moving either control asks for
    // one, not two.
    connect(ThresholdSlider, &QSlider::valueChanged, ThresholdSpin, &QSpinBox::setValue);
    connect(ThresholdSpin, &QSpinBox::valueChanged, ThresholdSlider, &QSlider::setValue);
    connect(ThresholdSpin, &QSpinBox::valueChanged, this, [this] { recompute(); });
    // Waits for Enter or for the focus to leave, since a new preference means a new computation.
    // The folder filter below only hides rows, so it follows each keystroke.
    connect(PreferEdit, &QLineEdit::editingFinished, this, [this] { recompute(); });
    connect(FolderFilter, &QLineEdit::textChanged, this, [this] { applyFolderFilter(); });
    connect(SetsView, &QTreeWidget::currentItemChanged, this, [this] { showCurrentSet(); });
    connect(SetsView, &QTreeWidget::itemSelectionChanged, this, [this] { updateButtons(); });
    connect(SetsView->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { requestVisibleThumbnails(); });
    connect(PhotosView->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { requestVisibleThumbnails(); });
    // Records the tick as the user's own choice. The view signals this for a change of icon, text
    // or colour as well, so code that fills the view or swaps its icons must block signals, or
    // default ticks would be stored as choices.
    connect(PhotosView, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        keepChoices_[pathOf(item->data(PathRole))] = item->checkState() == Qt::Checked;
    });
    connect(PhotosView, &QListWidget::currentItemChanged, this, [this] { updateButtons(); });
    connect(TrashButton, &QPushButton::clicked, this, [this] { guard([this] { moveToTrashClick(); }); });
    connect(UndoButton, &QPushButton::clicked, this, [this] { guard([this] { undoClick(); }); });
    connect(StopButton, &QPushButton::clicked, this, [this] { cleanUp_->stop(); });
    // Built once with the rest, because fillMarks writes to its list with each outcome, whether or
    // not the window has been opened.
    buildMarksWindow();
    auto* marksAction = new QAction(QStringLiteral("\"Not duplicates\" marks..."), SetsView);
    SetsView->setContextMenuPolicy(Qt::ActionsContextMenu);
    SetsView->addAction(marksAction);
    const auto showMarks = [this] {
        MarksWindow->show();
        MarksWindow->raise();
        MarksWindow->activateWindow();
    };
    connect(marksAction, &QAction::triggered, this, showMarks);
    connect(MarksButton, &QPushButton::clicked, this, showMarks);
    // The consent lasts until an outcome arrives whose marks could be read; showOutcome then takes
    // it back.
    connect(GoOnWithoutMarksButton, &QPushButton::clicked, this, [this] {
        goOnWithoutMarks_ = true;
        MarksBar->hide();
        updateButtons();
    });
    connect(NotDuplicatesButton, &QPushButton::clicked, this, [this] { guard([this] { notDuplicatesClick(); }); });

    // Keys are caught on the views, which hold the focus. The viewports are watched as well,
    // because their size decides which thumbnails are in view, and it can change when a scroll bar
    // comes or goes.
    SetsView->installEventFilter(this);
    PhotosView->installEventFilter(this);
    SetsView->viewport()->installEventFilter(this);
    PhotosView->viewport()->installEventFilter(this);
    updateButtons();
}

int TReviewForm::thumbnailSide() const
{
    // Decoded for the largest cell, so a window made larger shows sharp pictures.
    return qCeil(largestPhotoSide_ * devicePixelRatioF());
}

QSize TReviewForm::photoCell(int iconSide) const
{
    // Wide enough for a name's start and end, and for a copy's kind beside the check box
    // (showCurrentSet leaves that much room).
    const QFontMetrics metrics = fontMetrics();
    // showCurrentSet cuts text at the cell's width less eight characters. Six are added here and
    // two on the next line, so the widest kind caption fits whole.
    const int textRoom = std::max(metrics.averageCharWidth() * 30, kindCaptionWidth_ + metrics.averageCharWidth() * 6);
    // Eight lines below the icon: a copy has at most seven, which are name, folder, size, date,
    // kind, difference and "Damaged".
    return {std::max(iconSide, textRoom) + metrics.averageCharWidth() * 2, iconSide + metrics.lineSpacing() * 8};
}

QSize TReviewForm::firstSize() const
{
    // Room for a set of eight photos, four to a row, beside the sets' two fifths.
    const QSize cell = photoCell(smallestPhotoSide_);
    const int lines = fontMetrics().lineSpacing();
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // The photos get three fifths of the splitter, so their width times 5/3 is the window's: 900
    // for the photos gives 1500 in all and leaves 600 for the sets. The fourteen lines added to
    // the height below are for the rows around the views.
    const int photosWidth = 4 * (cell.width() + PhotosView->spacing() * 2) + scrollBar + lines * 2;
    QSize size(photosWidth * 5 / 3, 2 * (cell.height() + PhotosView->spacing() * 2) + lines * 14);
    // A small screen wins over the wish for eight photos in view.
    if (const QScreen* shown = screen())
        size = size.boundedTo(shown->availableGeometry().size());
    return size;
}

void TReviewForm::fitPhotoCells()
{
    // As many of the smallest cells as fit side by side, each grown to share the width, as
    // long as two rows of them still fit the height.
    const int spacing = PhotosView->spacing() * 2;
    const int width = PhotosView->contentsRect().width() - style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const QSize smallestCell = photoCell(smallestPhotoSide_);
    // A worked case: 1000 wide, spacing 20, smallest cell 220 wide and 272 high with an icon of
    // 144. 1000 / 240 gives 4 columns; each has 250, less 20 and the 76 beside the icon, so 154
    // across. A height of 700 leaves 350 - 20 - 128 = 202 down, so the side becomes 154.
    const int columns = std::max(1, width / (smallestCell.width() + spacing));
    const int acrossRoom = width / columns - spacing - (smallestCell.width() - smallestPhotoSide_);
    const int downRoom =
        PhotosView->contentsRect().height() / 2 - spacing - (smallestCell.height() - smallestPhotoSide_);
    // The lower bound wins when there is too little room: the icons stay at the smallest side and
    // the view scrolls.
    const int side = std::clamp(std::min(acrossRoom, downRoom), smallestPhotoSide_, largestPhotoSide_);
    // Many resizes leave the side as it was; returning here saves filling the view again.
    if (side == photoIconSide_)
        return;
    photoIconSide_ = side;
    PhotosView->setIconSize(QSize(side, side));
    PhotosView->setGridSize(photoCell(side));
    // The icons are drawn for one side and the captions cut for one cell width, so the photos are
    // made again.
    showCurrentSet();
}

void TReviewForm::setThumbnails(ThumbnailSource* thumbnails)
{
    // Cuts the former source off first, or its pictures would go on arriving here. Null is
    // accepted: the icons are then left transparent and nothing is asked for.
    if (thumbnails_)
        disconnect(thumbnails_, nullptr, this, nullptr);
    thumbnails_ = thumbnails;
    if (thumbnails_)
        connect(thumbnails_, &ThumbnailSource::thumbnailReady, this,
                [this](const std::string& path) { thumbnailArrived(path); });
    requestVisibleThumbnails();
}

void TReviewForm::showSets(CopySets sets)
{
    ReviewOutcome outcome;
    // Goes through the same path as a computed outcome, so sorting, filtering and the setsShown
    // signal work alike. It must carry the new generation number, or showOutcome would drop it.
    outcome.generation = ++generation_; // a computation under way is not shown after them
    outcome.maxDifference = ThresholdSpin->value();
    outcome.sets = std::move(sets);
    keepChoices_.clear();
    computing_ = true; // until the rows are in
    showOutcome(std::move(outcome));
}

void TReviewForm::review(const std::string& workFile, int maxDifference)
{
    workFile_ = workFile;
    // The former work file's sets and ticks go at once, so they cannot be acted on while the new
    // ones are computed.
    sets_.clear();
    keepChoices_.clear();
    fillSets();
    // With the spin box silent, setting the two controls starts no computation of its own. The one
    // request is made below, with fresh facts. The slider is set by hand because the blocked
    // signal does not reach it.
    const QSignalBlocker blocker(ThresholdSpin);
    ThresholdSpin->setValue(std::clamp(maxDifference, 0, MaxThreshold));
    ThresholdSlider->setValue(ThresholdSpin->value());
    recompute(true);
    show();
    raise();
    activateWindow();
}

std::vector<std::string> TReviewForm::preferFolders() const
{
    std::vector<std::string> folders;
    // Keeps the order typed and drops blank parts: "Camera; ; Best" gives Camera, then Best.
    for (const QString& part : PreferEdit->text().split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString folder = part.trimmed();
        if (!folder.isEmpty())
            folders.push_back(filePath(folder));
    }
    return folders;
}

void TReviewForm::recompute(bool freshFacts)
{
    // Sets handed to showSets may have no work file behind them, and then there is nothing to
    // compute from.
    if (workFile_.empty())
        return;
    ReviewRequest request;
    // Each request gets a new number, and showOutcome takes only the latest. An outcome already
    // queued when the threshold moves again is dropped there.
    request.generation = ++generation_;
    request.workFile = workFile_;
    request.maxDifference = ThresholdSpin->value();
    request.preferFolders = preferFolders();
    request.freshFacts = freshFacts;
    // The cache is used unless the setting turns it off; cacheFile then stays empty, which means
    // none.
    if (QSettings().value(QLatin1String(UsePhotoIdCacheKey), true).toBool())
        request.cacheFile = PhotoIdCache::defaultFile();
    request.filterPairs = filterPairs;
    computing_ = true;
    StatusLabel->setText(QStringLiteral("Computing..."));
    computer_->request(std::move(request));
}

void TReviewForm::showOutcome(ReviewOutcome outcome)
{
    if (outcome.generation != generation_)
        return; // a newer threshold is on its way
    // The worker's exception is thrown again here, on the window's thread, and guard turns it into
    // a dialog. The list is emptied first, so the sets of the last threshold do not stand under
    // the new one, and setsShown is still sent for those who wait on it.
    if (outcome.failure) {
        computing_ = false;
        sets_.clear();
        fillSets();
        StatusLabel->clear();
        guard([&outcome] { std::rethrow_exception(outcome.failure); });
        emit setsShown();
        return;
    }
    sets_ = std::move(outcome.sets.sets);
    marksProblem_ = outcome.marksProblem;
    marked_ = std::move(outcome.marked);
    // Refilled as soon as marked_ is replaced, because the rows hold indexes into it.
    fillMarks();
    if (marksProblem_.empty())
        goOnWithoutMarks_ = false; // the marks are back: a new problem asks again
    MarksLabel->setText(QStringLiteral("The \"Not duplicates\" marks cannot be read: %1 Photos you marked as not "
                                       "duplicates may be shown as copies, so nothing is moved to the trash until "
                                       "you choose to go on without the marks.")
                            .arg(QString::fromStdString(withClosingFullStop(marksProblem_))));
    MarksBar->setVisible(!marksProblem_.empty() && !goOnWithoutMarks_);
    // Most bytes in copies first; sets of equal size keep the order they were computed in. This
    // must come before fillSets, which stores each set's index in its row.
    std::stable_sort(sets_.begin(), sets_.end(),
                     [](const CopySet& a, const CopySet& b) { return copiesBytes(a) > copiesBytes(b); });
    // Each set's copies by kind, so those a clean-up takes come first and the changed ones,
    // kept unless unticked, together after them.
    for (CopySet& set : sets_)
        std::stable_sort(set.copies.begin(), set.copies.end(),
                         [](const SetCopy& a, const SetCopy& b) { return kindRank(a.kind) < kindRank(b.kind); });
    StatusLabel->setText(outcome.emptyWorkFile ? QString::fromLatin1(WorkFileEmptyMessage)
                                               : QString::fromStdString(copySetsSummary(sets_)));
    const auto& warnings = outcome.sets.warnings;
    if (warnings.empty()) {
        WarningsLabel->clear();
        WarningsLabel->setToolTip({});
    } else {
        WarningsLabel->setText(warnings.size() == 1 ? QStringLiteral("1 photo left out")
                                                    : QStringLiteral("%1 photos left out").arg(warnings.size()));
        // The label has only the count; its tooltip names each photo left out, with the reason,
        // one to a line.
        QStringList lines;
        for (const SetWarning& warning : warnings)
            lines << shownPath(warning.path) + QStringLiteral(": ") + QString::fromStdString(warning.reason);
        WarningsLabel->setToolTip(lines.join(QLatin1Char('\n')));
    }
    // Only this call announces, so setsShown follows an outcome and not the emptying of the list
    // in review().
    fillSets(true);
}

void TReviewForm::fillSets(bool announce)
{
    // The set in view stays in view when its keeper still keeps a set; sets_ is new
    // already, so the row's own record of its keeper tells which it was.
    std::string current = std::exchange(placeAfterCleanUp_, {});
    if (const QTreeWidgetItem* item = SetsView->currentItem(); item && current.empty())
        current = pathOf(item->data(0, PathRole));
    {
        // Clearing would signal a change of current row and run showCurrentSet, while sets_ is
        // already new and the old rows' indexes still mean the former sets.
        const QSignalBlocker blocker(SetsView);
        SetsView->clear();
    }
    // The raised number makes a batch still queued for an earlier list return without adding rows.
    addSetRows(++fill_, current, announce);
}

void TReviewForm::addSetRows(std::uint64_t fill, const std::string& current, bool announce)
{
    if (fill != fill_)
        return; // newer sets took the list over
    // The rows already there tell where to go on, so 2500 sets come in as 0 to 999, 1000 to 1999
    // and 2000 to 2499. Row i is thus set i, which applyFolderFilter relies on; the list must not
    // be sorted by the view. With no sets the range is empty, and the closing steps run at once.
    const auto first = static_cast<std::size_t>(SetsView->topLevelItemCount());
    const std::size_t end = std::min(sets_.size(), first + RowsPerTurn);
    {
        // Adding rows and setting the current one would signal for each batch. The photos are
        // shown once, after the last.
        const QSignalBlocker blocker(SetsView);
        QList<QTreeWidgetItem*> items;
        items.reserve(static_cast<qsizetype>(end - first));
        for (std::size_t i = first; i < end; ++i) {
            const CopySet& set = sets_[i];
            auto* item = new QTreeWidgetItem;
            item->setText(0, shownPath(fileNamePart(set.keeper.path)));
            item->setToolTip(0, set.keeperReason ? shownPath(set.keeper.path) + QStringLiteral("\nKept because: ") +
                                                       keeperReasonCaption(*set.keeperReason)
                                                 : shownPath(set.keeper.path));
            item->setText(1, QString::number(set.copies.size()));
            item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
            item->setText(2, sizeText(copiesBytes(set)));
            item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
            item->setData(0, SetRole, QVariant::fromValue(static_cast<qulonglong>(i)));
            item->setData(0, PathRole, pathData(set.keeper.path));
            items.push_back(item);
        }
        SetsView->addTopLevelItems(items);
        for (std::size_t i = first; i < end && !current.empty(); ++i)
            if (sets_[i].keeper.path == current)
                SetsView->setCurrentItem(SetsView->topLevelItem(static_cast<int>(i)));
    }
    if (end < sets_.size()) {
        // A timer of zero runs once the waiting events are handled. As it is tied to the window,
        // it does not fire after the window is gone.
        QTimer::singleShot(0, this, [this, fill, current, announce] { addSetRows(fill, current, announce); });
        return;
    }
    // The filter goes first, as it may move the current row to one that is shown; the photos and
    // buttons then follow that row. computing_ falls only when all rows are in, just before the
    // signal.
    applyFolderFilter();
    showCurrentSet();
    updateButtons();
    if (announce) {
        computing_ = false;
        emit setsShown();
    }
}

void TReviewForm::applyFolderFilter()
{
    // Trimmed, so a filter of spaces alone hides nothing.
    const QString folder = FolderFilter->text().trimmed();
    int shownRows = 0;
    // Only the rows that change: each call costs the view a layout pass.
    for (int row = 0; row < SetsView->topLevelItemCount(); ++row) {
        QTreeWidgetItem* item = SetsView->topLevelItem(row);
        const bool hide = !folder.isEmpty() && !hasPhotoIn(sets_[static_cast<std::size_t>(row)], folder);
        if (item->isHidden() != hide)
            item->setHidden(hide);
        shownRows += hide ? 0 : 1;
    }
    if (folder.isEmpty())
        FilterStatus->hide();
    else {
        FilterStatus->setText(shownRows == 0
                                  ? QStringLiteral("No set has a photo in a folder matching \"%1\".").arg(folder)
                                  : QStringLiteral("%1 of %2 sets have a photo in a folder matching \"%3\".")
                                        .arg(shownRows)
                                        .arg(SetsView->topLevelItemCount())
                                        .arg(folder));
        FilterStatus->show();
    }
    // A set the filter hides leaves the right-hand view too.
    if (!SetsView->currentItem() || SetsView->currentItem()->isHidden()) {
        // The first row still shown becomes current, and its signal fills the photos view. With
        // none left, showCurrentSet is called directly: currentSet gives null for a hidden row, so
        // the view is emptied.
        QTreeWidgetItem* first = nullptr;
        for (int row = 0; row < SetsView->topLevelItemCount() && !first; ++row)
            if (!SetsView->topLevelItem(row)->isHidden())
                first = SetsView->topLevelItem(row);
        if (first)
            SetsView->setCurrentItem(first);
        else
            showCurrentSet();
    } else if (PhotosView->count() == 0) {
        // The set in view was hidden a moment ago and is back: the buttons act on it, so it
        // must be seen again.
        showCurrentSet();
    }
    requestVisibleThumbnails();
}

// Null when no row is current or the filter hides it, so no action reaches a set the user cannot
// see. The pointer goes into sets_ and holds only until sets_ is replaced.
const CopySet* TReviewForm::currentSet() const
{
    const QTreeWidgetItem* item = SetsView->currentItem();
    if (!item || item->isHidden())
        return nullptr;
    const auto index = static_cast<std::size_t>(item->data(0, SetRole).toULongLong());
    return index < sets_.size() ? &sets_[index] : nullptr;
}

std::vector<const CopySet*> TReviewForm::selectedSets() const
{
    std::vector<const CopySet*> chosen;
    for (const QTreeWidgetItem* item : SetsView->selectedItems()) {
        const auto index = static_cast<std::size_t>(item->data(0, SetRole).toULongLong());
        if (!item->isHidden() && index < sets_.size())
            chosen.push_back(&sets_[index]);
    }
    // With nothing selected in view, the set whose photos are on the right is the one meant.
    if (chosen.empty())
        if (const CopySet* set = currentSet())
            chosen.push_back(set);
    // The view gives no promise about the order of selected rows. The pointers all go into sets_,
    // so sorting them gives the list's order, and moveToTrashClick can take the last as the lowest
    // row.
    std::sort(chosen.begin(), chosen.end());
    return chosen;
}

std::vector<SetPhoto> TReviewForm::currentMembers() const
{
    std::vector<SetPhoto> members;
    if (const CopySet* set = currentSet())
        for (const Member& member : membersOf(*set))
            members.push_back(*member.photo);
    return members;
}

// A choice is found by path, not by set, so a tick survives a new threshold that puts the photo in
// another set. Choices are dropped when other sets are handed in, another review starts or a
// clean-up ends.
bool TReviewForm::kept(const std::string& path, bool byDefault) const
{
    const auto choice = keepChoices_.find(path);
    return choice != keepChoices_.end() ? choice->second : byDefault;
}

void TReviewForm::showCurrentSet()
{
    // Filling sets a check state on each item. Unblocked, itemChanged would store those defaults
    // as the user's choices, and they would then outlast a change of keeper or kind.
    const QSignalBlocker blocker(PhotosView);
    // Read before clearing, which loses it. The place is kept by row, so refilling after a resize
    // stays on the same photo; a set with fewer photos gets its last one.
    const int currentRow = std::max(PhotosView->currentRow(), 0);
    PhotosView->clear();
    const CopySet* set = currentSet();
    KeeperLabel->setVisible(set && set->keeperReason);
    if (!set) {
        requestVisibleThumbnails();
        return;
    }
    if (set->keeperReason)
        KeeperLabel->setText(
            QStringLiteral("Keeper: %1 (kept because: %2)")
                .arg(shownPath(fileNamePart(set->keeper.path)), keeperReasonCaption(*set->keeperReason)));
    const QFontMetrics metrics = PhotosView->fontMetrics();
    // Eight characters less than the cell, for the check box and margins; photoCell adds the same
    // eight to the widest kind caption. Change the two together.
    const int textWidth = PhotosView->gridSize().width() - metrics.averageCharWidth() * 8;
    const QLocale locale;
    // Worked out once for the whole set, so that all captions leave out the same part of the path.
    const std::size_t shared = sharedFolderLength(*set);
    for (const Member& member : membersOf(*set)) {
        const SetPhoto* photo = member.photo;
        QStringList lines;
        lines << metrics.elidedText(shownPath(fileNamePart(photo->path)), Qt::ElideMiddle, textWidth);
        lines << metrics.elidedText(folderCaption(photo->path, shared), Qt::ElideMiddle, textWidth);
        lines << QStringLiteral("%1 x %2, %3").arg(photo->width).arg(photo->height).arg(sizeText(photo->bytes));
        lines << locale.toString(QDateTime::fromSecsSinceEpoch(photo->modified).toLocalTime(), QLocale::ShortFormat);
        QString toolTip = shownPath(photo->path);
        if (!member.copy) {
            lines << QStringLiteral("Keeper");
            if (set->keeperReason)
                toolTip += QStringLiteral("\nKept because: ") + keeperReasonCaption(*set->keeperReason);
        } else {
            if (member.copy->kind) {
                const QString kind = kindCaption(*member.copy->kind, member.copy->orientation);
                lines << metrics.elidedText(kind, Qt::ElideRight, textWidth);
                toolTip += QLatin1Char('\n') + kind;
            }
            lines << QStringLiteral("Difference %1").arg(member.copy->difference);
        }
        if (photo->damaged)
            lines << QStringLiteral("Damaged");
        auto* item = new QListWidgetItem(lines.join(QLatin1Char('\n')), PhotosView);
        item->setData(PathRole, pathData(photo->path));
        item->setToolTip(toolTip);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(kept(photo->path, keptByDefault(member)) ? Qt::Checked : Qt::Unchecked);
        item->setIcon(thumbnailIcon(photo->path, photoIconSide_));
        if (photo->damaged)
            item->setForeground(palette().brush(QPalette::Disabled, QPalette::Text));
    }
    PhotosView->setCurrentRow(std::min(currentRow, PhotosView->count() - 1));
    requestVisibleThumbnails();
    // Called outright, since the view's own signal for the new current photo is blocked here.
    updateButtons();
}

QIcon TReviewForm::thumbnailIcon(const std::string& path, int side) const
{
    const qreal ratio = devicePixelRatioF();
    // The pixmap is made in device pixels and told its ratio, so the painter below works in the
    // window's units: side 48 on a 2x screen gives 96 pixels, still drawn as 48.
    const int pixels = static_cast<int>(side * ratio);
    QPixmap pixmap(pixels, pixels);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    if (thumbnails_) {
        QPainter painter(&pixmap);
        const QImage image = thumbnails_->thumbnail(path);
        if (!image.isNull()) {
            // Scaled to fit with its shape kept, then centred. For 96 pixels at ratio 2, a picture
            // of 96 x 64 is placed (96 - 64) / 4 = 8 units down, which leaves 8 below it as well.
            QImage scaled = image.scaled(pixels, pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            // Drawn at device pixels, or a 2x screen would show only its top-left quarter.
            scaled.setDevicePixelRatio(ratio);
            painter.drawImage(
                QPointF((pixels - scaled.width()) / (2 * ratio), (pixels - scaled.height()) / (2 * ratio)), scaled);
        } else if (thumbnails_->failed(path)) {
            const QIcon broken = style()->standardIcon(QStyle::SP_MessageBoxWarning);
            const int mark = side / 3;
            broken.paint(&painter, QRect((side - mark) / 2, (side - mark) / 2, mark, mark));
        }
    }
    // The same picture when selected: the style would tint it with the selection colour,
    // and a tinted keeper looks like another photo.
    QIcon icon;
    icon.addPixmap(pixmap, QIcon::Normal);
    icon.addPixmap(pixmap, QIcon::Selected);
    return icon;
}

// Gathers the paths in view from both lists, hands them to the source, then asks for each picture.
// It runs after scrolling, resizing, filtering and filling, so rows never scrolled to cost no
// load.
void TReviewForm::requestVisibleThumbnails()
{
    if (!thumbnails_)
        return;
    std::vector<std::string> inView;
    const QRect setsArea = SetsView->viewport()->rect();
    // From the top row in view downwards until one lies below the viewport. itemBelow passes over
    // rows the filter hides, and the cost depends on the rows in view, not on the length of the
    // list.
    for (QTreeWidgetItem* item = SetsView->itemAt(QPoint(0, 0)); item; item = SetsView->itemBelow(item)) {
        const QRect rect = SetsView->visualItemRect(item);
        if (rect.top() > setsArea.bottom())
            break;
        inView.push_back(pathOf(item->data(0, PathRole)));
    }
    const QRect photosArea = PhotosView->viewport()->rect();
    for (int row = 0; row < PhotosView->count(); ++row)
        if (PhotosView->visualItemRect(PhotosView->item(row)).intersects(photosArea))
            inView.push_back(pathOf(PhotosView->item(row)->data(PathRole)));
    thumbnails_->keepOnly(inView);
    // Asking queues the loads; the pictures come through thumbnailReady.
    std::unordered_set<std::string> asked;
    // The current set's keeper is usually in both lists, so each path is asked for once.
    for (const std::string& path : inView)
        if (asked.insert(path).second)
            (void)thumbnails_->thumbnail(path);
    for (QTreeWidgetItem* item = SetsView->itemAt(QPoint(0, 0)); item; item = SetsView->itemBelow(item)) {
        if (SetsView->visualItemRect(item).top() > setsArea.bottom())
            break;
        // Set rows are made without an icon and get one when first in view. A picture that arrives
        // later replaces it through thumbnailArrived.
        if (item->icon(0).isNull())
            item->setIcon(0, thumbnailIcon(pathOf(item->data(0, PathRole)), setIconSide_));
    }
}

// Updates only the set rows in view and the current set's photos. A row out of view that has no
// icon yet gets one from requestVisibleThumbnails when it is scrolled to.
void TReviewForm::thumbnailArrived(const std::string& path)
{
    const QByteArray bytes = QByteArray::fromStdString(path);
    const QRect setsArea = SetsView->viewport()->rect();
    for (QTreeWidgetItem* item = SetsView->itemAt(QPoint(0, 0)); item; item = SetsView->itemBelow(item)) {
        if (SetsView->visualItemRect(item).top() > setsArea.bottom())
            break;
        if (item->data(0, PathRole).toByteArray() == bytes)
            item->setIcon(0, thumbnailIcon(path, setIconSide_));
    }
    // A new icon also counts as an item change; unblocked, the photo's present tick would be
    // recorded as the user's choice.
    const QSignalBlocker blocker(PhotosView);
    for (int row = 0; row < PhotosView->count(); ++row)
        if (PhotosView->item(row)->data(PathRole).toByteArray() == bytes)
            PhotosView->item(row)->setIcon(thumbnailIcon(path, photoIconSide_));
}

void TReviewForm::setKept(QListWidgetItem* item, bool keep)
{
    // Null is allowed: the keyboard handler passes the current photo, and there may be none.
    if (item)
        item->setCheckState(keep ? Qt::Checked : Qt::Unchecked); // itemChanged records it
}

bool TReviewForm::eventFilter(QObject* watched, QEvent* event)
{
    // The filter sees the event before the view does. The work is queued so that it runs when the
    // view has handled its new size.
    if (watched == PhotosView && event->type() == QEvent::Resize)
        QMetaObject::invokeMethod(
            this, [this] { fitPhotoCells(); }, Qt::QueuedConnection);
    if ((watched == SetsView->viewport() || watched == PhotosView->viewport()) && event->type() == QEvent::Resize)
        QMetaObject::invokeMethod(
            this, [this] { requestVisibleThumbnails(); }, Qt::QueuedConnection);
    if ((watched != SetsView && watched != PhotosView) || event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    // Keys with Ctrl, Shift or Alt go on to the view, so extending the selection with Shift and an
    // arrow still works. The keypad flag is let through because arrows pressed there carry it.
    if (key->modifiers() & ~Qt::KeypadModifier)
        return QWidget::eventFilter(watched, event);
    // Steps through the rows shown, passing over hidden ones, and stays put at either end. With no
    // current row it starts at the first.
    const auto stepSet = [this](int step) {
        QTreeWidgetItem* item = SetsView->currentItem();
        QTreeWidgetItem* next =
            item ? (step > 0 ? SetsView->itemBelow(item) : SetsView->itemAbove(item)) : SetsView->topLevelItem(0);
        if (next)
            SetsView->setCurrentItem(next);
    };
    const auto stepPhoto = [this](int step) {
        const int row = PhotosView->currentRow() + step;
        if (row >= 0 && row < PhotosView->count())
            PhotosView->setCurrentRow(row);
    };
    // The keys do the same whichever view has the focus: up and down change the set, left and
    // right the photo. Returning true keeps the view from also acting on them.
    switch (key->key()) {
    case Qt::Key_Up:
        stepSet(-1);
        return true;
    case Qt::Key_Down:
        stepSet(1);
        return true;
    case Qt::Key_Left:
        stepPhoto(-1);
        return true;
    case Qt::Key_Right:
        stepPhoto(1);
        return true;
    case Qt::Key_Space:
        if (QListWidgetItem* item = PhotosView->currentItem())
            setKept(item, item->checkState() != Qt::Checked);
        return true;
    case Qt::Key_Delete:
        // Deletes nothing: it unticks the photo and goes on to the next, so repeated presses mark
        // a run of photos for the trash.
        setKept(PhotosView->currentItem(), false);
        stepPhoto(1);
        return true;
    default:
        return QWidget::eventFilter(watched, event);
    }
}

void TReviewForm::updateButtons()
{
    const bool photo = PhotosView->currentItem() != nullptr;
    const bool sets = currentSet() != nullptr || !SetsView->selectedItems().isEmpty();
    const bool busy = cleanUp_->running();
    OpenButton->setEnabled(photo);
    OpenFolderButton->setEnabled(photo);
    NotDuplicatesButton->setEnabled(sets && !busy);
    // The same test guards moveToTrashClick; keep the two alike.
    const bool marksInDoubt = !marksProblem_.empty() && !goOnWithoutMarks_;
    TrashButton->setEnabled(sets && !busy && !marksInDoubt);
    const std::size_t undoable = cleanUp_->undoable();
    UndoButton->setEnabled((undoable > 0 || !lastMarks_.empty()) && !busy);
    // A marking not yet undone comes before the clean-up, as in undoClick, so the button names
    // what it will do. Starting a clean-up clears lastMarks_ and gives the button back to it.
    if (!lastMarks_.empty())
        UndoButton->setText(QStringLiteral("&Undo \"Not duplicates\""));
    else
        UndoButton->setText(undoable > 0 ? QStringLiteral("&Undo the last clean-up (%1)").arg(filesText(undoable))
                                         : QStringLiteral("&Undo"));
    CleanUpProgress->setVisible(busy);
    StopButton->setVisible(busy);
}

// Handlers that may throw run through here, because an exception must not escape into Qt's event
// loop. Only std::exception and its descendants are caught.
void TReviewForm::guard(const std::function<void()>& handler)
{
    try {
        handler();
    } catch (const std::exception& error) {
        dialogs_.showError(this, windowTitle(), QString::fromStdString(withClosingFullStop(error.what())));
    }
}

void TReviewForm::moveToTrashClick()
{
    const std::vector<const CopySet*> chosen = selectedSets();
    // Sets built without the user's marks wait for the user's word.
    if (chosen.empty() || cleanUp_->running() || (!marksProblem_.empty() && !goOnWithoutMarks_))
        return;
    ComparisonResult result;
    result.workFile = workFile_;
    result.maxDifference = ThresholdSpin->value();
    std::size_t files = 0;
    std::uint64_t bytes = 0;
    // The question names what moves, so that nothing goes that was not seen.
    constexpr qsizetype NamesInQuestion = 10;
    QStringList names;
    for (const CopySet* set : chosen) {
        const auto members = membersOf(*set);
        const auto isKept = [this](const Member& member) { return kept(member.photo->path, keptByDefault(member)); };
        // The first ticked photo stands as the keeper of what is moved. If the keeper K is
        // unticked, copy A too, and copy B is ticked, then B takes its place and K and A go to the
        // trash.
        const auto keeper = std::find_if(members.begin(), members.end(), isKept);
        // One set with nothing ticked stops the whole move, also for the other sets selected. This
        // comes before anything is started, so no files have moved by then.
        if (keeper == members.end()) {
            dialogs_.showMessage(this, windowTitle(),
                                 QStringLiteral("No photo of the set of %1 is ticked to keep; nothing was moved.")
                                     .arg(shownPath(set->keeper.path)));
            return;
        }
        // Only the unticked photos go in, each as a plain copy without its kind: the ticks
        // already say what moves, whatever the kind would have chosen.
        CopySet moving;
        moving.keeper = *keeper->photo;
        for (const Member& member : members)
            if (!isKept(member)) {
                const SetPhoto& photo = *member.photo;
                moving.copies.push_back({photo, 0});
                ++files;
                if (names.size() < NamesInQuestion)
                    names << shownPath(photo.path);
                bytes += photo.bytes;
            }
        // A set with all its photos ticked adds nothing and does not hold up the others.
        if (!moving.copies.empty())
            result.sets.push_back(std::move(moving));
    }
    if (files == 0) {
        dialogs_.showMessage(this, windowTitle(),
                             QStringLiteral("Every photo of the selected sets is ticked to keep."));
        return;
    }
    QString question =
        QStringLiteral("Move %1 (%2) to the trash?\n\n%3")
            .arg(filesText(files), QString::fromStdString(megabytesText(bytes)), names.join(QLatin1Char('\n')));
    // Of 13 files, 10 are named and the line reads "and 3 more".
    if (files > static_cast<std::size_t>(names.size()))
        question += QStringLiteral("\nand %1 more").arg(files - static_cast<std::size_t>(names.size()));
    if (!dialogs_.askConfirmation(this, QStringLiteral("Move to trash"), question))
        return;

    // The user goes on at the set after those cleaned, not back at the first.
    const auto last = static_cast<int>(chosen.back() - sets_.data());
    placeAfterCleanUp_.clear();
    // Looks below the last chosen set for the first row neither hidden nor selected, and keeps its
    // keeper's path, as indexes change with the next computation. fillSets uses the path once. It
    // stays empty when there is no such row, and fillSets then goes by the current row.
    for (int row = last + 1; row < SetsView->topLevelItemCount() && placeAfterCleanUp_.empty(); ++row)
        if (!SetsView->topLevelItem(row)->isHidden() && !SetsView->topLevelItem(row)->isSelected())
            placeAfterCleanUp_ = sets_[static_cast<std::size_t>(row)].keeper.path;
    NoticeLabel->hide();
    cleanUp_->start(std::move(result));
    lastMarks_.clear(); // Undo is the clean-up's now
    updateButtons();
}

void TReviewForm::undoClick()
{
    NoticeLabel->hide();
    // Marks left here are newer than any clean-up, since starting one clears them. They are taken
    // out before the callbacks run, and a plain recompute is enough because no file has moved.
    if (!lastMarks_.empty()) {
        const auto marks = std::exchange(lastMarks_, {});
        if (onForgetNotDuplicates)
            for (const std::vector<SetPhoto>& members : marks)
                onForgetNotDuplicates(members);
        updateButtons();
        recompute();
        return;
    }
    cleanUp_->startUndo();
    updateButtons();
}

bool TReviewForm::cleaningUp() const
{
    return cleanUp_->running();
}

void TReviewForm::cleanUpEnded(const CleanUpOutcome& outcome)
{
    // The ticks belonged to sets that have now changed. Files have moved too, so the facts are
    // read afresh, also after an undo, a stop or a failure.
    keepChoices_.clear();
    updateButtons();
    recompute(true);
    if (outcome.undo) {
        NoticeLabel->setText(QStringLiteral("Put %1 back from the trash.").arg(filesText(outcome.restored)));
    } else {
        const CleanUpSummary& summary = outcome.summary;
        NoticeLabel->setText(QStringLiteral("Moved %1 (%2) to the trash.%3")
                                 .arg(filesText(summary.moved),
                                      QString::fromStdString(megabytesText(summary.bytesFreed)),
                                      summary.moved > 0 ? QStringLiteral(" Undo puts them back.") : QString()) +
                             (outcome.stopped ? QStringLiteral(" Stopped before the rest.") : QString()));
    }
    // Shown before the failure is thrown again, so what was moved or restored is still told. guard
    // then shows the failure, and the lists of skipped and unrestored files below are left out.
    NoticeLabel->show();
    if (outcome.failure)
        std::rethrow_exception(outcome.failure);
    if (!outcome.skipped.isEmpty())
        dialogs_.showMessage(this, windowTitle(),
                             QString::fromStdString(cleanUpSummaryText(outcome.summary)) + QStringLiteral("\n\n") +
                                 outcome.skipped.join(QLatin1Char('\n')));
    if (!outcome.notRestored.isEmpty())
        dialogs_.showError(this, windowTitle(),
                           QStringLiteral("%1 restored; these stay in the trash:\n\n%2")
                               .arg(filesText(outcome.restored), outcome.notRestored.join(QLatin1Char('\n'))));
}

void TReviewForm::notDuplicatesClick()
{
    const std::vector<const CopySet*> chosen = selectedSets();
    if (chosen.empty() || cleanUp_->running())
        return;
    std::vector<std::vector<SetPhoto>> marked;
    constexpr qsizetype NamesInQuestion = 10;
    QStringList names;
    std::size_t photos = 0;
    // All the photos of a set are marked, whatever their ticks: ticks say what goes to the trash,
    // not what is alike.
    for (const CopySet* set : chosen) {
        std::vector<SetPhoto> members;
        for (const Member& member : membersOf(*set)) {
            members.push_back(*member.photo);
            if (names.size() < NamesInQuestion)
                names << shownPath(member.photo->path);
            ++photos;
        }
        marked.push_back(std::move(members));
    }
    QString question =
        QStringLiteral("Mark %1 as not duplicates of each other? They will not be shown as copies again.\n\n%2")
            .arg(chosen.size() == 1 ? QStringLiteral("these %1 photos").arg(photos)
                                    : QStringLiteral("the photos of %1 sets").arg(chosen.size()),
                 names.join(QLatin1Char('\n')));
    if (photos > static_cast<std::size_t>(names.size()))
        question += QStringLiteral("\nand %1 more").arg(photos - static_cast<std::size_t>(names.size()));
    if (!dialogs_.askConfirmation(this, QStringLiteral("Not duplicates"), question))
        return;
    // Undo reaches back one marking only. Sets are added below one by one, each after its callback
    // returns, so if one throws, the sets already marked can still be taken back.
    lastMarks_.clear();
    if (onNotDuplicates)
        for (const std::vector<SetPhoto>& members : marked) {
            onNotDuplicates(members);
            lastMarks_.push_back(members);
        }
    NoticeLabel->setText(
        QStringLiteral("Marked %1 as not duplicates. Undo takes the mark back.")
            .arg(chosen.size() == 1 ? QStringLiteral("1 set") : QStringLiteral("%1 sets").arg(chosen.size())));
    NoticeLabel->show();
    updateButtons();
    recompute();
}

void TReviewForm::buildMarksWindow()
{
    // A window of its own that is still this form's child, so it is destroyed with it. It stays
    // hidden until the Marks button or the menu action shows it.
    MarksWindow = new QWidget(this, Qt::Window);
    MarksWindow->setWindowTitle(QStringLiteral("\"Not duplicates\" marks"));
    auto* layout = new QVBoxLayout(MarksWindow);
    auto* note = new QLabel(QStringLiteral("Each pair below was marked as not duplicates, so it is never shown as "
                                           "copies. Remove a mark to see the pair again."),
                            MarksWindow);
    note->setWordWrap(true);
    MarksList = new QListWidget(MarksWindow);
    MarksList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    MarksList->setTextElideMode(Qt::ElideMiddle);
    RemoveMarkButton = new QPushButton(QStringLiteral("&Remove mark"), MarksWindow);
    auto* close = new QPushButton(QStringLiteral("Close"), MarksWindow);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(RemoveMarkButton);
    buttons->addStretch(1);
    buttons->addWidget(close);
    layout->addWidget(note);
    layout->addWidget(MarksList, 1);
    layout->addLayout(buttons);
    MarksWindow->resize(fontMetrics().averageCharWidth() * 100, fontMetrics().lineSpacing() * 24);
    connect(close, &QPushButton::clicked, MarksWindow, &QWidget::close);
    connect(RemoveMarkButton, &QPushButton::clicked, this, [this] { guard([this] { removeMarkClick(); }); });
    connect(MarksList, &QListWidget::itemSelectionChanged, this,
            [this] { RemoveMarkButton->setEnabled(!MarksList->selectedItems().isEmpty()); });
    RemoveMarkButton->setEnabled(false);
}

void TReviewForm::fillMarks()
{
    MarksList->clear();
    for (std::size_t i = 0; i < marked_.size(); ++i) {
        const MarkedPair& pair = marked_[i];
        auto* item = new QListWidgetItem(
            QStringLiteral("%1  \u2194  %2").arg(shownPath(pair.first.path), shownPath(pair.second.path)), MarksList);
        item->setData(SetRole, QVariant::fromValue(static_cast<qulonglong>(i)));
        item->setToolTip(shownPath(pair.first.path) + QLatin1Char('\n') + shownPath(pair.second.path));
    }
    // The line for an empty list carries no index. The list is disabled along with it, so that
    // line cannot be selected for removal.
    if (marked_.empty())
        new QListWidgetItem(QStringLiteral("No pair of these photos is marked."), MarksList);
    MarksList->setEnabled(!marked_.empty());
    MarksButton->setText(marked_.empty() ? QStringLiteral("Mar&ks...")
                                         : QStringLiteral("Mar&ks (%1)...").arg(marked_.size()));
    // Clearing the list took the selection with it.
    RemoveMarkButton->setEnabled(false);
}

void TReviewForm::removeMarkClick()
{
    if (!onForgetNotDuplicates)
        return;
    // Forgets each selected pair by itself, so other pairs of the same set stay held apart. The
    // rows are not removed here: the new computation reads the decisions again, and its outcome
    // refills the list.
    for (const QListWidgetItem* item : MarksList->selectedItems()) {
        const auto index = static_cast<std::size_t>(item->data(SetRole).toULongLong());
        if (index < marked_.size())
            onForgetNotDuplicates({marked_[index].first, marked_[index].second});
    }
    recompute();
}

void TReviewForm::hideEvent(QHideEvent* event)
{
    // Hiding covers closing as well, so the layout is stored each time the window goes away; the
    // destructor stores it once more.
    saveSettings();
    QWidget::hideEvent(event);
}

void TReviewForm::saveSettings()
{
    QSettings settings;
    settings.beginGroup(QStringLiteral("ReviewWindow"));
    settings.setValue(QStringLiteral("geometry"), saveGeometry());
    settings.setValue(QStringLiteral("splitter"), Splitter->saveState());
}

} // namespace kelvara
