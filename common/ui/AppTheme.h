#pragma once
// The one look of both programs: Qt's Fusion style under CAppStyle and a
// dark palette made of the greys of the dark panes (0x1E1E1E to 0x464646),
// their text (0xC8C8C8, disabled 0x787878) and the accent 0x008CEF. Menus,
// tool bars, trees, lists, dialogs and message boxes of both programs take
// it; windows that set colours of their own (the processing pane, the
// thumbnail lists, the image views) keep them.

#include <QPalette>
#include <QProxyStyle>

#include <cstdint>

// Colours of the look (0x00BBGGRR).
inline constexpr uint32_t kThemeWindowColor = 0x282828;
inline constexpr uint32_t kThemeBaseColor = 0x1E1E1E;
inline constexpr uint32_t kThemeAlternateColor = 0x323232;
inline constexpr uint32_t kThemeButtonColor = 0x3C3C3C;
inline constexpr uint32_t kThemeLineColor = 0x464646;
inline constexpr uint32_t kThemeTextColor = 0xC8C8C8;
inline constexpr uint32_t kThemeDisabledTextColor = 0x787878;
inline constexpr uint32_t kThemeSelectionColor = 0x646464;
inline constexpr uint32_t kThemeAccentColor = 0x008CEF;
// A hovered picture button's panel, and a pressed or checked one's: greys
// that a white picture stands out from.
inline constexpr uint32_t kThemeHoverColor = 0x505050;
inline constexpr uint32_t kThemePressedColor = 0x1E1E1E;
// A check box's frame, enabled and disabled.
inline constexpr uint32_t kThemeCheckFrameColor = 0xA0A0A0;
inline constexpr uint32_t kThemeDisabledCheckColor = 0x505050;

// The palette of the look, for every colour group.
QPalette AppPalette();

// Fusion with the look's own tool-button panels and check marks:
// - a picture button (auto-raised tool button) hovered gets a mid-grey
//   panel, pressed or checked a dark one framed in the accent; its picture
//   stays as it is on both;
// - a check box (also in menus and item views) is a dark square with a light
//   frame when unticked, filled with the accent and ticked in black when
//   ticked, and flat grey, ticked in a lighter grey, when disabled.
class CAppStyle : public QProxyStyle {
    Q_OBJECT
public:
    CAppStyle();

    void drawPrimitive(PrimitiveElement element, const QStyleOption* pOption, QPainter* pPainter,
        const QWidget* pWidget) const override;
    void polish(QPalette& palette) override;
    using QProxyStyle::polish;
};

// Gives the running application the look (style, palette and the tooltips'
// palette) and dialogs wide enough for their whole title (TitleRoom.h).
// Call once, right after the QApplication is made; nothing happens without
// a QApplication.
void ApplyAppTheme();
