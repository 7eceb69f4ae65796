// Draws the 16 x 16 icons of the processing panel's groups into
// editor/resources as task-<caption id>.png. Everything is drawn from code:
// scripts/draw-task-icons.sh builds and runs this program.
#include <QConicalGradient>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QString>

#include <cstdio>
#include <functional>
#include <vector>

namespace {

// kInk is the light grey used for outlines and light fills, and kAccent is the orange used for
// highlights in every icon.
const QColor kInk(215, 215, 215);
const QColor kAccent(239, 140, 0);

// Round caps and joins end strokes in half-circles instead of square corners. Width 1.4 with kInk
// is the default stroke.
QPen Pen(const QColor& color = kInk, double width = 1.4)
{
    return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// nId becomes the file name task-<id>.png. draw paints onto a painter that main has already set up
// on a transparent, antialiased 16 x 16 image.
struct SIcon {
    int nId;
    std::function<void(QPainter&)> draw;
};

// The list is built on the first call and returned by reference. Files are written in this order,
// and two entries with the same id would write the same file.
const std::vector<SIcon>& Icons()
{
    static const std::vector<SIcon> icons = {
        { 1607, // Navigator: the view's box inside the picture
            [](QPainter& p) {
                p.setPen(Pen());
                // With edges on half-pixel coordinates, the stroke's centre runs through the
                // middle of a pixel row, so most of it falls in that one row instead of spreading
                // over two.
                p.drawRect(QRectF(1.5, 2.5, 13, 11));
                p.setPen(Pen(kAccent));
                p.drawRect(QRectF(5.5, 5.5, 6, 5));
            } },
        { 1608, // White Balance: a cool and a warm half
            [](QPainter& p) {
                p.setPen(Qt::NoPen);
                p.setBrush(QColor(120, 170, 255));
                // Qt's pie angles are in sixteenths of a degree, counter-clockwise from three
                // o'clock. Starting at 90 * 16 with a span of 180 * 16 fills the left half;
                // starting at -90 fills the right half.
                p.drawPie(QRectF(2, 2, 12, 12), 90 * 16, 180 * 16);
                p.setBrush(kAccent);
                p.drawPie(QRectF(2, 2, 12, 12), -90 * 16, 180 * 16);
            } },
        { 453, // RGB Channels: three overlapping discs
            [](QPainter& p) {
                p.setPen(Qt::NoPen);
                // Plus adds the colour channels, clamping each at 255, so overlaps turn into
                // brighter mixes such as red plus green toward yellow.
                p.setCompositionMode(QPainter::CompositionMode_Plus);
                p.setBrush(QColor(220, 40, 40));
                p.drawEllipse(QRectF(1, 1, 9, 9));
                p.setBrush(QColor(40, 200, 40));
                p.drawEllipse(QRectF(6, 1, 9, 9));
                p.setBrush(QColor(50, 80, 240));
                p.drawEllipse(QRectF(3.5, 6, 9, 9));
            } },
        { 455, // Luminance Mixer: three faders
            [](QPainter& p) {
                const QColor colors[] = { QColor(220, 60, 60), QColor(60, 200, 60), QColor(80, 110, 240) };
                const double heights[] = { 6, 11, 4 };
                p.setPen(Qt::NoPen);
                for (int i = 0; i < 3; ++i) {
                    p.setBrush(colors[i]);
                    // The bars are 3 px wide at a 4.5 px pitch from x = 2 and rise from y = 14;
                    // heights 6, 11 and 4 put their tops at 8, 3 and 10.
                    p.drawRect(QRectF(2 + i * 4.5, 14 - heights[i], 3, heights[i]));
                }
            } },
        { 460, // Color Gradient: a bar from blue to orange
            [](QPainter& p) {
                QLinearGradient g(1, 0, 15, 0);
                g.setColorAt(0, QColor(60, 90, 230));
                g.setColorAt(0.5, QColor(200, 200, 200));
                g.setColorAt(1, kAccent);
                p.setPen(Pen(kInk, 1));
                p.setBrush(g);
                p.drawRect(QRectF(1.5, 4.5, 13, 7));
            } },
        { 466, // 3D LUT: a cube
            [](QPainter& p) {
                p.setPen(Pen());
                p.drawRect(QRectF(2.5, 5.5, 8, 8));
                // Three edges run 3 px up and to the right to the back corners, and two more lines
                // draw the back face's top and right sides; the hidden edges are left out.
                p.drawLine(QPointF(2.5, 5.5), QPointF(5.5, 2.5));
                p.drawLine(QPointF(10.5, 5.5), QPointF(13.5, 2.5));
                p.drawLine(QPointF(10.5, 13.5), QPointF(13.5, 10.5));
                p.drawLine(QPointF(5.5, 2.5), QPointF(13.5, 2.5));
                p.drawLine(QPointF(13.5, 2.5), QPointF(13.5, 10.5));
            } },
        { 454, // Colors: a colour wheel
            [](QPainter& p) {
                // The conical gradient sweeps around (8, 8) starting at angle 0. Red is placed at
                // both 0 and 1 so the wheel closes without a seam.
                QConicalGradient g(8, 8, 0);
                const QColor hues[] = { Qt::red, Qt::yellow, Qt::green, Qt::cyan, Qt::blue, Qt::magenta, Qt::red };
                for (int i = 0; i < 7; ++i)
                    g.setColorAt(i / 6.0, hues[i]);
                p.setPen(Qt::NoPen);
                p.setBrush(g);
                p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
                // A dark disc covers the middle and leaves a ring of hues.
                p.setBrush(QColor(40, 40, 40));
                p.drawEllipse(QRectF(5.5, 5.5, 5, 5));
            } },
        { 456, // Sharpness: a sharp edge
            [](QPainter& p) {
                QPainterPath path;
                path.moveTo(1.5, 13.5);
                path.lineTo(8, 2);
                path.lineTo(14.5, 13.5);
                path.closeSubpath();
                p.setPen(Pen());
                p.setBrush(QColor(90, 90, 90));
                p.drawPath(path);
                p.setPen(Pen(kAccent));
                // An accent line drops from the apex at (8, 2) to the base.
                p.drawLine(QPointF(8, 2), QPointF(8, 13.5));
            } },
        { 452, // Vignette: dark corners around a bright middle
            [](QPainter& p) {
                QRadialGradient g(8, 8, 9);
                g.setColorAt(0, QColor(235, 235, 235));
                g.setColorAt(0.55, QColor(170, 170, 170));
                g.setColorAt(1, QColor(20, 20, 20));
                p.setPen(Pen(kInk, 1));
                p.setBrush(g);
                p.drawRect(QRectF(1.5, 2.5, 13, 11));
            } },
        { 464, // Watermark: a drop
            [](QPainter& p) {
                QPainterPath path;
                path.moveTo(8, 1.5);
                path.cubicTo(8, 1.5, 13, 7.5, 13, 10);
                // Sweeping -180 degrees from angle 0 traces the lower half of the circle centred
                // at (8, 10) with radius 5. It runs from (13, 10), where the first curve ends, to
                // (3, 10), where the closing curve back to the tip starts.
                path.arcTo(QRectF(3, 5, 10, 10), 0, -180);
                path.cubicTo(3, 7.5, 8, 1.5, 8, 1.5);
                p.setPen(Pen());
                p.setBrush(QColor(110, 150, 220, 140));
                p.drawPath(path);
            } },
        { 461, // Image: a landscape in a frame
            [](QPainter& p) {
                p.setPen(Pen());
                p.setBrush(Qt::NoBrush);
                p.drawRect(QRectF(1.5, 2.5, 13, 11));
                QPainterPath hills;
                hills.moveTo(2, 13);
                hills.lineTo(6, 7);
                hills.lineTo(9, 11);
                hills.lineTo(11, 9);
                hills.lineTo(14, 13);
                hills.closeSubpath();
                p.setPen(Qt::NoPen);
                p.setBrush(kInk);
                p.drawPath(hills);
                p.setBrush(kAccent);
                p.drawEllipse(QRectF(10, 4, 3, 3));
            } },
        { 462, // Image Fusion: exposures laid over each other
            [](QPainter& p) {
                // Each rectangle sits 2 px further right and 2.5 px lower than the one before and
                // is lighter; later rectangles are painted over earlier ones.
                p.setPen(Pen(QColor(130, 130, 130)));
                p.setBrush(QColor(40, 40, 40));
                p.drawRect(QRectF(1.5, 1.5, 9, 8));
                p.setPen(Pen(QColor(180, 180, 180)));
                p.setBrush(QColor(110, 110, 110));
                p.drawRect(QRectF(3.5, 4, 9, 8));
                p.setPen(Pen());
                p.setBrush(QColor(235, 235, 235));
                p.drawRect(QRectF(5.5, 6.5, 9, 8));
            } },
        { 467, // Contrast compensation: a half-dark disc
            [](QPainter& p) {
                p.setPen(Pen());
                p.setBrush(QColor(20, 20, 20));
                p.drawEllipse(QRectF(2, 2, 12, 12));
                p.setPen(Qt::NoPen);
                p.setBrush(kInk);
                // The right half is filled with ink over the dark disc, so the outline drawn first
                // still frames both halves.
                p.drawPie(QRectF(2, 2, 12, 12), -90 * 16, 180 * 16);
            } },
        { 459, // Microcontrast: a checker of small cells
            [](QPainter& p) {
                p.setPen(Qt::NoPen);
                for (int y = 0; y < 4; ++y)
                    for (int x = 0; x < 4; ++x) {
                        // An even x + y picks ink, which gives a 4 x 4 checker of 3 px cells
                        // covering 2 to 14 on both axes.
                        p.setBrush((x + y) % 2 == 0 ? kInk : QColor(70, 70, 70));
                        p.drawRect(QRectF(2 + x * 3, 2 + y * 3, 3, 3));
                    }
            } },
        { 457, // Details: a magnifier
            [](QPainter& p) {
                p.setPen(Pen(kInk, 1.6));
                p.setBrush(Qt::NoBrush);
                p.drawEllipse(QRectF(2, 2, 8.5, 8.5));
                p.setPen(Pen(kAccent, 2.2));
                // A thicker accent handle runs from near the lens rim to the corner.
                p.drawLine(QPointF(9.5, 9.5), QPointF(14, 14));
            } },
        { 450, // Smoothing: a calmed wave
            [](QPainter& p) {
                QPainterPath wave;
                wave.moveTo(1, 8);
                wave.cubicTo(4, 3, 6, 3, 8, 8);
                // Two cubic halves rise to a peak and then dip to a trough, both ending on the
                // line y = 8.
                wave.cubicTo(10, 13, 12, 13, 15, 8);
                p.setPen(Pen(kInk, 1.6));
                p.drawPath(wave);
            } },
        { 458, // Softness: a soft-edged disc
            [](QPainter& p) {
                QRadialGradient g(8, 8, 7);
                g.setColorAt(0, QColor(235, 235, 235));
                // Alpha falls to 0 at radius 7, so the disc fades out with no hard edge.
                g.setColorAt(0.5, QColor(200, 200, 200, 200));
                g.setColorAt(1, QColor(200, 200, 200, 0));
                p.setPen(Qt::NoPen);
                p.setBrush(g);
                p.drawEllipse(QRectF(1, 1, 14, 14));
            } },
        { 465, // Dynamic Contrast: an S-shaped tone curve
            [](QPainter& p) {
                p.setPen(Pen(QColor(110, 110, 110), 1));
                p.drawRect(QRectF(1.5, 1.5, 13, 13));
                QPainterPath curve;
                curve.moveTo(2, 14);
                // The control points (9, 14) and (7, 2) keep the curve flat near both ends and
                // steep in the middle, which gives the S shape.
                curve.cubicTo(9, 14, 7, 2, 14, 2);
                p.setPen(Pen(kAccent, 1.6));
                p.drawPath(curve);
            } },
    };
    return icons;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    // A missing folder exits with code 2, apart from code 1, which means a file could not be
    // written.
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const QString strFolder = QString::fromLocal8Bit(argv[1]);
    for (const SIcon& icon : Icons()) {
        // The image is filled with transparent pixels first, so everything outside the drawn
        // shapes stays see-through in the PNG.
        QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        icon.draw(painter);
        // Painting is ended before the image is saved.
        painter.end();
        // For example, folder "res" and id 1607 give res/task-1607.png; the folder itself is not
        // created here.
        const QString strPath = QStringLiteral("%1/task-%2.png").arg(strFolder).arg(icon.nId);
        // The first failure stops with code 1; icons already written stay on disk, and later ones
        // are not written.
        if (!image.save(strPath)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(strPath));
            return 1;
        }
    }
    return 0;
}
