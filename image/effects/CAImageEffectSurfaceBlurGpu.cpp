// The GPU path of the surface blur: device copies of the inputs on every
// device of the application's table, one host thread per device running a
// contiguous run of units (65536 pixels, or 65536 points of a masked run)
// through the device kernels, the results copied back by byte range, and on
// a masked run the interpolation of the other pixels on the processor.

#include "image/effects/CAImageEffectSurfaceBlur.h"

#include "image/core/AppServices.h"
#include "image/core/CAImage.h"
#include "image/core/CTaskProgress.h"
#include "image/core/ImageKind.h"
#include "image/gpu/GpuDevices.h"
#include "image/gpu/SurfaceBlurKernels.h"
#include "image/pixels/CAImageGrayScale16.h"
#include "image/pixels/CAImageGrayScale8.h"
#include "platform/WorkerThread.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <memory>
#include <new>
#include <thread>

namespace {

// Milliseconds handed to WaitForAllThreads together with the progress callback in GpuProcess.
constexpr uint32_t kWaitSliceMs = 100;
// Bytes of each weight table on a device; GpuPrepare and the device threads both use this many
// bytes, starting 65536 elements before pWeightsY or pWeightsUV.
constexpr size_t kWeightTableBytes = 131072;

// Exit codes of a device thread.
constexpr int kDeviceNotSelectable = -1;

// The work of one device thread.
struct SurfaceBlurGpuJob {
    IGpuRuntime* pRuntime = nullptr;
    // Index into deviceBuffers and the application's device table; nDeviceId is the runtime's id
    // that is passed to SetDevice.
    int32_t nDevice = 0;
    int32_t nDeviceId = 0;
    // The device's allocations from GpuPrepare; a failing thread sets bFailed here so that
    // GpuRelease resets that device.
    SurfaceBlurDeviceBuffers* pBuffers = nullptr;
    CTaskProgress* pTask = nullptr;
    SurfaceBlurKernelId nKernel = SURFACE_BLUR_KERNEL;
    // The kernel arguments of every launch but nIter and the fetch objects.
    SSurfaceBlurKernelArgs args {};
    // Bytes of the offset table copied into constant memory: 12 bytes per entry, or 16 with
    // chroma, times nDots + nDots2.
    size_t nOffsetBytes = 0;
    // Size of the chroma source buffer, or 0 without chroma; the chroma texture spans all of it.
    size_t nChromaBytes = 0;
    // Host outputs (the second for the two-result blur).
    uint8_t* pHostDst = nullptr;
    uint8_t* pHostDst2 = nullptr;
    // Percent of this job's units finished, written by its thread and read by the progress
    // callback in GpuProcess.
    std::atomic<int32_t> nProgress { 0 };
    // Units first .. last.
    int32_t nFirst = 0;
    int32_t nLast = 0;
    // Byte range of the outputs this job copies back.
    size_t nCopyOffset = 0;
    size_t nCopyBytes = 0;
    // The number of jobs started, set just before the threads are made.
    int32_t nJobs = 0;
};

// A device error: the device is reset when the run's memory is freed; the
// runtime's words become the task's error text.
int Fail(SurfaceBlurGpuJob& job, int32_t nError, int nExit)
{
    // GpuRelease tests this flag and calls DeviceReset after freeing that device's buffers.
    job.pBuffers->bFailed = true;
    if (job.pTask != nullptr)
        job.pTask->SetErrorText(job.pRuntime->GetErrorString(nError));
    return nExit;
}

// Runs one job in order: select the device, build the textures and constant offsets, launch and
// synchronise once per unit, then copy the job's byte range back. It returns EFFECT_DONE,
// EFFECT_STOPPED, EFFECT_GPU_ERROR or kDeviceNotSelectable.
int SurfaceBlurGpuThreadProc(SurfaceBlurGpuJob* pJob)
{
    SurfaceBlurGpuJob& job = *pJob;
    IGpuRuntime& rt = *job.pRuntime;
    // Every runtime call below acts on the device selected here, which is the device holding this
    // job's buffers.
    int32_t r = rt.SetDevice(job.nDeviceId);
    if (r != GPU_SUCCESS)
        return Fail(job, r, kDeviceNotSelectable);

    const bool bChroma = job.args.pImageSrcUV != nullptr;
    // A zero handle means the texture was not created, so destroy can run after any partial setup.
    // Without chroma, slots 1 and 2 stay zero and reach the kernel that way.
    std::array<GpuTexture, 3> textures {};
    auto destroy = [&] {
        for (GpuTexture t : textures)
            if (t != 0)
                rt.DestroyTexture(t);
    };
    // Texture 0 holds the luma weights; with chroma, texture 1 holds the chroma weights and
    // texture 2 the whole chroma source.
    r = rt.CreateTexture(&textures[0], job.pBuffers->pWeightsY, kWeightTableBytes, 1);
    if (r == GPU_SUCCESS && bChroma)
        r = rt.CreateTexture(&textures[1], job.pBuffers->pWeightsUV, kWeightTableBytes, 1);
    if (r == GPU_SUCCESS && bChroma)
        r = rt.CreateTexture(&textures[2], job.pBuffers->pSrcUV, job.nChromaBytes, 4);
    // The offsets reach the constant table once per thread and device.
    if (r == GPU_SUCCESS)
        r = rt.CopyToConstant(job.pBuffers->pOffsets, job.nOffsetBytes);
    if (r != GPU_SUCCESS) {
        destroy();
        return Fail(job, r, EFFECT_GPU_ERROR);
    }

    // The texture handles go into a copy of the job's arguments, and only nIter changes in it from
    // launch to launch.
    SSurfaceBlurKernelArgs args = job.args;
    args.texWeightsY = textures[0];
    args.texWeightsUV = textures[1];
    args.texSrcUV = textures[2];
    const SGpuKernel& kernel = GetSurfaceBlurKernel(job.nKernel);
    // Units run strictly one after another, each launch synchronised before the next, so a stop or
    // an error is seen between units.
    for (int32_t u = job.nFirst; u <= job.nLast; ++u) {
        rt.SetDeviceFlags(kGpuDeviceScheduleBlockingSync);
        std::this_thread::yield();
        args.nIter = u;
        // A failed launch shows at the synchronisation.
        rt.Launch(kernel, &args, sizeof args);
        // An error here abandons the remaining units and skips the copy back, so this job's part
        // of the host result is not written.
        r = rt.DeviceSynchronize();
        if (r != GPU_SUCCESS) {
            destroy();
            return Fail(job, r, EFFECT_GPU_ERROR);
        }
        // Counts the units finished before this one. For units 4..7 the values are 0, 25, 50 and
        // 75, so a thread never reports 100 itself; the reader clamps the value to 0..100.
        job.nProgress.store((u - job.nFirst) * 100 / (job.nLast - job.nFirst + 1), std::memory_order_relaxed);
        // A stop between units ends the job without copying back; GpuProcess turns this exit into
        // EFFECT_STOPPED.
        if (job.pTask != nullptr && job.pTask->IsStopRequested()) {
            destroy();
            return EFFECT_STOPPED;
        }
    }
    // Textures are freed before the copy back; the device buffers stay for GpuRelease.
    destroy();

    // Only the job's byte range comes back, so each device fills its own disjoint part of one host
    // image.
    r = rt.CopyToHost(job.pHostDst + job.nCopyOffset, static_cast<const uint8_t*>(job.pBuffers->pDst) + job.nCopyOffset,
        job.nCopyBytes);
    // The second result uses the same range, which GpuServes ensures by requiring both outputs to
    // have one stride.
    if (r == GPU_SUCCESS && job.pHostDst2 != nullptr)
        r = rt.CopyToHost(job.pHostDst2 + job.nCopyOffset,
            static_cast<const uint8_t*>(job.pBuffers->pDst2) + job.nCopyOffset, job.nCopyBytes);
    if (r != GPU_SUCCESS)
        return Fail(job, r, EFFECT_GPU_ERROR);
    return EFFECT_DONE;
}

} // namespace

// The single-result effect writes to the destination handed in and has no second output.
void CAImageEffectSurfaceBlur::GetGpuOutputs(CAImage* pImageDstArg, CAImage** ppDst, CAImage** ppDst2) const
{
    *ppDst = pImageDstArg;
    *ppDst2 = nullptr;
}

// The two-result effect ignores the argument and uses its own two destination members.
void CAImageEffectSurfaceBlur2::GetGpuOutputs(CAImage* /*pImageDstArg*/, CAImage** ppDst, CAImage** ppDst2) const
{
    *ppDst = pImageDst;
    *ppDst2 = pImageDst2;
}

// pPoints is typed uint16_t but allocated as bytes, so it is released as a byte array; the null
// reset makes a second call do nothing.
void CAImageEffectSurfaceBlur::FreePoints()
{
    delete[] reinterpret_cast<uint8_t*>(pPoints);
    pPoints = nullptr;
}

// Returning false sends GpuPrepare to the processor path. Luma must be 16-bit gray, chroma if
// present must be UV16, and the outputs must be 16-bit gray of the source's size.
bool CAImageEffectSurfaceBlur::GpuServes(
    const CAImage* pImageSrc, const CAImage* pImageSrc2, const CAImage* pDst, const CAImage* pDst2) const
{
    if (pImageSrc == nullptr || pImageSrc->m_nImageKind != IMAGE_KIND_GRAY16)
        return false;
    if (pImageSrc2 != nullptr && pImageSrc2->m_nImageKind != IMAGE_KIND_UV16)
        return false;
    const bool bMask = pEdgeMask != nullptr;
    // The two-result kernels need a mask; the chroma-only weights (luma
    // threshold 0 with a mask and chroma) have no kernel.
    if (m_bTwoResults ? !bMask : (bMask && pImageSrc2 != nullptr && nThresholdY == 0))
        return false;
    // w and h are 64-bit, so the product cannot overflow the test: 50000 x 50000 = 2.5e9 exceeds
    // INT32_MAX and is refused.
    const uint64_t w = pImageSrc->m_nWidth, h = pImageSrc->m_nHeight;
    // Points hold 16-bit columns and rows; items are 32-bit pixel indexes.
    if (w == 0 || h == 0 || w * h > static_cast<uint64_t>(INT32_MAX) || (bMask && (w > 65536 || h > 65536)))
        return false;
    auto isOutput = [&](const CAImage* p) {
        return p != nullptr && p->m_nImageKind == IMAGE_KIND_GRAY16 && p->m_nWidth == w && p->m_nHeight == h;
    };
    if (!isOutput(pDst))
        return false;
    // Both results are written with one stride.
    if (m_bTwoResults && (!isOutput(pDst2) || pDst2->m_uStride != pDst->m_uStride))
        return false;
    return true;
}

// Resets the device records, builds the point list of a masked run and copies every input to each
// device. A run the kernels cannot serve is marked for the processor and still returns
// EFFECT_DONE.
int CAImageEffectSurfaceBlur::GpuPrepare(
    CAImage* pImageSrc, CAImage* pImageSrc2, CAImage* pImageSrc3, CAImage* pImageDst, CTaskProgress* pTask)
{
    // Records are cleared without being freed, so the previous run's GpuRelease must already have
    // freed them.
    for (SurfaceBlurDeviceBuffers& b : deviceBuffers)
        b = SurfaceBlurDeviceBuffers {};
    FreePoints();
    nPoints = 0;
    m_pGpuImageSrc3 = pImageSrc3;
    m_bGpuOnProcessor = false;

    IGpuRuntime* pRuntime = GetGpuRuntime();
    const int32_t nDevices = std::min(g_app.gpu.nDevices, kMaxGpuDevices);
    CAImage *pDst = nullptr, *pDst2 = nullptr;
    GetGpuOutputs(pImageDst, &pDst, &pDst2);
    if (pRuntime == nullptr || nDevices <= 0 || !GpuServes(pImageSrc, pImageSrc2, pDst, pDst2)) {
        m_bGpuOnProcessor = true;
        return EFFECT_DONE;
    }

    const int32_t w = static_cast<int32_t>(pImageSrc->m_nWidth), h = static_cast<int32_t>(pImageSrc->m_nHeight);
    // Room for every pixel as a point, since any pixel may be exact: two uint16 coordinates, 4
    // bytes per pixel.
    const size_t nPointBytes = 4 * static_cast<size_t>(w) * static_cast<size_t>(h);
    if (pEdgeMask != nullptr) {
        uint8_t* p = nullptr;
        // The task's buffer is used when the task has a nonzero kind, otherwise a nothrow new; a
        // bad_alloc from either path becomes EFFECT_NO_MEMORY.
        try {
            p = pTask != nullptr && pTask->m_nKind != 0 ? pTask->AllocBuffer(nPointBytes)
                                                        : new (std::nothrow) uint8_t[nPointBytes];
        } catch (const std::bad_alloc&) {
            p = nullptr;
        }
        if (p == nullptr)
            return EFFECT_NO_MEMORY;
        pPoints = reinterpret_cast<uint16_t*>(p);
        // The exact pixels in raster order, as the processor's row kernels
        // choose them.
        SSurfaceBlurParams params;
        params.nWidth = w;
        params.nHeight = h;
        params.nEdgeThreshold = nEdgeThreshold;
        // Rows outer, columns inner: the list ascends in byte position, and the copy ranges in
        // GpuProcess depend on that order.
        for (int32_t y = 0; y < h; ++y) {
            const uint8_t* pMaskRow = pEdgeMask->GetRow(static_cast<uint32_t>(y));
            for (int32_t x = 0; x < w; ++x) {
                if (!IsSurfaceBlurExact(params, pMaskRow, y, x))
                    continue;
                pPoints[2 * static_cast<size_t>(nPoints)] = static_cast<uint16_t>(x);
                pPoints[2 * static_cast<size_t>(nPoints) + 1] = static_cast<uint16_t>(y);
                ++nPoints;
            }
        }
    }

    IGpuRuntime& rt = *pRuntime;
    const bool bChroma = pImageSrc2 != nullptr;
    // Only a single-result masked run reads a blurred source, which is taken from pImageSrc3.
    CAImage* pBlur = !m_bTwoResults && pEdgeMask != nullptr ? pImageSrc3 : nullptr;
    for (int32_t k = 0; k < nDevices; ++k) {
        SurfaceBlurDeviceBuffers& b = deviceBuffers[k];
        // A Malloc failure leaves a null pointer. A failed host copy keeps its pointer, so
        // GpuRelease still frees it.
        auto alloc = [&](void*& pDevice, size_t nBytes, const void* pHost) {
            int32_t r = rt.Malloc(&pDevice, nBytes);
            if (r != GPU_SUCCESS)
                pDevice = nullptr;
            else if (pHost != nullptr)
                r = rt.CopyToDevice(pDevice, pHost, nBytes);
            return r;
        };
        // Every device receives full copies of the inputs and full-size outputs.
        int32_t r = rt.SetDevice(g_app.gpu.devices[k].nDeviceId);
        if (r == GPU_SUCCESS)
            r = rt.DeviceSynchronize();
        if (r == GPU_SUCCESS)
            r = alloc(b.pDst, pDst->GetBufferSize(), nullptr);
        if (r == GPU_SUCCESS && pDst2 != nullptr)
            r = alloc(b.pDst2, pDst2->GetBufferSize(), nullptr);
        if (r == GPU_SUCCESS)
            r = alloc(b.pWeightsY, kWeightTableBytes, pWeightsY - 65536);
        if (r == GPU_SUCCESS)
            r = alloc(b.pSrc, pImageSrc->GetBufferSize(), pImageSrc->m_pData);
        if (r == GPU_SUCCESS && pBlur != nullptr)
            r = alloc(b.pSrcBlur, pBlur->GetBufferSize(), pBlur->m_pData);
        if (r == GPU_SUCCESS && pEdgeMask != nullptr)
            r = alloc(b.pPoints, nPointBytes, pPoints);
        if (r == GPU_SUCCESS && bChroma)
            r = alloc(b.pWeightsUV, kWeightTableBytes, pWeightsUV - 65536);
        if (r == GPU_SUCCESS && bChroma)
            r = alloc(b.pSrcUV, pImageSrc2->GetBufferSize(), pImageSrc2->m_pData);
        // One failing device ends the preparation: it is marked for reset and the host list is
        // freed. Buffers already made on this device and on earlier ones stay for GpuRelease.
        if (r != GPU_SUCCESS) {
            b.bFailed = true;
            FreePoints();
            if (pTask != nullptr)
                pTask->SetErrorText(rt.GetErrorString(r));
            return EFFECT_GPU_ERROR;
        }
        // Only the host pointer of the offset table is kept; each device thread copies the table
        // into constant memory.
        b.pOffsets = pOffsets;
        b.nPoints = nPoints;
        b.nDots = nDots;
        b.nInnerDots = m_bTwoResults ? m_nInnerDotsBuilt : 0;
    }
    return EFFECT_DONE;
}

// Runs the prepared work: on the processor if GpuPrepare chose so, else one thread per device over
// contiguous units. A masked run then has the processor interpolate the remaining pixels.
int CAImageEffectSurfaceBlur::GpuProcess(CAImage* pImageSrc, CAImage* pImageSrc2, CAImage* pImageDst,
    CTaskProgress* pTask, bool bProgress, bool bRowsFromSrc)
{
    if (m_bGpuOnProcessor)
        return ProcessMultiThreaded(
            nullptr, pImageSrc, pImageSrc2, m_pGpuImageSrc3, pImageDst, pTask, bProgress, bRowsFromSrc, -1, 0);

    IGpuRuntime* pRuntime = GetGpuRuntime();
    const int32_t nDevices = std::min(g_app.gpu.nDevices, kMaxGpuDevices);
    CAImage *pDst = nullptr, *pDst2 = nullptr;
    GetGpuOutputs(pImageDst, &pDst, &pDst2);
    const bool bMask = pEdgeMask != nullptr;
    const bool bChroma = pImageSrc2 != nullptr;
    const uint32_t w = pImageSrc->m_nWidth, h = pImageSrc->m_nHeight;
    const size_t nStride = pDst->m_uStride;

    // Units cover points in a masked run and pixels otherwise, rounded up: 1000 x 200 = 200000
    // pixels make 4 units.
    const uint32_t nItems = bMask ? static_cast<uint32_t>(nPoints) : w * h;
    const int32_t nUnits
        = static_cast<int32_t>((static_cast<uint64_t>(nItems) + kSurfaceBlurUnitItems - 1) / kSurfaceBlurUnitItems);
    // Units per device, rounded up: 5 units on 3 devices give the runs 0-1, 2-3 and 4.
    const int32_t nPerDevice = std::max(int32_t(1), (nUnits + nDevices - 1) / nDevices);

    // Byte positions in the outputs: of a pixel index (past the image: the
    // end of the last row) and of a point.
    auto pixelPos = [&](uint64_t p) {
        // With w 1000 and h 200, index 131072 lies in row 131, column 72, at 131 * stride + 144;
        // any index from 200000 on gives 199 * stride + 2000.
        if (p >= static_cast<uint64_t>(w) * h)
            return static_cast<size_t>(h - 1) * nStride + 2 * static_cast<size_t>(w);
        return static_cast<size_t>(p / w) * nStride + 2 * static_cast<size_t>(p % w);
    };
    auto pointPos = [&](int64_t k) {
        return static_cast<size_t>(pPoints[2 * k + 1]) * nStride + 2 * static_cast<size_t>(pPoints[2 * k]);
    };

    SSurfaceBlurKernelArgs args {};
    args.nWidth = static_cast<int32_t>(w);
    args.nHeight = static_cast<int32_t>(h);
    args.nPoints = nPoints;
    // The two-result kernels take the inner dots as the first set and all dots as the second set.
    args.nDots = m_bTwoResults ? m_nInnerDotsBuilt : nDots;
    args.nDots2 = m_bTwoResults ? nDots : 0;
    args.uStrideSrc = pImageSrc->m_uStride;
    args.uStrideSrcUV = bChroma ? pImageSrc2->m_uStride : 0;
    args.uStrideDst = pDst->m_uStride;
    SurfaceBlurKernelId nKernel;
    if (m_bTwoResults)
        nKernel = bChroma ? SURFACE_BLUR2_KERNEL_UVE : SURFACE_BLUR2_KERNEL_E;
    else if (bMask)
        nKernel = bChroma ? SURFACE_BLUR_KERNEL_UVE : SURFACE_BLUR_KERNEL_E;
    else
        nKernel = bChroma ? SURFACE_BLUR_KERNEL_UV : SURFACE_BLUR_KERNEL;
    // Bytes per offset entry, 16 with chroma and 12 without; the dots of both sets go to constant
    // memory.
    const size_t nEntryBytes = bChroma ? 16 : 12;
    const size_t nOffsetBytes = nEntryBytes * static_cast<size_t>(args.nDots + args.nDots2);

    std::array<SurfaceBlurGpuJob, kMaxGpuDevices> jobs;
    int32_t nJobs = 0;
    // A device gets a job only if its first unit exists, so with fewer units than devices the last
    // devices stay idle, and 0 points make no job at all.
    for (int32_t k = 0; k < nDevices && k * nPerDevice < nUnits; ++k) {
        SurfaceBlurGpuJob& job = jobs[nJobs++];
        SurfaceBlurDeviceBuffers& b = deviceBuffers[k];
        job.pRuntime = pRuntime;
        job.nDevice = k;
        job.nDeviceId = g_app.gpu.devices[k].nDeviceId;
        job.pBuffers = &b;
        job.pTask = pTask;
        job.nKernel = nKernel;
        job.args = args;
        job.args.pImageSrc = static_cast<const uint8_t*>(b.pSrc);
        job.args.pImageSrcBlur = static_cast<const uint8_t*>(b.pSrcBlur);
        job.args.pImageSrcUV = static_cast<const uint8_t*>(b.pSrcUV);
        job.args.pImageDst = static_cast<uint8_t*>(b.pDst);
        job.args.pImageDst2 = static_cast<uint8_t*>(b.pDst2);
        job.args.pImageEdges = static_cast<const uint16_t*>(b.pPoints);
        job.nOffsetBytes = nOffsetBytes;
        job.nChromaBytes = bChroma ? pImageSrc2->GetBufferSize() : 0;
        job.pHostDst = pDst->m_pData;
        job.pHostDst2 = pDst2 != nullptr ? pDst2->m_pData : nullptr;
        job.nFirst = k * nPerDevice;
        job.nLast = std::min(job.nFirst + nPerDevice - 1, nUnits - 1);
        // nEnd may lie past the items; the byte positions below clamp it.
        const uint64_t nBegin = static_cast<uint64_t>(job.nFirst) * kSurfaceBlurUnitItems;
        const uint64_t nEnd = static_cast<uint64_t>(job.nLast + 1) * kSurfaceBlurUnitItems;
        size_t nFrom, nTo;
        if (bMask) {
            nFrom = pointPos(static_cast<int64_t>(nBegin));
            // A masked range ends where the next job's first point starts; the last job's range
            // ends 2 bytes past its last point, which covers that 16-bit sample.
            nTo = nEnd < static_cast<uint64_t>(nPoints) ? pointPos(static_cast<int64_t>(nEnd))
                                                        : pointPos(nPoints - 1) + 2;
        } else {
            nFrom = pixelPos(nBegin);
            // An unmasked range runs from the job's first pixel to the next job's first pixel,
            // including the padding between rows.
            nTo = pixelPos(nEnd);
        }
        job.nCopyOffset = nFrom;
        job.nCopyBytes = nTo - nFrom;
    }
    // The device copies of the point list stay; the host list is not needed.
    FreePoints();

    int nResult = EFFECT_DONE;
    if (nJobs > 0) {
        std::array<std::unique_ptr<CWorkerThread>, kMaxGpuDevices> threads;
        std::array<CWorkerThread*, kMaxGpuDevices> handles {};
        // Every thread is created suspended before any is resumed, so a failure while creating
        // them leaves none running.
        try {
            for (int32_t k = 0; k < nJobs; ++k) {
                SurfaceBlurGpuJob* pJob = &jobs[k];
                pJob->nJobs = nJobs;
                threads[k] = std::make_unique<CWorkerThread>(
                    [pJob] { return static_cast<uint32_t>(SurfaceBlurGpuThreadProc(pJob)); },
                    ThreadPriority::BelowNormal);
                handles[k] = threads[k].get();
            }
        } catch (...) {
            // Threads made so far were never resumed: they end unrun.
            return EFFECT_NO_MEMORY;
        }
        for (int32_t k = 0; k < nJobs; ++k)
            threads[k]->Resume();
        // The callback sums the clamped percents against nJobs * 100: with 2 jobs at 50 and 25
        // that is 75 of 200, which the task then maps.
        WaitForAllThreads(handles.data(), nJobs, kWaitSliceMs, [&] {
            if (!bProgress || pTask == nullptr)
                return;
            uint32_t nSum = 0;
            for (int32_t k = 0; k < nJobs; ++k)
                nSum += static_cast<uint32_t>(std::clamp(jobs[k].nProgress.load(std::memory_order_relaxed), 0, 100));
            pTask->m_nPercent = static_cast<int32_t>(pTask->MapProgress(nSum, static_cast<uint32_t>(nJobs) * 100u));
        });
        // A device error outweighs a stop: the caller resets the devices.
        for (int32_t k = 0; k < nJobs; ++k) {
            const int32_t nExit = static_cast<int32_t>(threads[k]->GetExitCode());
            // kDeviceNotSelectable counts as a device error; any other exit that is not
            // EFFECT_DONE counts as a stop.
            if (nExit == EFFECT_GPU_ERROR || nExit == kDeviceNotSelectable)
                nResult = EFFECT_GPU_ERROR;
            else if (nExit != EFFECT_DONE && nResult == EFFECT_DONE)
                nResult = EFFECT_STOPPED;
            threads[k].reset();
        }
    }
    // An error or a stop returns before interpolation, and an unmasked run is complete with the
    // device results.
    if (nResult != EFFECT_DONE || !bMask)
        return nResult;

    // The pixels left to interpolate, on the processor.
    if (m_bTwoResults)
        return ProcessMultiThreaded(&CAImageEffectSurfaceBlur2::ProcessRowsMasked, pImageSrc, pEdgeMask, pDst, pDst2,
            pTask, false, bRowsFromSrc, -1, nEdgeThreshold);
    // The interpolation runs with its progress flag false.
    return ProcessMultiThreaded(&CAImageEffectSurfaceBlur::ProcessRowsMasked, pImageSrc, pEdgeMask, nullptr, pDst,
        pTask, false, bRowsFromSrc, -1, nEdgeThreshold);
}

// Frees every device's buffers, resets any device whose run failed, then clears the records and
// the processor flag; it always returns EFFECT_DONE.
int CAImageEffectSurfaceBlur::GpuRelease(
    CAImage* /*pImageSrc*/, CAImage* /*pImageSrc2*/, CAImage* /*pImageDst*/, CTaskProgress* /*pTask*/, bool /*bOk*/)
{
    FreePoints();
    IGpuRuntime* pRuntime = GetGpuRuntime();
    const int32_t nDevices = std::min(g_app.gpu.nDevices, kMaxGpuDevices);
    // All kMaxGpuDevices records are cleared, but only devices still in the table are selected and
    // freed.
    for (int32_t k = 0; k < kMaxGpuDevices; ++k) {
        SurfaceBlurDeviceBuffers& b = deviceBuffers[k];
        void* const pointers[]
            = { b.pWeightsY, b.pWeightsUV, b.pSrc, b.pSrcBlur, b.pSrcUV, b.pPoints, b.pDst, b.pDst2 };
        const bool bAny = std::any_of(std::begin(pointers), std::end(pointers), [](void* p) { return p != nullptr; });
        // A failed device with no buffers is still selected, so that it can be reset.
        if (pRuntime != nullptr && k < nDevices && (bAny || b.bFailed)
            && pRuntime->SetDevice(g_app.gpu.devices[k].nDeviceId) == GPU_SUCCESS) {
            for (void* p : pointers)
                if (p != nullptr)
                    pRuntime->Free(p);
            // A device that met an error starts the next run fresh.
            if (b.bFailed)
                pRuntime->DeviceReset();
        }
        b = SurfaceBlurDeviceBuffers {};
    }
    m_pGpuImageSrc3 = nullptr;
    m_bGpuOnProcessor = false;
    return EFFECT_DONE;
}
