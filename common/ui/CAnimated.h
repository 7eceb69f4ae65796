#pragma once
// A small busy indicator: the square frames of a horizontal picture strip
// are shown one after another on a timer while background work runs. The
// owner sets the frame size, the strip width and the period (the editor uses
// 18, 108 = six frames, and 100 ms), loads the strip, and starts or stops
// it. Stopped, or without a strip, it shows a flat dark square.

#include <QImage>
#include <QTimer>
#include <QWidget>

#include <cstdint>

class CAnimated : public QWidget {
    Q_OBJECT
public:
    explicit CAnimated(QWidget* pParent = nullptr);

    // Loads the program's strip picture (":/editor/busy-strip.png") in place
    // of the current strip; false when it cannot be loaded (no strip is kept
    // then).
    bool LoadAnimation();
    // Uses strip in place of the program's picture (a null image clears it).
    void SetStrip(const QImage& strip);
    bool HasStrip() const { return !m_strip.isNull(); }

    // Width and height of one frame; the window keeps that size.
    void SetFrameSize(int nFrameSize);
    void SetStripWidth(int nStripWidth) { m_nStripWidth = nStripWidth; }
    // Timer period in milliseconds; takes effect at the next Start.
    void SetPeriod(int nPeriodMs) { m_nPeriodMs = nPeriodMs; }
    int GetFrameSize() const { return m_nFrameSize; }
    int GetStripWidth() const { return m_nStripWidth; }
    int GetPeriod() const { return m_nPeriodMs; }

    // Start: the counter goes back to 0, the timer runs and the window is
    // repainted. Stop: the timer ends and the flat square is shown.
    void Start();
    void Stop();
    bool IsRunning() const { return m_bRunning; }
    uint8_t GetFrameCounter() const { return m_nFrameCounter; }

    // One timer tick: the next frame (the counter wraps from 255 to 0).
    void OnTimer();

    // Left edge in the strip of the frame shown at a counter value; -1 when
    // the sizes leave no frame to show.
    static int FrameOffset(int nFrameSize, int nStripWidth, uint8_t nCounter);

    // The colour of the stopped window and of the area below the frame.
    static QColor BackgroundColor() { return QColor(50, 50, 50); }

    QSize sizeHint() const override { return QSize(m_nFrameSize, m_nFrameSize); }

protected:
    void paintEvent(QPaintEvent* pEvent) override;

private:
    QImage m_strip;
    bool m_bRunning = false;
    int m_nFrameSize = 18;
    int m_nStripWidth = 108;
    int m_nPeriodMs = 100;
    uint8_t m_nFrameCounter = 0;
    QTimer m_timer;
};
