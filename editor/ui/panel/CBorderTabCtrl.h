#pragma once
// The tab control of the processing pane and of the curve and colour
// windows: a dark tab strip over pages that fill the rest of the control.

#include <QTabBar>
#include <QTabWidget>

#include <cstdint>

class QPainter;

// The dark look of the tab controls: a gradient behind the strip and the
// pages, a dark line between them, tab faces lighter at the outer edge.
class CProcessingTabTheme {
public:
    // Colours (0x00BBGGRR): the two ends of the background gradient, the
    // faces of the selected and the other tabs, and the dark skin's shadow,
    // highlight, dark shadow and button text.
    static constexpr uint32_t kGradientStart = 0x181818;
    static constexpr uint32_t kGradientEnd = 0x323232;
    static constexpr uint32_t kSelectedFace = 0x1E1E1E;
    static constexpr uint32_t kFace = 0x000000;
    static constexpr uint32_t kShadow = 0x323232;
    static constexpr uint32_t kHighlight = 0x464646;
    static constexpr uint32_t kDarkShadow = 0x0A0A0A;
    static constexpr uint32_t kButtonText = 0xC8C8C8;

    // Fills the rectangle with the background gradient, running away from
    // the tabs (top to bottom for tabs at the top, bottom to top for tabs at
    // the bottom, left to right for tabs at a side).
    void FillBackground(QPainter& painter, const QRect& rect, QTabWidget::TabPosition position) const;
    // The line between the strip and the pages, on the strip's side that
    // faces the pages.
    void DrawSeparator(QPainter& painter, const QRect& strip, QTabWidget::TabPosition position) const;
    void DrawTab(QPainter& painter, const QRect& rect, const QString& strText, bool bSelected,
        QTabWidget::TabPosition position) const;
    // 60 % of the face and 40 % of white: the outer end of a tab's face.
    static QColor LightFace(uint32_t nFace);
};

class CBorderTabBar : public QTabBar {
    Q_OBJECT
public:
    CBorderTabBar(const CProcessingTabTheme& theme, QWidget* pParent);
    void SetPadding(int x, int y);
    void SetMinTabWidth(int nWidth);
    QTabWidget::TabPosition GetPosition() const;

protected:
    QSize tabSizeHint(int nIndex) const override;
    QSize minimumTabSizeHint(int nIndex) const override;
    void paintEvent(QPaintEvent* pEvent) override;

private:
    const CProcessingTabTheme& m_theme;
    int m_nPadX = 0;
    int m_nPadY = 0;
    int m_nMinWidth = 0;
};

class CBorderTabCtrl : public QTabWidget {
    Q_OBJECT
public:
    explicit CBorderTabCtrl(QWidget* pParent = nullptr);

    // Room around a tab's text, on each side.
    void SetTabPadding(int x, int y);
    void SetMinTabWidth(int nWidth);
    const CProcessingTabTheme& GetTheme() const { return m_theme; }
    CBorderTabBar* GetTabBar() const { return m_pBar; }
    // The client rectangle less the tab strip.
    QRect GetPageRect() const;

protected:
    void paintEvent(QPaintEvent* pEvent) override;

private:
    CProcessingTabTheme m_theme;
    CBorderTabBar* m_pBar;
};
