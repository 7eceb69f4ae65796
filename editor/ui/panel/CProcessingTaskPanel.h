#pragma once
// The processing panel of an editing frame: a scrolling column of groups,
// one per processing task. A group's caption carries the task's switch (a
// check box in its rightmost 30 pixels), an expand glyph and the caption
// text; its body holds the task's rows and windows. On the "HDR" and
// "Filters" pages only one group with a check box may be open at a time.
//
// Group item data (the task's state, kept up to date by the frame):
// bit 0 the task is on, bit 1 the task is neutral (its settings change
// nothing), bit 2 no check box is drawn.
//
// The panel reports through signals: taskPanelButton when a caption's check
// box is clicked (the box itself never changes here: the frame switches the
// task and the next state update redraws it), groupClosed for every group
// closed because another opened, groupToggled before a group opens or
// closes. Scroll requests of the sliders placed straight in a group (not in
// a row) are passed on as hScroll, for the panel's owner.
//
// The keyboard reaches each caption, then its check box where one is drawn,
// then the controls of the group while it is open (Tab and Shift+Tab);
// Space or Enter on a caption opens or closes its group, Space on a check
// box switches its task, as a click on either does.

#include "editor/app/views/PanelStates.h"
#include "editor/app/views/TaskPanelCaptionLogic.h"

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QPointer>
#include <QScrollArea>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class QPainter;
class QVBoxLayout;
class CProcessingTaskPanel;
class CTaskPanelGroup;

// A group's item data holds the state bits kGroupState* of PanelStates.h.

// What the theme needs to know to draw one caption.
struct SCaptionPaint {
    QRect rect; // the caption rectangle
    QString strText;
    QPixmap icon; // null: none
    bool bHasCheckBox = false;
    uint32_t nItemData = 0;
    bool bHot = false; // the mouse is over the caption
    bool bExpanded = false;
    bool bExpandable = true;
    bool bEnabled = true;
    // The theme shows a check box on this caption (ShowsCheckBox).
    bool bCheckBoxShown = false;
    // The caption, or its check box, has the keyboard focus.
    bool bCaptionFocus = false;
    bool bCheckBoxFocus = false;
};

// The panel's dark look: background, group bodies and captions.
class CSlidersTheme {
public:
    CSlidersTheme();
    virtual ~CSlidersTheme() = default;

    const QFont& GetCaptionFont() const { return m_captionFont; }
    // Height of a caption of the text on a group of the width.
    int GetCaptionHeight(const QString& strText, int nWidth) const;
    void FillBackground(QPainter& painter, const QRect& rect) const;
    virtual void DrawCaption(QPainter& painter, const SCaptionPaint& caption) const;
    // Whether the caption of a group with (or without) the check-box flag
    // and the item data shows a check box.
    virtual bool ShowsCheckBox(bool /*bCheckBoxFlag*/, uint32_t /*nItemData*/) const { return false; }

    // Colours (0x00BBGGRR).
    static constexpr uint32_t kBackground = 0x282828;
    static constexpr uint32_t kCaptionTopLine = 0x3C3C3C;
    static constexpr uint32_t kGreyHot = 0x7F7F7F;
    static constexpr uint32_t kGreyNormal = 0x646464;
    static constexpr uint32_t kGreyEnd = 0x181818;
    static constexpr uint32_t kGlyph = 0xBEBEBE;
    static constexpr uint32_t kGripDark = 0x5A5A5A;
    static constexpr uint32_t kGripLight = 0x828282;
    static constexpr uint32_t kCaptionText = 0xC8C8C8;
    static constexpr uint32_t kGreyText = 0x787878;

protected:
    // Draws background, icon or grip, glyph and text; the caption text in
    // the colour given.
    void DrawCaptionParts(QPainter& painter, const SCaptionPaint& caption, const QColor& textColor) const;
    // Whether the caption is drawn in the task colours rather than grey.
    static bool IsColoured(const SCaptionPaint& caption);
    // The keyboard focus frame: around the caption while it has the focus,
    // around the check box while that has it.
    static void DrawFocusFrames(QPainter& painter, const SCaptionPaint& caption);

private:
    QFont m_captionFont;
};

// The look of the pages whose groups switch tasks: a check box drawn at the
// caption's right end, and white caption text on a task that is not neutral.
class CSlidersThemeLayer : public CSlidersTheme {
public:
    void DrawCaption(QPainter& painter, const SCaptionPaint& caption) const override;
    bool ShowsCheckBox(bool bCheckBoxFlag, uint32_t nItemData) const override
    {
        return CaptionShowsCheckBox(bCheckBoxFlag, nItemData);
    }
    // The check box's rectangle in a caption.
    static QRect CheckBoxRect(const QRect& caption);

    static constexpr uint32_t kNeutralBoxTop = 0x323232;
    static constexpr uint32_t kNeutralBoxBottom = 0x4E4E4E;
    static constexpr uint32_t kNeutralFrameTopLeft = 0x2C2C2C;
    static constexpr uint32_t kNeutralFrameBottomRight = 0x545454;
};

// A part of a group's caption that takes the keyboard focus: the caption
// itself (Space or Enter opens or closes the group) or the task's check box
// at its right end (Space switches the task). The group draws both and
// their focus frames; a part only takes the focus, its keys and its name
// for a screen reader, and lets the mouse through to the group. A key acts
// once on its press, also when the press arrives twice (see CKeyPressOnce).
class CTaskPanelCaptionPart : public QWidget {
    Q_OBJECT
public:
    CTaskPanelCaptionPart(CTaskPanelGroup* pGroup, ECaptionPart part);

    CTaskPanelGroup* GetGroup() const { return m_pGroup; }
    ECaptionPart GetPart() const { return m_part; }
    // The part's action, as its key or a screen reader's press runs it.
    void Activate();

protected:
    bool event(QEvent* pEvent) override;
    void keyPressEvent(QKeyEvent* pEvent) override;
    void keyReleaseEvent(QKeyEvent* pEvent) override;
    void focusInEvent(QFocusEvent* pEvent) override;
    void focusOutEvent(QFocusEvent* pEvent) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

private:
    void RepaintCaption();

    CTaskPanelGroup* m_pGroup;
    ECaptionPart m_part;
    CKeyPressOnce m_keyOnce;
};

// One group of the panel: the caption is drawn over the top of the widget,
// the controls are stacked under it without margins.
class CTaskPanelGroup : public QWidget {
    Q_OBJECT
public:
    CTaskPanelGroup(CProcessingTaskPanel* pPanel, const QString& strCaption, bool bCheckBox, const QPixmap& icon,
        uint32_t nItemData);

    CProcessingTaskPanel* GetTaskPanel() const { return m_pPanel; }
    int GetIndex() const;
    QString GetCaption() const { return m_strCaption; }
    void SetCaption(const QString& strCaption);
    bool HasCheckBox() const { return m_bCheckBox; }
    bool HasIcon() const { return !m_icon.isNull(); }
    uint32_t GetItemData() const { return m_nItemData; }
    // Repaints the caption when the data changes.
    void SetItemData(uint32_t nData);
    bool IsExpanded() const { return m_bExpanded; }
    bool IsHot() const { return m_bHot; }
    QRect GetCaptionRect() const;
    int GetCaptionHeight() const;
    // The caption area that works as the task's switch (rightmost 30 pixels).
    QRect GetCheckBoxHitRect() const;
    // Whether the caption shows its check box (which then takes the focus).
    bool ShowsCheckBox() const;
    // The parts of the caption that take the focus (the check box's only
    // while the caption shows it).
    CTaskPanelCaptionPart* GetCaptionPart() const { return m_pCaptionPart; }
    CTaskPanelCaptionPart* GetCheckBoxPart() const { return m_pCheckBoxPart; }
    // What the mouse and the keyboard do on the caption: open or close the
    // group; ask the frame to switch the task.
    void ToggleExpanded();
    void PressCheckBox();

    // Adds a control under the previous ones, at its own height; the group
    // becomes its parent. nBottomMargin leaves room under it.
    void AddControl(QWidget* pControl, int nBottomMargin = 0);
    int GetControlCount() const;
    QWidget* GetControl(int nIndex) const;

protected:
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;
    void paintEvent(QPaintEvent* pEvent) override;
    void mousePressEvent(QMouseEvent* pEvent) override;
    void mouseDoubleClickEvent(QMouseEvent* pEvent) override;
    void mouseMoveEvent(QMouseEvent* pEvent) override;
    void leaveEvent(QEvent* pEvent) override;
    void resizeEvent(QResizeEvent* pEvent) override;

private:
    friend class CProcessingTaskPanel;
    void SetExpandedState(bool bExpanded);
    void UpdateCaptionMargin();
    // Places the caption's focus parts over the caption, lets the check
    // box's take the focus only while it is shown, and names both.
    void UpdateCaptionParts();
    void OnCaptionClick(const QPoint& pos);
    void SetHot(bool bHot);

    CProcessingTaskPanel* m_pPanel;
    QString m_strCaption;
    bool m_bCheckBox;
    QPixmap m_icon;
    uint32_t m_nItemData;
    bool m_bExpanded = true;
    bool m_bHot = false;
    QWidget* m_pBody;
    QVBoxLayout* m_pBodyLayout;
    CTaskPanelCaptionPart* m_pCaptionPart;
    CTaskPanelCaptionPart* m_pCheckBoxPart;
};

class CProcessingTaskPanel : public QScrollArea {
    Q_OBJECT
public:
    explicit CProcessingTaskPanel(QWidget* pParent = nullptr);
    ~CProcessingTaskPanel() override;

    void SetTheme(std::unique_ptr<CSlidersTheme> pTheme);
    const CSlidersTheme& GetTheme() const { return *m_pTheme; }

    // At most one group with a check box open at a time.
    void SetOneGroupOpen(bool bOne) { m_bOneGroupOpen = bOne; }
    bool IsOneGroupOpen() const { return m_bOneGroupOpen; }

    // Adds a group captioned with the text (or with the text of the string
    // id), expanded or collapsed, with the icon ":/editor/task-<id>.png" when
    // asked for and present.
    CTaskPanelGroup* AddTaskGroup(
        const QString& strCaption, bool bCheckBox, bool bExpanded, const QPixmap& icon, uint32_t nItemData);
    CTaskPanelGroup* AddTaskGroup(uint32_t nCaptionId, bool bCheckBox, bool bExpanded, bool bIcon, uint32_t nItemData);

    int GetGroupCount() const { return static_cast<int>(m_groups.size()); }
    CTaskPanelGroup* GetGroup(int nIndex) const;
    int IndexOf(const CTaskPanelGroup* pGroup) const;

    // Bit i set when group i is open (groups past 31 are not represented).
    uint32_t GetExpandedGroups() const;
    // Opens group i when bit i is set, closes it otherwise, through
    // ExpandGroup; groups past 31 are left as they are.
    void SetExpandedGroups(uint32_t nMask);
    // Opens or closes a group: with one group open, opening a group with a
    // check box first closes every other open group with a check box
    // (groupClosed for each); then groupToggled, then the change.
    void ExpandGroup(CTaskPanelGroup* pGroup, bool bExpand);

signals:
    void taskPanelButton(int nGroup);
    void groupClosed(int nGroup);
    void groupToggled(bool bExpand, int nGroup);
    // A slider placed straight in a group moved (code: ESliderScroll).
    void hScroll(QWidget* pControl, int nCode, int nPos);

private:
    friend class CTaskPanelGroup;

    std::unique_ptr<CSlidersTheme> m_pTheme;
    bool m_bOneGroupOpen = false;
    int m_nRedrawLock = 0;
    QWidget* m_pContent;
    QVBoxLayout* m_pLayout;
    std::vector<CTaskPanelGroup*> m_groups;
};

// The dark palette the panel gives its rows and windows: every colour role
// in every group, so that nothing of the base (the application's or a
// desktop theme's colours) shows through.
QPalette TaskPanelPalette(const QPalette& base);
