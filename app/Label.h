// A label that sizes itself to its text, as the window's labels do, and reports
// double-clicks.
#pragma once

#include <QLabel>

namespace kelvara {

class TLabel : public QLabel {
    Q_OBJECT
public:
    TLabel(const QString& caption, QWidget* parent) : QLabel(caption, parent) { adjustSize(); }

    // Hides QLabel::setText so every caption change resizes the label.
    void setText(const QString& caption)
    {
        QLabel::setText(caption);
        adjustSize();
    }

signals:
    void doubleClicked();

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override
    {
        QLabel::mouseDoubleClickEvent(event);
        emit doubleClicked();
    }
};

} // namespace kelvara
