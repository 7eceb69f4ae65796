#pragma once
// A text that behaves like a link: drawn in the link colour, in the hover
// colour and underlined while the mouse is over it, with the hand cursor;
// a click with the left button opens its target in the user's browser or
// mail program. Only web (http, https) and mail links are opened: anything
// else is ignored, so a link never starts a program or opens a local file.
// A link given only a text opens that text; one given only a target shows
// the target as its text.
//
// Background modes: -1 fills with the button colour of the palette, -2
// draws the part of the background picture that lies under the link (so
// that the link sits on a picture; without a picture nothing is drawn and
// the parent shows through), any other value is a colour 0x00BBGGRR.

#include <QFont>
#include <QImage>
#include <QUrl>
#include <QWidget>

#include <cstdint>
#include <functional>

class CHyperLink : public QWidget {
    Q_OBJECT
public:
    // What opens a target; replaceable for tests.
    using Opener = std::function<void(const QUrl&)>;

    static constexpr uint32_t kDefaultLinkColor = 0xEE0000;
    static constexpr uint32_t kDefaultHoverColor = 0x0000FF;
    static constexpr int32_t kBackgroundButtonFace = -1;
    static constexpr int32_t kBackgroundPicture = -2;

    explicit CHyperLink(QWidget* pParent = nullptr);

    void SetText(const QString& strText);
    void SetURL(const QString& strTarget);
    // The text shown: the text, or the target when there is no text.
    QString GetText() const;
    // The target opened: the target, or the text when there is no target.
    QString GetURL() const;

    // The font of the link (and its underlined form); switches to drawing
    // the background picture.
    void SetLinkFont(const QFont& font);
    // The parent's picture, in the parent's coordinates; not owned (null:
    // none).
    void SetBackgroundPicture(const QImage* pPicture);
    void SetBackgroundMode(int32_t nMode);
    int32_t GetBackgroundMode() const { return m_nBackgroundMode; }
    void SetLinkColor(uint32_t nColorRef) { m_nLinkColor = nColorRef; }
    void SetHoverColor(uint32_t nColorRef) { m_nHoverColor = nColorRef; }

    bool IsHovering() const { return m_bHover; }
    // The colour the text is drawn in now.
    QColor GetTextColor() const;

    // Opens the target when it is a web or mail link; true when it was
    // handed to the opener.
    bool OpenTarget();
    // Puts opener in place of the one every link uses and returns the one
    // before (an empty opener restores the user's browser).
    static Opener SetOpener(Opener opener);
    // True for an http or https address with a host and for a mail link.
    static bool IsOpenableTarget(const QString& strTarget);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* pEvent) override;
    void mouseMoveEvent(QMouseEvent* pEvent) override;
    void mousePressEvent(QMouseEvent* pEvent) override;
    void mouseReleaseEvent(QMouseEvent* pEvent) override;
    void enterEvent(QEnterEvent* pEvent) override;
    void leaveEvent(QEvent* pEvent) override;

private:
    void SetHover(bool bHover);
    void MakeFonts(const QFont& font);

    const QImage* m_pBackground = nullptr;
    uint32_t m_nLinkColor = kDefaultLinkColor;
    uint32_t m_nHoverColor = kDefaultHoverColor;
    bool m_bHover = false;
    QString m_strText;
    QString m_strTarget;
    QFont m_underlineFont;
    QFont m_normalFont;
    int32_t m_nBackgroundMode = kBackgroundButtonFace;
};
