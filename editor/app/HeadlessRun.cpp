/*
 * Runs one processing pass without a window, on a thread of its own. The constructor starts the
 * thread. Run builds a task chain over the images, waits for the chain's processing thread, saves
 * the result as a JPEG beside the first image and reports through the callback. Stop only raises a
 * flag that Run hands to the chain. Wait blocks until Run has ended, and the destructor stops the
 * run and joins the thread.
 */
#include "editor/app/HeadlessRun.h"
#include "tasks/framework/TaskChain.h"

#include <memory>

CHeadlessRun::CHeadlessRun(std::vector<std::string> imagePaths, Done onDone)
    : m_imagePaths(std::move(imagePaths))
    , m_onDone(std::move(onDone))
{
    // The thread is started last, so the paths and callback that Run reads at once are already
    // set.
    m_thread = std::thread([this] { Run(); });
}

CHeadlessRun::~CHeadlessRun()
{
    Stop();
    m_thread.join();
}

void CHeadlessRun::Stop()
{
    m_bStop = true;
}

bool CHeadlessRun::Wait(int nTimeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // With a timeout of 0 this only reports whether Run has already ended; true means the callback
    // has returned.
    return m_ended.wait_for(lock, std::chrono::milliseconds(nTimeoutMs), [this] { return m_bEnded; });
}

// For example, /photos/IMG_1.cr2 gives /photos/IMG_1_HDR.jpg.
std::filesystem::path CHeadlessRun::ResultPath(const std::string& strFirstImage)
{
    const std::filesystem::path first(strFirstImage);
    return first.parent_path() / (first.stem().string() + "_HDR.jpg");
}

void CHeadlessRun::Run()
{
    bool bSaved = false;
    std::string strText;
    std::unique_ptr<CTaskChain> pChain;
    try {
        pChain = std::make_unique<CTaskChain>();
    } catch (const std::bad_alloc&) {
    }
    if (pChain == nullptr || !pChain->IsBuilt()) {
        strText = "Not enough memory";
    } else if (m_imagePaths.empty()) {
        strText = "No images";
    } else if (std::string strError; !CTaskChain::CanWriteFile(ResultPath(m_imagePaths.front()), strError)) {
        strText = "Cannot save " + ResultPath(m_imagePaths.front()).string() + ": " + strError;
    } else {
        CTaskParamsResize resize;
        pChain->m_taskResize.SnapshotParams(&resize);
        resize.m_nSizeIndex = 4; // full size
        pChain->m_taskResize.SetParams(resize);
        std::vector<std::filesystem::path> files(m_imagePaths.begin(), m_imagePaths.end());
        pChain->SetSourceFiles(files);
        // The pass runs on the chain's processing thread; a stop request is
        // handed to it at its next checkpoint.
        int32_t nResult = TASK_RESULT_STOPPED;
        if (CWorkerThread* pThread = pChain->Start(nullptr, 0)) {
            // Polling every 50 ms lets a stop request reach the chain within about that time.
            while (!pThread->Wait(50)) {
                if (m_bStop)
                    pChain->m_tasks.m_eventStop.SetEvent();
            }
            nResult = static_cast<int32_t>(pThread->GetExitCode());
        }
        if (m_bStop) {
            strText = "Stopped";
        } else if (nResult != TASK_RESULT_DONE) {
            strText = pChain->m_tasks.GetError();
            if (strText.empty())
                strText = "Processing failed (" + std::to_string(nResult) + ")";
        } else {
            const std::filesystem::path out = ResultPath(m_imagePaths.front());
            std::string strError;
            bSaved = pChain->SaveJpeg(out, 95, &strError) == 1;
            strText = bSaved ? out.string() : "Cannot save " + out.string() + ": " + strError;
        }
    }
    pChain.reset();
    if (m_onDone)
        m_onDone(bSaved, strText);
    // The flag is set only after the callback has run, so a Wait that returns true finds the
    // report already made.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bEnded = true;
    m_ended.notify_all();
}
