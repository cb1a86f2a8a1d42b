/*
 * Shows the folder tree and keeps a chosen folder in sight while the model is still loading.
 * selectPath opens the way to the folder and sets followCurrent_; from then on each relayout
 * centres the current folder again. A mouse press, a key, the wheel or a scroll bar action clears
 * the flag, so the view stops pulling back once the user moves.
 */
#include "app/ShellTreeView.h"

#include <QFile>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>

namespace kelvara {

TShellTreeView::TShellTreeView(QWidget* parent) : QTreeView(parent), model_(new QFileSystemModel(this))
{
    model_->setOption(QFileSystemModel::DontWatchForChanges, true);
    // Hidden folders (a name starting with a dot) are left out, as the desktop's file
    // managers leave them out.
    model_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    model_->setRootPath(QStringLiteral("/"));
    setModel(model_);
    for (int column = 1; column < model_->columnCount(); ++column)
        hideColumn(column);
    header()->hide();
    setIndentation(19);
    setRootIsDecorated(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // actionTriggered comes from handling a bar, not from the value changes scrollTo makes, so
    // centring the folder does not end the following.
    for (QScrollBar* bar : {verticalScrollBar(), horizontalScrollBar()})
        connect(bar, &QScrollBar::actionTriggered, this, [this] { followCurrent_ = false; });
}

std::string TShellTreeView::selectedPath() const
{
    const QModelIndex index = currentIndex();
    if (!index.isValid())
        return {};
    return QFile::encodeName(model_->filePath(index)).toStdString();
}

void TShellTreeView::selectPath(const QString& path)
{
    const QModelIndex index = model_->index(path);
    if (!index.isValid())
        return;
    for (QModelIndex parent = index.parent(); parent.isValid(); parent = parent.parent())
        expand(parent);
    setCurrentIndex(index);
    scrollTo(index, QAbstractItemView::PositionAtCenter);
    // A path the model does not know has returned above and leaves the flag as it was.
    followCurrent_ = true;
}

void TShellTreeView::doItemsLayout()
{
    // The base lays out first, so the centring below works on the new row positions.
    QTreeView::doItemsLayout();
    if (followCurrent_ && currentIndex().isValid())
        scrollTo(currentIndex(), QAbstractItemView::PositionAtCenter);
}

void TShellTreeView::mousePressEvent(QMouseEvent* event)
{
    followCurrent_ = false;
    // A right click selects the item under the pointer, like a left click.
    if (event->button() == Qt::RightButton) {
        // A right click beside the rows keeps the selection.
        const QModelIndex index = indexAt(event->position().toPoint());
        if (index.isValid())
            setCurrentIndex(index);
        event->accept();
        return;
    }
    QTreeView::mousePressEvent(event);
}

void TShellTreeView::keyPressEvent(QKeyEvent* event)
{
    followCurrent_ = false;
    QTreeView::keyPressEvent(event);
}

void TShellTreeView::wheelEvent(QWheelEvent* event)
{
    followCurrent_ = false;
    QTreeView::wheelEvent(event);
}

} // namespace kelvara
