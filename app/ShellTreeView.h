// The folder tree: folders only, hidden ones left out, from the file-system root; its
// selected folder is where Select searches.
#pragma once

#include <QTreeView>

#include <string>

class QFileSystemModel;

namespace kelvara {

class TShellTreeView : public QTreeView {
    Q_OBJECT
public:
    explicit TShellTreeView(QWidget* parent = nullptr);

    // The selected folder's path as the file system's bytes; "" when nothing is selected.
    [[nodiscard]] std::string selectedPath() const;
    // Selects the folder at path, opening its parents and scrolling it into view. The
    // folders load in the background and every load moves the rows, so the view keeps the
    // folder in sight as they arrive, until the user moves in the tree.
    void selectPath(const QString& path);

    void doItemsLayout() override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    QFileSystemModel* model_;
    bool followCurrent_ = false;
};

} // namespace kelvara
