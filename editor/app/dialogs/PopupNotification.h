#pragma once
// A short-lived notification over the main window: an icon and a text in a
// frameless window that fades in over 500 ms to 220/255 opacity, stays for
// 5000 ms, fades out over 500 ms and then closes and deletes itself. It can
// be dragged with the mouse. It is painted as the look's tooltips are (the
// style's panel in the palette's tooltip colours). The text is shown as
// plain text (error texts hold file paths, which must appear exactly as
// they are).

#include <QPoint>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QLabel;
class QTextLayout;

// Windows system icon ids that callers pass.
inline constexpr int32_t IDI_ERROR = 32513;
inline constexpr int32_t IDI_QUESTION = 32514;
inline constexpr int32_t IDI_WARNING = 32515;
inline constexpr int32_t IDI_INFORMATION = 32516;

class CPopupNotification : public QWidget {
    Q_OBJECT
public:
    // Milliseconds of a monotonic clock.
    using Clock = std::function<int64_t()>;

    static constexpr int64_t kFadeMs = 500;
    static constexpr int64_t kShowMs = 5000;
    static constexpr int kOpacity = 220;
    // The text item's place and width; the popup's margins around it.
    static constexpr int kTextLeft = 50;
    static constexpr int kTextTop = 20;
    static constexpr int kTextWidth = 450;
    static constexpr int kExtraWidth = 65;
    static constexpr int kExtraHeight = 39;

    // nIconId: IDI_ERROR, IDI_QUESTION, IDI_WARNING or IDI_INFORMATION; -1
    // or any other id gives IDI_WARNING.
    CPopupNotification(const std::string& strText, QWidget* pOwner, int32_t nIconId, Clock clock = {});
    ~CPopupNotification() override;

    // Shows the popup at the owner's lower right corner (the screen's when
    // there is no owner) and starts the fade in.
    void Popup();
    // Brings the opacity to the clock's time; closes the popup when its
    // time is over.
    void Tick();

    // Opacity (0..1) at the given time since Popup; negative once the
    // popup's time is over.
    static double OpacityAt(int64_t nElapsedMs);

    QString GetText() const { return m_strText; }
    // The text item, fitted to the text: lines break between words within
    // kTextWidth pixels, and inside a word (a long path) only where it is
    // wider than that.
    QRect GetTextRect() const { return m_textRect; }

protected:
    void paintEvent(QPaintEvent* pEvent) override;
    void mousePressEvent(QMouseEvent* pEvent) override;
    void mouseMoveEvent(QMouseEvent* pEvent) override;

private:
    QString m_strText;
    std::unique_ptr<QTextLayout> m_pLayout;
    QRect m_textRect;
    QLabel* m_pIcon = nullptr;
    QWidget* m_pOwner = nullptr;
    Clock m_clock;
    int64_t m_nStart = 0;
    QTimer m_timer;
    QPoint m_dragOffset;
};

// Shows the text in a popup over the owner (the main window when null);
// nIconId as for CPopupNotification. The popup owns and deletes itself.
CPopupNotification* ShowPopupNotification(const std::string& strText, QWidget* pOwner = nullptr, int32_t nIconId = -1);
