#include "editor/ui/panel/TaskPanelRows.h"

#include "common/AppStrings.h"
#include "common/ColorRef.h"
#include "editor/ui/frames/CommandKeys.h"
#include "editor/ui/panel/CProcessingTaskPanel.h"

#include <QAbstractItemView>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QToolButton>

#include <algorithm>

namespace {

// Base units of Liberation Sans 8 pt at 96 DPI.
constexpr int kBaseUnitX = 6;
constexpr int kBaseUnitY = 13;

// a * b / c rounded half away from zero, as the dialog manager does.
int MulDivRound(int a, int b, int c)
{
    const long long n = static_cast<long long>(a) * b;
    const long long q = (2 * (n < 0 ? -n : n) + c) / (2LL * c);
    return static_cast<int>(n < 0 ? -q : q);
}

int DluToPixelsX(int x)
{
    return MulDivRound(x, kBaseUnitX, 4);
}
int DluToPixelsY(int y)
{
    return MulDivRound(y, kBaseUnitY, 8);
}

QString AppText(uint32_t nId)
{
    std::string strText;
    if (!LoadAppString(nId, strText))
        return {};
    return QString::fromStdString(strText);
}

// Gives a control of a row every colour it draws with: the panel's palette
// in all roles, its text role in nColor (dimmed while disabled). The colours
// are set on the control itself, never left to inheritance from the row:
// below a widget with a style sheet (the main window's tab workspace) the
// style-sheet style resolves every role a widget does not set itself from
// the application's palette, which gave the value boxes a white base under
// their light text.
void SetRowColors(QWidget* pWidget, QPalette::ColorRole role, uint32_t nColor)
{
    QPalette palette = TaskPanelPalette(pWidget->palette());
    palette.setColor(QPalette::Active, role, ColorFromRef(nColor));
    palette.setColor(QPalette::Inactive, role, ColorFromRef(nColor));
    pWidget->setPalette(palette);
}

// What a line edit keeps beside its text: the edit's own margin of 2
// pixels on each side and the cursor after the last digit, plus the frame
// on each side when it draws one.
constexpr int kFramelessEditMargin = 2 * 2 + 2;
constexpr int kFramedEditMargin = kFramelessEditMargin + 2 * 2;

// The box of a number edit, widened to the left when the longest number of
// the range (with its minus sign) would not fit: a number wider than its box
// scrolls, which cut the sign off "-100".
QRect WidenForRange(const QLineEdit* pEdit, QRect box, int32_t nMinimum, int32_t nMaximum, int nMargin)
{
    const QFontMetrics metrics(pEdit->font());
    const int nText = std::max(
        metrics.horizontalAdvance(QString::number(nMinimum)), metrics.horizontalAdvance(QString::number(nMaximum)));
    if (box.width() < nText + nMargin)
        box.setLeft(box.right() + 1 - (nText + nMargin));
    return box;
}

// A caption as a screen reader says it: without the mnemonic marks ("&&" is
// a literal "&").
QString SpokenText(const QString& strCaption)
{
    QString strText = strCaption;
    return strText.replace(QLatin1String("&&"), QLatin1String("\x01"))
        .remove(QLatin1Char('&'))
        .replace(QLatin1Char('\x01'), QLatin1Char('&'));
}

// The check box of a check row: its whole row is its label, so a click
// anywhere on it (the text is right-aligned before the box, far from the
// row's left end) toggles it.
class CRowCheckBox : public QCheckBox {
public:
    CRowCheckBox(const QString& strText, QWidget* pParent)
        : QCheckBox(strText, pParent)
    {
    }

protected:
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

// The colours of a row's check box on the dark panel: a box lighter than the
// row with a light border and a white tick, its text in the row's static
// colour; all of it dimmed while the row is off, so that ticked, unticked
// and disabled boxes look apart.
void SetCheckBoxColors(QCheckBox* pCheck)
{
    QPalette palette = TaskPanelPalette(pCheck->palette());
    auto set = [&palette](QPalette::ColorRole role, uint32_t nOn, uint32_t nOff) {
        palette.setColor(QPalette::Active, role, ColorFromRef(nOn));
        palette.setColor(QPalette::Inactive, role, ColorFromRef(nOn));
        palette.setColor(QPalette::Disabled, role, ColorFromRef(nOff));
    };
    // The box's border is drawn in a darker shade of the window colour.
    set(QPalette::Window, 0xB4B4B4, 0x5A5A5A);
    set(QPalette::Base, 0x404040, 0x2E2E2E);
    set(QPalette::Text, 0xFFFFFF, kRowDisabledText);
    set(QPalette::WindowText, kRowStaticText, kRowDisabledText);
    pCheck->setPalette(palette);
}

// One half of the horizontal up-down control: a small triangle pointing
// left or right, lighter while pressed.
class CArrowButton : public QToolButton {
public:
    CArrowButton(bool bRight, QWidget* pParent)
        : QToolButton(pParent)
        , m_bRight(bRight)
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), ColorFromRef(isDown() ? 0x3C3C3C : kRowBackground));
        const QPointF c(width() / 2.0, height() / 2.0);
        const double d = m_bRight ? 1.5 : -1.5;
        const QPointF points[] = { { c.x() - d, c.y() - 3 }, { c.x() - d, c.y() + 3 }, { c.x() + d, c.y() } };
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ColorFromRef(isEnabled() ? kRowStaticText : kRowDisabledText));
        painter.drawPolygon(points, 3);
    }

private:
    bool m_bRight;
};

} // namespace

QRect DialogRect(int x, int y, int cx, int cy)
{
    const int nLeft = DluToPixelsX(x), nTop = DluToPixelsY(y);
    return QRect(nLeft, nTop, DluToPixelsX(x + cx) - nLeft, DluToPixelsY(y + cy) - nTop);
}

QSize DialogSize(int cx, int cy)
{
    return QSize(DluToPixelsX(cx), DluToPixelsY(cy));
}

QSize RowTemplateSize(int nTemplateId)
{
    switch (nTemplateId) {
    case IDD_TASK_CAPTION:
        return QSize(179, 24);
    case IDD_TASK_SLIDER:
        return QSize(179, 21);
    case IDD_TASK_EDIT2:
    case IDD_TASK_COMBO:
    case IDD_TASK_CHECK:
        return QSize(179, 15);
    case IDD_TASK_SEPARATOR:
        return QSize(179, 6);
    default:
        return QSize();
    }
}

void PaintRowBackground(QPainter& painter, const QRect& rect)
{
    painter.fillRect(rect, ColorFromRef(kRowBackground));
    painter.fillRect(QRect(rect.left(), rect.bottom() - 1, rect.width(), 1), ColorFromRef(kRowLineDark));
    painter.fillRect(QRect(rect.left(), rect.bottom(), rect.width(), 1), ColorFromRef(kRowLineLight));
}

// ---------------------------------------------------------------------------

CCustomSliderCtrl::CCustomSliderCtrl(QWidget* pParent)
    : QSlider(Qt::Horizontal, pParent)
{
    setTickPosition(QSlider::TicksBelow);
    setSingleStep(1);
    // The trackbar draws straight on the row's background, in the panel's
    // colours whatever its parents (see SetRowColors).
    setAutoFillBackground(false);
    setPalette(TaskPanelPalette(palette()));
    connect(this, &QAbstractSlider::actionTriggered, this, &CCustomSliderCtrl::OnAction);
    connect(this, &QAbstractSlider::sliderReleased, this, [this] {
        emit scrolled(static_cast<int>(ESliderScroll::ThumbPosition));
        emit scrolled(static_cast<int>(ESliderScroll::EndScroll));
    });
}

void CCustomSliderCtrl::SetPos(int32_t nPos)
{
    const QSignalBlocker block(this);
    setValue(nPos);
}

QRect CCustomSliderCtrl::GetThumbRect() const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    return style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
}

void CCustomSliderCtrl::OnAction(int nAction)
{
    ESliderScroll code = ESliderScroll::Line;
    switch (nAction) {
    case SliderMove:
        if (isSliderDown()) {
            emit scrolled(static_cast<int>(ESliderScroll::ThumbTrack));
            return;
        }
        code = ESliderScroll::Line; // the wheel
        break;
    case SliderSingleStepAdd:
    case SliderSingleStepSub:
        code = ESliderScroll::Line;
        break;
    case SliderPageStepAdd:
    case SliderPageStepSub:
        code = ESliderScroll::Page;
        break;
    case SliderToMinimum:
        code = ESliderScroll::Top;
        break;
    case SliderToMaximum:
        code = ESliderScroll::Bottom;
        break;
    default:
        return;
    }
    emit scrolled(static_cast<int>(code));
    emit scrolled(static_cast<int>(ESliderScroll::EndScroll));
}

void CCustomSliderCtrl::mousePressEvent(QMouseEvent* pEvent)
{
    if (pEvent->button() == Qt::RightButton) {
        pEvent->accept();
        emit rightButtonDown();
        return;
    }
    QSlider::mousePressEvent(pEvent);
}

// ---------------------------------------------------------------------------

CSignedMaskEdit::CSignedMaskEdit(QWidget* pParent, bool bNumbersOnly)
    : QLineEdit(pParent)
    , m_bNumbersOnly(bNumbersOnly)
{
    // Only typed characters pass the mask: dropped text would go round it,
    // and files dropped here are for the window, which opens them.
    setAcceptDrops(false);
}

bool CSignedMaskEdit::event(QEvent* pEvent)
{
    // Left unaccepted, the key reaches the window's Undo and Redo.
    if (pEvent->type() == QEvent::ShortcutOverride && IsUndoRedoKey(static_cast<const QKeyEvent&>(*pEvent))) {
        pEvent->ignore();
        return true;
    }
    return QLineEdit::event(pEvent);
}

void CSignedMaskEdit::contextMenuEvent(QContextMenuEvent* pEvent)
{
    std::unique_ptr<QMenu> pMenu(createStandardContextMenu());
    for (QAction* pAction : pMenu->actions())
        if (pAction->objectName() == QLatin1String("edit-undo") || pAction->objectName() == QLatin1String("edit-redo"))
            pMenu->removeAction(pAction);
    pMenu->exec(pEvent->globalPos());
}

void CSignedMaskEdit::keyPressEvent(QKeyEvent* pEvent)
{
    // Undo or redo with nothing to undo (or a key that is no command):
    // nothing happens, the text stays.
    if (IsUndoRedoKey(*pEvent)) {
        pEvent->accept();
        return;
    }
    // Shortcuts (copy, paste, select all) and keys without a character
    // (arrows, Delete) are not typed characters.
    const QString strText = pEvent->text();
    if (strText.isEmpty() || (pEvent->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
        QLineEdit::keyPressEvent(pEvent);
        return;
    }
    const QList<uint> codes = strText.toUcs4();
    const char32_t ch = codes.isEmpty() ? 0 : static_cast<char32_t>(codes.front());
    if (ch == 8 || pEvent->key() == Qt::Key_Backspace) {
        QLineEdit::keyPressEvent(pEvent);
        return;
    }
    const int nSelectionStart = hasSelectedText() ? selectionStart() : cursorPosition();
    const std::u32string strCurrent = text().toStdU32String();
    const bool bAccept = m_bNumbersOnly ? NumberOnlyAccepts(ch) : SignedMaskAccepts(ch, strCurrent, nSelectionStart);
    if (bAccept && ch >= 0x20) {
        QLineEdit::keyPressEvent(pEvent);
        return;
    }
    // Dropped; Enter and Escape go on to the row, which ignores them.
    if (pEvent->key() == Qt::Key_Return || pEvent->key() == Qt::Key_Enter || pEvent->key() == Qt::Key_Escape)
        pEvent->ignore();
    else
        pEvent->accept();
}

// ---------------------------------------------------------------------------

CTaskPanelDlg::CTaskPanelDlg(QWidget* pParent)
    : QWidget(pParent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setPalette(TaskPanelPalette(palette()));
    // The font the row layouts are measured in.
    setFont(QFont(QStringLiteral("Liberation Sans"), 8));
}

CTaskPanelDlg::~CTaskPanelDlg() = default;

bool CTaskPanelDlg::CreateRow(int nTemplateId, int32_t nControlId, CTaskPanelGroup* pGroup)
{
    const QSize units = RowTemplateSize(nTemplateId);
    if (pGroup == nullptr || units.isEmpty())
        return false;
    m_nTemplateId = nTemplateId;
    m_nControlId = nControlId;
    m_pGroup = pGroup;
    const QSize size = DialogSize(units.width(), units.height());
    setMinimumSize(size);
    setFixedHeight(size.height());
    pGroup->AddControl(this);
    return true;
}

QSize CTaskPanelDlg::sizeHint() const
{
    const QSize units = RowTemplateSize(m_nTemplateId);
    return units.isEmpty() ? QWidget::sizeHint() : DialogSize(units.width(), units.height());
}

void CTaskPanelDlg::Enable(bool bEnable)
{
    setEnabled(bEnable);
}

void CTaskPanelDlg::SetValue(int32_t) { }

void CTaskPanelDlg::Send(int32_t nValue, int32_t nMode, int32_t nIdOffset)
{
    if (m_pNotify != nullptr)
        m_pNotify->OnTaskParamChanged(nValue, m_nControlId + nIdOffset, nMode);
}

void CTaskPanelDlg::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    PaintRowBackground(painter, rect());
}

void CTaskPanelDlg::keyPressEvent(QKeyEvent* pEvent)
{
    switch (pEvent->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        pEvent->accept();
        return;
    default:
        QWidget::keyPressEvent(pEvent);
    }
}

void CTaskPanelDlg::ColorValueEdit(QLineEdit* pEdit, bool bAtDefault)
{
    SetRowColors(pEdit, QPalette::Text, bAtDefault ? kRowDefaultValueText : kRowChangedValueText);
}

QLabel* CTaskPanelDlg::MakeStatic(QWidget* pParent, const QString& strText, const QRect& rect)
{
    auto* pLabel = new QLabel(strText, pParent);
    pLabel->setGeometry(rect);
    pLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // A caption too long for its line wraps at a word, as statics do.
    pLabel->setWordWrap(true);
    pLabel->setAttribute(Qt::WA_TranslucentBackground);
    SetRowColors(pLabel, QPalette::WindowText, kRowStaticText);
    return pLabel;
}

// ---------------------------------------------------------------------------

CTaskSliderDlg::CTaskSliderDlg(QWidget* pParent)
    : CTaskPanelDlg(pParent)
{
    connect(&m_dragTimer, &QTimer::timeout, this, [this] {
        m_pLogic->OnTimer(CSliderRowLogic::kDragTimer);
        Refresh();
    });
    connect(&m_delayTimer, &QTimer::timeout, this, [this] {
        m_pLogic->OnTimer(CSliderRowLogic::kDelayTimer);
        Refresh();
    });
}

CTaskSliderDlg::~CTaskSliderDlg()
{
    m_dragTimer.stop();
    m_delayTimer.stop();
}

bool CTaskSliderDlg::Create(int32_t nControlId, CTaskPanelGroup* pGroup, ITaskParamSink* pNotify, uint32_t nCaptionId,
    int32_t nValue, int32_t nMinimum, int32_t nMaximum, int32_t nPageSize, int32_t nTickFrequency)
{
    return Create(
        nControlId, pGroup, pNotify, AppText(nCaptionId), nValue, nMinimum, nMaximum, nPageSize, nTickFrequency);
}

bool CTaskSliderDlg::Create(int32_t nControlId, CTaskPanelGroup* pGroup, ITaskParamSink* pNotify,
    const QString& strCaption, int32_t nValue, int32_t nMinimum, int32_t nMaximum, int32_t nPageSize,
    int32_t nTickFrequency)
{
    if (m_pLogic)
        return false;
    m_pNotify = pNotify;
    m_strCaption = strCaption;
    m_pLogic = std::make_unique<CSliderRowLogic>(static_cast<ISliderRowView&>(*this), nValue, nMinimum, nMaximum);
    m_nValue = m_nDefault = nValue;

    MakeStatic(this, strCaption, DialogRect(0, 1, 46, 18))->setObjectName("caption");
    m_pSlider = new CCustomSliderCtrl(this);
    m_pSlider->setRange(m_pLogic->GetMinimum(), m_pLogic->GetMaximum());
    m_pSlider->setPageStep(nPageSize);
    m_pSlider->setTickInterval(nTickFrequency);
    m_pEdit = new CSignedMaskEdit(this);
    // The number box holds the longest number of the range ("-100" is wider
    // than the layout's box); it grows to the left, into the slider.
    const QRect edit = WidenForRange(
        m_pEdit, DialogRect(154, 4, 16, 13), m_pLogic->GetMinimum(), m_pLogic->GetMaximum(), kFramelessEditMargin);
    QRect slider = DialogRect(46, 1, 108, 18);
    slider.setRight(std::min(slider.right(), edit.left() - 1));
    m_pSlider->setGeometry(slider);
    m_pEdit->setGeometry(edit);
    m_pEdit->setFrame(false);
    m_pEdit->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The number stands on the row's background. The edit draws no box of
    // its own: below a style sheet a frameless edit fills its box with the
    // application's base colour whatever its palette says.
    m_pEdit->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
    // The up-down control: a left and a right arrow that only ask for a
    // step; the row keeps the value.
    const QRect upDown = DialogRect(170, 1, 9, 13);
    m_pDown = new CArrowButton(false, this);
    m_pDown->setGeometry(upDown.left(), upDown.top(), upDown.width() / 2, upDown.height());
    m_pUp = new CArrowButton(true, this);
    m_pUp->setGeometry(
        upDown.left() + upDown.width() / 2, upDown.top(), upDown.width() - upDown.width() / 2, upDown.height());
    for (QToolButton* pButton : { m_pDown, m_pUp }) {
        pButton->setAutoRepeat(true);
        pButton->setAutoRaise(true);
        pButton->setFocusPolicy(Qt::NoFocus);
    }
    // Every control of the row carries the row's label for a screen reader.
    const QString strName = SpokenText(strCaption);
    m_pSlider->setAccessibleName(strName);
    m_pEdit->setAccessibleName(strName);
    m_pDown->setAccessibleName(strName);
    m_pDown->setAccessibleDescription(QStringLiteral("Decreases the value by one"));
    m_pUp->setAccessibleName(strName);
    m_pUp->setAccessibleDescription(QStringLiteral("Increases the value by one"));

    m_pLogic->Init();
    connect(m_pSlider, &CCustomSliderCtrl::scrolled, this, [this](int nCode) {
        m_pLogic->OnScroll(static_cast<ESliderScroll>(nCode));
        Refresh();
    });
    connect(m_pSlider, &CCustomSliderCtrl::rightButtonDown, this, [this] {
        m_pLogic->OnRightClick();
        Refresh();
    });
    connect(m_pEdit, &QLineEdit::textChanged, this, [this](const QString& strText) {
        m_pLogic->OnEditChanged(strText.toStdString());
        Refresh();
    });
    connect(m_pDown, &QToolButton::clicked, this, [this] {
        m_pLogic->OnUpDown(-1);
        Refresh();
    });
    connect(m_pUp, &QToolButton::clicked, this, [this] {
        m_pLogic->OnUpDown(1);
        Refresh();
    });
    Refresh();
    return CreateRow(IDD_TASK_SLIDER, nControlId, pGroup);
}

void CTaskSliderDlg::Refresh()
{
    m_nValue = m_pLogic->GetValue();
    ColorValueEdit(m_pEdit, m_pLogic->IsAtDefault());
}

void CTaskSliderDlg::Enable(bool bEnable)
{
    CTaskPanelDlg::Enable(bEnable);
    if (m_pSlider != nullptr) {
        m_pSlider->setEnabled(bEnable);
        m_pEdit->setEnabled(bEnable);
        m_pDown->setEnabled(bEnable);
        m_pUp->setEnabled(bEnable);
    }
}

void CTaskSliderDlg::SetValue(int32_t nValue)
{
    if (!m_pLogic)
        return;
    m_pLogic->SetValue(nValue);
    Refresh();
}

void CTaskSliderDlg::EndInput()
{
    if (!m_pLogic)
        return;
    m_pLogic->EndInput();
    Refresh();
}

int32_t CTaskSliderDlg::GetSliderPos() const
{
    return m_pSlider->GetPos();
}

void CTaskSliderDlg::MoveSlider(int32_t nPos)
{
    m_pSlider->SetPos(nPos);
}

void CTaskSliderDlg::ShowEditValue(int32_t nValue)
{
    m_pEdit->setText(QString::number(nValue));
}

void CTaskSliderDlg::StartTimer(int nTimer, int nMs)
{
    QTimer& timer = nTimer == CSliderRowLogic::kDragTimer ? m_dragTimer : m_delayTimer;
    timer.start(nMs);
}

void CTaskSliderDlg::StopTimer(int nTimer)
{
    (nTimer == CSliderRowLogic::kDragTimer ? m_dragTimer : m_delayTimer).stop();
}

void CTaskSliderDlg::Report(int32_t nValue, int32_t nMode)
{
    m_nValue = nValue;
    Send(nValue, nMode);
}

// ---------------------------------------------------------------------------

CTaskEditDlg2::CTaskEditDlg2(QWidget* pParent)
    : CTaskPanelDlg(pParent)
{
}

CTaskEditDlg2::~CTaskEditDlg2() = default;

bool CTaskEditDlg2::Create(CTaskPanelGroup* pGroup, ITaskParamSink* pNotify)
{
    if (m_pLogic)
        return false;
    m_pNotify = pNotify;
    m_pLogic = std::make_unique<CEditPairRowLogic>(
        CEditPairRowLogic::SField { 6500, 2000, 11000 }, CEditPairRowLogic::SField { 0, -500, 500 });
    m_nValue = m_nDefault = 6500;
    m_strCaption = AppText(738);
    const QString strCaption2 = AppText(739);
    MakeStatic(this, m_strCaption, DialogRect(1, 1, 52, 11))->setObjectName("caption");
    MakeStatic(this, strCaption2, DialogRect(91, 1, 52, 11))->setObjectName("caption2");
    m_pEdit1 = new CSignedMaskEdit(this, true);
    m_pEdit1->setGeometry(WidenForRange(m_pEdit1, DialogRect(58, 1, 28, 12), 2000, 11000, kFramedEditMargin));
    m_pEdit1->setAccessibleName(SpokenText(m_strCaption));
    m_pEdit2 = new CSignedMaskEdit(this, true);
    m_pEdit2->setGeometry(WidenForRange(m_pEdit2, DialogRect(148, 1, 28, 12), -500, 500, kFramedEditMargin));
    m_pEdit2->setAccessibleName(SpokenText(strCaption2));
    m_pLogic->BeginUpdate();
    m_pEdit1->setText(QString::number(m_pLogic->GetValue(0)));
    m_pEdit2->setText(QString::number(m_pLogic->GetValue(1)));
    m_pLogic->EndUpdate();
    connect(m_pEdit1, &QLineEdit::textChanged, this, [this] { OnEdit(0); });
    connect(m_pEdit2, &QLineEdit::textChanged, this, [this] { OnEdit(1); });
    Refresh();
    return CreateRow(IDD_TASK_EDIT2, IDC_TEMPERATURE_TINT, pGroup);
}

void CTaskEditDlg2::OnEdit(int nEdit)
{
    const std::optional<SRowReport> report = m_pLogic->OnEditChanged(nEdit, GetEdit(nEdit)->text().toStdString());
    Refresh();
    if (report)
        Send(report->nValue, report->nMode, report->nIdOffset);
}

void CTaskEditDlg2::Refresh()
{
    m_nValue = m_pLogic->GetValue(0);
    ColorValueEdit(m_pEdit1, m_pLogic->IsAtDefault(0));
    ColorValueEdit(m_pEdit2, m_pLogic->IsAtDefault(1));
}

void CTaskEditDlg2::Enable(bool bEnable)
{
    CTaskPanelDlg::Enable(bEnable);
    if (m_pEdit1 != nullptr) {
        m_pEdit1->setEnabled(bEnable);
        m_pEdit2->setEnabled(bEnable);
    }
}

void CTaskEditDlg2::SetValue(int32_t nValue)
{
    if (!m_pLogic || !m_pLogic->SetValue(0, nValue))
        return;
    m_pLogic->BeginUpdate();
    m_pEdit1->setText(QString::number(nValue));
    m_pLogic->EndUpdate();
    Refresh();
}

void CTaskEditDlg2::SetSecondValue(int32_t nValue)
{
    if (!m_pLogic)
        return;
    m_pLogic->SetValue(1, nValue);
    ShowSecondValue();
}

void CTaskEditDlg2::ShowSecondValue()
{
    if (!m_pLogic)
        return;
    m_pLogic->BeginUpdate();
    m_pEdit2->setText(QString::number(m_pLogic->GetValue(1)));
    m_pLogic->EndUpdate();
    Refresh();
}

int32_t CTaskEditDlg2::GetSecondValue() const
{
    return m_pLogic ? m_pLogic->GetValue(1) : 0;
}

void CTaskEditDlg2::paintEvent(QPaintEvent* pEvent)
{
    CTaskPanelDlg::paintEvent(pEvent);
    QPainter painter(this);
    const int x = width() / 2;
    const int nHeight = height() - 8;
    if (nHeight > 0) {
        painter.fillRect(QRect(x, 4, 1, nHeight), ColorFromRef(kRowLineDark));
        painter.fillRect(QRect(x + 1, 4, 1, nHeight), ColorFromRef(kRowLineLight));
    }
}

// ---------------------------------------------------------------------------

namespace {

// The list keeps whether its drop-down is open.
class CRowComboBox : public QComboBox {
public:
    using QComboBox::QComboBox;
    bool m_bOpen = false;
    void showPopup() override
    {
        m_bOpen = true;
        QComboBox::showPopup();
    }
    void hidePopup() override
    {
        QComboBox::hidePopup();
        m_bOpen = false;
    }
};

} // namespace

CTaskComboDlg::CTaskComboDlg(QWidget* pParent)
    : CTaskPanelDlg(pParent)
{
}

CTaskComboDlg::~CTaskComboDlg() = default;

bool CTaskComboDlg::Create(
    CTaskPanelGroup* pGroup, ITaskParamSink* pNotify, int32_t nSelected, const QStringList& items)
{
    if (m_pLogic)
        return false;
    m_pNotify = pNotify;
    m_pLogic = std::make_unique<CChoiceRowLogic>(nSelected, -1);
    m_nValue = nSelected;
    m_nDefault = -1;
    m_strCaption = AppText(749);
    QLabel* pCaption = MakeStatic(this, m_strCaption, DialogRect(1, 3, 43, 9));
    pCaption->setObjectName("caption");
    auto* pCombo = new CRowComboBox(this);
    m_pCombo = pCombo;
    m_pCombo->setAccessibleName(SpokenText(m_strCaption));
    // On Linux a list's interface says its chosen item as its name and
    // takes its label from the label it is the buddy of.
    pCaption->setBuddy(m_pCombo);
    // The list part is as high as the row allows; the rest of the layout's
    // height is the drop-down.
    QRect rect = DialogRect(50, 0, 128, 30);
    rect.setHeight(std::min(rect.height(), DialogSize(0, 15).height() - 2));
    m_pCombo->setGeometry(rect);
    m_pCombo->addItems(items);
    m_pCombo->setCurrentIndex(nSelected);
    connect(m_pCombo, &QComboBox::activated, this, [this](int nIndex) {
        if (const std::optional<SRowReport> report = m_pLogic->OnChosen(nIndex)) {
            m_nValue = report->nValue;
            Send(report->nValue, report->nMode);
        }
    });
    Refresh();
    return CreateRow(IDD_TASK_COMBO, IDC_HDR_MODE, pGroup);
}

bool CTaskComboDlg::IsListOpen() const
{
    const auto* pCombo = static_cast<const CRowComboBox*>(m_pCombo);
    return pCombo != nullptr && pCombo->m_bOpen;
}

void CTaskComboDlg::Refresh()
{
    // The list draws opaque on the row's colour, its text dimmed while off;
    // every other role is the panel's (see SetRowColors).
    QPalette palette = TaskPanelPalette(m_pCombo->palette());
    for (QPalette::ColorGroup group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled }) {
        palette.setColor(group, QPalette::Button, ColorFromRef(kRowBackground));
        palette.setColor(group, QPalette::Base, ColorFromRef(kRowBackground));
        const uint32_t nText = group == QPalette::Disabled ? kRowDisabledText : kRowStaticText;
        palette.setColor(group, QPalette::ButtonText, ColorFromRef(nText));
        palette.setColor(group, QPalette::Text, ColorFromRef(nText));
    }
    m_pCombo->setPalette(palette);
}

void CTaskComboDlg::Enable(bool bEnable)
{
    CTaskPanelDlg::Enable(bEnable);
    if (m_pCombo != nullptr)
        m_pCombo->setEnabled(bEnable);
}

void CTaskComboDlg::SetValue(int32_t nValue)
{
    if (!m_pLogic || !m_pLogic->SetValue(nValue, IsListOpen()))
        return;
    m_nValue = nValue;
    m_pCombo->setCurrentIndex(nValue);
    m_pCombo->update();
}

// ---------------------------------------------------------------------------

CTaskCheckDlg::CTaskCheckDlg(QWidget* pParent)
    : CTaskPanelDlg(pParent)
{
}

CTaskCheckDlg::~CTaskCheckDlg() = default;

bool CTaskCheckDlg::Create(
    int32_t nControlId, CTaskPanelGroup* pGroup, ITaskParamSink* pNotify, uint32_t nCaptionId, int32_t nState)
{
    return Create(nControlId, pGroup, pNotify, AppText(nCaptionId), nState);
}

bool CTaskCheckDlg::Create(
    int32_t nControlId, CTaskPanelGroup* pGroup, ITaskParamSink* pNotify, const QString& strCaption, int32_t nState)
{
    if (m_pLogic)
        return false;
    m_pNotify = pNotify;
    m_strCaption = strCaption;
    m_pLogic = std::make_unique<CChoiceRowLogic>(nState, nState);
    m_nValue = m_nDefault = nState;
    // "&&" in a caption is a literal "&".
    QString strText = strCaption;
    strText.replace("&&", "\x01").remove('&').replace('\x01', "&&");
    m_pCheck = new CRowCheckBox(strText, this);
    m_pCheck->setAccessibleName(SpokenText(strCaption));
    m_pCheck->setGeometry(DialogRect(0, 2, 158, 10));
    // The box at the right, its text right-aligned before it.
    m_pCheck->setLayoutDirection(Qt::RightToLeft);
    m_pCheck->setChecked(nState != 0);
    SetCheckBoxColors(m_pCheck);
    connect(m_pCheck, &QCheckBox::clicked, this, [this](bool bChecked) {
        if (const std::optional<SRowReport> report = m_pLogic->OnChosen(bChecked ? 1 : 0)) {
            m_nValue = report->nValue;
            Send(report->nValue, report->nMode);
        }
    });
    return CreateRow(IDD_TASK_CHECK, nControlId, pGroup);
}

void CTaskCheckDlg::Enable(bool bEnable)
{
    CTaskPanelDlg::Enable(bEnable);
    if (m_pCheck != nullptr)
        m_pCheck->setEnabled(bEnable);
}

void CTaskCheckDlg::SetValue(int32_t nValue)
{
    if (!m_pLogic || !m_pLogic->SetValue(nValue))
        return;
    m_nValue = nValue;
    m_pCheck->setChecked(nValue != 0);
}

// ---------------------------------------------------------------------------

CTaskCaptionDlg::CTaskCaptionDlg(QWidget* pParent)
    : CTaskPanelDlg(pParent)
{
}

bool CTaskCaptionDlg::Create(
    int32_t nControlId, CTaskPanelGroup* pGroup, ITaskParamSink* pNotify, const QString& strText)
{
    if (m_pText != nullptr)
        return false;
    m_pNotify = pNotify;
    m_pText = MakeStatic(this, strText, DialogRect(4, 4, 170, 18));
    return CreateRow(IDD_TASK_CAPTION, nControlId, pGroup);
}

void CTaskCaptionDlg::SetValue(int32_t) { }

void CTaskCaptionDlg::SetText(const QString& strText)
{
    if (m_pText != nullptr && m_pText->text() != strText)
        m_pText->setText(strText);
}

QString CTaskCaptionDlg::GetText() const
{
    return m_pText != nullptr ? m_pText->text() : QString();
}

// ---------------------------------------------------------------------------

CTaskSeparatorDlg::CTaskSeparatorDlg(QWidget* pParent)
    : QWidget(pParent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

bool CTaskSeparatorDlg::Create(CTaskPanelGroup* pGroup)
{
    if (pGroup == nullptr)
        return false;
    const QSize size = sizeHint();
    setMinimumSize(size);
    setFixedHeight(size.height());
    pGroup->AddControl(this);
    return true;
}

QSize CTaskSeparatorDlg::sizeHint() const
{
    const QSize units = RowTemplateSize(IDD_TASK_SEPARATOR);
    return DialogSize(units.width(), units.height());
}

void CTaskSeparatorDlg::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    PaintRowBackground(painter, rect());
}
