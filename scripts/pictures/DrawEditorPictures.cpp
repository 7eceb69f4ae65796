// Draws the editor's own pictures into editor/resources:
//   busy-strip.png  the busy animation, six 18 x 18 frames side by side
//   about.jpg       the start-up and About picture
// Everything is drawn from code, so the pictures can be made again at any
// time: scripts/draw-editor-pictures.sh builds and runs this program.
#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QString>

#include <cmath>
#include <cstdio>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Six dots on a ring; the bright one moves a sixth of a turn per frame and
// leaves a fading trail behind it.
QImage DrawBusyStrip()
{
    constexpr int kFrame = 18;
    constexpr int kFrames = 6;
    QImage strip(kFrame * kFrames, kFrame, QImage::Format_RGB32);
    strip.fill(QColor(50, 50, 50));
    QPainter painter(&strip);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QColor lead(239, 140, 0);
    const QColor rest(90, 90, 90);
    for (int nFrame = 0; nFrame < kFrames; ++nFrame) {
        const QPointF centre(nFrame * kFrame + kFrame / 2.0, kFrame / 2.0);
        for (int nDot = 0; nDot < kFrames; ++nDot) {
            const int nAge = (nFrame - nDot + kFrames) % kFrames; // 0 = the leading dot
            const double f = nAge < 3 ? 1.0 - nAge / 3.0 : 0.0;
            const QColor colour = QColor::fromRgbF(rest.redF() + (lead.redF() - rest.redF()) * f,
                rest.greenF() + (lead.greenF() - rest.greenF()) * f, rest.blueF() + (lead.blueF() - rest.blueF()) * f);
            const double a = nDot * 2 * kPi / kFrames - kPi / 2;
            const double r = 1.6 + 0.6 * f;
            painter.setBrush(colour);
            painter.drawEllipse(centre + QPointF(5.6 * std::cos(a), 5.6 * std::sin(a)), r, r);
        }
    }
    return strip;
}

QFont Font(int nPixels, int nWeight)
{
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(nPixels);
    font.setWeight(QFont::Weight(nWeight));
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

// A dark card: three exposures of a small landscape fan out on the right
// and meet in one bright, evenly lit picture; the name and a line of text on
// the left; the lower band stays plain for the window's version text and
// links.
QImage DrawAboutPicture()
{
    constexpr int kWidth = 600;
    constexpr int kHeight = 410;
    QImage picture(kWidth, kHeight, QImage::Format_RGB32);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);

    QLinearGradient background(0, 0, 0, kHeight);
    background.setColorAt(0.0, QColor(40, 40, 44));
    background.setColorAt(0.75, QColor(28, 28, 30));
    background.setColorAt(1.0, QColor(22, 22, 24));
    painter.fillRect(picture.rect(), background);
    QRadialGradient glow(QPointF(460, 190), 240);
    glow.setColorAt(0.0, QColor(239, 140, 0, 60));
    glow.setColorAt(1.0, QColor(239, 140, 0, 0));
    painter.fillRect(picture.rect(), glow);

    // One scene, drawn at an exposure (0 dark .. 1 bright; 0.5 is the
    // merged, tone-mapped look).
    auto drawScene = [&](const QRectF& box, double exposure, bool bMerged) {
        painter.save();
        QPainterPath clip;
        clip.addRoundedRect(box, 6, 6);
        painter.setClipPath(clip);
        auto lit = [&](QColor c, double k) {
            const double gain = bMerged ? 1.0 : 0.35 + 1.3 * exposure;
            const double lift = bMerged ? 0.0 : std::max(0.0, exposure - 0.6) * 180;
            return QColor(std::min(255.0, c.red() * gain * k + lift), std::min(255.0, c.green() * gain * k + lift),
                std::min(255.0, c.blue() * gain * k + lift));
        };
        QLinearGradient sky(box.topLeft(), box.bottomLeft());
        sky.setColorAt(0.0, lit(QColor(40, 90, 170), 1.0));
        sky.setColorAt(0.55, lit(QColor(250, 170, 90), 1.0));
        painter.fillRect(box, sky);
        const QPointF sun(box.left() + box.width() * 0.68, box.top() + box.height() * 0.42);
        QRadialGradient sunGlow(sun, box.width() * 0.3);
        sunGlow.setColorAt(0.0, lit(QColor(255, 240, 200), 1.0));
        sunGlow.setColorAt(0.12, lit(QColor(255, 210, 120), 1.0));
        sunGlow.setColorAt(1.0, QColor(255, 190, 100, 0));
        painter.fillRect(box, sunGlow);
        QPainterPath far;
        far.moveTo(box.left(), box.top() + box.height() * 0.62);
        far.lineTo(box.left() + box.width() * 0.25, box.top() + box.height() * 0.45);
        far.lineTo(box.left() + box.width() * 0.45, box.top() + box.height() * 0.58);
        far.lineTo(box.left() + box.width() * 0.7, box.top() + box.height() * 0.5);
        far.lineTo(box.right(), box.top() + box.height() * 0.6);
        far.lineTo(box.bottomRight());
        far.lineTo(box.bottomLeft());
        far.closeSubpath();
        painter.fillPath(far, lit(QColor(70, 80, 110), 1.0));
        QPainterPath near;
        near.moveTo(box.left(), box.top() + box.height() * 0.78);
        near.cubicTo(box.left() + box.width() * 0.3, box.top() + box.height() * 0.62, box.left() + box.width() * 0.6,
            box.top() + box.height() * 0.9, box.right(), box.top() + box.height() * 0.72);
        near.lineTo(box.bottomRight());
        near.lineTo(box.bottomLeft());
        near.closeSubpath();
        painter.fillPath(near, lit(QColor(40, 70, 45), bMerged ? 1.6 : 1.0));
        painter.restore();
        painter.setPen(QPen(QColor(255, 255, 255, 70), 1.2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box, 6, 6);
    };

    const double exposures[3] = { 0.05, 0.45, 0.95 };
    for (int i = 0; i < 3; ++i) {
        painter.save();
        painter.translate(352 + i * 36, 92 + i * 18);
        painter.rotate(-9 + i * 5);
        drawScene(QRectF(0, 0, 120, 82), exposures[i], false);
        painter.restore();
    }
    painter.setPen(QPen(QColor(239, 140, 0), 2.0));
    painter.drawLine(QPointF(494, 218), QPointF(494, 236));
    painter.drawLine(QPointF(487, 229), QPointF(494, 237));
    painter.drawLine(QPointF(501, 229), QPointF(494, 237));
    drawScene(QRectF(414, 242, 160, 98), 0.5, true);

    painter.setPen(QColor(235, 235, 235));
    painter.setFont(Font(46, 700));
    painter.drawText(QRectF(28, 84, 290, 60), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Velantrix"));
    painter.setPen(QColor(239, 140, 0));
    painter.setFont(Font(17, 400));
    painter.drawText(QRectF(31, 142, 290, 24), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("HDR photo editor"));
    painter.setPen(QColor(150, 150, 150));
    painter.setFont(Font(13, 400));
    painter.drawText(QRectF(31, 176, 250, 80), Qt::AlignLeft | Qt::TextWordWrap,
        QStringLiteral("Bracketed exposures merged, tone-mapped and finished in one place."));

    // A thin rule above the lower band.
    painter.setPen(QPen(QColor(239, 140, 0, 150), 1.0));
    painter.drawLine(QPointF(28, 348.5), QPointF(kWidth - 28, 348.5));
    painter.end();
    return picture;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const QString strFolder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("editor/resources");
    bool bOk = DrawBusyStrip().save(strFolder + QStringLiteral("/busy-strip.png"), "PNG");
    bOk = DrawAboutPicture().save(strFolder + QStringLiteral("/about.jpg"), "JPG", 90) && bOk;
    if (!bOk)
        std::fprintf(stderr, "could not write the pictures into %s\n", qPrintable(strFolder));
    return bOk ? 0 : 1;
}
