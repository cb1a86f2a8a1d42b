// A self-sizing label that also reports a click: press and release on it with the left
// button, as a link expects.
#pragma once

#include "app/Label.h"

#include <QMouseEvent>

namespace kelvara {

class TLinkLabel : public TLabel {
    Q_OBJECT
public:
    using TLabel::TLabel;

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        pressed_ = event->button() == Qt::LeftButton;
        TLabel::mousePressEvent(event);
    }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        const bool click =
            pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
        pressed_ = false;
        TLabel::mouseReleaseEvent(event);
        if (click)
            emit clicked();
    }

private:
    bool pressed_ = false;
};

} // namespace kelvara
