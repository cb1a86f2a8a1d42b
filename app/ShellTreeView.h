// The folder tree: folders only (hidden ones included) from the file-system root; its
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
    // Selects the folder at path, opening its parents and scrolling it into view.
    void selectPath(const QString& path);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    QFileSystemModel* model_;
};

} // namespace kelvara
