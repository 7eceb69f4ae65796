/*
 * The constructor makes the document and checks, in order, memory, the image list and whether the
 * result file can be written, then configures and starts the pass. Any refusal is recorded in
 * m_strNotStarted rather than thrown. The run's own thread is started in every case. Run polls the
 * document's processing thread, forwards a stop request, saves the result, calls the callback, and
 * then marks the run ended under the mutex for Wait. The destructor joins that thread before
 * releasing the document, so the document outlives every use by Run.
 */
#include "editor/app/document/HeadlessRun.h"

#include <memory>
#include <new>

CHeadlessRun::CHeadlessRun(std::vector<std::string> imagePaths, Done onDone)
    : m_imagePaths(std::move(imagePaths))
    , m_onDone(std::move(onDone))
{
    // An allocation failure leaves m_pDoc null, which the next check reports as "Not enough
    // memory".
    try {
        m_pDoc = std::make_unique<CVelantrixDoc>();
    } catch (const std::bad_alloc&) {
    }
    std::string strError;
    if (m_pDoc == nullptr || !m_pDoc->OnNewDocument()) {
        m_strNotStarted = "Not enough memory";
    } else if (m_imagePaths.empty()) {
        m_strNotStarted = "No images";
    } else if (!CanWriteFile(ResultPath(m_imagePaths.front()), strError)) {
        m_strNotStarted = "Cannot save " + ResultPath(m_imagePaths.front()).string() + ": " + strError;
    } else {
        // Nothing is shown: no display colour table.
        m_pDoc->m_tasks.m_bColorManaged = false;
        m_pDoc->m_tasks.m_bReleaseBehind = true;
        m_pDoc->EditParams<CTaskParamsResize>(&m_pDoc->m_taskResize, [](CTaskParamsResize& p) {
            p.m_nSizeIndex = 4; // full size
        });
        m_pDoc->SetSourceFiles(std::vector<std::filesystem::path>(m_imagePaths.begin(), m_imagePaths.end()));
        if (m_pDoc->StartProcessing(nullptr, 0) == nullptr)
            m_strNotStarted = "Processing failed";
    }
    // Started even when no pass began, so the callback still runs once and Wait can end. m_thread
    // is the last member, so everything Run reads is already set.
    m_thread = std::thread([this] { Run(); });
}

CHeadlessRun::~CHeadlessRun()
{
    // Stop first so a running pass is asked to end. Join before reset because Run dereferences
    // m_pDoc.
    Stop();
    m_thread.join();
    m_pDoc.reset();
}

void CHeadlessRun::Stop()
{
    m_bStop = true;
}

bool CHeadlessRun::Wait(int nTimeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate also covers a Run that ended before Wait was called.
    return m_ended.wait_for(lock, std::chrono::milliseconds(nTimeoutMs), [this] { return m_bEnded; });
}

std::filesystem::path CHeadlessRun::ResultPath(const std::string& strFirstImage)
{
    const std::filesystem::path first(strFirstImage);
    // For example "/a/b/IMG_1.tif" gives "/a/b/IMG_1_HDR.jpg".
    return first.parent_path() / (first.stem().string() + "_HDR.jpg");
}

void CHeadlessRun::Run()
{
    bool bSaved = false;
    std::string strText = m_strNotStarted;
    if (strText.empty()) {
        // The pass runs on the document's processing thread; a stop request
        // is handed to it at its next checkpoint. The thread object stays
        // until the owner's thread starts or stops another pass, which it
        // does not while this run lives.
        int32_t nResult = TASK_RESULT_STOPPED;
        if (CWorkerThread* pThread = m_pDoc->m_tasks.GetProcessingThread()) {
            // Polls every 50 ms, and sets the stop event on each poll once m_bStop is true.
            while (!pThread->Wait(50)) {
                if (m_bStop)
                    m_pDoc->m_tasks.m_eventStop.SetEvent();
            }
            nResult = static_cast<int32_t>(pThread->GetExitCode());
        }
        // A stop request wins even if the pass finished, so nothing is saved after one.
        if (m_bStop) {
            strText = "Stopped";
        } else if (nResult != TASK_RESULT_DONE) {
            strText = m_pDoc->m_tasks.GetError();
            if (strText.empty())
                strText = "Processing failed (" + std::to_string(nResult) + ")";
        } else {
            const std::filesystem::path out = ResultPath(m_imagePaths.front());
            std::string strError;
            bSaved = SaveChainResultJpeg(m_pDoc->m_tasks, m_pDoc->GetFirstSource(), out, 95, &strError) == 1;
            strText = bSaved ? out.string() : "Cannot save " + out.string() + ": " + strError;
        }
    }
    // Runs before m_bEnded is set, so a Wait that returns true means the callback has returned.
    if (m_onDone)
        m_onDone(bSaved, strText);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bEnded = true;
    m_ended.notify_all();
}
