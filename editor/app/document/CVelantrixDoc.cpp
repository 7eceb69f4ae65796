/*
 * Runs a project as a fixed chain of processing tasks and records its parameter changes for undo.
 * BuildTaskList appends the tasks in chain order, and StartProcessing copies the RAW settings onto
 * the load task before the task list starts a pass. RecordUndo is called around each change to
 * fill the newest undo entry with before and after snapshots. Undo and redo load those snapshots
 * back and restart the pass. The saved state is an undo position plus a reachability flag, and the
 * modified flag follows both.
 */
#include "editor/app/document/CVelantrixDoc.h"

#include "editor/app/settings/CVelantrixCommandLineInfo.h"
#include "editor/app/settings/EditorState.h"
#include "image/core/AppServices.h"
#include "image/core/Strings.h"

#include <new>

namespace {

// Assigns only a different value: a running pass may read the field.
template <class T, class U> void SetIfDifferent(T& field, const U& value)
{
    if (field != value)
        field = value;
}

} // namespace

CVelantrixDoc::CVelantrixDoc() = default;

// Processing stops first, so no pass is running while the undo entries and their task pointers are
// deleted.
CVelantrixDoc::~CVelantrixDoc()
{
    m_tasks.StopProcessing();
    m_pRecording = nullptr;
    m_undo.Clear();
}

// ---------------------------------------------------------------------------
// The chain

bool CVelantrixDoc::BuildTaskList()
{
    const CAppSettings& settings = EditorSettings();
    m_tasks.m_bColorManaged = settings.bUseICCProfile;

    // The order of the AppendTask calls is the order of the chain. The first failure returns
    // false, and the tasks appended so far stay in the list.
    if (!AppendTask(&m_taskLoad) || !AppendTask(&m_taskMerge))
        return false;
    // The default alignment switch is written into the merge record after the merge task's Init
    // has run.
    EditParams<CTaskParamsMergeHDR>(
        &m_taskMerge, [&](CTaskParamsMergeHDR& p) { p.m_bAlignImages = settings.bDefaultAlignImages; });
    m_taskMerge.m_pImages = m_taskLoad.GetLoadedItems();

    // Fusion blends with the HDR mode the merge task built its maps with.
    m_taskFusion.SetImageList(&m_taskLoad.GetLoaded());
    m_taskFusion.SetHdrModeSource(m_taskMerge.GetBuiltHdrModePtr());
    if (!AppendTask(&m_taskFusion))
        return false;

    for (CTask* pTask : { static_cast<CTask*>(&m_taskResize), static_cast<CTask*>(&m_taskRotate),
             static_cast<CTask*>(&m_taskCompensation) })
        if (!AppendTask(pTask))
            return false;

    // Each conversion sets the image kind for the tasks after it: YUV16 before mapping, denoising
    // and softness and again before sharpening and vignetting, RGB16 before the colour tasks and
    // before the watermark.
    auto convert = [this](CTaskImageConvert& task, uint32_t nKind) {
        task.m_nTargetKind = nKind;
        task.m_bPreview = false;
        return AppendTask(&task);
    };
    if (!convert(m_taskToYuv, IMAGE_KIND_YUV16) || !AppendTask(&m_taskMapping) || !AppendTask(&m_taskDenoising)
        || !AppendTask(&m_taskSoftness))
        return false;
    if (!convert(m_taskToRgb, IMAGE_KIND_RGB16))
        return false;
    for (CTask* pTask : { static_cast<CTask*>(&m_taskContrast), static_cast<CTask*>(&m_taskWhiteBalance),
             static_cast<CTask*>(&m_taskMixer), static_cast<CTask*>(&m_taskGradient), static_cast<CTask*>(&m_task3DLut),
             static_cast<CTask*>(&m_taskHsl) })
        if (!AppendTask(pTask))
            return false;
    if (!convert(m_taskToYuv2, IMAGE_KIND_YUV16) || !AppendTask(&m_taskSharpen) || !AppendTask(&m_taskVignetting))
        return false;
    if (!convert(m_taskToRgb2, IMAGE_KIND_RGB16) || !AppendTask(&m_taskWatermark))
        return false;
    return true;
}

bool CVelantrixDoc::AppendTask(CTask* pTask)
{
    if (pTask == nullptr)
        return false;
    pTask->m_pView = nullptr;
    pTask->m_pPreviewWnd = nullptr;
    bool bInit = false;
    try {
        bInit = pTask->Init();
    } catch (const std::bad_alloc&) {
        bInit = false;
    }
    // Running out of memory in Init fails without a message, and a failed task is not linked.
    if (!bInit)
        return false;
    bool bOutput = false;
    try {
        bOutput = pTask->CreateOutput();
    } catch (const std::bad_alloc&) {
        bOutput = false;
    }
    // A failed CreateOutput shows the not-enough-memory message.
    if (!bOutput) {
        ShowErrorMessage(vxstr::kNotEnoughMemory);
        return false;
    }
    // Links it to the tail, gives it the list, the stop event and the view key.
    m_tasks.AddTask(pTask);
    return true;
}

CWorkerThread* CVelantrixDoc::StartProcessing(CTask* pTask, int32_t nCode)
{
    // A null task starts from the head of the chain; with an empty chain nothing starts and null
    // is returned.
    if (pTask == nullptr)
        pTask = m_tasks.GetHead();
    if (pTask == nullptr)
        return nullptr;
    // A start at the load task tells the views that the sources changed, except for code 1.
    if (pTask == &m_taskLoad && nCode != 1)
        UpdateAllViews(kHintSourcesChanged);

    // The RAW options are copied on every start, so changed settings take effect with the next
    // pass.
    const CAppSettings& settings = EditorSettings();
    SetIfDifferent(m_taskLoad.m_bRawNR, settings.bRAW_NR);
    SetIfDifferent(m_taskLoad.m_bRawAutoExp, settings.bRAW_AutoExp);
    SetIfDifferent(m_taskLoad.m_nRawProfile, settings.nRAW_Profile);
    SetIfDifferent(m_taskLoad.m_nRawDemosaic, settings.nRAW_Demosaic);

    IMessageTarget* pMain = GetMainTarget();
    SetIfDifferent(m_tasks.m_pNotifyWnd, pMain);
    SetIfDifferent(m_tasks.m_pMainWnd, pMain);
    SetIfDifferent(m_tasks.m_nRunMode, static_cast<int32_t>(RUN_MODE_INTERACTIVE));
    m_bSaveWaiting = false;
    // The start hook may veto the pass, which then returns null; m_bSaveWaiting has already been
    // cleared.
    if (m_pfnOnStartProcessing && !m_pfnOnStartProcessing(pTask, nCode))
        return nullptr;
    return m_tasks.StartProcessing(pTask, nCode, ThreadPriority::Normal);
}

CWorkerThread* CVelantrixDoc::StartSilentProcessing()
{
    // A batch pass always starts at the head with code 0, and with the notify target cleared.
    CTask* pFirst = m_tasks.GetHead();
    if (pFirst == nullptr)
        return nullptr;
    const CAppSettings& settings = EditorSettings();
    m_taskLoad.m_bRawNR = settings.bRAW_NR;
    m_taskLoad.m_nRawProfile = settings.nRAW_Profile;
    m_taskLoad.m_nRawDemosaic = settings.nRAW_Demosaic;
    m_tasks.m_pNotifyWnd = nullptr;
    m_tasks.m_nRunMode = RUN_MODE_BATCH;
    if (m_pfnOnStartProcessing && !m_pfnOnStartProcessing(pFirst, 0))
        return nullptr;
    return m_tasks.StartProcessing(pFirst, 0, ThreadPriority::Normal);
}

void CVelantrixDoc::StopProcessing()
{
    m_tasks.StopProcessing();
}

int32_t CVelantrixDoc::WaitForProcessing()
{
    // Blocks the caller until the worker thread ends; with no thread the pass counts as done.
    CWorkerThread* pThread = m_tasks.GetProcessingThread();
    if (pThread == nullptr)
        return TASK_RESULT_DONE;
    pThread->Join();
    return static_cast<int32_t>(pThread->GetExitCode());
}

void CVelantrixDoc::PostError(const std::string& strText)
{
    // Without a target the error is dropped.
    if (IMessageTarget* pTarget = GetMainTarget())
        pTarget->PostMessage(WM_TASKS_ERROR, static_cast<uint64_t>(-1), 0, strText);
}

// ---------------------------------------------------------------------------
// Undo and redo

void CVelantrixDoc::StoreParams(CTask* pTask, CMemFileCmp& file)
{
    // The record is serialized under the task's own mutex; a task without a record leaves the file
    // untouched.
    std::lock_guard<std::recursive_mutex> lock(pTask->m_mutex);
    if (pTask->m_pParams != nullptr)
        pTask->m_pParams->StoreToMemFile(&file);
}

// In change mode a change covers slots 0 to nLast. The before call of slot 0 opens an entry, each
// before call stores its task's old record and each after call its new one, and the after call of
// slot nLast closes the entry. Drag mode keeps the start snapshot aside and records a single-slot
// entry at the drag end. False means an entry could not be made or nothing changed.
bool CVelantrixDoc::RecordUndo(CTask* pTask, int32_t nCode, bool bBefore, int32_t nMode, int32_t nIndex, int32_t nLast)
{
    if (pTask == nullptr)
        return false;
    switch (nMode) {
    case UNDO_MODE_CHANGE: {
        // An index outside 0 to nLast is ignored but still reported as handled.
        if (nIndex < 0 || nLast < nIndex)
            return true;
        const size_t i = static_cast<size_t>(nIndex);
        // Only the entry this change opened takes its slots: never an older
        // one, also when the new entry could not be made.
        if (m_pRecording != nullptr && m_pRecording != m_undo.GetNewest())
            m_pRecording = nullptr;
        if (bBefore) {
            if (nIndex == 0) {
                // A complete change comes only once the user let go of any
                // drag: a drag whose end never came would otherwise keep
                // undo waiting.
                m_pDragTask = nullptr;
                m_pRecording = m_undo.Push();
                if (m_pRecording == nullptr)
                    return false;
                m_pRecording->m_nChangeCode = nCode;
            }
            if (m_pRecording == nullptr)
                return false;
            try {
                // Every before call grows the entry to nLast + 1 slots, for example three slots
                // for nLast 2; since growing never shrinks, repeating it does no harm.
                m_pRecording->Grow(static_cast<size_t>(nLast) + 1);
            } catch (const std::bad_alloc&) {
                return false;
            }
            m_pRecording->m_tasks[i] = pTask;
            m_pRecording->m_hasAfter[i] = false;
            StoreParams(pTask, m_pRecording->m_before[i]);
            return true;
        }
        // Without an entry the change is applied unrecorded and processed;
        // the saved state is then no longer anywhere on the list.
        if (m_pRecording == nullptr) {
            m_bSavedReachable = false;
            return true;
        }
        // The after snapshot is stored only where the same task took the slot's before snapshot.
        if (i < m_pRecording->GetSlotCount() && m_pRecording->m_tasks[i] == pTask) {
            StoreParams(pTask, m_pRecording->m_after[i]);
            m_pRecording->m_hasAfter[i] = true;
        }
        if (nIndex != nLast)
            return true;
        CUndoFile* pEntry = m_pRecording;
        m_pRecording = nullptr;
        // If no slot changed, the emptied entry is removed and false is returned.
        if (!pEntry->DropUnchangedSlots()) {
            m_undo.RemoveNewest();
            return false;
        }
        return true;
    }
    case UNDO_MODE_DRAG_START:
        if (bBefore) {
            // The start snapshot waits outside the list until the drag ends; a later drag start
            // overwrites it.
            m_pDragTask = pTask;
            StoreParams(pTask, m_dragStart);
        }
        return true;
    case UNDO_MODE_DRAG_END: {
        if (bBefore)
            return true;
        // A drag end without the start of a drag of this task has no value
        // to go back to: the change is processed but not recorded.
        if (m_pDragTask != pTask) {
            m_bSavedReachable = false;
            return true;
        }
        m_pDragTask = nullptr;
        StoreParams(pTask, m_dragEnd);
        // Example: a slider dragged away and back to its start value gives equal bytes, so no
        // entry is made.
        if (m_dragEnd.IsEqual(m_dragStart)) {
            m_dragStart.m_bytes.clear();
            m_dragEnd.m_bytes.clear();
            // Back at the start value, but a pass may have taken a value of
            // the drag: the shown image must not stay at it.
            if (!pTask->IsUpToDate())
                StartProcessing(pTask, nCode);
            return false;
        }
        // Push drops any redo entries, so a finished drag ends the redo branch like any other
        // change.
        CUndoFile* pEntry = m_undo.Push();
        if (pEntry == nullptr) {
            m_dragStart.m_bytes.clear();
            m_dragEnd.m_bytes.clear();
            m_bSavedReachable = false;
            return true;
        }
        try {
            pEntry->Grow(1);
        } catch (const std::bad_alloc&) {
            // The entry just pushed is the newest, so RemoveNewest takes exactly that entry out
            // again.
            m_undo.RemoveNewest();
            m_bSavedReachable = false;
            return true;
        }
        pEntry->m_nChangeCode = nCode;
        pEntry->m_tasks[0] = pTask;
        // The bytes move into the entry, and the clears after it leave both drag buffers empty.
        pEntry->m_before[0].m_bytes = std::move(m_dragStart.m_bytes);
        pEntry->m_after[0].m_bytes = std::move(m_dragEnd.m_bytes);
        pEntry->m_hasAfter[0] = true;
        m_dragStart.m_bytes.clear();
        m_dragEnd.m_bytes.clear();
        return true;
    }
    default:
        return true;
    }
}

bool CVelantrixDoc::DropUnchangedUndo()
{
    // The open entry is forgotten first, so any later after call of its change counts as
    // unrecorded.
    m_pRecording = nullptr;
    CUndoFile* pEntry = m_undo.GetNewest();
    // Only the newest entry is checked; the result is false when there is none or when it emptied
    // and was removed.
    if (pEntry == nullptr)
        return false;
    if (pEntry->DropUnchangedSlots())
        return true;
    m_undo.RemoveNewest();
    return false;
}

bool CVelantrixDoc::EndInputBeforeStep()
{
    // The entry is forgotten both before and after the end-input hook, so that no entry stays open
    // across the step; while a drag is still unfinished the step is skipped.
    m_pRecording = nullptr;
    if (m_pfnEndInput)
        m_pfnEndInput();
    m_pRecording = nullptr;
    return m_pDragTask == nullptr;
}

void CVelantrixDoc::FollowSavedPosition()
{
    // The base setter keeps the saved position where it is. Example: saved at serial 6 with the
    // list at 7, one undo brings the position back to 6 and the document is unmodified again,
    // unless an unrecorded change made the saved state unreachable.
    CDocument::SetModifiedFlag(!m_bSavedReachable || m_undo.GetPosition() != m_nSavedPosition);
}

void CVelantrixDoc::OnEditUndo()
{
    if (!EndInputBeforeStep())
        return;
    if (CUndoFile* pEntry = m_undo.StepBack()) {
        ApplyUndoEntry(*pEntry, true);
        FollowSavedPosition();
    }
}

void CVelantrixDoc::OnEditRedo()
{
    if (!EndInputBeforeStep())
        return;
    if (CUndoFile* pEntry = m_undo.StepForward()) {
        ApplyUndoEntry(*pEntry, false);
        FollowSavedPosition();
    }
}

void CVelantrixDoc::SetModifiedFlag(bool bModified)
{
    CDocument::SetModifiedFlag(bModified);
    // Clearing the flag marks the shown state as saved: its undo position is remembered and
    // becomes reachable again.
    if (!bModified) {
        m_nSavedPosition = m_undo.GetPosition();
        m_bSavedReachable = true;
    }
}

void CVelantrixDoc::ApplyUndoEntry(const CUndoFile& entry, bool bUndo)
{
    if (entry.GetSlotCount() == 0)
        return;
    // Undo loads the before snapshots and redo the after ones, each under its task's mutex.
    const std::vector<CMemFileCmp>& snapshots = bUndo ? entry.m_before : entry.m_after;
    for (size_t i = 0; i < entry.GetSlotCount(); ++i) {
        CTask* pTask = entry.m_tasks[i];
        if (pTask == nullptr)
            continue;
        std::lock_guard<std::recursive_mutex> lock(pTask->m_mutex);
        if (pTask->m_pParams != nullptr)
            pTask->m_pParams->LoadFromMemFile(&snapshots[i]);
    }
    // The pass restarts from the earliest changed task of the chain, so that
    // none of the changed tasks is left unprocessed behind the restart.
    CTask* pRestart = nullptr;
    // The chain is walked in order, so the first match is the earliest task in the entry that is
    // not up to date. When all of them are up to date, the entry's first task is used.
    for (CTask* pTask : m_tasks.GetTasks()) {
        bool bInEntry = false;
        for (CTask* p : entry.m_tasks)
            bInEntry = bInEntry || p == pTask;
        if (bInEntry && !pTask->IsUpToDate()) {
            pRestart = pTask;
            break;
        }
    }
    if (pRestart == nullptr)
        pRestart = entry.m_tasks[0];
    // The strip shows the images of the step (and names the project after
    // them, as the change did).
    bool bImages = false;
    // Only an entry that touched the load task refreshes the strip, using the load record's items
    // as just loaded.
    for (CTask* p : entry.m_tasks)
        bImages = bImages || p == &m_taskLoad;
    if (bImages && m_pStrip != nullptr) {
        std::lock_guard<std::recursive_mutex> lock(m_taskLoad.m_mutex);
        m_pStrip->SetProjectItems(static_cast<const CTaskParamsLoad&>(*m_taskLoad.m_pParams).m_items);
    }
    StartProcessing(pRestart, entry.m_nChangeCode);
}

// ---------------------------------------------------------------------------
// Life of the document

void CVelantrixDoc::DeleteContents()
{
    // Emptying only stops a running pass; the chain and its records stay.
    StopProcessing();
}

bool CVelantrixDoc::OnNewDocument()
{
    if (!CDocument::OnNewDocument())
        return false;
    m_bSaveWaiting = false;
    return BuildTaskList();
}

bool CVelantrixDoc::SaveModified()
{
    size_t nItems = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(m_taskLoad.m_mutex);
        if (m_taskLoad.m_pParams != nullptr)
            nItems = static_cast<const CTaskParamsLoad&>(*m_taskLoad.m_pParams).m_items.size();
    }
    if (nItems == 0)
        return true;
    // The pass ended at the load task with its error, and the undo list is
    // as the set-up left it (no step added, none undone).
    const bool bLoadFailed = !m_tasks.IsPassActive() && m_taskLoad.m_nState == TASK_STATE_NOT_PROCESSED
        && !m_taskLoad.GetErrorText().empty();
    // The undo list is compared with the state MarkSetUpDone remembered. The pointer check catches
    // an entry replaced while the count stayed the same, and any undone entry also counts as an
    // edit.
    const bool bEdited = m_undo.GetCount() != m_nSetUpUndoCount || m_undo.GetNewest() != m_pSetUpUndoNewest
        || m_undo.GetCurrent() != CUndo::npos;
    // A single image that failed to load and was never edited closes without asking; any other
    // case goes to the base prompt.
    if (nItems == 1 && bLoadFailed && !bEdited)
        return true;
    return CDocument::SaveModified();
}

void CVelantrixDoc::MarkSetUpDone()
{
    // Remembers the undo list as the set-up left it, for SaveModified to compare against.
    m_nSetUpUndoCount = m_undo.GetCount();
    m_pSetUpUndoNewest = m_undo.GetNewest();
}

std::filesystem::path CVelantrixDoc::GetHandBackFile() const
{
    const CVelantrixCommandLineInfo& cmd = EditorCommandLine();
    return cmd.strHandBackPath;
}

void CVelantrixDoc::OnCloseDocument()
{
    StopProcessing();
    const std::filesystem::path handBack = GetHandBackFile();
    // The hand-back file is written only when its path was given and the document has a save path;
    // a failed write shows its error, but closing goes on.
    if (!handBack.empty() && !m_saveParams.strFullPath.empty()) {
        std::string strError;
        if (!WriteHandBackFile(handBack, m_saveParams.strFullPath, &strError))
            ShowErrorMessage(strError);
    }
    CDocument::OnCloseDocument();
}

// ---------------------------------------------------------------------------
// Status, memory and windows

SStatusPanes CVelantrixDoc::GetStatusPanes() const
{
    SStatusPanes panes;
    CTask* pTask = m_tasks.GetCurrent();
    // Only a running current task fills the panes; for example, 42 shows as 42%.
    if (pTask != nullptr && pTask->m_nState == TASK_STATE_RUNNING) {
        panes.strText = pTask->GetProgressText();
        panes.bProgressVisible = true;
        panes.nPercent = pTask->m_nPercent;
        panes.strPercent = std::to_string(panes.nPercent) + "%";
    }
    return panes;
}

void CVelantrixDoc::FreeMemory(CTask* pTask)
{
    m_pRecording = nullptr;
    m_undo.Clear();
    // Bounded: a step that claims to free something forever must not hang.
    for (int i = 0; i < 100000 && m_tasks.ReleaseMemory(pTask); ++i) { }
    if (m_pStrip != nullptr)
        m_pStrip->Refresh();
}

IEditorView* CVelantrixDoc::FindEditorView()
{
    for (IDocumentView* pView : GetViews()) {
        // The first view in the task view frame that is an editor view is returned, and its view
        // key is set to that frame key.
        if (pView->GetFrameKey() != kTaskViewKey)
            continue;
        if (auto* pEditor = dynamic_cast<IEditorView*>(pView)) {
            pEditor->m_nViewKey = kTaskViewKey;
            return pEditor;
        }
    }
    return nullptr;
}

void CVelantrixDoc::BindPreviewWindows()
{
    IEditorView* pView = FindEditorView();
    IPreviewWindowHost* pSharpness = pView != nullptr ? pView->FindFrameWindow(IDC_SHARPNESS_PREVIEW) : nullptr;
    if (pSharpness != nullptr)
        pSharpness->SetTask(&m_taskSharpen, pView->GetImageWindow());
    // SetPreviewWindow gets the window that was found, or null when there is no view or no such
    // window.
    m_tasks.SetPreviewWindow(&m_taskSharpen, pSharpness);

    IPreviewWindowHost* pVignetting = pView != nullptr ? pView->FindFrameWindow(IDC_VIGNETTING_PREVIEW) : nullptr;
    if (pVignetting != nullptr)
        pVignetting->SetTask(&m_taskVignetting, nullptr);
    m_tasks.SetPreviewWindow(&m_taskVignetting, pVignetting);

    if (pView != nullptr) {
        m_tasks.SetTaskView(&m_taskWatermark, pView);
        pView->SetSourceAvailable(true);
        pView->SetOverlayTask(&m_taskWatermark);
    }
}
