// Draws the pictures of the toolbar buttons into two sheets:
// <folder>/toolbar-icons.png (24 x 24 each, side by side in the order of
// kToolbarIconIds, then kLightBarTwinIds) and <folder>/toolbar-icons@2x.png
// (48 x 48).
// The build runs this program; every picture is drawn from code in a 24 x 24
// space, so both sheets show the same shapes.
#include "editor/app/commands/ToolbarIcons.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QString>

#include <cmath>
#include <cstdio>

namespace {

// The ink of the lines: light on the programs' dark toolbars; the twins of
// kLightBarTwinIds are drawn in dark ink, for a light toolbar.
QColor kInk(215, 215, 215);
const QColor kLightInk(215, 215, 215);
const QColor kDarkInk(55, 55, 55);
const QColor kDim(120, 120, 120);
const QColor kAccent(239, 140, 0);
const QColor kRed(225, 70, 60);
const QColor kGreen(70, 195, 80);
const QColor kBlue(80, 120, 245);

QPen Pen(const QColor& color = kInk, double width = 1.6)
{
    return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// A picture of the image: a frame with a mountain and the sun.
void Picture(QPainter& p, const QRectF& r)
{
    p.setPen(Pen());
    p.setBrush(Qt::NoBrush);
    p.drawRect(r);
    QPainterPath hills;
    hills.moveTo(r.left() + 1, r.bottom() - 1);
    hills.lineTo(r.left() + r.width() * 0.4, r.top() + r.height() * 0.45);
    hills.lineTo(r.left() + r.width() * 0.6, r.top() + r.height() * 0.7);
    hills.lineTo(r.left() + r.width() * 0.75, r.top() + r.height() * 0.55);
    hills.lineTo(r.right() - 1, r.bottom() - 1);
    hills.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(kDim);
    p.drawPath(hills);
    p.setBrush(kAccent);
    p.drawEllipse(QPointF(r.right() - r.width() * 0.25, r.top() + r.height() * 0.28), 1.8, 1.8);
}

// An arrow head at the end of a line from a to b.
void Arrow(QPainter& p, QPointF a, QPointF b, const QColor& color = kInk)
{
    p.setPen(Pen(color));
    p.drawLine(a, b);
    const double angle = std::atan2(b.y() - a.y(), b.x() - a.x());
    const double len = 4.5;
    const QPointF l(b.x() - len * std::cos(angle - 0.5), b.y() - len * std::sin(angle - 0.5));
    const QPointF r(b.x() - len * std::cos(angle + 0.5), b.y() - len * std::sin(angle + 0.5));
    p.drawLine(b, l);
    p.drawLine(b, r);
}

// A turning arrow around the centre, from start to start + span degrees.
void TurnArrow(QPainter& p, QPointF c, double radius, double start, double span, const QColor& color = kInk)
{
    const QRectF box(c.x() - radius, c.y() - radius, 2 * radius, 2 * radius);
    p.setPen(Pen(color));
    p.setBrush(Qt::NoBrush);
    p.drawArc(box, static_cast<int>(start * 16), static_cast<int>(span * 16));
    const double end = (start + span) * M_PI / 180;
    const QPointF tip(c.x() + radius * std::cos(end), c.y() - radius * std::sin(end));
    // The head points along the turn.
    const double dir = span > 0 ? end + M_PI / 2 : end - M_PI / 2;
    const QPointF along(std::cos(dir), -std::sin(dir));
    const QPointF side(-along.y(), along.x());
    p.drawLine(tip, tip - 4 * along + 2.6 * side);
    p.drawLine(tip, tip - 4 * along - 2.6 * side);
}

// The neutral setting of a group: a ring crossed by a level line.
void Neutral(QPainter& p)
{
    p.setPen(Pen());
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(12, 12), 7, 7);
    p.setPen(Pen(kAccent, 2));
    p.drawLine(QPointF(4, 12), QPointF(20, 12));
}

// A strength: n of nMax rising bars filled in the colour.
void Strength(QPainter& p, int n, int nMax, const QColor& color = kAccent)
{
    const double w = 16.0 / nMax;
    for (int i = 0; i < nMax; ++i) {
        const double h = 4 + (14.0 * (i + 1)) / nMax;
        const QRectF bar(4 + i * w + 0.6, 20 - h, w - 1.6, h);
        p.setPen(Pen(i < n ? color : kDim, 1));
        p.setBrush(i < n ? QBrush(color) : QBrush(Qt::NoBrush));
        p.drawRect(bar);
    }
}

// Shadows and lights: a dark and a bright half with their strengths below.
void Compensation(QPainter& p, int nShadows, int nLights)
{
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(60, 60, 60));
    p.drawPie(QRectF(5, 2, 14, 14), 90 * 16, 180 * 16);
    p.setBrush(kInk);
    p.drawPie(QRectF(5, 2, 14, 14), -90 * 16, 180 * 16);
    p.setPen(Pen(kInk, 1));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(5, 2, 14, 14));
    for (int i = 0; i < 2; ++i) {
        p.setBrush(i < nShadows ? QBrush(kAccent) : QBrush(Qt::NoBrush));
        p.setPen(Pen(i < nShadows ? kAccent : kDim, 1));
        p.drawRect(QRectF(3 + i * 4, 18.5, 3, 3));
        p.setBrush(i < nLights ? QBrush(kAccent) : QBrush(Qt::NoBrush));
        p.setPen(Pen(i < nLights ? kAccent : kDim, 1));
        p.drawRect(QRectF(14 + i * 4, 18.5, 3, 3));
    }
}

// A curve box with the diagonal, and a point on it.
void CurveBox(QPainter& p, bool bBent)
{
    p.setPen(Pen(kDim, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(3.5, 3.5, 17, 17));
    p.setPen(Pen());
    if (bBent) {
        QPainterPath path;
        path.moveTo(4, 20);
        path.quadTo(8, 6, 20, 4);
        p.drawPath(path);
    } else {
        p.drawLine(QPointF(4, 20), QPointF(20, 4));
    }
}

void Point(QPainter& p, QPointF c, const QColor& color = kAccent)
{
    p.setPen(Pen(color, 1.2));
    p.setBrush(color);
    p.drawRect(QRectF(c.x() - 2, c.y() - 2, 4, 4));
}

// A cross of removal at the lower right.
void Remove(QPainter& p, QPointF c = QPointF(17, 17))
{
    p.setPen(Pen(kRed, 2.2));
    p.drawLine(c + QPointF(-3.5, -3.5), c + QPointF(3.5, 3.5));
    p.drawLine(c + QPointF(-3.5, 3.5), c + QPointF(3.5, -3.5));
}

// A pipette that picks a point of the picture.
void Pipette(QPainter& p, const QColor& tip = kAccent)
{
    p.setPen(Pen(kInk, 3));
    p.drawLine(QPointF(13, 11), QPointF(19, 5));
    p.setPen(Pen(kInk, 1.6));
    p.drawLine(QPointF(13, 11), QPointF(6, 18));
    p.setPen(Pen(tip, 2.4));
    p.drawPoint(QPointF(5, 19));
    p.setPen(Pen(kInk, 1.6));
    p.drawLine(QPointF(11, 7), QPointF(17, 13));
}

void Sun(QPainter& p, QPointF c, double r, const QColor& color = kAccent)
{
    p.setPen(Pen(color, 1.5));
    for (int i = 0; i < 8; ++i) {
        const double a = i * M_PI / 4;
        p.drawLine(c + QPointF((r + 1.5) * std::cos(a), (r + 1.5) * std::sin(a)),
            c + QPointF((r + 4) * std::cos(a), (r + 4) * std::sin(a)));
    }
    p.setBrush(color);
    p.drawEllipse(c, r, r);
}

void Cloud(QPainter& p, QPointF c, const QColor& color = kInk)
{
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(c + QPointF(-4, 1), 4.5, 3.5);
    p.drawEllipse(c + QPointF(1, -1.5), 5, 5);
    p.drawEllipse(c + QPointF(5.5, 1.5), 3.5, 3);
    p.drawRect(QRectF(c.x() - 4, c.y() + 1, 9.5, 3.5));
}

void Folder(QPainter& p)
{
    p.setPen(Pen());
    p.setBrush(QColor(90, 90, 90));
    QPainterPath path;
    path.moveTo(3, 7);
    path.lineTo(9, 7);
    path.lineTo(11, 9);
    path.lineTo(20, 9);
    path.lineTo(20, 19);
    path.lineTo(3, 19);
    path.closeSubpath();
    p.drawPath(path);
    p.setBrush(kAccent);
    p.setPen(Pen(kAccent, 1));
    QPainterPath open;
    open.moveTo(5, 12);
    open.lineTo(22, 12);
    open.lineTo(19.5, 19);
    open.lineTo(3, 19);
    open.closeSubpath();
    p.drawPath(open);
}

void Reload(QPainter& p)
{
    TurnArrow(p, QPointF(12, 12), 7, 100, 260, kInk);
}

void Star(QPainter& p)
{
    QPainterPath star;
    for (int i = 0; i < 10; ++i) {
        const double a = -M_PI / 2 + i * M_PI / 5;
        const double r = i % 2 == 0 ? 9 : 3.8;
        const QPointF pt(12 + r * std::cos(a), 12.5 + r * std::sin(a));
        if (i == 0)
            star.moveTo(pt);
        else
            star.lineTo(pt);
    }
    star.closeSubpath();
    p.setPen(Pen(kAccent, 1.2));
    p.setBrush(kAccent);
    p.drawPath(star);
}

// A frame with the watermark's place in it (x and y: 0 left/top, 1 centre,
// 2 right/bottom).
void WatermarkAt(QPainter& p, int x, int y)
{
    p.setPen(Pen());
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(3.5, 5.5, 17, 13));
    p.setPen(Qt::NoPen);
    p.setBrush(kAccent);
    p.drawRect(QRectF(5 + x * 5, 7 + y * 3.5, 4, 3));
}

// A disc of a channel's colour with its strength.
void Channel(QPainter& p, const QColor& color)
{
    p.setPen(Pen(kInk, 1));
    p.setBrush(color);
    p.drawEllipse(QPointF(12, 12), 7.5, 7.5);
}

// A frame darkened towards its corners, more for a higher level (1 to 3).
void Vignette(QPainter& p, int nLevel)
{
    QRadialGradient g(QPointF(12, 12), 10.5);
    const int nCorner = 210 - nLevel * 60;
    g.setColorAt(0, QColor(210, 210, 210));
    g.setColorAt(0.4, QColor(210, 210, 210));
    g.setColorAt(1, QColor(nCorner, nCorner, nCorner));
    p.setPen(Pen(kInk, 1));
    p.setBrush(g);
    p.drawRect(QRectF(3.5, 5.5, 17, 13));
}

void Histogram(QPainter& p, bool bColors)
{
    const double heights[] = { 3, 6, 10, 13, 11, 8, 9, 5, 3 };
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 9; ++i) {
        const QColor colors[] = { kRed, kGreen, kBlue };
        p.setBrush(bColors ? colors[i % 3] : kInk);
        p.drawRect(QRectF(3 + i * 2, 17 - heights[i], 1.6, heights[i]));
    }
    p.setPen(Pen(kDim, 1));
    p.drawLine(QPointF(2, 17.5), QPointF(22, 17.5));
}

void Triangle(QPainter& p, double x, const QColor& color)
{
    QPainterPath t;
    t.moveTo(x, 18.5);
    t.lineTo(x - 2.5, 22);
    t.lineTo(x + 2.5, 22);
    t.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(t);
}

// A digit from 1 to 5 in strokes, in the box of 5 x 8 at its top left
// corner (the drawing program has no fonts).
void Digit(QPainter& p, QPointF at, int n, const QColor& color = kInk)
{
    const double w = 5;
    const double h = 8;
    QPainterPath path;
    const auto pt = [&](double x, double y) { return at + QPointF(x * w, y * h); };
    switch (n) {
    case 1:
        path.moveTo(pt(0.2, 0.25));
        path.lineTo(pt(0.6, 0));
        path.lineTo(pt(0.6, 1));
        break;
    case 2:
        path.moveTo(pt(0, 0.2));
        path.quadTo(pt(0.5, -0.15), pt(1, 0.25));
        path.quadTo(pt(1, 0.5), pt(0, 1));
        path.lineTo(pt(1, 1));
        break;
    case 3:
        path.moveTo(pt(0, 0));
        path.lineTo(pt(1, 0));
        path.lineTo(pt(0.35, 0.42));
        path.quadTo(pt(1.15, 0.45), pt(0.95, 0.75));
        path.quadTo(pt(0.6, 1.15), pt(0, 0.9));
        break;
    case 4:
        path.moveTo(pt(0.75, 1));
        path.lineTo(pt(0.75, 0));
        path.lineTo(pt(0, 0.7));
        path.lineTo(pt(1, 0.7));
        break;
    default:
        path.moveTo(pt(1, 0));
        path.lineTo(pt(0.1, 0));
        path.lineTo(pt(0, 0.45));
        path.quadTo(pt(1.1, 0.3), pt(1, 0.72));
        path.quadTo(pt(0.8, 1.1), pt(0, 0.95));
        break;
    }
    p.setPen(Pen(color, 1.6));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
}

// A set of presets: a grid of four thumbnails at the left.
void PresetSet(QPainter& p)
{
    p.setPen(Pen(kInk, 1.2));
    p.setBrush(QColor(150, 150, 150));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            p.drawRect(QRectF(2.5 + x * 6.5, 5.5 + y * 6.5, 5, 5));
}

// A 3D LUT: a cube in colours at the left.
void Cube(QPainter& p)
{
    const QPointF top[] = { { 8, 3.5 }, { 14, 6.5 }, { 8, 9.5 }, { 2, 6.5 } };
    const QPointF left[] = { { 2, 6.5 }, { 8, 9.5 }, { 8, 17.5 }, { 2, 14.5 } };
    const QPointF right[] = { { 8, 9.5 }, { 14, 6.5 }, { 14, 14.5 }, { 8, 17.5 } };
    p.setPen(Pen(kInk, 1.1));
    p.setBrush(kRed);
    p.drawPolygon(top, 4);
    p.setBrush(kGreen);
    p.drawPolygon(left, 4);
    p.setBrush(kBlue);
    p.drawPolygon(right, 4);
}

// n thumbnails above each other that fill the height between the lines.
void FitHigh(QPainter& p, int n)
{
    p.setPen(Pen(kInk, 1.2));
    p.drawLine(QPointF(4, 2.5), QPointF(20, 2.5));
    p.drawLine(QPointF(4, 21.5), QPointF(20, 21.5));
    const double gap = 1.5;
    const double size = (17 - (n - 1) * gap) / n;
    p.setPen(Pen(kInk, 1));
    p.setBrush(kAccent);
    for (int i = 0; i < n; ++i)
        p.drawRect(QRectF(12 - size / 2, 3.5 + i * (size + gap), size, size));
}

void Draw(QPainter& p, int32_t nId)
{
    switch (nId) {
    case 33017: // the preset sets 1 to 3
    case 33018:
    case 33019:
        PresetSet(p);
        Digit(p, QPointF(16.5, 8), nId - 33017 + 1);
        return;
    case 33020: // the user's presets: a person with a star
        p.setPen(Pen());
        p.setBrush(kInk);
        p.drawEllipse(QPointF(9, 8), 3.5, 3.5);
        p.drawChord(QRectF(2, 13.5, 14, 14), 0, 180 * 16);
        p.save();
        p.translate(11, -1);
        p.scale(0.55, 0.55);
        Star(p);
        p.restore();
        return;
    case 33021: // the 3D LUT folders 1 to 5
    case 33022:
    case 33023:
    case 33024:
    case 33025:
        Cube(p);
        Digit(p, QPointF(16.5, 8), nId - 33021 + 1);
        return;
    case 166: { // sort: bars from long to short and an arrow down
        p.setPen(Pen(kInk, 2));
        for (int i = 0; i < 4; ++i)
            p.drawLine(QPointF(3, 5 + i * 4.5), QPointF(14 - i * 3, 5 + i * 4.5));
        Arrow(p, QPointF(19, 3), QPointF(19, 20), kAccent);
        return;
    }
    case 33013: // refresh
        TurnArrow(p, QPointF(12, 12), 7, 100, 260, kAccent);
        return;
    case 33014: // one, two or three thumbnails high
    case 33015:
    case 33016:
        FitHigh(p, nId - 33014 + 1);
        return;
    case 32846: // adjust to window: the picture with arrows to its edges
        Picture(p, QRectF(6.5, 7.5, 11, 9));
        Arrow(p, QPointF(4, 12), QPointF(1.5, 12));
        Arrow(p, QPointF(20, 12), QPointF(22.5, 12));
        return;
    case 32847: // actual pixels: 1:1
        p.setPen(Pen(kInk, 2));
        p.drawLine(QPointF(6, 7), QPointF(6, 18));
        p.drawLine(QPointF(4, 9), QPointF(6, 7));
        p.drawLine(QPointF(17, 7), QPointF(17, 18));
        p.drawLine(QPointF(15, 9), QPointF(17, 7));
        p.setPen(Pen(kAccent, 2.6));
        p.drawPoint(QPointF(11.5, 10));
        p.drawPoint(QPointF(11.5, 16));
        return;
    case 32848: // centre: cross hairs in the frame
        p.setPen(Pen(kDim, 1));
        p.drawRect(QRectF(3.5, 4.5, 17, 15));
        p.setPen(Pen(kAccent, 1.6));
        p.drawEllipse(QPointF(12, 12), 4, 4);
        p.drawLine(QPointF(12, 5), QPointF(12, 19));
        p.drawLine(QPointF(4, 12), QPointF(20, 12));
        return;
    case 32970: { // source preview: the picture split in two
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(95, 95, 95));
        p.drawRect(QRectF(3.5, 5.5, 8.5, 13));
        p.setBrush(kAccent);
        p.drawRect(QRectF(12, 5.5, 8.5, 13));
        p.setPen(Pen());
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(3.5, 5.5, 17, 13));
        p.drawLine(QPointF(12, 3), QPointF(12, 21));
        return;
    }
    case 32953: { // show processed: an eye
        QPainterPath eye;
        eye.moveTo(2, 12);
        eye.quadTo(12, 3, 22, 12);
        eye.quadTo(12, 21, 2, 12);
        p.setPen(Pen());
        p.setBrush(Qt::NoBrush);
        p.drawPath(eye);
        p.setPen(Qt::NoPen);
        p.setBrush(kAccent);
        p.drawEllipse(QPointF(12, 12), 3.5, 3.5);
        return;
    }
    case 32820: // full screen: four corners pointing out
        p.setPen(Pen());
        for (int sx : { -1, 1 })
            for (int sy : { -1, 1 }) {
                const QPointF c(12 + sx * 8, 12 + sy * 7);
                p.drawLine(c, c - QPointF(sx * 5, 0));
                p.drawLine(c, c - QPointF(0, sy * 5));
            }
        p.setPen(Pen(kAccent, 1.2));
        p.drawRect(QRectF(8.5, 9.5, 7, 5));
        return;
    case 32971: // rotate
        TurnArrow(p, QPointF(12, 12.5), 7.5, 200, -250);
        return;
    case 32972: // crop: the two crop marks
        p.setPen(Pen(kInk, 2));
        p.drawLine(QPointF(7, 2), QPointF(7, 17));
        p.drawLine(QPointF(7, 17), QPointF(22, 17));
        p.setPen(Pen(kAccent, 2));
        p.drawLine(QPointF(2, 7), QPointF(17, 7));
        p.drawLine(QPointF(17, 7), QPointF(17, 22));
        return;
    case 32861: // pick the white point
        Pipette(p, QColor(250, 250, 250));
        return;
    case 32863: // neutral temperature: a thermometer at the middle
        p.setPen(Pen());
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(9.5, 2.5, 5, 14), 2.5, 2.5);
        p.setBrush(kAccent);
        p.drawEllipse(QPointF(12, 18), 3.5, 3.5);
        p.setPen(Pen(kAccent, 2));
        p.drawLine(QPointF(12, 16), QPointF(12, 9));
        p.setPen(Pen(kInk, 1));
        p.drawLine(QPointF(16, 9), QPointF(20, 9));
        return;
    case 32862: // neutral tint: green and magenta halves with the middle
        p.setPen(Qt::NoPen);
        p.setBrush(kGreen);
        p.drawPie(QRectF(4, 4, 16, 16), 0, 180 * 16);
        p.setBrush(QColor(215, 70, 200));
        p.drawPie(QRectF(4, 4, 16, 16), 180 * 16, 180 * 16);
        p.setPen(Pen(kInk, 2));
        p.drawLine(QPointF(2, 12), QPointF(22, 12));
        return;
    case 32874: // white balance presets
    case 32876: // daylight
        Sun(p, QPointF(12, 12), 4.5);
        return;
    case 32875: // camera settings
        p.setPen(Pen());
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(3.5, 7.5, 17, 11), 2, 2);
        p.drawRect(QRectF(8.5, 5, 6, 2.5));
        p.setPen(Pen(kAccent, 1.8));
        p.drawEllipse(QPointF(12, 13), 3.5, 3.5);
        return;
    case 32877: // cloudy
        Sun(p, QPointF(15, 8), 3);
        Cloud(p, QPointF(10, 14));
        return;
    case 32878: // shade: a roof over a shadow
        p.setPen(Pen());
        p.drawLine(QPointF(3, 11), QPointF(12, 4));
        p.drawLine(QPointF(12, 4), QPointF(21, 11));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(80, 80, 100));
        p.drawRect(QRectF(6, 11, 12, 9));
        return;
    case 32879: // tungsten: a bulb
        p.setPen(Pen(kAccent, 1.6));
        p.setBrush(QColor(255, 190, 90));
        p.drawEllipse(QPointF(12, 9.5), 6, 6);
        p.setPen(Pen());
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(9.5, 15.5, 5, 4));
        p.drawLine(QPointF(10, 21), QPointF(14, 21));
        return;
    case 32880: // fluorescent light: a tube
        p.setPen(Pen(QColor(170, 230, 255), 3.5));
        p.drawLine(QPointF(4, 12), QPointF(20, 12));
        p.setPen(Pen(kInk, 1.2));
        p.drawLine(QPointF(2, 9), QPointF(2, 15));
        p.drawLine(QPointF(22, 9), QPointF(22, 15));
        return;
    case 32881: { // flash: a bolt
        QPainterPath bolt;
        bolt.moveTo(14, 2);
        bolt.lineTo(6, 13);
        bolt.lineTo(11.5, 13);
        bolt.lineTo(9, 22);
        bolt.lineTo(18, 10);
        bolt.lineTo(12.5, 10);
        bolt.closeSubpath();
        p.setPen(Pen(kAccent, 1));
        p.setBrush(QColor(255, 215, 60));
        p.drawPath(bolt);
        return;
    }
    case 32882: // lights: the white balance of the bright areas
        Sun(p, QPointF(12, 12), 4, QColor(250, 240, 200));
        return;
    case 32852: // RGB histogram
        Histogram(p, true);
        return;
    case 32854: // levels and brightness
        Histogram(p, false);
        Triangle(p, 3, QColor(40, 40, 40));
        Triangle(p, 12, kDim);
        Triangle(p, 21, QColor(250, 250, 250));
        p.setPen(Pen(kInk, 0.8));
        p.drawLine(QPointF(3, 22), QPointF(3, 22));
        return;
    case 32855: { // neutral levels: black and white at their ends
        QLinearGradient g(3, 0, 21, 0);
        g.setColorAt(0, Qt::black);
        g.setColorAt(1, Qt::white);
        p.setPen(Pen(kInk, 1));
        p.setBrush(g);
        p.drawRect(QRectF(3.5, 6.5, 17, 8));
        Triangle(p, 3.5, QColor(30, 30, 30));
        Triangle(p, 20.5, QColor(250, 250, 250));
        return;
    }
    case 32856: // neutral brightness: the mid-grey handle in the middle
        p.setPen(Pen(kInk, 1));
        p.setBrush(Qt::NoBrush);
        p.drawLine(QPointF(3, 14.5), QPointF(21, 14.5));
        Triangle(p, 12, kAccent);
        p.setPen(Pen(kInk, 1.2));
        p.setBrush(QColor(128, 128, 128));
        p.drawEllipse(QPointF(12, 8), 4.5, 4.5);
        return;
    case 33150: // watermark positions
        WatermarkAt(p, 2, 2);
        return;
    case 33151:
        WatermarkAt(p, 1, 2);
        return;
    case 33152:
        WatermarkAt(p, 0, 2);
        return;
    case 33153:
        WatermarkAt(p, 1, 1);
        return;
    case 33154:
        WatermarkAt(p, 2, 0);
        return;
    case 33155:
        WatermarkAt(p, 0, 0);
        return;
    case 33157: // browse a file
    case 33170:
        Folder(p);
        return;
    case 33158: // remove the file
    case 33171:
        p.setPen(Pen(kDim));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(4.5, 3.5, 12, 15));
        Remove(p, QPointF(15, 15));
        return;
    case 33159: // read the file again
    case 33172:
        Reload(p);
        return;
    case 33173: // add to the favourites
        Star(p);
        return;
    case 33066: // details: people
        p.setPen(Pen());
        p.setBrush(kInk);
        p.drawEllipse(QPointF(12, 7.5), 3.5, 3.5);
        p.drawChord(QRectF(5, 13, 14, 14), 0, 180 * 16);
        return;
    case 33067: // architecture: a building
        p.setPen(Pen());
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(6.5, 4.5, 11, 16));
        p.setPen(Qt::NoPen);
        p.setBrush(kAccent);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 2; ++x)
                p.drawRect(QRectF(8.5 + x * 4.5, 7 + y * 4, 2.5, 2.5));
        return;
    case 33068: // landscape
        Picture(p, QRectF(2.5, 5.5, 19, 13));
        return;
    case 33100: // luminance mixer: neutral, then the channels
        Neutral(p);
        return;
    case 33101:
        Channel(p, kGreen);
        return;
    case 33102:
        Channel(p, kRed);
        return;
    case 33103:
        Channel(p, kBlue);
        return;
    case 33104:
        Channel(p, kAccent);
        return;
    case 33110: // pick a point for the RGB curves
    case 33120: // and for the colour curves
        Pipette(p, nId == 33110 ? kRed : kGreen);
        return;
    case 33111: // the selected point back on the diagonal
        CurveBox(p, false);
        Point(p, QPointF(12, 12));
        return;
    case 33112: // remove the selected point
    case 33124:
        CurveBox(p, true);
        Point(p, QPointF(8.5, 10));
        Remove(p);
        return;
    case 33113: // remove every point
    case 33125:
        CurveBox(p, false);
        Remove(p);
        return;
    case 33121: // move the point up
    case 33122: // down
        p.setPen(Pen(kDim, 1));
        p.drawLine(QPointF(3, 12), QPointF(21, 12));
        Point(p, QPointF(8, 12));
        Arrow(p, QPointF(16, nId == 33121 ? 19 : 5), QPointF(16, nId == 33121 ? 5 : 19), kAccent);
        return;
    case 33123: // the point to the neutral line
        p.setPen(Pen(kInk, 1.6));
        p.drawLine(QPointF(3, 14), QPointF(21, 14));
        Point(p, QPointF(12, 14));
        p.setPen(Pen(kDim, 1));
        p.drawRect(QRectF(10, 3, 4, 4));
        Arrow(p, QPointF(12, 8), QPointF(12, 11.5), kAccent);
        return;
    case 32905: // full size: the picture with arrows to the corners
        Picture(p, QRectF(7.5, 8.5, 9, 7));
        Arrow(p, QPointF(6, 7), QPointF(2, 3));
        Arrow(p, QPointF(18, 17), QPointF(22, 21));
        return;
    case 32844: // open images: a picture before an open folder
        Folder(p);
        Picture(p, QRectF(9.5, 2.5, 12, 9));
        return;
    case 32840: // save the image: an arrow down into a tray
    case 32841: // save it under a new name
        p.setPen(Pen());
        p.drawLine(QPointF(3, 15), QPointF(3, 20));
        p.drawLine(QPointF(3, 20), QPointF(21, 20));
        p.drawLine(QPointF(21, 20), QPointF(21, 15));
        Arrow(p, QPointF(12, 2), QPointF(12, 16), kAccent);
        if (nId == 32841) {
            p.setPen(Pen(kInk, 1.4));
            p.drawLine(QPointF(16, 9), QPointF(21, 4));
            p.drawLine(QPointF(15, 10), QPointF(16, 9));
        }
        return;
    case 57601: // open a project
        Folder(p);
        return;
    case 57600: // a new project: a page with a plus
        p.setPen(Pen());
        p.setBrush(Qt::NoBrush);
        p.drawLine(QPointF(5, 2.5), QPointF(14, 2.5));
        p.drawLine(QPointF(14, 2.5), QPointF(19, 7.5));
        p.drawLine(QPointF(19, 7.5), QPointF(19, 21.5));
        p.drawLine(QPointF(19, 21.5), QPointF(5, 21.5));
        p.drawLine(QPointF(5, 21.5), QPointF(5, 2.5));
        p.setPen(Pen(kAccent, 2));
        p.drawLine(QPointF(12, 10), QPointF(12, 18));
        p.drawLine(QPointF(8, 14), QPointF(16, 14));
        return;
    case 32900: // neutral settings: back to the start
        TurnArrow(p, QPointF(12, 12), 8, 60, 270);
        p.setPen(Qt::NoPen);
        p.setBrush(kAccent);
        p.drawEllipse(QPointF(12, 12), 3, 3);
        return;
    case 32907: // store the settings: a bookmark
    case 32908: { // restore them
        QPainterPath mark;
        mark.moveTo(6, 2.5);
        mark.lineTo(16, 2.5);
        mark.lineTo(16, 20);
        mark.lineTo(11, 15.5);
        mark.lineTo(6, 20);
        mark.closeSubpath();
        p.setPen(Pen());
        p.setBrush(nId == 32907 ? QBrush(kAccent) : QBrush(Qt::NoBrush));
        p.drawPath(mark);
        if (nId == 32908)
            TurnArrow(p, QPointF(17, 16), 4.5, 90, 240, kAccent);
        return;
    }
    case 33008: // save as preset: a star over the tray
        p.setPen(Pen());
        p.drawLine(QPointF(3, 16), QPointF(3, 21));
        p.drawLine(QPointF(3, 21), QPointF(21, 21));
        p.drawLine(QPointF(21, 21), QPointF(21, 16));
        p.save();
        p.translate(2.4, -1.5);
        p.scale(0.8, 0.8);
        Star(p);
        p.restore();
        return;
    case 57643: // undo
        TurnArrow(p, QPointF(12, 14), 7, 0, 160, kInk);
        return;
    case 57644: // redo
        TurnArrow(p, QPointF(12, 14), 7, 180, -160, kInk);
        return;
    case 32823: // the browser: four thumbnails
    case 32843: // take its selection
        p.setPen(Pen(kInk, 1.2));
        p.setBrush(QColor(90, 90, 90));
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x)
                p.drawRect(QRectF(2.5 + x * 8, 4.5 + y * 8, 6, 6));
        if (nId == 32843)
            Arrow(p, QPointF(15, 12), QPointF(22.5, 12), kAccent);
        else {
            p.setBrush(kAccent);
            p.drawRect(QRectF(18.5, 4.5, 3, 14));
        }
        return;
    case 33180: // contrast compensation
        Compensation(p, 0, 0);
        return;
    case 33181:
        Compensation(p, 1, 0);
        return;
    case 33182:
        Compensation(p, 1, 1);
        return;
    case 33183:
        Compensation(p, 2, 1);
        return;
    case 33184:
        Compensation(p, 2, 2);
        return;
    default:
        break;
    }
    // The strength presets of a group: neutral first, then rising bars.
    struct SFamily {
        int32_t nFirst;
        int32_t nLast;
        QColor color;
    };
    const SFamily families[] = {
        { 33050, 33055, kAccent }, // microcontrast
        { 33060, 33065, QColor(110, 190, 255) }, // details
        { 33070, 33074, QColor(140, 220, 160) }, // smoothing
        { 33080, 33083, QColor(230, 170, 230) }, // softness
        { 33130, 33133, QColor(250, 250, 250) }, // sharpness
        { 33160, 33164, QColor(255, 200, 80) }, // dynamic contrast
    };
    for (const SFamily& f : families)
        if (nId >= f.nFirst && nId <= f.nLast) {
            if (nId == f.nFirst)
                Neutral(p);
            else
                Strength(p, nId - f.nFirst, f.nLast - f.nFirst, f.color);
            return;
        }
    if (nId == 33090) {
        Neutral(p);
        return;
    }
    if (nId > 33090 && nId <= 33093) {
        Vignette(p, nId - 33090);
        return;
    }
    std::fprintf(stderr, "draw-toolbar-icons: no picture for %d\n", nId);
}

bool DrawSheet(const QString& strFile, int nScale)
{
    const int nSize = kToolbarIconSize * nScale;
    QImage sheet(nSize * static_cast<int>(kToolbarIconCount), nSize, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(Qt::transparent);
    QPainter p(&sheet);
    p.setRenderHint(QPainter::Antialiasing);
    for (size_t i = 0; i < kToolbarIconCount; ++i) {
        const bool bTwin = i >= kToolbarIconIds.size();
        const int32_t nId = bTwin ? kLightBarTwinIds[i - kToolbarIconIds.size()] : kToolbarIconIds[i];
        p.save();
        p.translate(static_cast<double>(i) * nSize, 0);
        p.scale(nScale, nScale);
        p.setClipRect(QRectF(0, 0, kToolbarIconSize, kToolbarIconSize));
        kInk = bTwin ? kDarkInk : kLightInk;
        Draw(p, nId);
        p.restore();
    }
    p.end();
    return sheet.save(strFile, "PNG");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const QString strFolder = QString::fromLocal8Bit(argv[1]);
    if (!DrawSheet(strFolder + QStringLiteral("/toolbar-icons.png"), 1)
        || !DrawSheet(strFolder + QStringLiteral("/toolbar-icons@2x.png"), 2)) {
        std::fprintf(stderr, "draw-toolbar-icons: cannot write into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
