// The project document's chain under a simulated window thread: passes
// start, are redirected and stopped while the window thread recovers
// memory, updates display copies and reads output images at random moments.
// Every pass that ends as done shows the pixels of a fresh run with its
// settings.

#include "editor/app/document/CVelantrixDoc.h"
#include "image/core/AppServices.h"
#include "image/pixels/CAImageRGB16.h"
#include "image/pixels/CAImageRGB8.h"
#include "image/tests/ImageTestUtil.h"
#include "tasks/merge/HdrMaps.h"
#include "tasks/tests/BracketFolderFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using image_test::HashNominalRows;

namespace {

using DocumentPassRecovery = CBracketFolderFixture;

} // namespace

namespace {

// A display copy whose allocation fails now and then, so that updating it
// recovers memory on the window thread on behalf of its task.
class CFlakyDisplayCopy : public CAImageRGB8 {
public:
    bool Allocate(uint32_t nWidth, uint32_t nHeight) override
    {
        if (s_nCount.fetch_add(1) % 3 == 0) {
            FreeData();
            return false;
        }
        return CAImageRGB8::Allocate(nWidth, nHeight);
    }
    static inline std::atomic<uint32_t> s_nCount { 0 };
};

// The settings a stress round switches between: one per HDR mode.
struct SStressSettings {
    int32_t nMode;
    bool bGhosts;
    int32_t nStrength;
    int32_t nSoftDark;
    int32_t nAngle;
};
constexpr SStressSettings kStressSettings[] = {
    { HDR_MODE_CONTRAST, false, 60, 0, 0 },
    { HDR_MODE_EDGES, true, 140, 80, 90 },
    { HDR_MODE_NATURAL, false, 140, 0, 90 },
};

// Applies s to the chain; calls fnChanged(task, change code) for every task
// whose record changed, with the code the document uses for that change.
template <class F> void ApplySettings(CVelantrixDoc& chain, const SStressSettings& s, F&& fnChanged)
{
    CTaskParamsMergeHDR merge;
    chain.m_taskMerge.SnapshotParams(&merge);
    const int32_t nMergeCode = merge.m_bRemoveGhosts != s.bGhosts ? 2 : 3;
    merge.m_bAlignImages = false;
    merge.m_bRemoveGhosts = s.bGhosts;
    merge.m_nHdrMode = s.nMode;
    if (chain.m_taskMerge.SetParams(merge))
        fnChanged(&chain.m_taskMerge, nMergeCode);
    CTaskParamsMapping map;
    chain.m_taskMapping.SnapshotParams(&map);
    map.nStrength = s.nStrength;
    if (chain.m_taskMapping.SetParams(map))
        fnChanged(&chain.m_taskMapping, 30);
    CTaskParamsSoftness soft;
    chain.m_taskSoftness.SnapshotParams(&soft);
    soft.m_bEnabled = true;
    soft.nDarkAreas = s.nSoftDark;
    soft.nBrightAreas = 30;
    soft.nAreaSize = 1;
    if (chain.m_taskSoftness.SetParams(soft))
        fnChanged(&chain.m_taskSoftness, 3);
    CTaskParamsRotate rotate;
    chain.m_taskRotate.SnapshotParams(&rotate);
    rotate.m_nAngle = s.nAngle;
    if (chain.m_taskRotate.SetParams(rotate))
        fnChanged(&chain.m_taskRotate, 0);
    CTaskParamsVignetting vignetting;
    chain.m_taskVignetting.SnapshotParams(&vignetting);
    vignetting.m_bEnabled = true;
    vignetting.m_nAmount = -30;
    if (chain.m_taskVignetting.SetParams(vignetting))
        fnChanged(&chain.m_taskVignetting, 0);
}

// A last step that holds the end of a pass until it is opened: what a pass
// leaves is looked at before the window thread can give it back to memory.
// It hands its input on and works on any kind of image.
class CPassEndGate : public CTask {
public:
    bool IsBypassed() override { return false; }
    uint32_t GetImageKind() override { return 0; }
    bool CreateOutput() override { return CreateOwnedOutput<CAImageRGB16>(); }
    std::unique_ptr<CTaskParams> CreateParams() override { return std::make_unique<CTaskParams>(); }
    int32_t Run(int32_t) override
    {
        std::unique_lock<std::mutex> lock(m_gateMutex);
        while (!m_bOpen) {
            if (IsStopRequested())
                return TASK_RESULT_STOPPED;
            m_gateCv.wait_for(lock, std::chrono::milliseconds(2));
        }
        m_pOutput->FreeData();
        return TASK_RESULT_DONE;
    }
    void SetOpen(bool bOpen)
    {
        {
            std::lock_guard<std::mutex> lock(m_gateMutex);
            m_bOpen = bOpen;
        }
        m_gateCv.notify_all();
    }

private:
    std::mutex m_gateMutex;
    std::condition_variable m_gateCv;
    bool m_bOpen = false;
};

uint64_t ResultHash(CVelantrixDoc& chain)
{
    std::unique_ptr<CAImageRGB16> p = chain.GetResultImage();
    return p != nullptr ? HashNominalRows(*p) : 0;
}

// A simulated window thread: between Go and Pause it keeps recovering
// memory, updating display copies and reading output images at random
// moments (its own seeded sequence).
class CWindowSimulator {
public:
    CWindowSimulator(CVelantrixDoc& chain, uint32_t nSeed)
        : m_chain(chain)
        , m_rng(nSeed)
        , m_thread([this] { Loop(); })
    {
    }
    ~CWindowSimulator()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bQuit = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }
    void Go() { SetActive(true); }
    // Returns once the window thread stands still.
    void Pause()
    {
        SetActive(false);
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [this] { return !m_bBusy; });
    }
    int m_nActions = 0;

private:
    void SetActive(bool bActive)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bActive = bActive;
        }
        m_cv.notify_all();
    }
    void Loop()
    {
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_bBusy = false;
                m_cv.notify_all();
                m_cv.wait(lock, [this] { return m_bQuit || m_bActive; });
                if (m_bQuit)
                    return;
                m_bBusy = true;
            }
            Act();
        }
    }
    void Act()
    {
        const std::vector<CTask*>& tasks = m_chain.m_tasks.GetTasks();
        CTask* pTask = tasks[m_rng() % tasks.size()];
        switch (m_rng() % 4) {
        case 0:
            m_chain.m_tasks.ReleaseMemory(m_rng() % 3 == 0 ? nullptr : pTask);
            break;
        case 1:
            if (pTask->m_pPreview != nullptr)
                pTask->UpdatePreview(false);
            else
                pTask->GetPreviewImage(m_rng() % 2 == 0, true);
            break;
        default: {
            // An output image, locked a moment later and read.
            CAImage* pImage = pTask->GetOutputImage();
            if (pImage == nullptr)
                break;
            std::this_thread::sleep_for(std::chrono::microseconds(m_rng() % 200));
            CImageLockGuard lock(pImage->CreateLock(true));
            uint64_t nSum = 0;
            if (pImage->GetBytesPerPixel() > 0)
                for (uint32_t y = 0; y < pImage->GetHeight(false); y += 7)
                    nSum += pImage->GetRow(y)[0];
            m_nSum += nSum;
            break;
        }
        }
        ++m_nActions;
        if (m_rng() % 4 == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(m_rng() % 500));
    }

    CVelantrixDoc& m_chain;
    std::mt19937 m_rng;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_bActive = false;
    bool m_bBusy = true;
    bool m_bQuit = false;
    uint64_t m_nSum = 0;
    std::thread m_thread;
};

} // namespace

// The real chain on a small bracket, switched between the HDR modes: passes
// start, are redirected and stopped while a simulated window thread recovers
// memory, updates display copies and reads output images. Every pass that
// ends as done shows the pixels of a fresh run with its settings.
TEST_F(DocumentPassRecovery, StressWindowThreadDuringPassesInEveryHdrMode)
{
    const auto files = Bracket(96, 64, "stress");
    g_app.nWorkerThreads = 3;
    std::mt19937 rng(20261213u);
    uint64_t nFresh[std::size(kStressSettings)] = {};
    for (size_t i = 0; i < std::size(kStressSettings); ++i) {
        CVelantrixDoc chain;
        ASSERT_TRUE(chain.OnNewDocument());
        chain.SetSourceFiles(files);
        ApplySettings(chain, kStressSettings[i], [](CTask*, int32_t) {});
        ASSERT_EQ(chain.Process(), TASK_RESULT_DONE) << chain.m_tasks.GetError();
        nFresh[i] = ResultHash(chain);
        ASSERT_NE(nFresh[i], 0u);
    }

    CVelantrixDoc chain;
    ASSERT_TRUE(chain.OnNewDocument());
    for (CTask* p : std::initializer_list<CTask*> {
             &chain.m_taskFusion, &chain.m_taskRotate, &chain.m_taskMapping, &chain.m_taskVignetting }) {
        p->m_pPreview = std::make_unique<CFlakyDisplayCopy>();
        p->m_pPreview->m_pTask = p;
    }
    CPassEndGate gate;
    ASSERT_TRUE(gate.Init() && gate.CreateOutput());
    chain.m_tasks.AddTask(&gate);
    chain.SetSourceFiles(files);
    CWindowSimulator window(chain, rng());
    CWorkerThread* pThread = nullptr;
    std::vector<int> nDone(std::size(kStressSettings), 0);
    // Every mode in turn, each round ending with one pass.
    for (size_t nRound = 0; nRound < 5; ++nRound) {
        SCOPED_TRACE(testing::Message() << "round " << nRound);
        const size_t nSettings = nRound % std::size(kStressSettings);
        window.Go();
        if (nRound == 0) {
            ApplySettings(chain, kStressSettings[0], [](CTask*, int32_t) {});
            pThread = chain.StartProcessing(nullptr, 0);
        } else {
            ApplySettings(chain, kStressSettings[nSettings], [&](CTask* pTask, int32_t nCode) {
                std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
                pThread = chain.StartProcessing(pTask, nCode);
            });
        }
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
        switch (rng() % 4) {
        case 0:
            chain.m_tasks.StopProcessing();
            pThread = chain.StartProcessing(nullptr, 0);
            break;
        case 1:
            pThread = chain.StartProcessing(chain.m_tasks.GetTasks()[rng() % chain.m_tasks.GetTasks().size()], 0);
            break;
        default:
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
        // The window thread stands still before the pass may end.
        window.Pause();
        gate.SetOpen(true);
        pThread->Join();
        gate.SetOpen(false);
        ASSERT_EQ(static_cast<int32_t>(pThread->GetExitCode()), TASK_RESULT_DONE) << chain.m_tasks.GetError();
        EXPECT_EQ(ResultHash(chain), nFresh[nSettings]);
        ++nDone[nSettings];
    }
    gate.SetOpen(true);
    chain.m_tasks.StopProcessing();
    EXPECT_GT(window.m_nActions, 0);
    for (int n : nDone)
        EXPECT_GT(n, 0);
}
