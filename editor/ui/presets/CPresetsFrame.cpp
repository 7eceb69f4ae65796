/*
 * Builds the presets frame: the view becomes the central widget, then a vertical toolbar is laid
 * out from the command table's button list. In that list id 0 is a separator, the slider id
 * becomes a size slider, and every other id reuses the main window's action. The slider and the
 * view keep each other in step. A slider move goes through OnThumbSizeChanged to the view's
 * SetThumbStep, and the view's step callback moves the slider back with its signals blocked, so
 * the change does not loop. Sort commands and their states go to the view before the base frame
 * sees them.
 */
#include "editor/ui/presets/CPresetsFrame.h"

#include "editor/app/commands/CommandTable.h"
#include "editor/app/commands/ToolbarIcons.h"
#include "editor/app/program/CVelantrixApp.h"
#include "editor/app/views/PresetPanelLogic.h"
#include "editor/ui/frames/CMainFrame.h"
#include "editor/ui/frames/ToolbarPictures.h"
#include "editor/ui/presets/CPresetCtrl.h"
#include "editor/ui/presets/CPresetsView.h"

#include <QMenu>
#include <QSignalBlocker>
#include <QToolBar>
#include <QToolButton>

CToolBarSlider::CToolBarSlider(QWidget* pParent)
    : QSlider(Qt::Vertical, pParent)
{
    // The slider's range is the range of thumbnail steps, the same range the stored setting is
    // clamped into when the slider is made.
    setRange(kThumbStepMin, kThumbStepMax);
    // The top end makes the largest thumbnails.
    setInvertedAppearance(false);
    // As wide as the bar, so that the groove runs down the middle under the
    // buttons rather than along the bar's left edge.
    setSizePolicy(QSizePolicy::Expanding, sizePolicy().verticalPolicy());
}

CPresetsFrame::CPresetsFrame(CVelantrixDoc* pDoc, QWidget* pParent)
    : CEditorFrame(IDR_PRESETS_FRAME, pDoc, pParent)
{
}

CPresetsFrame::~CPresetsFrame() = default;

bool CPresetsFrame::CreatePanes()
{
    m_pView = new CPresetsView(this, GetDocument(), this);
    if (!m_pView->IsCreated())
        return false;
    setCentralWidget(m_pView);

    CMainFrame* pMain = GetMainFrame();
    // A screen DPI not yet known (0 or less) counts as 96, so at 96 a button is 30 pixels and at
    // 144 it is 30 * 144 / 96 = 45.
    const int32_t nDpi = theApp.nScreenDpi > 0 ? theApp.nScreenDpi : 96;
    const int nButton = 30 * nDpi / 96;
    m_pToolBar = new QToolBar(QStringLiteral("Presets"), this);
    m_pToolBar->setObjectName(QStringLiteral("PresetsToolBar"));
    m_pToolBar->setOrientation(Qt::Vertical);
    m_pToolBar->setMovable(false);
    // Pictures only, as on the other toolbars; the tooltips name the
    // commands.
    m_pToolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // The picture size scales like the buttons: kToolbarIconSize at 96 DPI, half again as large at
    // 144.
    const int nPicture = kToolbarIconSize * nDpi / 96;
    m_pToolBar->setIconSize(QSize(nPicture, nPicture));
    addToolBar(Qt::LeftToolBarArea, m_pToolBar);
    for (int32_t nId : GetToolbarButtons(IDR_PRESETS_TOOLBAR)) {
        if (nId == 0) {
            m_pToolBar->addSeparator();
            continue;
        }
        if (nId == ID_PRESET_THUMB_SLIDER) {
            m_pSlider = new CToolBarSlider(m_pToolBar);
            m_pSlider->setObjectName(QStringLiteral("PresetSizeSlider"));
            m_pSlider->setMinimumHeight(4 * nButton);
            // The stored step is clamped into the slider's range, so the slider never starts
            // outside it.
            m_pSlider->setValue(std::clamp(theApp.settings.nThumbSize, kThumbStepMin, kThumbStepMax));
            m_pSlider->setToolTip(QStringLiteral("Thumbnail size"));
            // Every value change, by drag or by keys, reaches the frame; the view's own changes
            // are blocked further down.
            connect(m_pSlider, &QSlider::valueChanged, this, [this](int nValue) { OnThumbSizeChanged(nValue); });
            m_pToolBar->addWidget(m_pSlider);
            continue;
        }
        // Without a main window, or without an action for the id, the button is left out.
        QAction* pAction = pMain != nullptr ? pMain->GetAction(nId) : nullptr;
        if (pAction == nullptr)
            continue;
        // The action is the main window's and shared by every frame.
        pAction->setIcon(ToolbarIcon(nId));
        m_pToolBar->addAction(pAction);
        // When the toolbar gives the action no tool button, the action stays but gets no size and
        // no sort menu.
        auto* pButton = qobject_cast<QToolButton*>(m_pToolBar->widgetForAction(pAction));
        if (pButton == nullptr)
            continue;
        pButton->setMinimumSize(nButton, nButton);
        pButton->setObjectName(QStringLiteral("PresetButton%1").arg(nId));
        if (nId == ID_PRESET_SORT_BUTTON) {
            // The sort button drops down the sort menu.
            auto* pMenu = new QMenu(pButton);
            // Only separators and commands that have a main-window action go into the menu; other
            // entry kinds are skipped.
            for (const SMenuEntry& entry : GetMenu(IDR_PRESETS_SORT_MENU)) {
                if (entry.kind == SMenuEntry::kSeparator)
                    pMenu->addSeparator();
                else if (entry.kind == SMenuEntry::kCommand && pMain->GetAction(entry.nId) != nullptr)
                    pMenu->addAction(pMain->GetAction(entry.nId));
            }
            pButton->setMenu(pMenu);
            // MenuButtonPopup keeps the button's own action on a click and opens the menu from its
            // arrow.
            pButton->setPopupMode(QToolButton::MenuButtonPopup);
        }
    }
    // When the view changes the step (a fit command, say), the slider follows. The blocker keeps
    // that setValue from emitting valueChanged, which would call OnThumbSizeChanged again.
    m_pView->m_pfnStepChanged = [this](int32_t nStep) {
        if (m_pSlider != nullptr && m_pSlider->value() != nStep) {
            const QSignalBlocker block(m_pSlider);
            m_pSlider->setValue(nStep);
        }
    };
    return true;
}

ICommandTarget* CPresetsFrame::GetActiveViewTarget() const
{
    return m_pView;
}

void CPresetsFrame::OnThumbSizeChanged(int32_t nPosition)
{
    // A position equal to the stored step changes nothing, so a slider set to the step the view
    // already has does not resize the list a second time.
    if (nPosition == theApp.settings.nThumbSize || m_pView == nullptr)
        return;
    m_pView->SetThumbStep(nPosition);
}

bool CPresetsFrame::OnCommand(int32_t nId)
{
    // The sort commands belong to the view alone.
    if (IsSortCommand(nId))
        return m_pView != nullptr && m_pView->OnCommand(nId);
    // The slider's id has no action of its own; claiming it here keeps it from reaching the base
    // frame.
    if (nId == ID_PRESET_THUMB_SLIDER)
        return true;
    return CEditorFrame::OnCommand(nId);
}

bool CPresetsFrame::OnUpdateCommand(CCmdUI& ui)
{
    if (IsSortCommand(ui.GetId()))
        return m_pView != nullptr && m_pView->OnUpdateCommand(ui);
    // The slider is always enabled.
    if (ui.GetId() == ID_PRESET_THUMB_SLIDER) {
        ui.Enable();
        return true;
    }
    return CEditorFrame::OnUpdateCommand(ui);
}
