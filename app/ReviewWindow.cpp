// Before any Qt header: see app/ReviewWindow.h.
#include "app/ReviewCompute.h"
#include "compare/CleanUp.h"
#include "compare/JsonResult.h"

#include "app/ReviewWindow.h"

#include "app/Dialogs.h"
#include "app/ThumbnailSource.h"
#include "platform/Errors.h"
#include "platform/Paths.h"

#include <QAction>
#include <QDateTime>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QSplitter>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QtMath>

#include <algorithm>
#include <numeric>
#include <unordered_set>
#include <utility>

namespace kelvara {
namespace {

constexpr int MaxThreshold = 256;
// The sets list takes this many rows at a time, handling the window's events in between,
// so a threshold that finds thousands of sets never holds the window up.
constexpr std::size_t RowsPerTurn = 1000;
constexpr int SetRole = Qt::UserRole;
constexpr int PathRole = Qt::UserRole + 1;

// "34.2 kB", "2.6 MB": the photos of a set may be small.
QString sizeText(std::uint64_t bytes)
{
    return QLocale().formattedDataSize(static_cast<qint64>(bytes), 1, QLocale::DataSizeSIFormat);
}

QString shownPath(const std::string& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path));
}

std::string filePath(const QString& text)
{
    return QFile::encodeName(text).toStdString();
}

std::uint64_t copiesBytes(const CopySet& set)
{
    return std::accumulate(set.copies.begin(), set.copies.end(), std::uint64_t{0},
                           [](std::uint64_t sum, const SetCopy& copy) { return sum + copy.photo.bytes; });
}

std::vector<const SetPhoto*> membersOf(const CopySet& set)
{
    std::vector<const SetPhoto*> members{&set.keeper};
    for (const SetCopy& copy : set.copies)
        members.push_back(&copy.photo);
    return members;
}

bool hasPhotoUnder(const CopySet& set, const std::string& folder)
{
    const auto members = membersOf(set);
    return std::any_of(members.begin(), members.end(),
                       [&folder](const SetPhoto* photo) { return photo->path.starts_with(folder); });
}

// Where a trashed file's info file is: files/NAME beside info/NAME.trashinfo.
TrashedFile trashedFileOf(const std::string& trashedFile)
{
    const std::string files = folderPart(trashedFile);
    const std::string trash = folderPart(files.substr(0, files.size() - 1));
    return {trash + "info/" + fileNamePart(trashedFile) + ".trashinfo", trashedFile};
}

QString filesText(std::size_t count)
{
    return count == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(count);
}

} // namespace

TReviewForm::TReviewForm(Dialogs& dialogs, QWidget* parent) : QWidget(parent, Qt::Window), dialogs_(dialogs)
{
    setWindowTitle(QStringLiteral("Review duplicates"));
    buildLayout();
    computer_ = std::make_unique<ReviewComputer>([this](ReviewOutcome outcome) {
        // Dropped by Qt when the window is gone before the call is delivered.
        QMetaObject::invokeMethod(
            this, [this, outcome = std::move(outcome)]() mutable { showOutcome(std::move(outcome)); },
            Qt::QueuedConnection);
    });

    QSettings settings;
    settings.beginGroup(QStringLiteral("ReviewWindow"));
    if (!restoreGeometry(settings.value(QStringLiteral("geometry")).toByteArray()))
        resize(fontMetrics().averageCharWidth() * 150, fontMetrics().lineSpacing() * 40);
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
    const QFontMetrics metrics = fontMetrics();
    setIconSide_ = metrics.lineSpacing() * 3;
    photoIconSide_ = metrics.lineSpacing() * 9;

    auto* top = new QHBoxLayout;
    auto* thresholdLabel = new QLabel(QStringLiteral("&Largest difference:"), this);
    ThresholdSlider = new QSlider(Qt::Horizontal, this);
    ThresholdSlider->setRange(0, MaxThreshold);
    ThresholdSlider->setMinimumWidth(metrics.averageCharWidth() * 30);
    ThresholdSpin = new QSpinBox(this);
    ThresholdSpin->setRange(0, MaxThreshold);
    thresholdLabel->setBuddy(ThresholdSpin);
    auto* preferLabel = new QLabel(QStringLiteral("&Prefer folders:"), this);
    PreferEdit = new QLineEdit(this);
    PreferEdit->setPlaceholderText(QStringLiteral("Keep photos under these folders first (separate with ;)"));
    PreferEdit->setClearButtonEnabled(true);
    preferLabel->setBuddy(PreferEdit);
    top->addWidget(thresholdLabel);
    top->addWidget(ThresholdSlider, 1);
    top->addWidget(ThresholdSpin);
    top->addSpacing(metrics.averageCharWidth() * 3);
    top->addWidget(preferLabel);
    top->addWidget(PreferEdit, 2);

    auto* left = new QWidget(this);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    FolderFilter = new QLineEdit(left);
    FolderFilter->setPlaceholderText(QStringLiteral("Only sets with a photo under folder..."));
    FolderFilter->setClearButtonEnabled(true);
    SetsView = new QTreeWidget(left);
    SetsView->setColumnCount(3);
    SetsView->setHeaderLabels({QStringLiteral("Keeper"), QStringLiteral("Copies"), QStringLiteral("Space")});
    SetsView->setRootIsDecorated(false);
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
    leftLayout->addWidget(SetsView);

    auto* right = new QWidget(this);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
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
    PhotosView->setGridSize(
        QSize(std::max(photoIconSide_, metrics.averageCharWidth() * 30) + metrics.averageCharWidth() * 2,
              photoIconSide_ + metrics.lineSpacing() * 8));
    PhotosView->setSelectionMode(QAbstractItemView::SingleSelection);
    PhotosView->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto* buttons = new QHBoxLayout;
    OpenButton = new QPushButton(QStringLiteral("&Open"), right);
    OpenFolderButton = new QPushButton(QStringLiteral("Open &folder"), right);
    NotDuplicatesButton = new QPushButton(QStringLiteral("&Not duplicates"), right);
    TrashButton = new QPushButton(QStringLiteral("Move to &trash"), right);
    UndoButton = new QPushButton(QStringLiteral("&Undo"), right);
    for (QPushButton* button : {OpenButton, OpenFolderButton, NotDuplicatesButton, TrashButton, UndoButton})
        button->setAutoDefault(false);
    buttons->addWidget(OpenButton);
    buttons->addWidget(OpenFolderButton);
    buttons->addStretch(1);
    buttons->addWidget(NotDuplicatesButton);
    buttons->addWidget(TrashButton);
    buttons->addWidget(UndoButton);
    auto* hint = new QLabel(
        QStringLiteral("Ticked photos are kept. Move to trash takes the unticked photos of the selected sets."), right);
    hint->setWordWrap(true);
    rightLayout->addWidget(hint);
    rightLayout->addWidget(PhotosView);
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
    layout->addWidget(Splitter, 1);
    layout->addLayout(bottom);

    auto* openAction = new QAction(QStringLiteral("Open"), PhotosView);
    auto* openFolderAction = new QAction(QStringLiteral("Open folder"), PhotosView);
    PhotosView->addAction(openAction);
    PhotosView->addAction(openFolderAction);

    const auto openCurrent = [this](bool folder) {
        const QListWidgetItem* item = PhotosView->currentItem();
        if (!item)
            return;
        const std::string path = item->data(PathRole).toString().toStdString();
        dialogs_.openDocument(shownPath(folder ? folderPart(filePath(item->data(PathRole).toString())) : path), false);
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

    connect(ThresholdSlider, &QSlider::valueChanged, ThresholdSpin, &QSpinBox::setValue);
    connect(ThresholdSpin, &QSpinBox::valueChanged, ThresholdSlider, &QSlider::setValue);
    connect(ThresholdSpin, &QSpinBox::valueChanged, this, [this] { recompute(); });
    connect(PreferEdit, &QLineEdit::editingFinished, this, [this] { recompute(); });
    connect(FolderFilter, &QLineEdit::textChanged, this, [this] { applyFolderFilter(); });
    connect(SetsView, &QTreeWidget::currentItemChanged, this, [this] { showCurrentSet(); });
    connect(SetsView, &QTreeWidget::itemSelectionChanged, this, [this] { updateButtons(); });
    connect(SetsView->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { requestVisibleThumbnails(); });
    connect(PhotosView->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { requestVisibleThumbnails(); });
    connect(PhotosView, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        keepChoices_[filePath(item->data(PathRole).toString())] = item->checkState() == Qt::Checked;
    });
    connect(PhotosView, &QListWidget::currentItemChanged, this, [this] { updateButtons(); });
    connect(TrashButton, &QPushButton::clicked, this, [this] { guard([this] { moveToTrashClick(); }); });
    connect(UndoButton, &QPushButton::clicked, this, [this] { guard([this] { undoClick(); }); });
    connect(NotDuplicatesButton, &QPushButton::clicked, this, [this] { guard([this] { notDuplicatesClick(); }); });

    SetsView->installEventFilter(this);
    PhotosView->installEventFilter(this);
    SetsView->viewport()->installEventFilter(this);
    PhotosView->viewport()->installEventFilter(this);
    updateButtons();
}

int TReviewForm::thumbnailSide() const
{
    return qCeil(photoIconSide_ * devicePixelRatioF());
}

void TReviewForm::setThumbnails(ThumbnailSource* thumbnails)
{
    if (thumbnails_)
        disconnect(thumbnails_, nullptr, this, nullptr);
    thumbnails_ = thumbnails;
    if (thumbnails_)
        connect(thumbnails_, &ThumbnailSource::thumbnailReady, this,
                [this](const std::string& path) { thumbnailArrived(path); });
    requestVisibleThumbnails();
}

void TReviewForm::review(const std::string& workFile, int maxDifference)
{
    workFile_ = workFile;
    sets_.clear();
    keepChoices_.clear();
    lastMove_.clear();
    fillSets();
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
    for (const QString& part : PreferEdit->text().split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString folder = part.trimmed();
        if (!folder.isEmpty())
            folders.push_back(filePath(folder));
    }
    return folders;
}

void TReviewForm::recompute(bool freshFacts)
{
    if (workFile_.empty())
        return;
    ReviewRequest request;
    request.generation = ++generation_;
    request.workFile = workFile_;
    request.maxDifference = ThresholdSpin->value();
    request.preferFolders = preferFolders();
    request.freshFacts = freshFacts;
    request.filterPairs = filterPairs;
    computing_ = true;
    StatusLabel->setText(QStringLiteral("Computing..."));
    computer_->request(std::move(request));
}

void TReviewForm::showOutcome(ReviewOutcome outcome)
{
    if (outcome.generation != generation_)
        return; // a newer threshold is on its way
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
    std::stable_sort(sets_.begin(), sets_.end(),
                     [](const CopySet& a, const CopySet& b) { return copiesBytes(a) > copiesBytes(b); });
    StatusLabel->setText(outcome.emptyWorkFile ? QString::fromLatin1(WorkFileEmptyMessage)
                                               : QString::fromStdString(copySetsSummary(sets_)));
    const auto& warnings = outcome.sets.warnings;
    if (warnings.empty()) {
        WarningsLabel->clear();
        WarningsLabel->setToolTip({});
    } else {
        WarningsLabel->setText(warnings.size() == 1 ? QStringLiteral("1 photo left out")
                                                    : QStringLiteral("%1 photos left out").arg(warnings.size()));
        QStringList lines;
        for (const SetWarning& warning : warnings)
            lines << shownPath(warning.path) + QStringLiteral(": ") + QString::fromStdString(warning.reason);
        WarningsLabel->setToolTip(lines.join(QLatin1Char('\n')));
    }
    fillSets(true);
}

void TReviewForm::fillSets(bool announce)
{
    // The set in view stays in view when its keeper still keeps a set; sets_ is new
    // already, so the row's own record of its keeper tells which it was.
    std::string current;
    if (const QTreeWidgetItem* item = SetsView->currentItem())
        current = filePath(item->data(0, PathRole).toString());
    {
        const QSignalBlocker blocker(SetsView);
        SetsView->clear();
    }
    addSetRows(++fill_, current, announce);
}

void TReviewForm::addSetRows(std::uint64_t fill, const std::string& current, bool announce)
{
    if (fill != fill_)
        return; // newer sets took the list over
    const auto first = static_cast<std::size_t>(SetsView->topLevelItemCount());
    const std::size_t end = std::min(sets_.size(), first + RowsPerTurn);
    {
        const QSignalBlocker blocker(SetsView);
        QList<QTreeWidgetItem*> items;
        items.reserve(static_cast<qsizetype>(end - first));
        for (std::size_t i = first; i < end; ++i) {
            const CopySet& set = sets_[i];
            auto* item = new QTreeWidgetItem;
            item->setText(0, shownPath(fileNamePart(set.keeper.path)));
            item->setToolTip(0, shownPath(set.keeper.path));
            item->setText(1, QString::number(set.copies.size()));
            item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
            item->setText(2, sizeText(copiesBytes(set)));
            item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
            item->setData(0, SetRole, QVariant::fromValue(static_cast<qulonglong>(i)));
            item->setData(0, PathRole, shownPath(set.keeper.path));
            items.push_back(item);
        }
        SetsView->addTopLevelItems(items);
        for (std::size_t i = first; i < end && !current.empty(); ++i)
            if (sets_[i].keeper.path == current)
                SetsView->setCurrentItem(SetsView->topLevelItem(static_cast<int>(i)));
    }
    if (end < sets_.size()) {
        QTimer::singleShot(0, this, [this, fill, current, announce] { addSetRows(fill, current, announce); });
        return;
    }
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
    const QString text = FolderFilter->text().trimmed();
    const std::string folder = text.isEmpty() ? std::string() : includeTrailingSeparator(filePath(text));
    // Only the rows that change: each call costs the view a layout pass.
    for (int row = 0; row < SetsView->topLevelItemCount(); ++row) {
        QTreeWidgetItem* item = SetsView->topLevelItem(row);
        const bool hide = !folder.empty() && !hasPhotoUnder(sets_[static_cast<std::size_t>(row)], folder);
        if (item->isHidden() != hide)
            item->setHidden(hide);
    }
    // A set the filter hides leaves the right-hand view too.
    if (!SetsView->currentItem() || SetsView->currentItem()->isHidden()) {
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
    if (chosen.empty())
        if (const CopySet* set = currentSet())
            chosen.push_back(set);
    std::sort(chosen.begin(), chosen.end());
    return chosen;
}

std::vector<SetPhoto> TReviewForm::currentMembers() const
{
    std::vector<SetPhoto> members;
    if (const CopySet* set = currentSet())
        for (const SetPhoto* photo : membersOf(*set))
            members.push_back(*photo);
    return members;
}

bool TReviewForm::kept(const CopySet& set, const std::string& path) const
{
    const auto choice = keepChoices_.find(path);
    return choice != keepChoices_.end() ? choice->second : path == set.keeper.path;
}

void TReviewForm::showCurrentSet()
{
    const QSignalBlocker blocker(PhotosView);
    const int currentRow = std::max(PhotosView->currentRow(), 0);
    PhotosView->clear();
    const CopySet* set = currentSet();
    if (!set) {
        requestVisibleThumbnails();
        return;
    }
    const QFontMetrics metrics = PhotosView->fontMetrics();
    const int textWidth = PhotosView->gridSize().width() - metrics.averageCharWidth() * 8;
    const QLocale locale;
    for (const SetPhoto* photo : membersOf(*set)) {
        QStringList lines;
        lines << metrics.elidedText(shownPath(fileNamePart(photo->path)), Qt::ElideMiddle, textWidth);
        lines << metrics.elidedText(shownPath(folderPart(photo->path)), Qt::ElideMiddle, textWidth);
        lines << QStringLiteral("%1 x %2, %3").arg(photo->width).arg(photo->height).arg(sizeText(photo->bytes));
        lines << locale.toString(QDateTime::fromSecsSinceEpoch(photo->modified).toLocalTime(), QLocale::ShortFormat);
        if (photo == &set->keeper) {
            lines << QStringLiteral("Keeper");
        } else {
            const auto copy = std::find_if(set->copies.begin(), set->copies.end(),
                                           [photo](const SetCopy& c) { return &c.photo == photo; });
            lines << QStringLiteral("Difference %1").arg(copy->difference);
        }
        if (photo->damaged)
            lines << QStringLiteral("Damaged");
        auto* item = new QListWidgetItem(lines.join(QLatin1Char('\n')), PhotosView);
        item->setData(PathRole, shownPath(photo->path));
        item->setToolTip(shownPath(photo->path));
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(kept(*set, photo->path) ? Qt::Checked : Qt::Unchecked);
        item->setIcon(thumbnailIcon(photo->path, photoIconSide_));
        if (photo->damaged)
            item->setForeground(palette().brush(QPalette::Disabled, QPalette::Text));
    }
    PhotosView->setCurrentRow(std::min(currentRow, PhotosView->count() - 1));
    requestVisibleThumbnails();
    updateButtons();
}

QIcon TReviewForm::thumbnailIcon(const std::string& path, int side) const
{
    const qreal ratio = devicePixelRatioF();
    const int pixels = static_cast<int>(side * ratio);
    QPixmap pixmap(pixels, pixels);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    if (thumbnails_) {
        QPainter painter(&pixmap);
        const QImage image = thumbnails_->thumbnail(path);
        if (!image.isNull()) {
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
    return QIcon(pixmap);
}

void TReviewForm::requestVisibleThumbnails()
{
    if (!thumbnails_)
        return;
    std::vector<std::string> inView;
    const QRect setsArea = SetsView->viewport()->rect();
    for (QTreeWidgetItem* item = SetsView->itemAt(QPoint(0, 0)); item; item = SetsView->itemBelow(item)) {
        const QRect rect = SetsView->visualItemRect(item);
        if (rect.top() > setsArea.bottom())
            break;
        inView.push_back(filePath(item->data(0, PathRole).toString()));
    }
    const QRect photosArea = PhotosView->viewport()->rect();
    for (int row = 0; row < PhotosView->count(); ++row)
        if (PhotosView->visualItemRect(PhotosView->item(row)).intersects(photosArea))
            inView.push_back(filePath(PhotosView->item(row)->data(PathRole).toString()));
    thumbnails_->keepOnly(inView);
    // Asking queues the loads; the pictures come through thumbnailReady.
    std::unordered_set<std::string> asked;
    for (const std::string& path : inView)
        if (asked.insert(path).second)
            (void)thumbnails_->thumbnail(path);
    for (QTreeWidgetItem* item = SetsView->itemAt(QPoint(0, 0)); item; item = SetsView->itemBelow(item)) {
        if (SetsView->visualItemRect(item).top() > setsArea.bottom())
            break;
        if (item->icon(0).isNull())
            item->setIcon(0, thumbnailIcon(filePath(item->data(0, PathRole).toString()), setIconSide_));
    }
}

void TReviewForm::thumbnailArrived(const std::string& path)
{
    const QString shown = shownPath(path);
    const QRect setsArea = SetsView->viewport()->rect();
    for (QTreeWidgetItem* item = SetsView->itemAt(QPoint(0, 0)); item; item = SetsView->itemBelow(item)) {
        if (SetsView->visualItemRect(item).top() > setsArea.bottom())
            break;
        if (item->data(0, PathRole).toString() == shown)
            item->setIcon(0, thumbnailIcon(path, setIconSide_));
    }
    const QSignalBlocker blocker(PhotosView);
    for (int row = 0; row < PhotosView->count(); ++row)
        if (PhotosView->item(row)->data(PathRole).toString() == shown)
            PhotosView->item(row)->setIcon(thumbnailIcon(path, photoIconSide_));
}

void TReviewForm::setKept(QListWidgetItem* item, bool keep)
{
    if (item)
        item->setCheckState(keep ? Qt::Checked : Qt::Unchecked); // itemChanged records it
}

bool TReviewForm::eventFilter(QObject* watched, QEvent* event)
{
    if ((watched == SetsView->viewport() || watched == PhotosView->viewport()) && event->type() == QEvent::Resize)
        QMetaObject::invokeMethod(
            this, [this] { requestVisibleThumbnails(); }, Qt::QueuedConnection);
    if ((watched != SetsView && watched != PhotosView) || event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->modifiers() & ~Qt::KeypadModifier)
        return QWidget::eventFilter(watched, event);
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
    OpenButton->setEnabled(photo);
    OpenFolderButton->setEnabled(photo);
    NotDuplicatesButton->setEnabled(sets);
    TrashButton->setEnabled(sets);
    UndoButton->setEnabled(!lastMove_.empty());
}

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
    if (chosen.empty())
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
        const auto keeper = std::find_if(members.begin(), members.end(),
                                         [this, set](const SetPhoto* photo) { return kept(*set, photo->path); });
        if (keeper == members.end()) {
            dialogs_.showMessage(this, windowTitle(),
                                 QStringLiteral("No photo of the set of %1 is ticked to keep; nothing was moved.")
                                     .arg(shownPath(set->keeper.path)));
            return;
        }
        CopySet moving{**keeper, {}};
        for (const SetPhoto* photo : members)
            if (!kept(*set, photo->path)) {
                moving.copies.push_back({*photo, 0});
                ++files;
                if (names.size() < NamesInQuestion)
                    names << shownPath(photo->path);
                bytes += photo->bytes;
            }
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
    if (files > static_cast<std::size_t>(names.size()))
        question += QStringLiteral("\nand %1 more").arg(files - static_cast<std::size_t>(names.size()));
    if (!dialogs_.askConfirmation(this, QStringLiteral("Move to trash"), question))
        return;

    std::vector<TrashedFile> moved;
    QStringList skipped;
    const CleanUpSummary summary = cleanUpCopies(result, false, [&moved, &skipped](const CleanUpStep& step) {
        if (step.action == CleanUpStep::Action::Moved)
            moved.push_back(trashedFileOf(step.trashedFile));
        else if (step.action == CleanUpStep::Action::Skipped)
            skipped << shownPath(step.path) + QStringLiteral(": ") + QString::fromStdString(step.reason);
    });
    lastMove_ = std::move(moved);
    keepChoices_.clear();
    if (!skipped.isEmpty())
        dialogs_.showMessage(this, windowTitle(),
                             QString::fromStdString(cleanUpSummaryText(summary)) + QStringLiteral("\n\n") +
                                 skipped.join(QLatin1Char('\n')));
    recompute(true);
    updateButtons();
}

void TReviewForm::undoClick()
{
    QStringList failed;
    std::size_t restored = 0;
    // Last moved first, so a name reused within the move comes back as it was.
    for (auto trashed = lastMove_.rbegin(); trashed != lastMove_.rend(); ++trashed) {
        try {
            (void)restoreFromTrash(*trashed);
            ++restored;
        } catch (const ETrashError& error) {
            failed << QString::fromStdString(error.what());
        }
    }
    lastMove_.clear();
    keepChoices_.clear();
    recompute(true);
    updateButtons();
    if (!failed.isEmpty())
        dialogs_.showError(this, windowTitle(),
                           QStringLiteral("%1 restored; these stay in the trash:\n\n%2")
                               .arg(filesText(restored), failed.join(QLatin1Char('\n'))));
}

void TReviewForm::notDuplicatesClick()
{
    const std::vector<const CopySet*> chosen = selectedSets();
    if (chosen.empty())
        return;
    if (onNotDuplicates)
        for (const CopySet* set : chosen) {
            std::vector<SetPhoto> members;
            for (const SetPhoto* photo : membersOf(*set))
                members.push_back(*photo);
            onNotDuplicates(members);
        }
    recompute();
}

void TReviewForm::hideEvent(QHideEvent* event)
{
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
