/*
 * Builds the processing pane: a scrolling column of collapsible groups, each with a caption drawn
 * by a CSlidersTheme and a body of controls below it. CProcessingTaskPanel holds the groups in
 * order and owns the theme. Expanding and collapsing go through ExpandGroup, which can close other
 * check-box groups and emits the panel's signals. Each CTaskPanelGroup paints its caption and
 * handles the mouse on it. Two mouse-transparent CTaskPanelCaptionPart widgets lying over the
 * caption take the keyboard focus and answer screen readers. Pressing a check box only emits
 * taskPanelButton; the box's look follows when SetItemData brings the new state.
 */
#include "editor/ui/panel/CProcessingTaskPanel.h"

#include "common/AppStrings.h"
#include "common/ColorRef.h"
#include "editor/app/settings/CAppSettings.h"
#include "editor/ui/panel/TaskPanelRows.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QColor FromSkin(const SSkinColor& color)
{
    return QColor(color.r, color.g, color.b);
}

// Space between two groups.
constexpr int kGroupSpacing = 1;

// The widgets of a control (the control first) that can take the focus, in
// the order they were made; none of another window (a list's drop-down).
std::vector<QWidget*> FocusTakers(QWidget* pControl)
{
    // findChildren walks all descendants, not only direct ones. A descendant shown in another
    // window is skipped because that window keeps its own Tab order.
    std::vector<QWidget*> widgets;
    if (pControl->focusPolicy() != Qt::NoFocus)
        widgets.push_back(pControl);
    for (QWidget* pChild : pControl->findChildren<QWidget*>())
        if (pChild->focusPolicy() != Qt::NoFocus && pChild->window() == pControl->window())
            widgets.push_back(pChild);
    return widgets;
}

} // namespace

QPalette TaskPanelPalette(const QPalette& base)
{
    // Every role gets one colour in all three groups (values in 0x00BBGGRR, turned into colours by
    // ColorFromRef). Only after that are the disabled text roles overridden, so the two steps must
    // stay in this order.
    QPalette palette = base;
    auto set = [&palette](QPalette::ColorRole role, uint32_t nColor) {
        for (QPalette::ColorGroup group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled })
            palette.setColor(group, role, ColorFromRef(nColor));
    };
    set(QPalette::Window, 0x282828);
    set(QPalette::Base, 0x282828);
    set(QPalette::AlternateBase, 0x323232);
    set(QPalette::Button, 0x323232);
    set(QPalette::Light, 0x464646);
    set(QPalette::Midlight, 0x3C3C3C);
    set(QPalette::Mid, 0x323232);
    set(QPalette::Dark, 0x1E1E1E);
    set(QPalette::Shadow, 0x1E1E1E);
    set(QPalette::WindowText, 0xC8C8C8);
    set(QPalette::Text, 0xC8C8C8);
    set(QPalette::ButtonText, 0xC8C8C8);
    set(QPalette::BrightText, 0xFFFFFF);
    set(QPalette::Highlight, 0x008CEF);
    set(QPalette::HighlightedText, 0xFFFFFF);
    set(QPalette::Link, 0x008CEF);
    set(QPalette::LinkVisited, 0x008CEF);
    set(QPalette::ToolTipBase, 0x282828);
    set(QPalette::ToolTipText, 0xC8C8C8);
    set(QPalette::PlaceholderText, 0x787878);
    for (QPalette::ColorRole role : { QPalette::WindowText, QPalette::Text, QPalette::ButtonText })
        palette.setColor(QPalette::Disabled, role, ColorFromRef(0x787878));
    return palette;
}

// ---------------------------------------------------------------------------

CSlidersTheme::CSlidersTheme()
    : m_captionFont("Liberation Sans", 9)
{
    m_captionFont.setWeight(QFont::Normal);
}

int CSlidersTheme::GetCaptionHeight(const QString& strText, int nWidth) const
{
    // The text's width leaves 27 pixels on the left and 43 on the right, the same insets
    // DrawCaptionParts gives a caption without an icon. A 300-pixel caption wraps its text at 230
    // pixels. The 100000-high box only bounds the wrap, and 12 is added for the space above and
    // below the text. The width never drops below 1.
    const int nTextWidth = std::max(1, nWidth - 27 - 43);
    const QRect bounds
        = QFontMetrics(m_captionFont)
              .boundingRect(QRect(0, 0, nTextWidth, 100000), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, strText);
    return bounds.height() + 12;
}

void CSlidersTheme::FillBackground(QPainter& painter, const QRect& rect) const
{
    painter.fillRect(rect, ColorFromRef(kBackground));
}

bool CSlidersTheme::IsColoured(const SCaptionPaint& caption)
{
    // Only check-box captions whose item data lacks the neutral flag take the skin's colours; all
    // others are grey.
    return caption.bHasCheckBox && (caption.nItemData & kGroupStateNeutral) == 0;
}

void CSlidersTheme::DrawCaption(QPainter& painter, const SCaptionPaint& caption) const
{
    // This theme draws grey or enabled text and no check box; CSlidersThemeLayer overrides this to
    // add white text and the box.
    DrawCaptionParts(painter, caption, ColorFromRef(caption.bEnabled ? kCaptionText : kGreyText));
    DrawFocusFrames(painter, caption);
}

void CSlidersTheme::DrawFocusFrames(QPainter& painter, const SCaptionPaint& caption)
{
    // White reads on the grey and on the coloured captions alike; the frame
    // stays inside the caption, clear of its top line.
    const QColor frame = ColorFromRef(0xFFFFFF);
    auto drawFrame = [&painter, &frame](const QRect& rect) {
        painter.fillRect(QRect(rect.left(), rect.top(), rect.width(), 1), frame);
        painter.fillRect(QRect(rect.left(), rect.bottom(), rect.width(), 1), frame);
        painter.fillRect(QRect(rect.left(), rect.top(), 1, rect.height()), frame);
        painter.fillRect(QRect(rect.right(), rect.top(), 1, rect.height()), frame);
    };
    const QRect& rc = caption.rect;
    if (caption.bCaptionFocus) {
        // With the box shown, the caption's frame stops 5 pixels left of the box, so it stays
        // apart from the box's own frame.
        QRect rect = rc.adjusted(2, 3, -3, -2);
        if (caption.bCheckBoxShown)
            rect.setRight(CSlidersThemeLayer::CheckBoxRect(rc).left() - 5);
        drawFrame(rect);
    }
    if (caption.bCheckBoxFocus && caption.bCheckBoxShown)
        drawFrame(CSlidersThemeLayer::CheckBoxRect(rc).adjusted(-3, -3, 2, 2));
}

void CSlidersTheme::DrawCaptionParts(QPainter& painter, const SCaptionPaint& caption, const QColor& textColor) const
{
    const QRect& rc = caption.rect;
    QLinearGradient gradient(rc.topLeft(), rc.bottomLeft());
    if (IsColoured(caption)) {
        gradient.setColorAt(0, FromSkin(caption.bHot ? g_skinColors.captionHotStart : g_skinColors.captionNormalStart));
        gradient.setColorAt(1, FromSkin(g_skinColors.captionEnd));
    } else {
        gradient.setColorAt(0, ColorFromRef(caption.bHot ? kGreyHot : kGreyNormal));
        gradient.setColorAt(1, ColorFromRef(kGreyEnd));
    }
    painter.fillRect(rc, gradient);
    // The one-pixel top line is drawn over the gradient's first row.
    painter.fillRect(QRect(rc.left(), rc.top(), rc.width(), 1), ColorFromRef(kCaptionTopLine));

    const int m = rc.top() + rc.height() / 2;
    int x = rc.left();
    // An icon takes the left slot and shifts everything after it by 10 pixels. With no icon, any
    // caption other than a single space gets a grip of dots; a caption of exactly one space gets
    // neither.
    if (!caption.icon.isNull()) {
        painter.drawPixmap(QRect(x + 4, m - 8, 16, 16), caption.icon);
        x += 10;
    } else if (caption.strText != QLatin1String(" ")) {
        // A grip of embossed dots.
        for (int i = 0; i <= 8; i += 2) {
            // Five rows 2 pixels apart (i = 0..8): dark pixels at x+4 and x+7, each with a light
            // pixel one right and one down.
            painter.fillRect(QRect(x + 4, m - 5 + i, 1, 1), ColorFromRef(kGripDark));
            painter.fillRect(QRect(x + 7, m - 5 + i, 1, 1), ColorFromRef(kGripDark));
            painter.fillRect(QRect(x + 5, m - 4 + i, 1, 1), ColorFromRef(kGripLight));
            painter.fillRect(QRect(x + 8, m - 4 + i, 1, 1), ColorFromRef(kGripLight));
        }
    }
    if (caption.bExpandable) {
        QPainterPath triangle;
        // Expanded, the triangle points down (8 wide, 4 high); collapsed, it points right (8 high,
        // 4 wide). Antialiasing is off so the small shape keeps hard edges.
        if (caption.bExpanded) {
            triangle.moveTo(x + 14, m - 2);
            triangle.lineTo(x + 22, m - 2);
            triangle.lineTo(x + 18, m + 2);
        } else {
            triangle.moveTo(x + 17, m - 4);
            triangle.lineTo(x + 17, m + 4);
            triangle.lineTo(x + 21, m);
        }
        triangle.closeSubpath();
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ColorFromRef(kGlyph));
        painter.drawPath(triangle);
        painter.restore();
    }
    // The text moves by 14 whether or not a triangle is drawn, so the text of every caption starts
    // at the same place.
    x += 14;

    // The text box starts 5 pixels below the caption's top and ends 43 pixels before its right
    // edge, leaving room for the check box.
    const QRect textRect(QPoint(x + 13, rc.top() + 5), QPoint(rc.right() - 43, rc.bottom()));
    painter.save();
    painter.setFont(m_captionFont);
    painter.setPen(textColor);
    painter.drawText(textRect, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, caption.strText);
    painter.restore();
}

QRect CSlidersThemeLayer::CheckBoxRect(const QRect& caption)
{
    // nRight is one past the caption's right edge. The 16 x 16 box starts 30 pixels before it,
    // centred on the middle line: a caption at x 0..199 and 24 high puts the box at (170, 5).
    const int nRight = caption.left() + caption.width();
    const int m = caption.top() + caption.height() / 2;
    return QRect(nRight - 30, m - 7, 16, 16);
}

void CSlidersThemeLayer::DrawCaption(QPainter& painter, const SCaptionPaint& caption) const
{
    // Text is white only on an enabled, coloured caption; otherwise the base theme's enabled or
    // grey colour applies.
    const bool bWhite = caption.bEnabled && IsColoured(caption);
    DrawCaptionParts(painter, caption, ColorFromRef(bWhite ? 0xFFFFFF : (caption.bEnabled ? kCaptionText : kGreyText)));
    DrawFocusFrames(painter, caption);
    // CaptionShowsCheckBox decides from the flag and the item data; without a box, only the
    // caption and its focus frames are drawn.
    if (!CaptionShowsCheckBox(caption.bHasCheckBox, caption.nItemData))
        return;

    const QRect box = CheckBoxRect(caption.rect);
    // A neutral box takes this theme's fixed colours; any other takes the skin's button colours.
    const bool bNeutral = (caption.nItemData & kGroupStateNeutral) != 0;
    QLinearGradient gradient(box.topLeft(), box.bottomLeft());
    gradient.setColorAt(0, bNeutral ? ColorFromRef(kNeutralBoxTop) : FromSkin(g_skinColors.buttonStart));
    gradient.setColorAt(1, bNeutral ? ColorFromRef(kNeutralBoxBottom) : FromSkin(g_skinColors.buttonEnd));
    painter.fillRect(box, gradient);
    const QColor topLeft = bNeutral ? ColorFromRef(kNeutralFrameTopLeft) : FromSkin(g_skinColors.buttonFrameTopLeft);
    const QColor bottomRight
        = bNeutral ? ColorFromRef(kNeutralFrameBottomRight) : FromSkin(g_skinColors.buttonFrameBottomRight);
    // The top and left edges get one colour and the bottom and right another, drawn over the
    // gradient.
    painter.fillRect(QRect(box.left(), box.top(), box.width(), 1), topLeft);
    painter.fillRect(QRect(box.left(), box.top(), 1, box.height()), topLeft);
    painter.fillRect(QRect(box.left(), box.bottom(), box.width(), 1), bottomRight);
    painter.fillRect(QRect(box.right(), box.top(), 1, box.height()), bottomRight);
    if (CaptionIsChecked(caption.nItemData)) {
        painter.save();
        // The tick is an antialiased, 2-pixel white polyline with round ends, at half-pixel points
        // inside the box.
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const QPointF points[] = { { box.left() + 3.5, box.top() + 8.0 }, { box.left() + 6.5, box.top() + 11.0 },
            { box.left() + 12.5, box.top() + 4.5 } };
        painter.drawPolyline(points, 3);
        painter.restore();
    }
}

// ---------------------------------------------------------------------------

namespace {

// What a screen reader learns of a caption part: the caption is a button
// that opens and closes its group (expanded or collapsed), the check box a
// check box (checked while the task is on); each can be pressed.
class CCaptionPartAccessible : public QAccessibleWidget {
public:
    // The caption part is reported as a button and the check-box part as a check box.
    explicit CCaptionPartAccessible(CTaskPanelCaptionPart* pPart)
        : QAccessibleWidget(
            pPart, pPart->GetPart() == ECaptionPart::Caption ? QAccessible::Button : QAccessible::CheckBox)
    {
    }

    QAccessible::State state() const override
    {
        // The state is read live from the group on each query, so it always matches the current
        // expansion or check.
        QAccessible::State state = QAccessibleWidget::state();
        const CTaskPanelCaptionPart* pPart = Part();
        const CTaskPanelGroup* pGroup = pPart->GetGroup();
        if (pPart->GetPart() == ECaptionPart::Caption) {
            state.expandable = true;
            state.expanded = pGroup->IsExpanded();
            state.collapsed = !pGroup->IsExpanded();
        } else {
            state.checkable = true;
            state.checked = CaptionIsChecked(pGroup->GetItemData());
        }
        return state;
    }

    // The part's own action comes first, ahead of the widget's inherited actions.
    QStringList actionNames() const override { return QStringList(ActionName()) + QAccessibleWidget::actionNames(); }

    void doAction(const QString& strAction) override
    {
        // Runs the same path as a key press: the caption toggles its group, and the check box
        // emits the panel's button signal.
        if (strAction == ActionName())
            Part()->Activate();
        else
            QAccessibleWidget::doAction(strAction);
    }

    QStringList keyBindingsForAction(const QString& strAction) const override
    {
        if (strAction != ActionName())
            return QAccessibleWidget::keyBindingsForAction(strAction);
        // Advertises Space for both parts and also Return for the caption.
        QStringList keys { QStringLiteral("Space") };
        if (Part()->GetPart() == ECaptionPart::Caption)
            keys << QStringLiteral("Return");
        return keys;
    }

private:
    // The factory builds this interface only for CTaskPanelCaptionPart widgets, which this cast
    // relies on.
    CTaskPanelCaptionPart* Part() const { return static_cast<CTaskPanelCaptionPart*>(widget()); }
    QString ActionName() const
    {
        return Part()->GetPart() == ECaptionPart::Caption ? QAccessibleActionInterface::pressAction()
                                                          : QAccessibleActionInterface::toggleAction();
    }
};

QAccessibleInterface* CaptionPartAccessibleFactory(const QString& strClass, QObject* pObject)
{
    // Qt asks with the class name, and qobject_cast confirms it. For anything else, nullptr lets
    // Qt's other factories answer.
    if (strClass == QLatin1String("CTaskPanelCaptionPart"))
        if (auto* pPart = qobject_cast<CTaskPanelCaptionPart*>(pObject))
            return new CCaptionPartAccessible(pPart);
    return nullptr;
}

// Tells a screen reader that a caption part's state changed.
void NotifyStateChange(QWidget* pPart, ECaptionPart part)
{
    // With no screen reader listening, nothing is built or sent.
    if (pPart == nullptr || !QAccessible::isActive())
        return;
    QAccessible::State changed;
    // For the caption, expanded and collapsed are both marked as changed, since one turns on as
    // the other turns off.
    if (part == ECaptionPart::Caption) {
        changed.expanded = true;
        changed.collapsed = true;
    } else {
        changed.checked = true;
    }
    QAccessibleStateChangeEvent event(pPart, changed);
    QAccessible::updateAccessibility(&event);
}

} // namespace

CTaskPanelCaptionPart::CTaskPanelCaptionPart(CTaskPanelGroup* pGroup, ECaptionPart part)
    : QWidget(pGroup)
    , m_pGroup(pGroup)
    , m_part(part)
{
    // Qt forgets the factories with the application object: installed once
    // for each.
    static QPointer<QCoreApplication> s_pFactoryApp;
    // The QPointer becomes null once the application object is deleted, so a later application
    // gets the factory again; within one application it is installed only once.
    if (s_pFactoryApp != QCoreApplication::instance()) {
        QAccessible::installFactory(CaptionPartAccessibleFactory);
        s_pFactoryApp = QCoreApplication::instance();
    }
    // The group draws the part and handles the mouse on it, as before the
    // parts took the focus: a click neither lands here nor moves the focus.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    // Tab focus only: with mouse events passing through, a click never focuses the part.
    setFocusPolicy(Qt::TabFocus);
    // The description comes from CaptionPartHelp for this kind of part, not from the group's
    // caption.
    setAccessibleDescription(QString::fromUtf8(CaptionPartHelp(part)));
}

void CTaskPanelCaptionPart::Activate()
{
    // The caption opens or closes its group; the check box emits the panel's button signal and
    // leaves the group as it is.
    if (m_part == ECaptionPart::Caption)
        m_pGroup->ToggleExpanded();
    else
        m_pGroup->PressCheckBox();
}

bool CTaskPanelCaptionPart::event(QEvent* pEvent)
{
    // Only keys that CaptionKeyAction maps to an action are claimed; other keys still reach the
    // window's shortcuts.
    if (pEvent->type() == QEvent::ShortcutOverride) {
        // The part's keys are its own, never the window's shortcuts (Space
        // fits the image): accepted here, they come back as key presses.
        const auto& key = static_cast<const QKeyEvent&>(*pEvent);
        if (CaptionKeyAction(m_part, key.key(), key.modifiers()) != ECaptionAction::None) {
            pEvent->accept();
            return true;
        }
    }
    return QWidget::event(pEvent);
}

void CTaskPanelCaptionPart::keyPressEvent(QKeyEvent* pEvent)
{
    if (CaptionKeyAction(m_part, pEvent->key(), pEvent->modifiers()) == ECaptionAction::None) {
        QWidget::keyPressEvent(pEvent);
        return;
    }
    pEvent->accept();
    // The key counts as handled either way. OnPress decides from the key and its auto-repeat flag
    // whether this press activates the part.
    if (m_keyOnce.OnPress(pEvent->key(), pEvent->isAutoRepeat()))
        Activate();
}

void CTaskPanelCaptionPart::keyReleaseEvent(QKeyEvent* pEvent)
{
    // Releases go to the same tracker as presses, then on to the base handler.
    m_keyOnce.OnRelease(pEvent->key(), pEvent->isAutoRepeat());
    QWidget::keyReleaseEvent(pEvent);
}

void CTaskPanelCaptionPart::focusInEvent(QFocusEvent* pEvent)
{
    QWidget::focusInEvent(pEvent);
    RepaintCaption();
}

void CTaskPanelCaptionPart::focusOutEvent(QFocusEvent* pEvent)
{
    // The tracker is cleared as the focus leaves, so no press carries over to the part's next
    // focus.
    m_keyOnce.Reset();
    QWidget::focusOutEvent(pEvent);
    RepaintCaption();
}

// Repaints the group from its top down to the part's bottom, which covers the focus frames of both
// parts.
void CTaskPanelCaptionPart::RepaintCaption()
{
    // The part is as high as the caption. (The focus also leaves while the
    // panel is being destroyed: nothing here asks the panel.)
    m_pGroup->update(QRect(0, 0, m_pGroup->width(), geometry().bottom() + 1));
}

// The answer is in the part's coordinates: the group's origin mapped into the part, with the size
// of the whole caption.
QVariant CTaskPanelCaptionPart::inputMethodQuery(Qt::InputMethodQuery query) const
{
    // The panel scrolls the focused widget's cursor rectangle into view: for
    // a part, the whole caption.
    if (query == Qt::ImCursorRectangle)
        return QRect(mapFrom(m_pGroup, QPoint(0, 0)), m_pGroup->GetCaptionRect().size());
    return QWidget::inputMethodQuery(query);
}

// ---------------------------------------------------------------------------

CTaskPanelGroup::CTaskPanelGroup(
    CProcessingTaskPanel* pPanel, const QString& strCaption, bool bCheckBox, const QPixmap& icon, uint32_t nItemData)
    : QWidget(nullptr)
    , m_pPanel(pPanel)
    , m_strCaption(strCaption)
    , m_bCheckBox(bCheckBox)
    , m_icon(icon)
    , m_nItemData(nItemData)
{
    // paintEvent fills the whole group, so Qt skips erasing it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Tracking lets mouseMoveEvent see moves with no button held, which keeps the hot state
    // current.
    setMouseTracking(true);
    setPalette(TaskPanelPalette(palette()));
    // The caption's parts come before the body's rows in the Tab order.
    m_pCaptionPart = new CTaskPanelCaptionPart(this, ECaptionPart::Caption);
    // Both parts are made before the body and its controls, which puts them first in the default
    // Tab order.
    m_pCheckBoxPart = new CTaskPanelCaptionPart(this, ECaptionPart::CheckBox);
    auto* pLayout = new QVBoxLayout(this);
    pLayout->setSpacing(0);
    m_pBody = new QWidget(this);
    m_pBody->setPalette(TaskPanelPalette(m_pBody->palette()));
    // The filter turns the hot look off when the mouse enters the body from the caption.
    m_pBody->installEventFilter(this);
    m_pBodyLayout = new QVBoxLayout(m_pBody);
    m_pBodyLayout->setContentsMargins(0, 0, 0, 0);
    m_pBodyLayout->setSpacing(0);
    pLayout->addWidget(m_pBody);
    // The layout's top margin is the caption's height, so the body starts below the drawn caption.
    // Both depend on the group's width, which is why a resize redoes them.
    UpdateCaptionMargin();
    UpdateCaptionParts();
}

int CTaskPanelGroup::GetIndex() const
{
    return m_pPanel->IndexOf(this);
}

void CTaskPanelGroup::SetCaption(const QString& strCaption)
{
    m_strCaption = strCaption;
    UpdateCaptionMargin();
    UpdateCaptionParts();
    update();
}

void CTaskPanelGroup::SetItemData(uint32_t nData)
{
    if (nData == m_nItemData)
        return;
    // The check is compared before and after, so a screen reader hears only of a real change of
    // the check, not of other bits of the data.
    const bool bWasChecked = CaptionIsChecked(m_nItemData);
    m_nItemData = nData;
    UpdateCaptionParts();
    update(GetCaptionRect());
    if (CaptionIsChecked(nData) != bWasChecked)
        NotifyStateChange(m_pCheckBoxPart, ECaptionPart::CheckBox);
}

int CTaskPanelGroup::GetCaptionHeight() const
{
    return m_pPanel->GetTheme().GetCaptionHeight(m_strCaption, width());
}

QRect CTaskPanelGroup::GetCaptionRect() const
{
    return QRect(0, 0, width(), GetCaptionHeight());
}

QRect CTaskPanelGroup::GetCheckBoxHitRect() const
{
    QRect rect = GetCaptionRect();
    // The rightmost 30 pixels of the caption, at full height; CheckBoxRect also starts its box 30
    // pixels before that edge.
    rect.setLeft(rect.left() + rect.width() - 30);
    return rect;
}

bool CTaskPanelGroup::ShowsCheckBox() const
{
    return m_pPanel->GetTheme().ShowsCheckBox(m_bCheckBox, m_nItemData);
}

void CTaskPanelGroup::UpdateCaptionParts()
{
    const bool bCheckBox = ShowsCheckBox();
    QRect caption = GetCaptionRect();
    if (bCheckBox) {
        m_pCheckBoxPart->setGeometry(GetCheckBoxHitRect());
        // The caption part ends one pixel left of the box's area, so the two parts don't overlap.
        caption.setRight(GetCheckBoxHitRect().left() - 1);
    }
    m_pCaptionPart->setGeometry(caption);
    // A hidden part leaves the Tab order (and the focus, when it had it).
    m_pCheckBoxPart->setVisible(bCheckBox);
    m_pCaptionPart->setAccessibleName(m_strCaption);
    m_pCheckBoxPart->setAccessibleName(m_strCaption);
}

void CTaskPanelGroup::ToggleExpanded()
{
    m_pPanel->ExpandGroup(this, !m_bExpanded);
}

void CTaskPanelGroup::PressCheckBox()
{
    // The task's switch: the frame switches the task, the box follows at
    // the next state update; the group neither opens nor closes.
    emit m_pPanel->taskPanelButton(GetIndex());
}

void CTaskPanelGroup::AddControl(QWidget* pControl, int nBottomMargin)
{
    // Tab reaches the control after the caption and the group's earlier
    // controls, wherever it was made: a control made after a later group
    // would otherwise come after that group's caption.
    QWidget* pPrevious = m_pCheckBoxPart;
    // pPrevious ends on the last focus-taker of the group's earlier controls, or on the check-box
    // part when there are none. The new control's focus-takers are chained after it in order.
    for (int i = 0; i < GetControlCount(); ++i)
        for (QWidget* pWidget : FocusTakers(GetControl(i)))
            pPrevious = pWidget;
    m_pBodyLayout->addWidget(pControl);
    for (QWidget* pWidget : FocusTakers(pControl)) {
        QWidget::setTabOrder(pPrevious, pWidget);
        pPrevious = pWidget;
    }
    // The spacing is a layout item, not a widget, so GetControlCount and GetControl skip it.
    if (nBottomMargin > 0)
        m_pBodyLayout->addSpacing(nBottomMargin);
    // A slider's scroll is passed on as the panel's hScroll signal, with the slider and its
    // current position.
    if (auto* pSlider = qobject_cast<CCustomSliderCtrl*>(pControl)) {
        CProcessingTaskPanel* pPanel = m_pPanel;
        connect(pSlider, &CCustomSliderCtrl::scrolled, pPanel,
            [pPanel, pSlider](int nCode) { emit pPanel->hScroll(pSlider, nCode, pSlider->GetPos()); });
    }
    pControl->show();
}

int CTaskPanelGroup::GetControlCount() const
{
    int n = 0;
    // Counts widgets only, leaving out spacings.
    for (int i = 0; i < m_pBodyLayout->count(); ++i)
        n += m_pBodyLayout->itemAt(i)->widget() != nullptr ? 1 : 0;
    return n;
}

QWidget* CTaskPanelGroup::GetControl(int nIndex) const
{
    for (int i = 0; i < m_pBodyLayout->count(); ++i) {
        QWidget* pWidget = m_pBodyLayout->itemAt(i)->widget();
        // nIndex counts down over widgets only: index 1 returns the second widget, whatever
        // spacings lie between.
        if (pWidget != nullptr && nIndex-- == 0)
            return pWidget;
    }
    return nullptr;
}

void CTaskPanelGroup::SetExpandedState(bool bExpanded)
{
    // The body's visibility is always set, but a screen reader hears only of a real change.
    const bool bChanged = bExpanded != m_bExpanded;
    m_bExpanded = bExpanded;
    m_pBody->setVisible(bExpanded);
    update();
    if (bChanged)
        NotifyStateChange(m_pCaptionPart, ECaptionPart::Caption);
}

void CTaskPanelGroup::UpdateCaptionMargin()
{
    const int nHeight = GetCaptionHeight();
    QLayout* pLayout = layout();
    // The margin is set only when it differs, so a resize that keeps the caption's height leaves
    // the layout alone.
    if (pLayout != nullptr && pLayout->contentsMargins().top() != nHeight)
        pLayout->setContentsMargins(0, nHeight, 0, 0);
}

void CTaskPanelGroup::resizeEvent(QResizeEvent* pEvent)
{
    QWidget::resizeEvent(pEvent);
    UpdateCaptionMargin();
    UpdateCaptionParts();
}

void CTaskPanelGroup::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The theme is fetched from the panel on every paint, so SetTheme takes effect at the next
    // repaint.
    const CSlidersTheme& theme = m_pPanel->GetTheme();
    theme.FillBackground(painter, rect());
    SCaptionPaint caption;
    caption.rect = GetCaptionRect();
    caption.strText = m_strCaption;
    caption.icon = m_icon;
    caption.bHasCheckBox = m_bCheckBox;
    caption.nItemData = m_nItemData;
    caption.bHot = m_bHot;
    caption.bExpanded = m_bExpanded;
    caption.bEnabled = isEnabled();
    caption.bCheckBoxShown = ShowsCheckBox();
    caption.bCaptionFocus = m_pCaptionPart->hasFocus();
    caption.bCheckBoxFocus = m_pCheckBoxPart->hasFocus();
    theme.DrawCaption(painter, caption);
}

void CTaskPanelGroup::OnCaptionClick(const QPoint& pos)
{
    // In a check-box group, a click in the rightmost 30 pixels of the caption presses the box; a
    // click anywhere else in the caption toggles the group.
    if (m_bCheckBox && GetCheckBoxHitRect().contains(pos)) {
        PressCheckBox();
        return;
    }
    ToggleExpanded();
}

void CTaskPanelGroup::mousePressEvent(QMouseEvent* pEvent)
{
    // Only a left click inside the caption is taken; any other press goes to the base class.
    if (pEvent->button() == Qt::LeftButton && GetCaptionRect().contains(pEvent->position().toPoint())) {
        pEvent->accept();
        OnCaptionClick(pEvent->position().toPoint());
        return;
    }
    QWidget::mousePressEvent(pEvent);
}

// Routed as a press, so a double click on the caption toggles the group twice and leaves it as it
// was.
void CTaskPanelGroup::mouseDoubleClickEvent(QMouseEvent* pEvent)
{
    // A second click is a click of its own.
    mousePressEvent(pEvent);
}

void CTaskPanelGroup::mouseMoveEvent(QMouseEvent* pEvent)
{
    // The caption is hot while the pointer is over it; moves over the body turn the hot look off.
    SetHot(GetCaptionRect().contains(pEvent->position().toPoint()));
    QWidget::mouseMoveEvent(pEvent);
}

void CTaskPanelGroup::leaveEvent(QEvent* pEvent)
{
    SetHot(false);
    QWidget::leaveEvent(pEvent);
}

bool CTaskPanelGroup::eventFilter(QObject* pWatched, QEvent* pEvent)
{
    if (pWatched == m_pBody && pEvent->type() == QEvent::Enter)
        SetHot(false);
    return QWidget::eventFilter(pWatched, pEvent);
}

void CTaskPanelGroup::SetHot(bool bHot)
{
    // Unchanged states return early, so a mouse move inside the caption causes no repaint.
    if (bHot == m_bHot)
        return;
    m_bHot = bHot;
    update(GetCaptionRect());
}

// ---------------------------------------------------------------------------

CProcessingTaskPanel::CProcessingTaskPanel(QWidget* pParent)
    : QScrollArea(pParent)
    , m_pTheme(std::make_unique<CSlidersTheme>())
{
    // The panel's colours go on each of its parts, not only on the panel:
    // below a widget with a style sheet (the main window's tab workspace)
    // nothing is inherited, and the parts would draw in the application's
    // colours.
    setPalette(TaskPanelPalette(palette()));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The content follows the viewport's width, and with horizontal scrolling off, only vertical
    // scrolling remains.
    setWidgetResizable(true);
    viewport()->setPalette(TaskPanelPalette(viewport()->palette()));
    verticalScrollBar()->setPalette(TaskPanelPalette(verticalScrollBar()->palette()));
    m_pContent = new QWidget;
    m_pContent->setPalette(TaskPanelPalette(m_pContent->palette()));
    m_pContent->setAutoFillBackground(true);
    m_pLayout = new QVBoxLayout(m_pContent);
    m_pLayout->setContentsMargins(0, 0, 0, 0);
    m_pLayout->setSpacing(kGroupSpacing);
    // The stretch stays last, so the groups stack at the top; AddTaskGroup inserts each group
    // before it.
    m_pLayout->addStretch(1);
    setWidget(m_pContent);
}

CProcessingTaskPanel::~CProcessingTaskPanel() = default;

void CProcessingTaskPanel::SetTheme(std::unique_ptr<CSlidersTheme> pTheme)
{
    // A null theme is ignored, so the panel always has one.
    if (!pTheme)
        return;
    m_pTheme = std::move(pTheme);
    // Caption heights depend on the theme, so margins and parts are redone before the repaint.
    for (CTaskPanelGroup* pGroup : m_groups) {
        pGroup->UpdateCaptionMargin();
        pGroup->UpdateCaptionParts();
    }
    m_pContent->update();
    for (CTaskPanelGroup* pGroup : m_groups)
        pGroup->update();
}

CTaskPanelGroup* CProcessingTaskPanel::AddTaskGroup(
    const QString& strCaption, bool bCheckBox, bool bExpanded, const QPixmap& icon, uint32_t nItemData)
{
    auto* pGroup = new CTaskPanelGroup(this, strCaption, bCheckBox, icon, nItemData);
    m_groups.push_back(pGroup);
    // The group is inserted before the trailing stretch; inserting it also reparents it to the
    // content widget.
    m_pLayout->insertWidget(m_pLayout->count() - 1, pGroup);
    // The group's own setter is used rather than ExpandGroup, so adding a group emits no panel
    // signals and doesn't close other groups.
    pGroup->SetExpandedState(bExpanded);
    return pGroup;
}

CTaskPanelGroup* CProcessingTaskPanel::AddTaskGroup(
    uint32_t nCaptionId, bool bCheckBox, bool bExpanded, bool bIcon, uint32_t nItemData)
{
    std::string strText;
    LoadAppString(nCaptionId, strText);
    QPixmap icon;
    if (bIcon) {
        // The icon is looked up by the caption's id. Without a file the pixmap stays null, and the
        // caption draws the grip instead.
        const QString strPath = QStringLiteral(":/editor/task-%1.png").arg(nCaptionId);
        if (QFile::exists(strPath))
            icon = QPixmap(strPath).scaled(16, 16, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    return AddTaskGroup(QString::fromStdString(strText), bCheckBox, bExpanded, icon, nItemData);
}

CTaskPanelGroup* CProcessingTaskPanel::GetGroup(int nIndex) const
{
    // An index out of range gives nullptr.
    return nIndex >= 0 && nIndex < GetGroupCount() ? m_groups[static_cast<size_t>(nIndex)] : nullptr;
}

int CProcessingTaskPanel::IndexOf(const CTaskPanelGroup* pGroup) const
{
    const auto it = std::find(m_groups.begin(), m_groups.end(), pGroup);
    return it == m_groups.end() ? -1 : static_cast<int>(it - m_groups.begin());
}

uint32_t CProcessingTaskPanel::GetExpandedGroups() const
{
    uint32_t nMask = 0;
    // Bit i stands for group i, up to 32 groups; with groups 0 and 2 open the mask is 0b101 = 5.
    for (int i = 0; i < std::min(GetGroupCount(), 32); ++i)
        if (m_groups[static_cast<size_t>(i)]->IsExpanded())
            nMask |= 1u << i;
    return nMask;
}

void CProcessingTaskPanel::SetExpandedGroups(uint32_t nMask)
{
    // Each group goes through ExpandGroup, so signals fire and, when only one group may be open, a
    // later check-box group in the mask closes an earlier one.
    for (int i = 0; i < std::min(GetGroupCount(), 32); ++i)
        ExpandGroup(m_groups[static_cast<size_t>(i)], (nMask & (1u << i)) != 0);
}

void CProcessingTaskPanel::ExpandGroup(CTaskPanelGroup* pGroup, bool bExpand)
{
    const int nIndex = IndexOf(pGroup);
    if (nIndex < 0)
        return;
    // The counter covers the nested calls that close other groups; updates come back on only when
    // the outermost call ends.
    if (m_nRedrawLock++ == 0)
        setUpdatesEnabled(false);
    if (m_bOneGroupOpen && bExpand && pGroup->HasCheckBox()) {
        // A copy of the list is walked, so slots of groupClosed that change the panel's groups
        // don't disturb the loop.
        for (CTaskPanelGroup* pOther : std::vector<CTaskPanelGroup*>(m_groups)) {
            if (pOther == pGroup || !pOther->IsExpanded() || !pOther->HasCheckBox())
                continue;
            // The nested call emits groupToggled(false, i) for the other group before groupClosed
            // is emitted.
            ExpandGroup(pOther, false);
            emit groupClosed(IndexOf(pOther));
        }
    }
    // groupToggled is emitted before the state changes, so its slots still see the group's old
    // IsExpanded.
    emit groupToggled(bExpand, nIndex);
    pGroup->SetExpandedState(bExpand);
    if (--m_nRedrawLock == 0)
        setUpdatesEnabled(true);
}
