/*
 * Builds the application's dark look and installs it. AppPalette fills every palette role for the
 * active, inactive and disabled groups from the theme colours. CAppStyle wraps Qt's Fusion style
 * and draws check indicators and auto-raised tool-button panels itself. ApplyAppTheme puts both on
 * the running QApplication and on its tooltips. Colours are kept as 0x00BBGGRR values and become
 * QColor only through Ref.
 */
#include "common/ui/AppTheme.h"

#include "common/ColorRef.h"
#include "common/ui/TitleRoom.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QStyleFactory>
#include <QStyleOption>
#include <QToolTip>

namespace {

// Converts a 0x00BBGGRR theme value to a QColor; every colour lookup in this file goes through it.
QColor Ref(uint32_t nColor)
{
    return ColorFromRef(nColor);
}

// The check mark inside a box: two strokes, as a tick is written.
void DrawTick(QPainter& painter, const QRectF& box, const QColor& colour)
{
    QPainterPath tick;
    tick.moveTo(box.left() + box.width() * 0.22, box.top() + box.height() * 0.52);
    tick.lineTo(box.left() + box.width() * 0.42, box.top() + box.height() * 0.72);
    tick.lineTo(box.left() + box.width() * 0.78, box.top() + box.height() * 0.30);
    // The three points are fractions of the box, so the tick scales with it. The pen is a seventh
    // of the box wide but never under 1.5; a 13-pixel box, for example, gets about 1.86.
    QPen pen(colour, std::max(1.5, box.width() / 7.0));
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(tick);
}

void DrawCheckBox(const QStyleOption& option, QPainter& painter)
{
    const bool bEnabled = option.state & QStyle::State_Enabled;
    const bool bTicked = option.state & QStyle::State_On;
    const bool bPartly = option.state & QStyle::State_NoChange;
    // The box is the largest square centred in the option rectangle: for a 20x14 rectangle the
    // edge is 14 and the square starts 3 pixels in from the left. The half-pixel inset puts the
    // 1-pixel antialiased frame on pixel centres so it stays sharp.
    const int nEdge = std::min(option.rect.width(), option.rect.height());
    const QRectF box = QRectF(option.rect.x() + (option.rect.width() - nEdge) / 2,
        option.rect.y() + (option.rect.height() - nEdge) / 2, nEdge, nEdge)
                           .adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill, frame, mark;
    // Disabled wins over every other state, so a disabled ticked box stays grey with a grey mark.
    // Ticked and partly ticked share the accent fill.
    if (!bEnabled) {
        fill = Ref(kThemeWindowColor);
        frame = Ref(kThemeDisabledCheckColor);
        mark = Ref(kThemeDisabledTextColor);
    } else if (bTicked || bPartly) {
        fill = Ref(kThemeAccentColor);
        frame = Ref(kThemeAccentColor);
        mark = Qt::black;
    } else {
        fill = Ref(kThemeBaseColor);
        frame = Ref(kThemeCheckFrameColor);
        mark = Qt::black;
    }
    // Hover lights only the frame of an enabled, empty box; a filled box already has an accent
    // frame.
    if (bEnabled && (option.state & QStyle::State_MouseOver) && !bTicked && !bPartly)
        frame = Ref(kThemeAccentColor);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(frame, 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(box, 2, 2);
    if (bTicked) {
        DrawTick(painter, box, mark);
    } else if (bPartly) {
        painter.setPen(QPen(mark, std::max(1.5, box.width() / 7.0)));
        painter.drawLine(QPointF(box.left() + box.width() * 0.25, box.center().y()),
            QPointF(box.right() - box.width() * 0.25, box.center().y()));
    }
    painter.restore();
}

} // namespace

QPalette AppPalette()
{
    QPalette palette;
    // Sets one role to the same colour in all three colour groups.
    auto set = [&palette](QPalette::ColorRole role, uint32_t nColor) {
        for (QPalette::ColorGroup group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled })
            palette.setColor(group, role, Ref(nColor));
    };
    set(QPalette::Window, kThemeWindowColor);
    set(QPalette::WindowText, kThemeTextColor);
    set(QPalette::Base, kThemeBaseColor);
    set(QPalette::AlternateBase, kThemeAlternateColor);
    set(QPalette::ToolTipBase, kThemeWindowColor);
    set(QPalette::ToolTipText, kThemeTextColor);
    set(QPalette::PlaceholderText, kThemeDisabledTextColor);
    set(QPalette::Text, kThemeTextColor);
    set(QPalette::Button, kThemeButtonColor);
    set(QPalette::ButtonText, kThemeTextColor);
    set(QPalette::BrightText, 0xFFFFFF);
    set(QPalette::Light, 0x5A5A5A);
    set(QPalette::Midlight, kThemeLineColor);
    set(QPalette::Mid, kThemeAlternateColor);
    set(QPalette::Dark, 0x191919);
    set(QPalette::Shadow, 0x0F0F0F);
    set(QPalette::Highlight, kThemeSelectionColor);
    set(QPalette::HighlightedText, 0xFFFFFF);
    set(QPalette::Link, kThemeAccentColor);
    set(QPalette::LinkVisited, kThemeAccentColor);
    // The disabled overrides must come after all the set calls, because set writes the Disabled
    // group too and would otherwise replace them.
    for (QPalette::ColorRole role : { QPalette::WindowText, QPalette::Text, QPalette::ButtonText })
        palette.setColor(QPalette::Disabled, role, Ref(kThemeDisabledTextColor));
    palette.setColor(QPalette::Disabled, QPalette::Button, Ref(kThemeWindowColor));
    palette.setColor(QPalette::Disabled, QPalette::Base, Ref(kThemeWindowColor));
    palette.setColor(QPalette::Disabled, QPalette::Highlight, Ref(kThemeLineColor));
    palette.setColor(QPalette::Disabled, QPalette::HighlightedText, Ref(kThemeDisabledTextColor));
    return palette;
}

// QProxyStyle takes ownership of the Fusion style it is given, so the base style lives and dies
// with this object.
CAppStyle::CAppStyle()
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
{
}

// Any palette the style is asked to polish is replaced wholesale by the theme palette. The using
// declaration in the class keeps the other polish overloads visible.
void CAppStyle::polish(QPalette& palette)
{
    palette = AppPalette();
}

void CAppStyle::drawPrimitive(
    PrimitiveElement element, const QStyleOption* pOption, QPainter* pPainter, const QWidget* pWidget) const
{
    // Only check indicators and auto-raised tool-button panels are drawn here. Every other
    // primitive, including tool buttons without auto-raise, reaches Fusion after the switch.
    switch (element) {
    case PE_IndicatorCheckBox:
    case PE_IndicatorItemViewItemCheck:
        DrawCheckBox(*pOption, *pPainter);
        return;
    case PE_PanelButtonTool:
        // A picture button of a tool bar: no raised panel at rest; hovered a
        // mid grey, pressed or checked a dark grey framed in the accent. The
        // picture is drawn over it unchanged.
        if (pOption->state & State_AutoRaise) {
            // Pressed or checked counts as down whether or not the button is enabled, while hover
            // needs it enabled. With neither, nothing is drawn, so the button sits flat on its
            // bar.
            const bool bDown = pOption->state & (State_Sunken | State_On);
            const bool bHover = (pOption->state & State_MouseOver) && (pOption->state & State_Enabled);
            if (!bDown && !bHover)
                return;
            pPainter->save();
            pPainter->setRenderHint(QPainter::Antialiasing);
            const QRectF rect = QRectF(pOption->rect).adjusted(0.5, 0.5, -0.5, -0.5);
            pPainter->setPen(QPen(bDown ? Ref(kThemeAccentColor) : Ref(kThemeDisabledTextColor), 1));
            pPainter->setBrush(bDown ? Ref(kThemePressedColor) : Ref(kThemeHoverColor));
            pPainter->drawRoundedRect(rect, 2, 2);
            pPainter->restore();
            return;
        }
        break;
    default:
        break;
    }
    QProxyStyle::drawPrimitive(element, pOption, pPainter, pWidget);
}

void ApplyAppTheme()
{
    // qobject_cast yields null when there is no application or it is only a QCoreApplication, so
    // programs without widgets are left alone.
    auto* pApp = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (pApp == nullptr)
        return;
    // QApplication takes ownership of the style. Tooltips keep a palette of their own, hence the
    // separate call before the dialog-title adjustment.
    QApplication::setStyle(new CAppStyle);
    QApplication::setPalette(AppPalette());
    QToolTip::setPalette(AppPalette());
    MakeRoomForDialogTitles();
}
