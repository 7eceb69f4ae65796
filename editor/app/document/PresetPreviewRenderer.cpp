#include "editor/app/document/PresetPreviewRenderer.h"

#include "editor/app/settings/EditorState.h"
#include "platform/Event.h"

#include <chrono>
#include <mutex>
#include <new>

namespace {

constexpr const char* kLutMask = "*.cube;*.v3dl";
constexpr const char* kSettingsMask = "*.vxh";
// The raw demosaic mode of preview renders.
constexpr int32_t kPreviewDemosaic = 2;

// The private load record's items: the same sources in the same order and
// the same aberration switch.
bool SameSources(const CTaskParamsLoad& a, const CTaskParamsLoad& b)
{
    if (a.m_items.size() != b.m_items.size() || a.m_bCaReduction != b.m_bCaReduction)
        return false;
    for (size_t i = 0; i < a.m_items.size(); ++i)
        if (!a.m_items[i]->IsSameSource(*b.m_items[i]))
            return false;
    return true;
}

// Listens to a stop event for its lifetime: setting the event wakes a wait
// at once.
class CStopListener {
public:
    explicit CStopListener(CEvent* pStop)
        : m_pStop(pStop)
    {
        if (m_pStop != nullptr)
            m_pStop->AddListener(&m_listener);
    }
    CStopListener(const CStopListener&) = delete;
    CStopListener& operator=(const CStopListener&) = delete;
    ~CStopListener()
    {
        if (m_pStop != nullptr)
            m_pStop->RemoveListener(&m_listener);
    }
    bool IsSet() const { return m_pStop != nullptr && m_pStop->IsSet(); }
    // Waits until the event is set, at most nTimeoutMs.
    void WaitFor(uint32_t nTimeoutMs)
    {
        std::unique_lock<std::mutex> lock(m_listener.mutex);
        m_listener.cv.wait_for(lock, std::chrono::milliseconds(nTimeoutMs), [this] { return IsSet(); });
    }

private:
    CEvent* m_pStop;
    SEventListener m_listener;
};

} // namespace

int32_t PresetKindOfMask(const std::string& strMask)
{
    if (strMask == kLutMask)
        return PRESET_KIND_LUT;
    if (strMask == kSettingsMask)
        return PRESET_KIND_SETTINGS;
    return -1;
}

CPresetPreviewRenderer::~CPresetPreviewRenderer()
{
    m_doc.StopProcessing();
}

bool CPresetPreviewRenderer::Create()
{
    try {
        return m_doc.BuildTaskList();
    } catch (const std::bad_alloc&) {
        return false;
    }
}

int32_t CPresetPreviewRenderer::Render(const std::filesystem::path& path, int32_t nKind, uint32_t nWidth, CEvent* pStop,
    CAImageRGB8& rendered, CColorProfile& profile)
{
    CVelantrixDoc& D = m_doc;
    CTask* pStart = nullptr;

    // The settings of the file.
    if (nKind == PRESET_KIND_LUT) {
        D.ResetTaskSettings();
        D.EditParams<CTaskParams3DLut>(&D.m_task3DLut, [](CTaskParams3DLut& p) {
            p.m_bEnabled = true;
            p.m_nOpacity = 100;
            p.m_nLuminosity = 0;
        });
        D.m_task3DLut.SetFileName(path.string());
        pStart = &D.m_taskMapping;
    } else if (!D.LoadPresetQuiet(path, &pStart)) {
        return PRESET_RENDER_FAILED;
    }

    // Thumbnail mode: sources scaled to the preview width on load, no
    // messages, no window, no effect that only the full view needs.
    // Sources scaled for another width are decoded again for this one.
    if (static_cast<int32_t>(nWidth) != D.m_taskLoad.m_nMaxSize) {
        D.m_taskLoad.ClearImages();
        D.m_taskLoad.m_nState = TASK_STATE_NOT_PROCESSED;
    }
    D.m_taskLoad.m_nMaxSize = static_cast<int32_t>(nWidth);
    if (D.m_taskLoad.m_nState.load() != TASK_STATE_DONE)
        pStart = &D.m_taskLoad;
    CTasks& tasks = D.m_tasks;
    if (tasks.GetTasks().empty())
        return PRESET_RENDER_FAILED;
    if (pStart == nullptr)
        pStart = tasks.GetTail();

    const CAppSettings& settings = EditorSettings();
    D.m_taskLoad.m_bRawNR = false;
    D.m_taskLoad.m_bRawAutoExp = true;
    D.m_taskLoad.m_nRawProfile = settings.nRAW_Profile;
    D.m_taskLoad.m_nRawDemosaic = kPreviewDemosaic;
    D.EditParams<CTaskParamsWatermark>(&D.m_taskWatermark, [](CTaskParamsWatermark& p) { p.m_bEnabled = false; });
    tasks.m_pNotifyWnd = nullptr;
    tasks.m_pMainWnd = nullptr;
    tasks.m_nRunMode = RUN_MODE_PRESET_PREVIEW;

    CWorkerThread* pThread = tasks.StartProcessing(pStart, 0, ThreadPriority::Idle);
    if (pThread == nullptr)
        return PRESET_RENDER_FAILED;
    if (m_pfnOnPassStarted)
        m_pfnOnPassStarted();

    // The pass and the stop event together: a stop wakes the wait at once
    // and is passed on to the pass before another task can end; the thread's
    // end is looked at in short slices.
    CStopListener stop(pStop);
    for (;;) {
        if (stop.IsSet()) {
            D.StopProcessing();
            return PRESET_RENDER_STOPPED;
        }
        if (pThread->Wait(0))
            break;
        stop.WaitFor(kStopSliceMs);
    }
    const uint32_t nExit = pThread->GetExitCode();

    CTask* pTail = tasks.GetTail();
    CAImage* pOutput = pTail != nullptr ? pTail->GetOutputImage() : nullptr;
    if (nExit != static_cast<uint32_t>(TASK_RESULT_DONE) || pOutput == nullptr || pOutput->IsEmpty())
        return PRESET_RENDER_FAILED;

    const uint32_t W = pOutput->GetWidth(true), H = pOutput->GetHeight(true);
    if (rendered.GetWidth(true) != W || rendered.GetHeight(true) != H)
        rendered.FreeData();
    bool bCopied = false;
    {
        CImageLockGuard lock(pOutput->CreateLock(true));
        if (lock.IsValid() && (!rendered.IsEmpty() || rendered.Allocate(W, H)))
            bCopied = pOutput->CopyRowsTo(&rendered, 0, 0, H, W) == -1;
    }
    if (!bCopied)
        return PRESET_RENDER_FAILED;
    const CAImageRGB16* pFirst = D.GetFirstSource();
    profile = pFirst != nullptr ? pFirst->m_profile : CColorProfile();
    return PRESET_RENDER_DONE;
}

bool CPresetPreviewRenderer::SyncSourceImages(const CTaskParamsLoad& project)
{
    CTaskLoadImages& load = m_doc.m_taskLoad;
    {
        std::lock_guard<std::recursive_mutex> lock(load.m_mutex);
        auto* pOwn = static_cast<CTaskParamsLoad*>(load.m_pParams.get());
        if (pOwn == nullptr || SameSources(*pOwn, project))
            return false;
        const bool bNoise = pOwn->m_bNoiseReduction;
        pOwn->CopyFrom(project);
        pOwn->m_bNoiseReduction = bNoise;
        // Previews decode without noise or aberration reduction, so a switch
        // that differs gives no reason to decode a kept source again.
        for (auto& pItem : pOwn->m_items)
            pItem->m_bReload = false;
    }
    load.m_nState = TASK_STATE_NOT_PROCESSED;
    return true;
}

void CPresetPreviewRenderer::Release()
{
    m_doc.StopProcessing();
    m_doc.m_undo.Clear();
    // Bounded: a step that claims to free something forever must not hang.
    for (int i = 0; i < 100000 && m_doc.m_tasks.ReleaseMemory(nullptr); ++i) { }
    m_doc.m_taskLoad.ClearImages();
    m_doc.m_taskLoad.m_nState = TASK_STATE_NOT_PROCESSED;
}
