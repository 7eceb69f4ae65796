#pragma once
// Fake tasks for the task-list tests: a generator followed by filters of
// up to three declared stages, each stage reading its own parameter after
// its checkpoint, with optional delays at every checkpoint and outputs whose
// allocation can be made to fail.

#include "image/pixels/CAImageRGB16.h"
#include "image/pixels/CAImageYUV16.h"
#include "image/tests/ImageTestUtil.h"
#include "platform/Messages.h"
#include "tasks/framework/CTask.h"
#include "tasks/framework/CTasks.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

// Decides whether the next image allocation fails (shared by all threads).
struct SFaultInjector {
    std::atomic<bool> bFailAll { false };
    // Fail one in nEvery allocations while non-zero.
    std::atomic<uint32_t> nEvery { 0 };
    std::atomic<uint32_t> nCount { 0 };
    bool NextFails()
    {
        if (bFailAll)
            return true;
        const uint32_t n = nEvery.load();
        return n != 0 && (nCount.fetch_add(1) % n) == n - 1;
    }
};

inline SFaultInjector g_faults;

class CFaultImage : public CAImageRGB16 {
public:
    bool Allocate(uint32_t nWidth, uint32_t nHeight) override
    {
        if (g_faults.NextFails()) {
            FreeData();
            return false;
        }
        return CAImageRGB16::Allocate(nWidth, nHeight);
    }
};

constexpr int kFakeStages = 3;

class CTaskParamsFake : public CTaskParams {
public:
    void CopyFrom(const CTaskParams& other) override
    {
        CTaskParams::CopyFrom(other);
        const auto& o = static_cast<const CTaskParamsFake&>(other);
        for (int i = 0; i < kFakeStages; ++i)
            m_nValue[i] = o.m_nValue[i];
    }
    bool IsEqual(const CTaskParams& other) const override
    {
        const auto& o = static_cast<const CTaskParamsFake&>(other);
        for (int i = 0; i < kFakeStages; ++i)
            if (m_nValue[i] != o.m_nValue[i])
                return false;
        return CTaskParams::IsEqual(other);
    }
    // Like every record: one that cannot be read stays as it was.
    void Serialize(Archive& ar) override
    {
        if (ar.IsStoring()) {
            CTaskParams::Serialize(ar);
            for (int32_t v : m_nValue)
                ar << v;
            return;
        }
        CTaskParamsFake r;
        r.CopyFrom(*this);
        r.CTaskParams::Serialize(ar);
        for (int32_t& v : r.m_nValue)
            ar >> v;
        if (ar.IsOk())
            CopyFrom(r);
    }
    int32_t m_nValue[kFakeStages] = { 0, 0, 0 };
};

constexpr uint32_t kFakeWidth = 13, kFakeHeight = 9;

// One stage of a fake filter: a value-dependent mix of the pixel.
inline uint16_t FakeStage(uint16_t v, int nStage, int32_t nValue)
{
    return static_cast<uint16_t>(v * (2 * nStage + 3) + nValue * 31 + nStage);
}

// Pixels (all channels alike) of the generator's image.
inline uint16_t FakeSource(uint32_t x, uint32_t y, int32_t nValue)
{
    return static_cast<uint16_t>(x + 10 * y + 100 * nValue);
}

class CFakeTask : public CTask {
public:
    explicit CFakeTask(bool bGenerator, int nStages = 1)
        : m_bGenerator(bGenerator)
        , m_nStages(nStages)
    {
    }

    bool IsBypassed() override { return !m_pParams->m_bEnabled; }
    std::unique_ptr<CTaskParams> CreateParams() override { return std::make_unique<CTaskParamsFake>(); }
    bool CreateOutput() override
    {
        m_pOutput = std::make_unique<CFaultImage>();
        return CTask::CreateOutput();
    }
    uint32_t GetImageKind() override { return m_nImageKind; }
    bool ReleaseCache(CTask* /*pRequester*/) override
    {
        if (m_nCacheItems <= 0)
            return false;
        --m_nCacheItems;
        ++m_nCachesReleased;
        return true;
    }

    int32_t Run(int32_t nStage) override
    {
        ++m_nRuns;
        Pause();
        const auto& p = static_cast<const CTaskParamsFake&>(*m_pParamsLast);
        CAImage* pInput = GetInputImage();
        if (!m_bGenerator && (pInput == nullptr || pInput->IsEmpty())) {
            SetErrorText("No input");
            return TASK_RESULT_NO_INPUT;
        }
        if (m_bFail) {
            SetErrorText("Cannot read the source");
            return TASK_RESULT_FAILED;
        }
        if (!AllocOutput(kFakeWidth, kFakeHeight))
            return TASK_RESULT_NO_MEMORY;
        std::vector<uint16_t> px(kFakeWidth * kFakeHeight);
        for (uint32_t y = 0; y < kFakeHeight; ++y)
            for (uint32_t x = 0; x < kFakeWidth; ++x)
                px[y * kFakeWidth + x] = m_bGenerator ? FakeSource(x, y, p.m_nValue[0])
                                                      : reinterpret_cast<const uint16_t*>(pInput->GetPixelPtr(y, x))[0];
        for (int s = 1; s <= m_nStages; ++s) {
            // A filter passes the checkpoint of every stage it works before
            // reading that stage's value (stage 1 too: its value has change
            // code 1). The generator reads its value before any checkpoint
            // and has none: a change is met by running it again.
            if (!m_bGenerator && s >= nStage)
                PassStage(s);
            Pause();
            if (IsStopRequested())
                return TASK_RESULT_STOPPED;
            if (!m_bGenerator)
                for (auto& v : px)
                    v = FakeStage(v, s, p.m_nValue[s - 1]);
        }
        for (uint32_t y = 0; y < kFakeHeight; ++y)
            for (uint32_t x = 0; x < kFakeWidth; ++x) {
                auto* q = reinterpret_cast<uint16_t*>(m_pOutput->GetPixelPtr(y, x));
                q[0] = q[1] = q[2] = px[y * kFakeWidth + x];
            }
        return TASK_RESULT_DONE;
    }

    void Pause()
    {
        if (m_pfnDelay)
            m_pfnDelay();
    }

    const bool m_bGenerator;
    const int m_nStages;
    uint32_t m_nImageKind = IMAGE_KIND_RGB16;
    int m_nCacheItems = 0;
    int m_nCachesReleased = 0;
    std::atomic<int> m_nRuns { 0 };
    // The task fails as a source that cannot be read does.
    std::atomic<bool> m_bFail { false };
    std::function<void()> m_pfnDelay;
};

class CFakePreviewWindow : public ITaskPreviewWindow {
public:
    explicit CFakePreviewWindow(IMessageTarget* pTarget)
        : m_pTarget(pTarget)
    {
    }
    using IMessageTarget::PostMessage;
    bool PostMessage(const SPostedMessage& message) override { return m_pTarget->PostMessage(message); }
    bool FreeImages() override
    {
        if (m_nImages <= 0)
            return false;
        --m_nImages;
        ++m_nFreed;
        return true;
    }
    IMessageTarget* m_pTarget;
    int m_nImages = 0;
    int m_nFreed = 0;
};

// A chain of one generator and nFilters filters, every task with a view.
struct SFakeChain {
    SFakeChain(int nFilters, IMessageTarget* pTarget, int nStages = 1)
    {
        tasks.push_back(std::make_unique<CFakeTask>(true, 1));
        for (int i = 0; i < nFilters; ++i)
            tasks.push_back(std::make_unique<CFakeTask>(false, nStages));
        for (auto& t : tasks) {
            t->m_pView = pTarget;
            t->Init();
            t->CreateOutput();
            list.AddTask(t.get());
        }
        list.m_pMainWnd = pTarget;
        list.m_pNotifyWnd = pTarget;
    }
    ~SFakeChain() { list.StopProcessing(); }
    CFakeTask* operator[](size_t i) { return tasks[i].get(); }
    // Runs a pass from pTask on the list's thread and waits for its end.
    void RunFrom(CTask* pTask, int32_t nStage = 0)
    {
        if (CWorkerThread* pThread = list.StartProcessing(pTask, nStage, ThreadPriority::Normal))
            pThread->Join();
    }

    std::vector<std::unique_ptr<CFakeTask>> tasks;
    CTasks list;
};

inline uint16_t FirstSample(const CAImage* pImage, uint32_t x, uint32_t y)
{
    return reinterpret_cast<const uint16_t*>(pImage->GetPixelPtr(y, x))[0];
}

// A first task that makes a luma/chroma image of nWidth x nHeight from a
// pixel function on every run (borders a later task added are dropped).
class CYuvSourceTask : public CTask {
public:
    using PixelFunc = std::function<void(uint32_t x, uint32_t y, uint16_t& nLuma, int16_t& nU, int16_t& nV)>;
    CYuvSourceTask(uint32_t nWidth, uint32_t nHeight, PixelFunc fnPixel)
        : m_nWidth(nWidth)
        , m_nHeight(nHeight)
        , m_fnPixel(std::move(fnPixel))
    {
    }
    bool IsBypassed() override { return false; }
    uint32_t GetImageKind() override { return IMAGE_KIND_YUV16; }
    bool CreateOutput() override { return CreateOwnedOutput<CAImageYUV16>(); }
    std::unique_ptr<CTaskParams> CreateParams() override { return std::make_unique<CTaskParams>(); }
    int32_t Run(int32_t) override
    {
        m_pOutput->FreeData();
        if (!AllocOutput(m_nWidth, m_nHeight))
            return TASK_RESULT_NO_MEMORY;
        CAImageYUV16* p = Image();
        for (uint32_t y = 0; y < m_nHeight; ++y)
            for (uint32_t x = 0; x < m_nWidth; ++x) {
                auto* uv = reinterpret_cast<int16_t*>(p->m_pChroma->GetPixelPtr(y, x));
                m_fnPixel(x, y, *reinterpret_cast<uint16_t*>(p->m_pLuma->GetPixelPtr(y, x)), uv[0], uv[1]);
            }
        return TASK_RESULT_DONE;
    }
    CAImageYUV16* Image() { return static_cast<CAImageYUV16*>(m_pOutput.get()); }

    const uint32_t m_nWidth, m_nHeight;
    PixelFunc m_fnPixel;
};

// Stands where the merge task stands: tells the panorama mode that borders
// follow and, always bypassed, hands its input on.
class CPanoramaStubTask : public CTask {
public:
    explicit CPanoramaStubTask(int32_t nMode)
        : m_nMode(nMode)
    {
    }
    bool IsBypassed() override { return true; }
    uint32_t GetImageKind() override { return IMAGE_KIND_YUV16; }
    std::unique_ptr<CTaskParams> CreateParams() override { return std::make_unique<CTaskParams>(); }
    int32_t Run(int32_t) override { return TASK_RESULT_DONE; }
    int32_t GetPanoramaMode() override { return m_nMode; }

    const int32_t m_nMode;
};

// A first task that makes a 16-bit RGB image of nWidth x nHeight from a
// pixel function (R, G, B) on every run (borders a later task added are
// dropped).
class CRgbSourceTask : public CTask {
public:
    using PixelFunc = std::function<image_test::Px(uint32_t x, uint32_t y)>;
    CRgbSourceTask(uint32_t nWidth, uint32_t nHeight, PixelFunc fnPixel)
        : m_nWidth(nWidth)
        , m_nHeight(nHeight)
        , m_fnPixel(std::move(fnPixel))
    {
    }
    bool IsBypassed() override { return false; }
    std::unique_ptr<CTaskParams> CreateParams() override { return std::make_unique<CTaskParams>(); }
    int32_t Run(int32_t) override
    {
        m_pOutput->FreeData();
        if (!AllocOutput(m_nWidth, m_nHeight))
            return TASK_RESULT_NO_MEMORY;
        for (uint32_t y = 0; y < m_nHeight; ++y)
            for (uint32_t x = 0; x < m_nWidth; ++x)
                image_test::WritePixel(*m_pOutput, x, y, m_fnPixel(x, y));
        return TASK_RESULT_DONE;
    }

    const uint32_t m_nWidth, m_nHeight;
    PixelFunc m_fnPixel;
};
