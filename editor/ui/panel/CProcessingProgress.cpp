#include "editor/ui/panel/CProcessingProgress.h"

#include "common/AppStrings.h"

#include <QPainter>

CProcessingProgress::CProcessingProgress(QWidget* pParent)
    : QProgressBar(pParent)
{
    // The style's own label would be placed by the style (beside the bar on
    // some); the text is drawn here instead.
    setTextVisible(false);
    setRange(0, 100);
    setValue(0);
}

void CProcessingProgress::SetTextColor(const QColor& color)
{
    m_textColor = color;
    update();
}

QString CProcessingProgress::GetPercentText() const
{
    return QString::fromStdString(FormatPercentText("%d%%", value()));
}

void CProcessingProgress::paintEvent(QPaintEvent* pEvent)
{
    // Widgets paint into the window's back buffer, so bar and text reach the
    // screen together.
    QProgressBar::paintEvent(pEvent);
    QPainter painter(this);
    painter.setPen(m_textColor.isValid() ? m_textColor : palette().color(QPalette::WindowText));
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, GetPercentText());
}
