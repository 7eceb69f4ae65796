#pragma once
// The splash and About window: a frameless, top-most picture that fades in
// (where the platform's windows take an opacity, PlatformFadesWindows; else
// it shows fully opaque at once) and shows the program version, the accelerator devices in use and two
// links (the maker's web page and mail address). With a time limit (the
// start-up splash) it closes itself when the limit is over; without one (the
// About window) it stays until it is clicked or loses the focus. Only one
// is open at a time.

#include "common/SplashContent.h"

#include <QFont>
#include <QImage>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>

class CHyperLink;

class CSplashWnd : public QWidget {
    Q_OBJECT
public:
    // Milliseconds of a monotonic clock.
    using Clock = std::function<int64_t()>;

    static constexpr int32_t kIdWebLink = 1615;
    static constexpr int32_t kIdMailLink = 1616;
    static constexpr int kFadeTimer = 98;
    static constexpr int kLimitTimer = 99;
    static constexpr const char* kPicture = ":/editor/about.jpg";

    // The open window when there is one (nothing is created then); else a
    // new window over pOwner (centred on it when it is shown, else on the
    // screen), shown and fading in. Null when the window cannot be made (its
    // picture is missing). A window that does not delete itself belongs to
    // the caller. The clock defaults to the steady clock.
    static CSplashWnd* ShowSplash(const SSplashContent& content, QWidget* pOwner, Clock clock = {});
    // The open window, or null.
    static CSplashWnd* FindSplash();
    // Closes the open window, if any.
    static void CloseSplash();

    ~CSplashWnd() override;

    // Timer kFadeTimer: the fade step (none where the window does not
    // fade); kLimitTimer: the time limit is over.
    void OnTimer(int nId);

    int32_t GetAlpha() const { return m_nAlpha; }
    bool IsFading() const { return m_fadeTimer.isActive(); }
    // The limit timer's period in milliseconds, or 0 when the window has no
    // time limit.
    int GetLimitMs() const { return m_limitTimer.isActive() ? m_limitTimer.interval() : 0; }
    int32_t GetTimeLimit() const { return m_content.nTimeLimitSec; }
    const SSplashContent& GetContent() const { return m_content; }
    // Null when the link was left out (no address configured).
    CHyperLink* GetWebLink() const { return m_pWebLink; }
    CHyperLink* GetMailLink() const { return m_pMailLink; }
    // Where the version and accelerator texts are drawn.
    QRect GetVersionRect() const;
    QRect GetGpuRect() const;

protected:
    void paintEvent(QPaintEvent* pEvent) override;
    void mousePressEvent(QMouseEvent* pEvent) override;
    void changeEvent(QEvent* pEvent) override;
    void closeEvent(QCloseEvent* pEvent) override;

private:
    CSplashWnd(const SSplashContent& content, QImage picture, QWidget* pOwner, Clock clock);
    CHyperLink* MakeLink(const QRect& rect, const QString& strText, const QString& strTarget);
    void SetAlpha(int32_t nAlpha);
    void DrawShadowedText(QPainter& painter, const QRect& rect, const std::string& strText);

    SSplashContent m_content;
    QImage m_picture;
    QFont m_textFont;
    QFont m_smallFont;
    CHyperLink* m_pWebLink = nullptr;
    CHyperLink* m_pMailLink = nullptr;
    Clock m_clock;
    // The platform's windows take an opacity: the window fades in.
    bool m_bFades = false;
    int64_t m_nFadeStart = 0;
    int32_t m_nAlpha = 0;
    bool m_bClosed = false;
    QTimer m_fadeTimer;
    QTimer m_limitTimer;
};
