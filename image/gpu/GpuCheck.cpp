/*
 * Times the surface blur on the processor and then with the GPU flag on, and uses the two times to
 * decide whether the accelerator stays on. CheckGpu rewrites g_app.settings, fills g_app.gpu
 * through EnumerateCudaDevices and sets g_app.gpu.nUseGpu to 1 only while the benchmark runs on a
 * worker thread. The benchmark hands back its two times through the progress record's m_pResults.
 */
#include "image/gpu/GpuCheck.h"

#include "image/core/AppServices.h"
#include "image/core/CTaskProgress.h"
#include "image/core/Results.h"
#include "image/core/Strings.h"
#include "image/effects/CAImageEffectSurfaceBlur.h"
#include "image/gpu/GpuDevices.h"
#include "image/pixels/CAImageGrayScale16.h"
#include "image/pixels/CAImageGrayScale8.h"
#include "image/pixels/CAImageYUV16.h"
#include "platform/Event.h"
#include "platform/WorkerThread.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

namespace {

// A millisecond tick counter of 32 bits: times are differences, which stay
// right across a wrap.
uint32_t TickCount()
{
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

} // namespace

int GpuBenchmark(CTaskProgress* pProgress, uint32_t nWidth, uint32_t nHeight)
{
    CAImageYUV16 source;
    CAImageGrayScale16 destination;
    CAImageGrayScale8 mask;
    if (!source.Allocate(nWidth, nHeight) || !destination.Allocate(nWidth, nHeight)
        || !mask.Allocate(nWidth, nHeight)) {
        pProgress->SetErrorText(vxstr::kNotEnoughMemory);
        return EFFECT_NO_MEMORY;
    }
    // Computed exactly only where the row and the column are both odd.
    for (uint32_t y = 0; y < nHeight; ++y) {
        uint8_t* pRow = mask.GetRow(y);
        for (uint32_t x = 0; x < nWidth; ++x)
            pRow[x] = (y & 1) != 0 && (x & 1) != 0 ? 0 : 255;
    }

    CAImageEffectSurfaceBlur blur;
    // With the default 2048 x 4096 this gives 2048 * 1.3333334 * 3 / 100, a radius of about 81.92.
    blur.fRadius = static_cast<float>(std::min(nWidth, nHeight)) * 1.3333334f * 3.0f / 100.0f;
    blur.nWeightMode = 0;
    blur.nThresholdY = 110;
    blur.nThresholdUV = 110;
    blur.pEdgeMask = &mask;
    blur.nEdgeThreshold = 128;
    blur.m_bUseGpu = false;

    // Three runs from percent n / 3 to (n + 50) / 3 each.
    auto series = [&](uint32_t nFirst) {
        // n takes nFirst, nFirst + 50 and nFirst + 100, so series(0) covers percents 0 to 50 and
        // series(150) covers 50 to 100, and the six runs fill the bar once.
        for (uint32_t n = nFirst; n <= nFirst + 100; n += 50) {
            pProgress->SetRange(n / 3, (n + 50) / 3);
            pProgress->m_nPercent = static_cast<int32_t>(n / 3);
            const int r = blur.Run(source.m_pLuma, source.m_pChroma, nullptr, &destination, pProgress, true, true, -1);
            if (r != EFFECT_DONE)
                return r;
        }
        return static_cast<int>(EFFECT_DONE);
    };

    const uint32_t t0 = TickCount();
    int r = series(0);
    if (r != EFFECT_DONE)
        return r;
    const uint32_t t1 = TickCount();
    // The device runs build their tables anew.
    blur.FreeBuffer();
    // t2 is taken after FreeBuffer, so freeing the processor run's buffers counts in neither time.
    const uint32_t t2 = TickCount();
    blur.m_bUseGpu = true;
    r = series(150);
    if (r != EFFECT_DONE)
        return r;
    const uint32_t t3 = TickCount();
    if (pProgress->m_pResults != nullptr) {
        pProgress->m_pResults[0] = static_cast<int32_t>(t3 - t2);
        pProgress->m_pResults[1] = static_cast<int32_t>(t1 - t0);
    }
    return EFFECT_DONE;
}

int32_t CheckGpu(IGpuCheckUi* pUi, const GpuBenchmarkFunc& fnBenchmark)
{
    SLibrarySettings& settings = g_app.settings;
    if (!settings.bUseGPU && settings.nDetectGPU == 0)
        return 0;

    const bool bFound = EnumerateCudaDevices(g_app.gpu);
    if (!bFound) {
        // Only a detect setting of 2 shows a warning; without a device both settings are then
        // cleared.
        if (settings.nDetectGPU == 2)
            ShowMessageBox(vxstr::kGpuNotFound, MB_OK | MB_ICONWARNING);
        settings.nDetectGPU = 0;
        settings.bUseGPU = false;
        return 0;
    }
    // When use is already on and no detection is asked for, finding a device is enough.
    if (settings.bUseGPU && settings.nDetectGPU == 0)
        return 1;

    // Detection runs once, whatever the user answers.
    settings.nDetectGPU = 0;
    settings.bUseGPU = false;
    // Any answer but OK leaves both settings off.
    if (ShowMessageBox(vxstr::kGpuFound, MB_OKCANCEL | MB_ICONQUESTION) != IDOK)
        return 0;

    // The benchmark's device runs take the GPU path.
    g_app.gpu.nUseGpu = 1;
    CEventReset stop;
    CTaskProgress progress;
    progress.m_pStopEvent = &stop;
    progress.SetRange(0, 100);
    progress.m_nPercent = 0;
    int32_t results[2] = { 0, 0 };
    progress.m_pResults = results;
    std::unique_ptr<CWorkerThread> pThread;
    try {
        // The thread's exit code carries the benchmark's result; if the thread cannot be created,
        // the GPU flag goes back off.
        pThread = std::make_unique<CWorkerThread>(
            [&] {
                const int r = fnBenchmark ? fnBenchmark(&progress) : GpuBenchmark(&progress);
                return static_cast<uint32_t>(r);
            },
            ThreadPriority::AboveNormal);
    } catch (...) {
        g_app.gpu.nUseGpu = 0;
        return 0;
    }
    pThread->Resume();

    bool bWaitCursor = false;
    // A close other than IDOK is a cancel: the stop event asks the benchmark to end, and a wait
    // cursor shows until the join. Without pUi the code only joins.
    if (pUi != nullptr && pUi->RunProgressDialog(progress, *pThread) != IDOK) {
        pUi->SetWaitCursor(true);
        bWaitCursor = true;
        stop.SetEvent();
    }
    pThread->Join();
    if (bWaitCursor)
        pUi->SetWaitCursor(false);
    g_app.gpu.nUseGpu = 0;
    const int32_t nExit = static_cast<int32_t>(pThread->GetExitCode());
    pThread.reset();

    // An error text, such as the benchmark's out-of-memory message, wins over the exit code.
    const std::string strError = progress.GetErrorText();
    if (!strError.empty()) {
        ShowErrorMessage(strError);
        return 0;
    }
    if (nExit != EFFECT_DONE)
        return 0;

    // The ratio is processor time over device time: 3000 ms against 2000 ms gives 1.50 and an
    // information box. Below 1.2 the user is asked, and No leaves the accelerator off.
    const float fRatio = static_cast<float>(results[1]) / static_cast<float>(results[0]);
    char szRatio[64];
    std::snprintf(szRatio, sizeof szRatio, vxstr::kGpuRatio, static_cast<double>(fRatio));
    std::string strText = szRatio;
    if (fRatio < 1.2f) {
        strText += "\n\n";
        strText += vxstr::kGpuSlower;
        if (ShowMessageBox(strText, MB_YESNO | MB_ICONQUESTION) == IDNO)
            return 0;
    } else {
        ShowMessageBox(strText, MB_OK | MB_ICONINFORMATION);
    }
    // Use is turned on only here, after a high enough ratio or the user's Yes.
    settings.bUseGPU = true;
    return 1;
}
