#pragma once
// The rows of the processing panel: one small widget per task parameter
// (a slider with its number, two numbers, a drop-down list, a check box, a
// line of text, a divider). A row reports each change the user makes to its
// sink (the editing frame) as value, control id and undo mode; values the
// document already holds come back through SetValue and are never reported.
// The decisions live in editor/app/views/SliderRowLogic.h; the rows show them.
//
// Sizes come from the rows' layouts in dialog units, turned into pixels with
// the base units of the rows' font (Liberation Sans 8 pt at 96 DPI): 6
// pixels across and 13 down per 4 and 8 units, each edge rounded as the
// dialog manager rounds (half away from zero).

#include "editor/app/views/SliderRowLogic.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <memory>

class CTaskPanelGroup;
class QToolButton;

// The receiver of the rows' reports (the editing frame).
class ITaskParamSink {
public:
    virtual ~ITaskParamSink() = default;
    virtual void OnTaskParamChanged(int32_t nValue, int32_t nId, int32_t nMode) = 0;
};

// Dialog units to pixels (see above).
QRect DialogRect(int x, int y, int cx, int cy);
QSize DialogSize(int cx, int cy);

// Row layouts.
inline constexpr int IDD_TASK_CAPTION = 229;
inline constexpr int IDD_TASK_SLIDER = 230;
inline constexpr int IDD_TASK_EDIT2 = 232;
inline constexpr int IDD_TASK_COMBO = 234;
inline constexpr int IDD_TASK_CHECK = 235;
inline constexpr int IDD_TASK_SEPARATOR = 272;
// The row sizes of those layouts in dialog units (an empty size for others).
QSize RowTemplateSize(int nTemplateId);

// Controls of the rows.
inline constexpr int32_t IDC_ROW_SLIDER = 1639;
inline constexpr int32_t IDC_ROW_EDIT = 1640;
inline constexpr int32_t IDC_ROW_UPDOWN = 1641;
inline constexpr int32_t IDC_ROW_CAPTION = 1642;
inline constexpr int32_t IDC_ROW_CAPTION2 = 1643;
inline constexpr int32_t IDC_ROW_EDIT2 = 1644;
inline constexpr int32_t IDC_ROW_COMBO = 1646;
inline constexpr int32_t IDC_ROW_CHECK = 1648;
inline constexpr int32_t IDC_ROW_TEXT = 1652;
// The temperature/tint row (the tint reports with the id after it) and the
// HDR mode row.
inline constexpr int32_t IDC_TEMPERATURE_TINT = 1710;
inline constexpr int32_t IDC_HDR_MODE = 1721;

// Row colours (0x00BBGGRR).
inline constexpr uint32_t kRowBackground = 0x282828;
inline constexpr uint32_t kRowLineDark = 0x1E1E1E;
inline constexpr uint32_t kRowLineLight = 0x323232;
inline constexpr uint32_t kRowStaticText = 0xC8C8C8;
inline constexpr uint32_t kRowDefaultValueText = 0xAAAAAA;
inline constexpr uint32_t kRowChangedValueText = 0xFFFFFF;
inline constexpr uint32_t kRowDisabledText = 0x787878;

// The trackbar of the slider rows and of the zoom slider. Every user action
// is reported as the trackbar's scroll requests: a drag as ThumbTrack steps
// then ThumbPosition and EndScroll, any other move as one request followed
// by EndScroll.
class CCustomSliderCtrl : public QSlider {
    Q_OBJECT
public:
    explicit CCustomSliderCtrl(QWidget* pParent = nullptr);
    // The position the thumb is at (during a drag as well).
    int32_t GetPos() const { return sliderPosition(); }
    // Moves the thumb without any report.
    void SetPos(int32_t nPos);
    // Where the thumb is drawn.
    QRect GetThumbRect() const;

signals:
    void scrolled(int nCode); // ESliderScroll
    void rightButtonDown();

protected:
    void mousePressEvent(QMouseEvent* pEvent) override;

private:
    void OnAction(int nAction);
};

// The slider row's number edit: drops every typed character but digits,
// backspace, form feed, "." and one leading "-"; it takes no drops. Undo
// and redo are the project's: their keys go to the window's commands, and
// the box never undoes or redoes its own text (its menu has no such items).
class CSignedMaskEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit CSignedMaskEdit(QWidget* pParent = nullptr, bool bNumbersOnly = false);

protected:
    bool event(QEvent* pEvent) override;
    void keyPressEvent(QKeyEvent* pEvent) override;
    void contextMenuEvent(QContextMenuEvent* pEvent) override;

private:
    bool m_bNumbersOnly;
};

// Base of the rows.
class CTaskPanelDlg : public QWidget {
    Q_OBJECT
public:
    explicit CTaskPanelDlg(QWidget* pParent = nullptr);
    ~CTaskPanelDlg() override;

    // Sizes the row by its layout, gives it the control id and adds it to
    // the group; false without a group or for an unknown layout.
    bool CreateRow(int nTemplateId, int32_t nControlId, CTaskPanelGroup* pGroup);

    virtual void Enable(bool bEnable);
    virtual void SetValue(int32_t nValue);

    int32_t GetControlId() const { return m_nControlId; }
    int32_t GetValue() const { return m_nValue; }
    int32_t GetDefaultValue() const { return m_nDefault; }
    CTaskPanelGroup* GetGroupItem() const { return m_pGroup; }

    QSize sizeHint() const override;

protected:
    // Reports a value to the sink: control id (plus the offset) and mode.
    void Send(int32_t nValue, int32_t nMode, int32_t nIdOffset = 0);
    void paintEvent(QPaintEvent* pEvent) override;
    // Enter and Escape do nothing in a row (and go no further).
    void keyPressEvent(QKeyEvent* pEvent) override;
    // Colours a value edit by whether it shows the default.
    static void ColorValueEdit(QLineEdit* pEdit, bool bAtDefault);
    static QLabel* MakeStatic(QWidget* pParent, const QString& strText, const QRect& rect);

    ITaskParamSink* m_pNotify = nullptr;
    CTaskPanelGroup* m_pGroup = nullptr;
    int32_t m_nControlId = 0;
    int32_t m_nValue = 0;
    int32_t m_nDefault = 0;
    int32_t m_nTemplateId = 0;
    QString m_strCaption;
};

// A caption, a slider, a number edit and a horizontal up-down.
class CTaskSliderDlg : public CTaskPanelDlg, private ISliderRowView {
    Q_OBJECT
public:
    explicit CTaskSliderDlg(QWidget* pParent = nullptr);
    ~CTaskSliderDlg() override;

    bool Create(int32_t nControlId, CTaskPanelGroup* pGroup, ITaskParamSink* pNotify, const QString& strCaption,
        int32_t nValue, int32_t nMinimum, int32_t nMaximum, int32_t nPageSize, int32_t nTickFrequency);
    bool Create(int32_t nControlId, CTaskPanelGroup* pGroup, ITaskParamSink* pNotify, uint32_t nCaptionId,
        int32_t nValue, int32_t nMinimum, int32_t nMaximum, int32_t nPageSize, int32_t nTickFrequency);

    void Enable(bool bEnable) override;
    void SetValue(int32_t nValue) override;

    bool IsBusy() const { return m_pLogic && m_pLogic->IsBusy(); }
    // Reports the input in progress now (see CSliderRowLogic::EndInput).
    void EndInput();
    CCustomSliderCtrl* GetSlider() const { return m_pSlider; }
    CSignedMaskEdit* GetEdit() const { return m_pEdit; }
    QToolButton* GetUpButton() const { return m_pUp; }
    QToolButton* GetDownButton() const { return m_pDown; }

private:
    int32_t GetSliderPos() const override;
    void MoveSlider(int32_t nPos) override;
    void ShowEditValue(int32_t nValue) override;
    void StartTimer(int nTimer, int nMs) override;
    void StopTimer(int nTimer) override;
    void Report(int32_t nValue, int32_t nMode) override;
    void Refresh();

    std::unique_ptr<CSliderRowLogic> m_pLogic;
    CCustomSliderCtrl* m_pSlider = nullptr;
    CSignedMaskEdit* m_pEdit = nullptr;
    QToolButton* m_pDown = nullptr;
    QToolButton* m_pUp = nullptr;
    QTimer m_dragTimer;
    QTimer m_delayTimer;
};

// The temperature and tint row: two captions, two numbers-only edits.
class CTaskEditDlg2 : public CTaskPanelDlg {
    Q_OBJECT
public:
    explicit CTaskEditDlg2(QWidget* pParent = nullptr);
    ~CTaskEditDlg2() override;

    bool Create(CTaskPanelGroup* pGroup, ITaskParamSink* pNotify);
    void Enable(bool bEnable) override;
    void SetValue(int32_t nValue) override;
    void SetSecondValue(int32_t nValue);
    void ShowSecondValue();
    int32_t GetSecondValue() const;

    CSignedMaskEdit* GetEdit(int nEdit) const { return nEdit == 0 ? m_pEdit1 : m_pEdit2; }

protected:
    void paintEvent(QPaintEvent* pEvent) override;

private:
    void OnEdit(int nEdit);
    void Refresh();

    std::unique_ptr<CEditPairRowLogic> m_pLogic;
    CSignedMaskEdit* m_pEdit1 = nullptr;
    CSignedMaskEdit* m_pEdit2 = nullptr;
};

// The HDR mode row: a caption and a drop-down list.
class CTaskComboDlg : public CTaskPanelDlg {
    Q_OBJECT
public:
    explicit CTaskComboDlg(QWidget* pParent = nullptr);
    ~CTaskComboDlg() override;

    bool Create(CTaskPanelGroup* pGroup, ITaskParamSink* pNotify, int32_t nSelected, const QStringList& items);
    void Enable(bool bEnable) override;
    void SetValue(int32_t nValue) override;
    QComboBox* GetCombo() const { return m_pCombo; }
    bool IsListOpen() const;

private:
    void Refresh();

    std::unique_ptr<CChoiceRowLogic> m_pLogic;
    QComboBox* m_pCombo = nullptr;
};

// One check box with its text at the left.
class CTaskCheckDlg : public CTaskPanelDlg {
    Q_OBJECT
public:
    explicit CTaskCheckDlg(QWidget* pParent = nullptr);
    ~CTaskCheckDlg() override;

    bool Create(int32_t nControlId, CTaskPanelGroup* pGroup, ITaskParamSink* pNotify, const QString& strCaption,
        int32_t nState);
    bool Create(
        int32_t nControlId, CTaskPanelGroup* pGroup, ITaskParamSink* pNotify, uint32_t nCaptionId, int32_t nState);
    void Enable(bool bEnable) override;
    void SetValue(int32_t nValue) override;
    QCheckBox* GetCheckBox() const { return m_pCheck; }

private:
    std::unique_ptr<CChoiceRowLogic> m_pLogic;
    QCheckBox* m_pCheck = nullptr;
};

// One right-aligned line of text; reports nothing.
class CTaskCaptionDlg : public CTaskPanelDlg {
    Q_OBJECT
public:
    explicit CTaskCaptionDlg(QWidget* pParent = nullptr);
    bool Create(int32_t nControlId, CTaskPanelGroup* pGroup, ITaskParamSink* pNotify, const QString& strText);
    void SetValue(int32_t nValue) override;
    // Replaces the text when it differs.
    void SetText(const QString& strText);
    QString GetText() const;

private:
    QLabel* m_pText = nullptr;
};

// An empty strip with the rows' bottom lines, between groups of rows.
class CTaskSeparatorDlg : public QWidget {
    Q_OBJECT
public:
    explicit CTaskSeparatorDlg(QWidget* pParent = nullptr);
    bool Create(CTaskPanelGroup* pGroup);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* pEvent) override;
};

// Paints a row's background: the background colour and the two bottom lines.
void PaintRowBackground(QPainter& painter, const QRect& rect);
