#include "editor/ui/presets/CPresetCtrl.h"

#include "editor/app/document/CVelantrixDoc.h"
#include "editor/app/program/CVelantrixApp.h"
#include "editor/app/views/PresetPanelLogic.h"
#include "editor/ui/frames/CMainFrame.h"
#include "editor/ui/frames/CommandKeys.h"
#include "editor/ui/presets/CThumbItemPreset.h"
#include "thumbs/ui/ThumbFileOps.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QToolTip>

#include <limits>

CPresetCtrl::CPresetCtrl(QWidget* pParent)
    : CThumbFileCtrl(pParent)
{
    SetWatch(true);
    SetToolTipsEnabled(false);
    // Every preview bitmap is cached (when the cache is on at all).
    SetCacheSizeLimit(theApp.settings.bPresetCache ? 1 : std::numeric_limits<uint64_t>::max());
    SetThreadCount(1);
}

CPresetCtrl::~CPresetCtrl()
{
    StopLoaders(true);
}

bool CPresetCtrl::Create()
{
    return m_renderer.Create();
}

int32_t CPresetCtrl::ListKind() const
{
    return PresetKindOfMask(GetMask()) == PRESET_KIND_LUT ? PRESET_KIND_LUT : PRESET_KIND_SETTINGS;
}

std::unique_ptr<CThumbItem> CPresetCtrl::CreateItem()
{
    return std::make_unique<CThumbItemPreset>(&m_renderer, ListKind());
}

ThumbItemFactory CPresetCtrl::MakeItemFactory() const
{
    CPresetPreviewRenderer* pRenderer = const_cast<CPresetPreviewRenderer*>(&m_renderer);
    const int32_t nKind = ListKind();
    return [pRenderer, nKind] { return std::make_unique<CThumbItemPreset>(pRenderer, nKind); };
}

void CPresetCtrl::StartLoaders()
{
    SetScanQueueSuppressed(!theApp.settings.bPresetProcess);
    SetThreadCount(1);
    CThumbFileCtrl::StartLoaders();
}

bool CPresetCtrl::ShouldDrawThumbnails() const
{
    if (!IsScanQueueSuppressed())
        return true;
    return !m_isFrameActive || m_isFrameActive();
}

bool CPresetCtrl::CanRename() const
{
    return !m_editAllowed || m_editAllowed();
}

void CPresetCtrl::SetUnavailableText(std::function<QString()> text)
{
    m_unavailable = std::move(text);
}

QString CPresetCtrl::InvalidFolderText() const
{
    const QString strText = m_unavailable ? m_unavailable() : QString();
    return strText.isEmpty() ? CThumbFileCtrl::InvalidFolderText() : strText;
}

void CPresetCtrl::ReleasePrivateDocument()
{
    m_renderer.Release();
}

void CPresetCtrl::Refresh()
{
    StopLoaders(true);
    ReleasePrivateDocument();
    ClearCache();
    CThumbCtrl::Refresh();
    Reload();
}

void CPresetCtrl::SetThumbSize(int nSize, bool bForce)
{
    if (!bForce && nSize == GetThumbSize())
        return;
    StopLoaders(true);
    ReleasePrivateDocument();
    CThumbCtrl::SetThumbSize(nSize, true);
}

bool CPresetCtrl::SyncSourceImages(const CTaskParamsLoad& project)
{
    // The private document is changed only while the loader stands still; a
    // change of nothing but the noise option restarts the loader on the
    // rows it had.
    StopLoaders(false);
    if (!m_renderer.SyncSourceImages(project)) {
        StartLoaders();
        return false;
    }
    StopLoaders(true);
    ClearCache();
    Reload();
    return true;
}

bool CPresetCtrl::ActivateSelection()
{
    if (m_pProjectDoc == nullptr)
        return false;
    const std::vector<int> rows = GetSelectedRows();
    if (rows.empty())
        return false;
    auto* pItem = dynamic_cast<CThumbItemPreset*>(GetItem(rows.front()));
    if (pItem == nullptr)
        return false;
    bool bApplied = false;
    if (pItem->GetKind() == PRESET_KIND_LUT) {
        bApplied = m_pProjectDoc->Apply3DLutFile(pItem->GetPath());
    } else {
        CTask* pFirst = nullptr;
        bApplied = m_pProjectDoc->ApplyPresetFile(pItem->GetPath(), &pFirst, 1, true);
    }
    if (bApplied && m_applied)
        m_applied();
    return bApplied;
}

bool CPresetCtrl::event(QEvent* pEvent)
{
    // The view's keys win over the window's shortcuts while the list has
    // the focus (Enter selects, F5 refreshes, Delete and F2 edit files).
    if (pEvent->type() == QEvent::ShortcutOverride && state() != EditingState) {
        auto* pKey = static_cast<QKeyEvent*>(pEvent);
        if (FindKeyCommand(IDR_PRESETS_FRAME, *pKey) != 0) {
            pEvent->accept();
            return true;
        }
    }
    return CThumbFileCtrl::event(pEvent);
}

void CPresetCtrl::keyPressEvent(QKeyEvent* pEvent)
{
    if (state() != EditingState) {
        const int32_t nId = FindKeyCommand(IDR_PRESETS_FRAME, *pEvent);
        if (nId != 0 && m_keyCommand && m_keyCommand(nId)) {
            pEvent->accept();
            return;
        }
        if (nId != 0) {
            // A key of the view that is disabled here (Delete outside the
            // user's folders) does nothing.
            pEvent->accept();
            return;
        }
    }
    CThumbCtrl::keyPressEvent(pEvent);
}

void CPresetCtrl::mouseDoubleClickEvent(QMouseEvent* pEvent)
{
    const QModelIndex index = indexAt(pEvent->position().toPoint());
    if (!index.isValid()) {
        CThumbCtrl::mouseDoubleClickEvent(pEvent);
        return;
    }
    ActivateSelection();
    pEvent->accept();
}

bool CPresetCtrl::IsOwnFolder() const
{
    return IsFolderValid() && CanRename() && !IsInProgramDataFolder(GetFolder());
}

SPresetListDrop CPresetCtrl::DecideDrop(const QDropEvent& event) const
{
    if (event.mimeData() == nullptr || !event.mimeData()->hasUrls())
        return {};
    return CPresetListDrop::Decide(event.mimeData()->urls(), ListKind(), IsOwnFolder());
}

void CPresetCtrl::dragEnterEvent(QDragEnterEvent* pEvent)
{
    m_drag = DecideDrop(*pEvent);
    // Images, and a drag that brings no file at all, are the main window's:
    // left alone here, the enter goes on to it.
    if (m_drag.action == SPresetListDrop::EAction::OpenInWindow
        || (m_drag.action == SPresetListDrop::EAction::Refuse && m_drag.strText.empty())) {
        pEvent->ignore();
        return;
    }
    AnswerDrag(*pEvent);
    // A refusal with a reason keeps the drag (the window under the list
    // never takes it): its moves are refused, which the pointer shows.
    if (!pEvent->isAccepted()) {
        pEvent->setDropAction(Qt::IgnoreAction);
        pEvent->accept();
    }
}

void CPresetCtrl::dragMoveEvent(QDragMoveEvent* pEvent)
{
    AnswerDrag(*pEvent);
}

void CPresetCtrl::AnswerDrag(QDragMoveEvent& event)
{
    AnswerCopyDrag(event, m_drag.action == SPresetListDrop::EAction::AddToFolder, m_drag.strText, *viewport(), this);
}

void CPresetCtrl::dragLeaveEvent(QDragLeaveEvent* pEvent)
{
    m_drag = SPresetListDrop();
    QToolTip::hideText();
    pEvent->accept();
}

void CPresetCtrl::dropEvent(QDropEvent* pEvent)
{
    QToolTip::hideText();
    m_drag = SPresetListDrop();
    // Decided again: the files may have changed while the drag went on.
    const SPresetListDrop drop = DecideDrop(*pEvent);
    if (drop.action == SPresetListDrop::EAction::AddToFolder) {
        if (CopyDropAction(pEvent->possibleActions()) != Qt::IgnoreAction && CopyIntoFolder(drop.paths)) {
            pEvent->setDropAction(Qt::CopyAction);
            pEvent->accept();
        } else {
            pEvent->ignore();
        }
        return;
    }
    // The rest goes the main window's way once the drop has ended: images
    // open as one project, a refusal that came all the same says why.
    SMainFrameDrop window;
    window.paths = drop.paths;
    window.strText = drop.strText;
    if (drop.action == SPresetListDrop::EAction::OpenInWindow) {
        window.action = SMainFrameDrop::EAction::OpenImages;
        pEvent->setDropAction(Qt::CopyAction);
        pEvent->accept();
    } else {
        pEvent->ignore();
        if (drop.strText.empty())
            return;
    }
    if (CMainFrame* pMain = GetMainFrame())
        QTimer::singleShot(0, pMain, [pMain, window] { pMain->OpenDroppedFiles(window); });
}
