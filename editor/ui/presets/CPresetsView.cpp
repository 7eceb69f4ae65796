/*
 * Holds the presets list and routes commands to it. The constructor wires the list to the main
 * window (busy messages, the active-frame test, key commands and what happens after a preset is
 * applied) and builds the list's private chain. Only after that does it set the size, the project
 * document and the shown folder. A failed build leaves m_bCreated false, and every command handler
 * then refuses. Folder switches go through ShowSlotFolder, which always gives the list a folder
 * plus a text for when it cannot be opened. OnUpdate copies the project's images under the load
 * task's lock and hands them to the list after the lock is released.
 */
#include "editor/ui/presets/CPresetsView.h"

#include "common/TaskDialogs.h"
#include "editor/app/commands/CommandTable.h"
#include "editor/app/document/CVelantrixDoc.h"
#include "editor/app/program/CVelantrixApp.h"
#include "editor/ui/frames/CEditorFrame.h"
#include "editor/ui/frames/CMainFrame.h"
#include "editor/ui/presets/CPresetCtrl.h"
#include "thumbs/ui/CFilesIcons.h"

#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QMenu>
#include <QMenuBar>
#include <QScrollBar>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// The download dialog: a task dialog with links and the box "Don't show
// this message again".
class CLutDownloadDialog : public CTaskDialogEx {
public:
    // The box is put just above the button row; when the dialog's layout is not a box layout, the
    // box is made but not placed in it.
    explicit CLutDownloadDialog(QWidget* pParent)
        : CTaskDialogEx(pParent)
    {
        m_pCheck = new QCheckBox(QStringLiteral("Don't show this message again"), this);
        if (auto* pLayout = qobject_cast<QBoxLayout*>(layout()))
            pLayout->insertWidget(pLayout->indexOf(m_pButtons), m_pCheck);
    }
    bool IsChecked() const { return m_pCheck->isChecked(); }

private:
    QCheckBox* m_pCheck;
};

// Builds a menu of the command table's entries from the main window's
// actions.
void FillMenu(QMenu* pMenu, const std::vector<SMenuEntry>& entries)
{
    CMainFrame* pMain = GetMainFrame();
    // A stack of open menus: a popup entry opens a submenu and an end entry closes it. The root is
    // never popped, so an unmatched end is ignored.
    std::vector<QMenu*> stack { pMenu };
    for (const SMenuEntry& entry : entries) {
        switch (entry.kind) {
        case SMenuEntry::kPopup:
            stack.push_back(stack.back()->addMenu(QString::fromStdString(entry.strTitle)));
            break;
        case SMenuEntry::kEnd:
            if (stack.size() > 1)
                stack.pop_back();
            break;
        case SMenuEntry::kSeparator:
            stack.back()->addSeparator();
            break;
        case SMenuEntry::kCommand:
            // Commands without a main-window action are left out.
            if (QAction* pAction = pMain != nullptr ? pMain->GetAction(entry.nId) : nullptr)
                stack.back()->addAction(pAction);
            break;
        }
    }
}

} // namespace

CPresetsView::CPresetsView(CEditorFrame* pFrame, CVelantrixDoc* pDoc, QWidget* pParent)
    : QWidget(pParent)
    , m_pFrame(pFrame)
    , m_pDoc(pDoc)
{
    setObjectName(QStringLiteral("PresetsView"));
    auto* pLayout = new QVBoxLayout(this);
    pLayout->setContentsMargins(0, 0, 0, 0);
    m_pList = new CPresetCtrl(this);
    m_pList->setObjectName(QStringLiteral("PresetList"));
    pLayout->addWidget(m_pList);
    // Focus given to the view goes to the list.
    setFocusProxy(m_pList);

    CAppSettings& settings = theApp.settings;
    m_pList->SortItems(settings.nThumbSort);
    m_pList->SetIconList(&g_FilesIcons);
    m_pList->SetFullQuality(true);
    m_pList->SetDisplayProfile(theApp.pDisplayProfile);
    if (CMainFrame* pMain = GetMainFrame())
        m_pList->SetBusyTarget(pMain->GetSharedMessageTarget());
    // Without a main window the frame counts as active, so thumbnails are still drawn.
    m_pList->SetFrameActiveTest([this] {
        CMainFrame* pMain = GetMainFrame();
        return pMain == nullptr || pMain->GetActiveFrame() == m_pFrame;
    });
    // A key's command runs only when the update handler claims it and enables it. Otherwise the
    // key counts as the view's when some handler took it. Delete and Rename always count as the
    // view's even when they are off, so the list never acts on those keys itself in a folder that
    // may not be edited.
    m_pList->SetKeyCommandHandler([this](int32_t nId) {
        CCmdUI ui(nId);
        if (!OnUpdateCommand(ui) || !ui.IsEnabled())
            return ui.IsHandled() || nId == ID_PRESET_DELETE || nId == ID_PRESET_RENAME;
        // Enabled commands go to the view first, then to the main window when the view does not
        // take them.
        if (OnCommand(nId))
            return true;
        // The window's commands (full screen).
        if (CMainFrame* pMain = GetMainFrame())
            return pMain->ExecuteCommand(nId);
        return false;
    });
    m_pList->SetEditAllowed([this] { return CanEditShownFolder(); });
    // After a preset is applied, the window leaves full screen and shows its first tab.
    m_pList->SetAppliedHandler([] {
        CMainFrame* pMain = GetMainFrame();
        if (pMain == nullptr)
            return;
        if (pMain->IsFullScreen())
            pMain->ApplyFullScreen(false);
        if (QTabWidget* pTabs = pMain->GetTabWorkspace(); pTabs != nullptr && pTabs->count() > 0)
            pTabs->setCurrentIndex(0);
    });
    // A failed build stops here: no size, document or folder is set, and the view stays uncreated.
    if (!m_pList->Create())
        return;
    m_bCreated = true;

    int32_t nStep = settings.nThumbSize;
    // -1 means no size has been chosen yet: the step that fits two thumbnails above each other is
    // picked and stored.
    if (nStep == -1) {
        nStep = FitThumbSteps(2);
        settings.nThumbSize = nStep;
    }
    m_pList->SetThumbSize(ThumbEdgeOfStep(nStep), true);
    m_pList->SetProjectDocument(pDoc);
    // Registered so the view receives OnUpdate hints; the destructor removes it again.
    if (pDoc != nullptr)
        pDoc->AddView(this);

    ShowSlotFolder(settings.nPresetFolder);
}

CPresetsView::~CPresetsView()
{
    if (m_pDoc != nullptr)
        m_pDoc->RemoveView(this);
    // The loaders are stopped here, before the list (a child widget) is destroyed with the view.
    m_pList->StopLoaders(true);
}

int32_t CPresetsView::FitThumbSteps(int32_t nCount) const
{
    SThumbFitMetrics metrics;
    // A hidden view counts as height 0. The main window's height is then measured instead, and the
    // caption, menu and icon heights are supplied for the fit.
    metrics.nViewClientHeight = isVisible() ? height() : 0;
    metrics.nScrollBarHeight = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    if (metrics.nViewClientHeight <= 0) {
        // Without a main window, the view's own top-level window is measured.
        const QWidget* pMain = GetMainFrame();
        if (pMain == nullptr)
            pMain = window();
        metrics.nMainClientHeight = pMain != nullptr ? pMain->height() : 0;
        metrics.nCaptionHeight = style()->pixelMetric(QStyle::PM_TitleBarHeight);
        // The menu bar's height is taken as the font's line height plus 8 pixels.
        metrics.nMenuHeight = fontMetrics().height() + 8;
        metrics.nIconHeight = style()->pixelMetric(QStyle::PM_LargeIconSize);
    }
    return ::FitThumbSteps(nCount, metrics);
}

void CPresetsView::SetThumbStep(int32_t nStep)
{
    theApp.settings.nThumbSize = nStep;
    m_pList->SetThumbSize(ThumbEdgeOfStep(nStep), false);
    if (m_pfnStepChanged)
        m_pfnStepChanged(nStep);
}

void CPresetsView::SortList(int32_t nKey)
{
    theApp.settings.nThumbSort = nKey;
    m_pList->SortItems(nKey);
}

bool CPresetsView::ShowLutDownloadDialog(const SLutDownloadText& text)
{
    // A replacement set for tests takes the dialog's place, and its return value is used as the
    // tick.
    if (m_pfnLutDownloadDialog)
        return m_pfnLutDownloadDialog(text);
    CLutDownloadDialog dialog(window());
    dialog.SetMainInstruction(text.strInstruction);
    dialog.SetContent(text.strContent);
    dialog.SetMainIcon(MessageIcon::Information);
    dialog.AddCommonButton(IDCLOSE);
    // Modal; the only button is Close, so the tick is the only result.
    dialog.DoModal();
    return dialog.IsChecked();
}

bool CPresetsView::ShowSlotFolder(int32_t nSlot)
{
    std::filesystem::path folder;
    std::string strMask;
    std::string strReason;
    const bool bShown = ResolvePresetFolder(nSlot, folder, strMask, &strReason);
    // A folder that cannot be opened is shown all the same: an empty list
    // that says why, so that no command acts on the set shown before: why
    // it could not be made while it is missing, else what stands in its way
    // (asked again whenever it is found gone; it is not made again
    // meanwhile, and the list shows it once it is back).
    m_pList->SetUnavailableText([nSlot, folder, strReason] {
        std::error_code ec;
        // The reason the folder could not be made is shown only while nothing exists at that path.
        // symlink_status also finds a dangling link, and the error code keeps a failing check from
        // throwing.
        if (!strReason.empty() && !std::filesystem::exists(std::filesystem::symlink_status(folder, ec)))
            return QString::fromStdString(strReason);
        // Otherwise the text is for a folder that exists but cannot be opened. An empty path gives
        // an empty text, which the list shows as its plain invalid-path message.
        return folder.empty() ? QString() : QString::fromStdString(PresetFolderUnavailableText(nSlot, folder, false));
    });
    // An empty mask is passed as null.
    const bool bValid = m_pList->SetFolder(folder.string(), strMask.empty() ? nullptr : &strMask);
    // True only when the slot resolved and the list accepted the folder; OnPresetSet offers the
    // LUT download only then.
    return bShown && bValid;
}

bool CPresetsView::CanEditShownFolder() const
{
    // The shipped presets are never renamed or deleted, wherever the
    // program's folder is and whatever slot names the shown folder.
    return CanEditPresetFolder(theApp.settings.nPresetFolder) && m_pList->IsFolderValid()
        && !IsInProgramDataFolder(m_pList->GetFolder());
}

void CPresetsView::OnPresetSet(int32_t nId)
{
    // Commands that name no slot are ignored.
    const int32_t nSlot = PresetSlotOfCommand(nId);
    if (nSlot < 0)
        return;
    CAppSettings& settings = theApp.settings;
    // The setting changes before the folder is shown, so a folder that cannot be opened still
    // stays the chosen set.
    settings.nPresetFolder = nSlot;
    if (!ShowSlotFolder(nSlot))
        return;
    std::filesystem::path folder = m_pList->GetFolder();
    const std::string strMask = m_pList->GetMask();
    // The download is offered only for LUT folders, and only while the setting allows it and
    // ShouldOfferLutDownload agrees for this folder.
    if (PresetKindOfMask(strMask) == PRESET_KIND_LUT && ShouldOfferLutDownload(settings.b3DLUTDownload, folder)) {
        std::vector<std::string> addresses;
        // One address per name in kLutDownloadSettings, read from the profile's Settings section.
        // Without a profile each address is empty, so the list still has one entry per name.
        for (const char* pszName : kLutDownloadSettings)
            addresses.push_back(
                theApp.pProfile != nullptr ? theApp.pProfile->GetProfileString("Settings", pszName, "") : "");
        // Ticking the box turns the offer off from then on.
        settings.b3DLUTDownload = !ShowLutDownloadDialog(MakeLutDownloadText(addresses, folder));
    }
}

void CPresetsView::OnUpdate(CDocument* /*pSender*/, int64_t nHint)
{
    // Only the images-changed hint matters, and only once the list is built.
    if (nHint != kHintSourcesChanged || m_pDoc == nullptr || !m_bCreated)
        return;
    // The load task's parameters are copied under its lock, and the lock is released before the
    // sync. The sync may stop the loader and render again, and the load task should not wait on
    // that.
    std::unique_lock<std::recursive_mutex> lock(m_pDoc->m_taskLoad.m_mutex);
    const auto* pParams = static_cast<const CTaskParamsLoad*>(m_pDoc->m_taskLoad.m_pParams.get());
    if (pParams == nullptr)
        return;
    CTaskParamsLoad project;
    project.CopyFrom(*pParams);
    lock.unlock();
    m_pList->SyncSourceImages(project);
}

bool CPresetsView::OnCommand(int32_t nId)
{
    if (!m_bCreated)
        return false;
    if (IsSortCommand(nId)) {
        // ApplySortCommand combines the command with the current key to give the new key.
        SortList(ApplySortCommand(m_pList->GetSortKey(), nId));
        return true;
    }
    if (PresetSlotOfCommand(nId) >= 0) {
        OnPresetSet(nId);
        return true;
    }
    switch (nId) {
    case ID_PRESET_PREVIEW:
        // Previews the first selected row, but only when CanPreview allows it.
        if (m_pList->CanPreview())
            m_pList->ShowPreview(m_pList->GetSelectedRows()[0]);
        return true;
    case ID_PRESET_SELECT:
        m_pList->ActivateSelection();
        return true;
    case ID_EDIT_COPY:
        m_pList->CopyToClipboard();
        return true;
    case ID_EDIT_SELECT_ALL:
        m_pList->SelectAllRows();
        return true;
    case ID_PRESET_DELETE:
        // Outside an editable folder the command is refused and counts as not handled.
        if (!CanEditShownFolder())
            return false;
        m_pList->DeleteSelected();
        return true;
    case ID_PRESET_RENAME:
        if (!CanEditShownFolder())
            return false;
        m_pList->StartRename();
        return true;
    case ID_PRESET_REFRESH:
        m_pList->Refresh();
        return true;
    case ID_PRESET_FIT_ONE:
    case ID_PRESET_FIT_TWO:
    case ID_PRESET_FIT_THREE:
        // The count is the id's distance from FIT_ONE plus one: FIT_ONE gives 1 and an id two past
        // it gives 3.
        SetThumbStep(FitThumbSteps(nId - ID_PRESET_FIT_ONE + 1));
        return true;
    default:
        return false;
    }
}

bool CPresetsView::OnUpdateCommand(CCmdUI& ui)
{
    if (!m_bCreated)
        return false;
    const int32_t nId = ui.GetId();
    const int32_t nKey = m_pList->GetSortKey();
    if (IsSortCommand(nId)) {
        ui.Enable();
        // Commands in the sort-key range are radio items; the other sort commands show check
        // marks.
        if (nId >= ID_PRESET_SORT_FIRST && nId <= ID_PRESET_SORT_LAST)
            ui.SetRadio(IsSortCommandChecked(nKey, nId));
        else
            ui.SetCheck(IsSortCommandChecked(nKey, nId) ? 1 : 0);
        return true;
    }
    if (PresetSlotOfCommand(nId) >= 0) {
        ui.Enable();
        // The set command of the shown slot is checked.
        ui.SetCheck(theApp.settings.nPresetFolder == PresetSlotOfCommand(nId) ? 1 : 0);
        return true;
    }
    switch (nId) {
    case ID_PRESET_PREVIEW:
        ui.Enable(m_pList->CanPreview());
        return true;
    case ID_PRESET_SELECT:
        // Select needs at least one selected row.
        ui.Enable(!m_pList->GetSelectedRows().empty());
        return true;
    case ID_EDIT_COPY:
    case ID_EDIT_SELECT_ALL:
    case ID_PRESET_REFRESH:
    case ID_PRESET_FIT_ONE:
    case ID_PRESET_FIT_TWO:
    case ID_PRESET_FIT_THREE:
        ui.Enable();
        return true;
    case ID_PRESET_DELETE:
    case ID_PRESET_RENAME:
        // Outside the user's folders no handler takes them: they stay off.
        if (!CanEditShownFolder())
            return false;
        ui.Enable(!m_pList->GetSelectedRows().empty());
        return true;
    default:
        return false;
    }
}

void CPresetsView::contextMenuEvent(QContextMenuEvent* pEvent)
{
    QMenu menu(this);
    // OnIdleUpdate runs before the menu opens, because the menu's items are the main window's
    // actions and carry their enabled and checked states.
    FillMenu(&menu, GetMenu(IDR_PRESETS_CONTEXT_MENU));
    if (CMainFrame* pMain = GetMainFrame())
        pMain->OnIdleUpdate();
    menu.exec(pEvent->globalPos());
}

void CPresetsView::focusInEvent(QFocusEvent* pEvent)
{
    QWidget::focusInEvent(pEvent);
    // Focus that arrives at the view is passed on to the list.
    m_pList->setFocus();
}
