// Draws the program's icon at any size for the desktop's icon theme: the drawing of
// resources/make_icon.sh (two copies of one photo, overlapping) on its 64-unit grid,
// scaled, so the large sizes are drawn rather than blown up.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPolygonF>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>

namespace {

void photo(QPainter& painter, QRectF frame, QRectF sky, QPointF sun, double sunRadius,
           std::initializer_list<QPointF> hills)
{
    painter.setPen(QPen(QColor(0x40, 0x40, 0x40), 2));
    painter.setBrush(QColor(0xf4, 0xf4, 0xf4));
    painter.drawRect(frame);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x8f, 0xc4, 0xec));
    painter.drawRect(sky);
    painter.setBrush(QColor(0xf2, 0xc2, 0x00));
    painter.drawEllipse(sun, sunRadius, sunRadius);
    painter.setBrush(QColor(0x3f, 0x8f, 0x3f));
    painter.drawPolygon(QPolygonF(QList<QPointF>(hills)));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: make_icon SIZE FILE.png\n", stderr);
        return 2;
    }
    const int size = std::atoi(argv[1]);
    if (size < 16) {
        std::fputs("make_icon: SIZE must be 16 or more\n", stderr);
        return 2;
    }
    // No window is opened; the offscreen platform keeps the tool working without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(size / 64.0, size / 64.0);
        photo(painter, {4, 4, 36, 32}, {8, 8, 28, 24}, {29, 14}, 2, {{8, 32}, {15, 22}, {21, 28}, {25, 24}, {36, 32}});
        photo(painter, {22, 24, 38, 34}, {26, 28, 30, 26}, {48, 35}, 3,
              {{26, 54}, {36, 40}, {44, 48}, {50, 42}, {56, 50}, {56, 54}});
    }
    if (!image.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
        std::fprintf(stderr, "make_icon: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
