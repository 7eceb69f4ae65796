/*
 * Shows a busy animation by stepping an 8-bit counter on a QTimer and, on each repaint, copying
 * the square of the strip that the counter selects. Start and Stop switch both the timer and the
 * drawing on and off.
 */
#include "common/ui/CAnimated.h"

#include <QPainter>

CAnimated::CAnimated(QWidget* pParent)
    : QWidget(pParent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFixedSize(m_nFrameSize, m_nFrameSize);
    connect(&m_timer, &QTimer::timeout, this, &CAnimated::OnTimer);
}

bool CAnimated::LoadAnimation()
{
    SetStrip(QImage(QStringLiteral(":/editor/busy-strip.png")));
    return HasStrip();
}

void CAnimated::SetStrip(const QImage& strip)
{
    m_strip = strip;
    update();
}

void CAnimated::SetFrameSize(int nFrameSize)
{
    m_nFrameSize = nFrameSize;
    if (nFrameSize > 0)
        setFixedSize(nFrameSize, nFrameSize);
}

void CAnimated::Start()
{
    m_nFrameCounter = 0;
    m_bRunning = true;
    m_timer.start(m_nPeriodMs);
    update();
}

void CAnimated::Stop()
{
    m_timer.stop();
    m_bRunning = false;
    update();
}

void CAnimated::OnTimer()
{
    ++m_nFrameCounter;
    update();
}

int CAnimated::FrameOffset(int nFrameSize, int nStripWidth, uint8_t nCounter)
{
    if (nFrameSize <= 0 || nStripWidth <= 0)
        return -1;
    // The offset advances one frame per tick and wraps at the strip width: with 18 and 108,
    // counter 7 gives 126 % 108 = 18, the second frame. The product is formed in 64 bits.
    return static_cast<int>((static_cast<int64_t>(nFrameSize) * nCounter) % nStripWidth);
}

void CAnimated::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), BackgroundColor());
    const int nOffset = FrameOffset(m_nFrameSize, m_nStripWidth, m_nFrameCounter);
    if (!m_bRunning || m_strip.isNull() || nOffset < 0)
        return;
    painter.drawImage(QPoint(0, 0), m_strip, QRect(nOffset, 0, m_nFrameSize, m_nFrameSize));
}
