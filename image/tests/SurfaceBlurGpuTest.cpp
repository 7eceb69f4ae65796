// The surface blur's GPU path on emulated devices (the same kernel item
// functions as the device module): equal to the processor bit for bit, the
// split of units over devices and threads, the device error path, the
// device table, and the start-up check with its benchmark.

#include "image/core/AppServices.h"
#include "image/core/CTaskProgress.h"
#include "image/effects/CAImageEffectSurfaceBlur.h"
#include "image/gpu/GpuCheck.h"
#include "image/gpu/GpuDevices.h"
#include "image/pixels/CAImageGrayScale16.h"
#include "image/pixels/CAImageGrayScale8.h"
#include "image/pixels/CAImageRGB16.h"
#include "image/pixels/CAImageUV16.h"
#include "platform/GpuEmulator.h"
#include "platform/WorkerThread.h"

#include "EffectTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

uint32_t Hash(uint32_t x, uint32_t y, uint32_t nSeed)
{
    uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u ^ nSeed * 0xC2B2AE3Du;
    // The xor-shifts fold the high bits of the products down, so the small moduli the callers take
    // below (300, 900, 3000, 50) depend on the whole mix and not only on the low bits of x and y.
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 13;
    return h;
}

// Smooth ramps with noise and a few hard edges; chroma with both signs; a
// mask that is below the threshold in bands (exact) and above it elsewhere.
struct SImages {
    // Fills all five images from one value v per pixel. The allocations are chained with &&, so
    // after the first failure the rest are not attempted and the expectation fails here.
    SImages(uint32_t w, uint32_t h)
    {
        EXPECT_TRUE(luma.Allocate(w, h) && blurred.Allocate(w, h) && chroma.Allocate(w, h) && mask.Allocate(w, h)
            && guide.Allocate(w, h));
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                // v adds a diagonal ramp (below 40000), noise (below 900) and a step of 0, 12000
                // or 24000 that changes every 37 columns and every 23 rows; the step gives the
                // hard edges. Its largest value, 39999 + 899 + 24000 = 64898, still fits in 16
                // bits, so the cast below loses nothing. At x = 37, y = 0 the step is 12000.
                const uint32_t v = (x * 97 + y * 53) % 40000 + Hash(x, y, 1) % 900 + ((x / 37 + y / 23) % 3) * 12000;
                const uint16_t s = static_cast<uint16_t>(v);
                // Rows are reached as bytes, 2 per gray sample, and are written with memcpy, so
                // nothing assumes that a row is aligned for uint16_t.
                std::memcpy(luma.GetRow(y) + 2 * x, &s, 2);
                // The third source used when bThird is set: half of v plus noise below 300, so at
                // most 32449 + 299.
                const uint16_t b = static_cast<uint16_t>(v / 2 + Hash(x, y, 2) % 300);
                std::memcpy(blurred.GetRow(y) + 2 * x, &b, 2);
                // U is noise in -1500..1499, shifted by +9000 or -9000 in alternate 50-column
                // stripes, so both signs occur. V is a vertical ramp from -10000 to 9960 that
                // repeats every 500 rows. Both stay within int16_t.
                const int16_t uv[2] = { static_cast<int16_t>(static_cast<int32_t>(Hash(x, y, 3) % 3000) - 1500
                                            + ((x / 50) % 2 == 0 ? 9000 : -9000)),
                    static_cast<int16_t>(static_cast<int32_t>(y * 40 % 20000) - 10000) };
                std::memcpy(chroma.GetRow(y) + 4 * x, uv, 4);
                // Six bytes per pixel in B, G, R order: B is the luma sample, G is a third of v
                // and R is the hash cut to 16 bits. Only the RGB16 guide case reads this image.
                const uint16_t bgr[3] = { s, static_cast<uint16_t>(v / 3), static_cast<uint16_t>(Hash(x, y, 4)) };
                std::memcpy(guide.GetRow(y) + 6 * x, bgr, 6);
                // Rows come in bands of 7. Four bands out of every five get 20, below the edge
                // threshold of 128 that the blurs use, and the fifth gets 200..249, above it. For
                // example, rows 0..6 and 35..41 are above the threshold and rows 7..34 are below.
                mask.GetRow(y)[x] = static_cast<uint8_t>((y / 7) % 5 != 0 ? 20 : 200 + Hash(x, y, 5) % 50);
            }
    }
    CAImageGrayScale16 luma, blurred;
    CAImageUV16 chroma;
    CAImageGrayScale8 mask;
    CAImageRGB16 guide;
};

// The nominal pixels of a 16-bit gray image, row by row.
std::vector<uint16_t> Pixels(const CAImageGrayScale16& image)
{
    // Copies 2 * width bytes from each row into one packed vector. Only the nominal pixels are
    // compared; anything stored after them in a row is left out.
    std::vector<uint16_t> v(static_cast<size_t>(image.m_nWidth) * image.m_nHeight);
    for (uint32_t y = 0; y < image.m_nHeight; ++y)
        std::memcpy(v.data() + static_cast<size_t>(y) * image.m_nWidth, image.GetRow(y), 2 * image.m_nWidth);
    return v;
}

// One blur configuration. bTwo picks CAImageEffectSurfaceBlur2 with two results, bChroma passes
// the chroma image as the second source, bMask sets the edge mask and bThird passes the
// half-valued copy as the third source.
struct SBlurCase {
    std::string strName;
    bool bTwo = false;
    bool bChroma = false;
    bool bMask = false;
    bool bThird = false;
    float fRadius = 1.0f;
};

// The effect's return value together with the pixels of both outputs. second stays empty for
// one-result cases, so comparing it there compares two empty vectors.
struct SBlurResult {
    int nResult = 0;
    std::vector<uint16_t> first, second;
};

// Runs one blur of the case with the GPU flag as given (the switch decides
// whether the device path is taken).
SBlurResult RunBlur(const SBlurCase& c, SImages& im, bool bGpu, CTaskProgress* pTask = nullptr, int nThreads = 3)
{
    // Both outputs start at 0, so any pixels a run leaves unwritten compare equal between
    // processor and device runs instead of holding leftovers.
    CAImageGrayScale16 out, out2;
    EXPECT_TRUE(
        out.Allocate(im.luma.m_nWidth, im.luma.m_nHeight) && out2.Allocate(im.luma.m_nWidth, im.luma.m_nHeight));
    out.Fill(0);
    out2.Fill(0);
    std::unique_ptr<CAImageEffectSurfaceBlur> pBlur;
    // The two-result blur writes to out and out2 through its own pointers, with an inner radius of
    // half the outer one. out is also passed to Run as the destination.
    if (c.bTwo) {
        auto p2 = std::make_unique<CAImageEffectSurfaceBlur2>();
        p2->fInnerRadius = c.fRadius / 2;
        p2->pImageDst = &out;
        p2->pImageDst2 = &out2;
        pBlur = std::move(p2);
    } else {
        pBlur = std::make_unique<CAImageEffectSurfaceBlur>();
    }
    pBlur->fRadius = c.fRadius;
    pBlur->nThresholdY = 95;
    pBlur->nThresholdUV = 121;
    pBlur->pEdgeMask = c.bMask ? &im.mask : nullptr;
    pBlur->nEdgeThreshold = 128;
    // Every call in this file passes true here. Whether the device path runs is then left to
    // g_app.gpu.nUseGpu, which the tests set to 0 for their processor references.
    pBlur->m_bUseGpu = bGpu;
    SBlurResult r;
    // The last three arguments are true, true and the thread count, which is 3 unless a caller
    // gives another.
    r.nResult = pBlur->Run(&im.luma, c.bChroma ? &im.chroma : nullptr, c.bThird ? &im.blurred : nullptr, &out, pTask,
        true, true, nThreads);
    r.first = Pixels(out);
    if (c.bTwo)
        r.second = Pixels(out2);
    return r;
}

// Restores the device table, the settings, the message boxes and the
// runtime after each test; Use(n) puts n emulated devices in place.
class SurfaceBlurGpuTest : public CAppStateFixture {
protected:
    // Saves the device table, settings, message boxes and runtime before any test changes them.
    // SetGpuRuntime returns the runtime it replaces; installing nullptr leaves no devices until
    // Use is called.
    void SetUp() override
    {
        CAppStateFixture::SetUp();
        m_savedTable = g_app.gpu;
        m_savedSettings = g_app.settings;
        m_pSavedBoxes = g_app.pMessageBoxes;
        m_pSavedRuntime = SetGpuRuntime(nullptr);
        g_app.nWorkerThreads = 4;
    }
    // Puts the saved runtime back first, so the global no longer points at m_pEmulator when the
    // fixture frees the emulator after TearDown.
    void TearDown() override
    {
        SetGpuRuntime(m_pSavedRuntime);
        g_app.gpu = m_savedTable;
        g_app.settings = m_savedSettings;
        g_app.pMessageBoxes = m_pSavedBoxes;
        CAppStateFixture::TearDown();
    }
    // Replaces the emulator, installs it as the runtime and rebuilds the table from empty.
    // Enumeration must succeed exactly when nDevices is above 0. The switch is then set to 1, so
    // the blurs that follow take the device path. The returned reference is valid only until the
    // next Use.
    CGpuEmulator& Use(int32_t nDevices)
    {
        m_pEmulator = std::make_unique<CGpuEmulator>(nDevices);
        SetGpuRuntime(m_pEmulator.get());
        g_app.gpu = SGpuDeviceTable {};
        EXPECT_EQ(nDevices > 0, EnumerateCudaDevices(g_app.gpu));
        g_app.gpu.nUseGpu = 1;
        return *m_pEmulator;
    }

    std::unique_ptr<CGpuEmulator> m_pEmulator;

private:
    SGpuDeviceTable m_savedTable;
    SLibrarySettings m_savedSettings;
    IMessageBoxes* m_pSavedBoxes = nullptr;
    IGpuRuntime* m_pSavedRuntime = nullptr;
};

// Units launched per device, in order.
std::map<int32_t, std::vector<int32_t>> UnitsByDevice(const CGpuEmulator& emulator)
{
    // Groups unit indices by device. std::map orders the devices by index, so the result matches a
    // table whichever device thread finished first, while each device's list keeps its launch
    // order.
    std::map<int32_t, std::vector<int32_t>> m;
    for (const auto& l : emulator.GetLaunches())
        m[l.nDevice].push_back(l.nIter);
    return m;
}

// Each blur variant runs once on the processor and then on one and on three emulated devices. The
// device runs must give the same pixels and use the devices as checked below.
TEST_F(SurfaceBlurGpuTest, EmulatedDevicesGiveTheProcessorsPixels)
{
    // 400 x 200: 2 units of pixels; the mask's points fill 2 units too.
    SImages im(400, 200);
    const SBlurCase cases[] = {
        { .strName = "Kernel" },
        { .strName = "Kernel_UV", .bChroma = true, .fRadius = 2.0f },
        { .strName = "Kernel_E", .bMask = true },
        { .strName = "Kernel_E with samples from a pre-blurred copy", .bMask = true, .bThird = true },
        { .strName = "Kernel_UVE", .bChroma = true, .bMask = true, .fRadius = 2.0f },
        { .strName = "Kernel_UVE with samples from a pre-blurred copy",
            .bChroma = true,
            .bMask = true,
            .bThird = true },
        { .strName = "SurfaceBlur2 Kernel_E", .bTwo = true, .bMask = true, .fRadius = 2.0f },
        { .strName = "SurfaceBlur2 Kernel_UVE", .bTwo = true, .bChroma = true, .bMask = true, .fRadius = 2.0f },
    };
    for (const SBlurCase& c : cases) {
        // The switch is 0 while the flag stays true, so the processor result is taken with exactly
        // the effect settings of the device runs.
        g_app.gpu.nUseGpu = 0;
        const SBlurResult cpu = RunBlur(c, im, true);
        ASSERT_EQ(cpu.nResult, 1) << c.strName;
        // With three devices and two units, one device gets no work.
        for (int32_t nDevices : { 1, 3 }) {
            CGpuEmulator& emulator = Use(nDevices);
            const SBlurResult gpu = RunBlur(c, im, true);
            const std::string strLabel = c.strName + ", " + std::to_string(nDevices) + " devices";
            ASSERT_EQ(gpu.nResult, 1) << strLabel;
            EXPECT_EQ(gpu.first, cpu.first) << strLabel;
            EXPECT_EQ(gpu.second, cpu.second) << strLabel;

            // Every unit ran once, each device a contiguous run of them on a
            // host thread of its own; nothing stays on the devices.
            const auto launches = emulator.GetLaunches();
            // Every variant, masked or not, must launch exactly twice, once per unit, whatever the
            // number of devices.
            const int32_t nUnits = 2;
            ASSERT_EQ(static_cast<int32_t>(launches.size()), nUnits) << strLabel;
            std::set<int32_t> units;
            std::map<int32_t, std::thread::id> threadOf;
            for (const auto& l : launches) {
                units.insert(l.nIter);
                // emplace keeps the first thread seen for each device. A later launch of that
                // device on another thread fails the check, and no launch may run on the test's
                // own thread.
                auto [it, bNew] = threadOf.emplace(l.nDevice, l.thread);
                EXPECT_EQ(it->second, l.thread) << strLabel;
                EXPECT_NE(l.thread, std::this_thread::get_id()) << strLabel;
            }
            EXPECT_EQ(static_cast<int32_t>(units.size()), nUnits) << strLabel;
            std::set<std::thread::id> threads;
            for (const auto& [nDevice, id] : threadOf)
                threads.insert(id);
            // There must be as many distinct threads as devices, so no two devices share a host
            // thread.
            EXPECT_EQ(threads.size(), threadOf.size()) << strLabel;
            // All device memory is freed by the end of each run.
            EXPECT_EQ(emulator.GetAllocatedBytes(), 0u) << strLabel;
        }
    }
}

// Units are handed out in contiguous runs. With 10 units over 4 devices each device gets up to 3,
// so 0..2, 3..5, 6..8 and 9. Over 2 devices each gets 5.
TEST_F(SurfaceBlurGpuTest, UnitsAreSplitIntoContiguousRunsPerDevice)
{
    // 1024 x 640 = 10 units of pixels.
    SImages im(1024, 640);
    struct SSplit {
        int32_t nDevices;
        std::map<int32_t, std::vector<int32_t>> expected;
    };
    const SSplit splits[] = {
        { 1, { { 0, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 } } } },
        { 2, { { 0, { 0, 1, 2, 3, 4 } }, { 1, { 5, 6, 7, 8, 9 } } } },
        { 4, { { 0, { 0, 1, 2 } }, { 1, { 3, 4, 5 } }, { 2, { 6, 7, 8 } }, { 3, { 9 } } } },
    };
    // An unmasked case, so only the pixels decide the number of units.
    const SBlurCase c { .strName = "Kernel", .fRadius = 0.1f };
    g_app.gpu.nUseGpu = 0;
    const SBlurResult cpu = RunBlur(c, im, true);
    for (const SSplit& s : splits) {
        CGpuEmulator& emulator = Use(s.nDevices);
        const SBlurResult gpu = RunBlur(c, im, true);
        ASSERT_EQ(gpu.nResult, 1);
        EXPECT_EQ(gpu.first, cpu.first) << s.nDevices << " devices";
        EXPECT_EQ(UnitsByDevice(emulator), s.expected) << s.nDevices << " devices";
    }
    // Four devices and 2 units: two jobs.
    SImages small(400, 300);
    // Two units on four devices: devices 2 and 3 get no launch and so have no entry in the map.
    CGpuEmulator& emulator = Use(4);
    ASSERT_EQ(RunBlur(c, small, true).nResult, 1);
    const std::map<int32_t, std::vector<int32_t>> two { { 0, { 0 } }, { 1, { 1 } } };
    EXPECT_EQ(UnitsByDevice(emulator), two);
}

TEST_F(SurfaceBlurGpuTest, DeviceErrorsReturnMinus4WithTheRuntimesWordsAndResetTheDevice)
{
    // Two units of points: one for each device.
    SImages im(400, 200);
    const SBlurCase c { .strName = "Kernel_UVE", .bChroma = true, .bMask = true };
    g_app.gpu.nUseGpu = 0;
    const SBlurResult cpu = RunBlur(c, im, true);
    // InjectFailure below makes call number nCall of this kind on device 1 fail with nError.
    // pszText holds the runtime's words for that code, which the task's error text must match.
    struct SFailure {
        const char* pszName;
        GpuCall call;
        int32_t nCall;
        int32_t nError;
        const char* pszText;
    };
    // Failures on device 1 of 2: while the inputs are uploaded, when its
    // thread selects it, at a launch (seen at the synchronisation), at the
    // copy back.
    const SFailure failures[] = {
        { "upload", GpuCall::Malloc, 3, GPU_ERROR_MEMORY_ALLOCATION, "out of memory" },
        { "upload copy", GpuCall::CopyToDevice, 2, GPU_ERROR_INVALID_VALUE, "invalid argument" },
        { "thread's device", GpuCall::SetDevice, 2, GPU_ERROR_INVALID_DEVICE, "invalid device ordinal" },
        { "offsets", GpuCall::CopyToConstant, 1, GPU_ERROR_UNKNOWN, "unknown error" },
        { "launch", GpuCall::Launch, 1, GPU_ERROR_LAUNCH_FAILURE, "unspecified launch failure" },
        { "copy back", GpuCall::CopyToHost, 1, GPU_ERROR_LAUNCH_FAILURE, "unspecified launch failure" },
    };
    // Each failure gets a fresh two-device emulator. The run must return EFFECT_GPU_ERROR, reset
    // only device 1 and free all device memory. A second run on the same emulator must then give
    // the processor's pixels.
    for (const SFailure& f : failures) {
        CGpuEmulator& emulator = Use(2);
        emulator.InjectFailure(f.call, 1, f.nCall, f.nError);
        CTaskProgress task;
        EXPECT_EQ(RunBlur(c, im, true, &task).nResult, EFFECT_GPU_ERROR) << f.pszName;
        EXPECT_EQ(task.GetErrorText(), f.pszText) << f.pszName;
        // Device 0 ran without error, so it is not reset.
        EXPECT_EQ(emulator.GetResetCount(0), 0) << f.pszName;
        EXPECT_EQ(emulator.GetResetCount(1), 1) << f.pszName;
        EXPECT_EQ(emulator.GetAllocatedBytes(), 0u) << f.pszName;
        // The reset device serves the next run.
        const SBlurResult again = RunBlur(c, im, true);
        ASSERT_EQ(again.nResult, 1) << f.pszName;
        EXPECT_EQ(again.first, cpu.first) << f.pszName;
    }
    // Without a task a failed launch is still a device error, not a result.
    CGpuEmulator& emulator = Use(2);
    emulator.InjectFailure(GpuCall::Launch, 0, 1, GPU_ERROR_LAUNCH_FAILURE);
    EXPECT_EQ(RunBlur(c, im, true).nResult, EFFECT_GPU_ERROR);
    EXPECT_EQ(emulator.GetResetCount(0), 1);
}

// Stopping a run, unmasked or masked, returns EFFECT_STOPPED. A stop is not an error, so no text
// is set, and device memory is still freed.
TEST_F(SurfaceBlurGpuTest, StopEndsTheDeviceRunWithZero)
{
    SImages im(300, 300);
    Use(2);
    // The same stopped task serves both runs.
    SStoppedTask stopped;
    for (bool bMask : { false, true }) {
        const SBlurCase c { .strName = "stop", .bMask = bMask };
        EXPECT_EQ(RunBlur(c, im, true, &stopped.task).nResult, EFFECT_STOPPED) << bMask;
        EXPECT_TRUE(stopped.task.GetErrorText().empty());
        EXPECT_EQ(m_pEmulator->GetAllocatedBytes(), 0u);
    }
}

// Combinations that the device path does not take. With the switch at 0 and at 1 the pixels must
// match, and the emulator must record no launch.
TEST_F(SurfaceBlurGpuTest, CombinationsWithoutKernelRunOnTheProcessor)
{
    SImages im(61, 47);
    struct SOther {
        const char* pszName;
        CAImage* pSrc;
        CAImage* pSrc2;
        bool bMask;
        int32_t nThresholdY;
        bool bTwo;
    };
    // The cases are an RGB16 guide as the second source, a luma threshold of 0 with a mask, and
    // two results without a mask.
    const SOther others[] = {
        { "RGB16 guide", &im.luma, &im.guide, false, 95, false },
        { "chroma-only weights", &im.luma, &im.chroma, true, 0, false },
        { "two results without a mask", &im.luma, &im.chroma, false, 95, true },
    };
    for (const SOther& o : others) {
        std::vector<uint16_t> results[2];
        for (int nGpu : { 0, 1 }) {
            CGpuEmulator& emulator = Use(2);
            g_app.gpu.nUseGpu = nGpu;
            CAImageGrayScale16 out, out2;
            ASSERT_TRUE(out.Allocate(61, 47) && out2.Allocate(61, 47));
            CAImageEffectSurfaceBlur one;
            CAImageEffectSurfaceBlur2 two;
            two.fInnerRadius = 1.0f;
            // Here the second result goes to out, the image that is compared, and the first goes
            // to out2.
            two.pImageDst = &out2;
            two.pImageDst2 = &out;
            CAImageEffectSurfaceBlur& blur = o.bTwo ? two : one;
            blur.fRadius = 2.0f;
            blur.nThresholdY = o.nThresholdY;
            blur.nThresholdUV = 110;
            blur.pEdgeMask = o.bMask ? &im.mask : nullptr;
            blur.nEdgeThreshold = 128;
            blur.m_bUseGpu = true;
            // The second source comes from the case, with no third source and no task, on two
            // threads.
            ASSERT_EQ(blur.Run(o.pSrc, o.pSrc2, nullptr, &out, nullptr, false, true, 2), 1) << o.pszName;
            results[nGpu] = Pixels(out);
            EXPECT_TRUE(emulator.GetLaunches().empty()) << o.pszName;
        }
        EXPECT_EQ(results[0], results[1]) << o.pszName;
    }
    // Points hold 16-bit columns: a masked run on a wider image stays on the
    // processor.
    SImages wide(65537, 2);
    // 65537 columns need the index 65536, one more than 16 bits can hold. The masked run must
    // therefore stay on the processor and still give the same pixels.
    const SBlurCase c { .strName = "wide", .bMask = true, .fRadius = 0.5f };
    g_app.gpu.nUseGpu = 0;
    const SBlurResult cpu = RunBlur(c, wide, true);
    CGpuEmulator& emulator = Use(2);
    const SBlurResult gpu = RunBlur(c, wide, true);
    ASSERT_EQ(gpu.nResult, 1);
    EXPECT_EQ(gpu.first, cpu.first);
    EXPECT_TRUE(emulator.GetLaunches().empty());
}

TEST_F(SurfaceBlurGpuTest, EnumerationKeepsUpToFourCapableDevices)
{
    // nDevices is how many devices the emulator has and nMajor is their compute capability.
    // nReported is the count the runtime reports, together with nCountError.
    struct SEnum {
        const char* pszName;
        int32_t nDevices;
        int32_t nMajor;
        int32_t nReported;
        int32_t nCountError;
        bool bFound;
        int32_t nTableDevices; // 99: untouched
    };
    // "properties fail" reports 3 devices when only 2 exist, so asking for the third device's
    // properties fails and the table is left as it was. "compute capability 0" finds no capable
    // device and writes 0.
    const SEnum cases[] = {
        { "none", 0, 3, 0, GPU_SUCCESS, false, 99 },
        { "count fails", 2, 3, 2, GPU_ERROR_NO_DEVICE, false, 99 },
        { "one", 1, 3, 1, GPU_SUCCESS, true, 1 },
        { "three", 3, 3, 3, GPU_SUCCESS, true, 3 },
        { "six: the first four", 6, 3, 6, GPU_SUCCESS, true, 4 },
        { "compute capability 0", 2, 0, 2, GPU_SUCCESS, false, 0 },
        { "properties fail", 2, 3, 3, GPU_SUCCESS, false, 99 },
    };
    for (const SEnum& c : cases) {
        CGpuEmulator emulator(c.nDevices, c.nMajor);
        emulator.SetReportedCount(c.nReported, c.nCountError);
        SetGpuRuntime(&emulator);
        SGpuDeviceTable table;
        // 99 and 5 are written first to see what enumeration touches. The count changes only when
        // enumeration gets that far; the switch never changes.
        table.nDevices = 99;
        table.nUseGpu = 5;
        EXPECT_EQ(EnumerateCudaDevices(table), c.bFound) << c.pszName;
        EXPECT_EQ(table.nDevices, c.nTableDevices) << c.pszName;
        EXPECT_EQ(table.nUseGpu, 5) << c.pszName;
        for (int32_t i = 0; c.bFound && i < table.nDevices; ++i) {
            EXPECT_EQ(table.devices[i].nDeviceId, i) << c.pszName;
            // The kept devices are the first ones, with ids from 0 upward in order, and their
            // names and capabilities come from the emulator.
            EXPECT_EQ(std::string(table.devices[i].props.name), "Emulated device " + std::to_string(i));
            EXPECT_EQ(table.devices[i].props.major, c.nMajor);
        }
        // The runtime is cleared before the local emulator goes out of scope at the end of each
        // iteration.
        SetGpuRuntime(nullptr);
    }
    // No runtime at all (no library, no module): no devices.
    SGpuDeviceTable table;
    // After SetGpuRuntime(nullptr) there is no runtime, and enumeration reports no devices.
    EXPECT_FALSE(EnumerateCudaDevices(table));
}

// Message boxes that record what they show and answer from a script.
class CScriptedBoxes : public IMessageBoxes {
public:
    // Records each box, then answers from the front of the script. An empty script gives IDNO to
    // yes/no boxes (the type is in the low four bits) and IDOK to any other box. The found box
    // therefore goes ahead unless a row scripts IDCANCEL.
    int32_t MessageBox(const std::string& strText, uint32_t nType) override
    {
        shown.emplace_back(strText, nType);
        if (answers.empty())
            return (nType & 0xF) == MB_YESNO ? IDNO : IDOK;
        const int32_t n = answers.front();
        answers.erase(answers.begin());
        return n;
    }
    std::vector<std::pair<std::string, uint32_t>> shown;
    std::vector<int32_t> answers;
};

// The progress dialog: waits for the thread (closes itself) or is cancelled.
class CFakeCheckUi : public IGpuCheckUi {
public:
    // Counts the dialogs and checks the range 0..100. When cancelling, it returns at once with the
    // benchmark thread still running; otherwise it polls the thread every 5 ms until it ends.
    int32_t RunProgressDialog(CTaskProgress& progress, CWorkerThread& thread) override
    {
        ++nDialogs;
        EXPECT_EQ(progress.GetRangeLow(), 0u);
        EXPECT_EQ(progress.GetRangeHigh(), 100u);
        if (bCancel)
            return IDCANCEL;
        while (!thread.Wait(5)) { }
        return IDOK;
    }
    // Records each cursor change in order. Only the cancelled row expects any: on, then off.
    void SetWaitCursor(bool bOn) override { cursor.push_back(bOn); }
    bool bCancel = false;
    int nDialogs = 0;
    std::vector<bool> cursor;
};

TEST_F(SurfaceBlurGpuTest, CheckFollowsItsSettingsTable)
{
    // The ratio is processor time over device time. 120 / 100 gives 1.20, which the check reports
    // in an information box and then turns the device on. 119 / 100 gives 1.19, which brings the
    // slower text and a yes/no question.
    const std::string strRatio120 = "Acceleration ratio: 1.20";
    const std::string strSlower = std::string("Acceleration ratio: 1.19\n\n") + vxstr::kGpuSlower;
    struct SRow {
        const char* pszName;
        bool bUseGpu;
        int32_t nDetect;
        int32_t nDevices;
        std::vector<int32_t> answers;
        bool bCancel;
        // Benchmark: device and processor times, result, error text.
        int32_t nGpuMs, nCpuMs, nBenchmark;
        const char* pszError;
        // Expected.
        int32_t nResult;
        bool bUseGpuAfter;
        int32_t nDetectAfter;
        std::vector<std::pair<std::string, uint32_t>> boxes;
        int nBenchmarks;
    };
    const uint32_t kQuestionOkCancel = MB_OKCANCEL | MB_ICONQUESTION;
    // Every row expects nDetectGPU to be 0 afterwards, whatever path the check took. With no
    // device, detection 1 stays silent and detection 2 warns.
    const SRow rows[] = {
        { "both off: nothing", false, 0, 1, {}, false, 0, 0, 1, "", 0, false, 0, {}, 0 },
        { "on, no detection: used without a test", true, 0, 1, {}, false, 0, 0, 1, "", 1, true, 0, {}, 0 },
        { "on, no device", true, 0, 0, {}, false, 0, 0, 1, "", 0, false, 0, {}, 0 },
        { "detect 1, no device: silent", false, 1, 0, {}, false, 0, 0, 1, "", 0, false, 0, {}, 0 },
        { "detect 2, no device: warning", false, 2, 0, {}, false, 0, 0, 1, "", 0, false, 0,
            { { vxstr::kGpuNotFound, MB_OK | MB_ICONWARNING } }, 0 },
        { "cancel before the test", false, 2, 1, { IDCANCEL }, false, 0, 0, 1, "", 0, false, 0,
            { { vxstr::kGpuFound, kQuestionOkCancel } }, 0 },
        { "ratio 1.20: OK box", false, 1, 2, {}, false, 100, 120, 1, "", 1, true, 0,
            { { vxstr::kGpuFound, kQuestionOkCancel }, { strRatio120, MB_OK | MB_ICONINFORMATION } }, 1 },
        { "on with detection 2 tests again", true, 2, 1, {}, false, 100, 120, 1, "", 1, true, 0,
            { { vxstr::kGpuFound, kQuestionOkCancel }, { strRatio120, MB_OK | MB_ICONINFORMATION } }, 1 },
        { "ratio 1.19, yes", false, 1, 1, { IDOK, IDYES }, false, 100, 119, 1, "", 1, true, 0,
            { { vxstr::kGpuFound, kQuestionOkCancel }, { strSlower, MB_YESNO | MB_ICONQUESTION } }, 1 },
        { "ratio 1.19, no", false, 1, 1, { IDOK, IDNO }, false, 100, 119, 1, "", 0, false, 0,
            { { vxstr::kGpuFound, kQuestionOkCancel }, { strSlower, MB_YESNO | MB_ICONQUESTION } }, 1 },
        { "benchmark error: its text", false, 1, 1, {}, false, 0, 0, EFFECT_GPU_ERROR, "unspecified launch failure", 0,
            false, 0,
            { { vxstr::kGpuFound, kQuestionOkCancel }, { "unspecified launch failure", MB_OK | MB_ICONERROR } }, 1 },
        { "benchmark stopped without text", false, 1, 1, {}, false, 0, 0, 0, "", 0, false, 0,
            { { vxstr::kGpuFound, kQuestionOkCancel } }, 1 },
        { "dialog cancelled", false, 1, 1, {}, true, 0, 0, 1, "", 0, false, 0,
            { { vxstr::kGpuFound, kQuestionOkCancel } }, 1 },
    };
    for (const SRow& r : rows) {
        Use(r.nDevices);
        g_app.gpu.nUseGpu = 0;
        g_app.settings.bUseGPU = r.bUseGpu;
        g_app.settings.nDetectGPU = r.nDetect;
        CScriptedBoxes boxes;
        boxes.answers = r.answers;
        g_app.pMessageBoxes = &boxes;
        CFakeCheckUi ui;
        ui.bCancel = r.bCancel;
        int nBenchmarks = 0;
        int32_t nSwitchDuringTest = -1;
        // The benchmark handed to the check. It counts its calls and records the switch the check
        // set, which must be 1. It writes the device time to m_pResults[0] and the processor time
        // to m_pResults[1], so the check must supply that array.
        const GpuBenchmarkFunc benchmark = [&](CTaskProgress* p) {
            ++nBenchmarks;
            nSwitchDuringTest = g_app.gpu.nUseGpu;
            // In the cancelled row it polls every millisecond until the check requests a stop
            // after the dialog returns IDCANCEL, then returns 0.
            if (r.bCancel) {
                // Runs until the check sets the stop event.
                while (!p->IsStopRequested())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                return 0;
            }
            if (r.pszError[0] != '\0')
                p->SetErrorText(r.pszError);
            p->m_pResults[0] = r.nGpuMs;
            p->m_pResults[1] = r.nCpuMs;
            return r.nBenchmark;
        };
        EXPECT_EQ(CheckGpu(&ui, benchmark), r.nResult) << r.pszName;
        EXPECT_EQ(g_app.settings.bUseGPU, r.bUseGpuAfter) << r.pszName;
        EXPECT_EQ(g_app.settings.nDetectGPU, r.nDetectAfter) << r.pszName;
        EXPECT_EQ(boxes.shown, r.boxes) << r.pszName;
        EXPECT_EQ(nBenchmarks, r.nBenchmarks) << r.pszName;
        EXPECT_EQ(ui.nDialogs, r.nBenchmarks) << r.pszName;
        const std::vector<bool> cursor = r.bCancel ? std::vector<bool> { true, false } : std::vector<bool> {};
        EXPECT_EQ(ui.cursor, cursor) << r.pszName;
        if (r.nBenchmarks > 0) {
            EXPECT_EQ(nSwitchDuringTest, 1) << r.pszName;
        }
        // The check leaves the switch to its caller.
        EXPECT_EQ(g_app.gpu.nUseGpu, 0) << r.pszName;
        g_app.pMessageBoxes = nullptr;
    }
}

TEST_F(SurfaceBlurGpuTest, BenchmarkTimesBothPathsAndADeviceFailureLeavesTheProcessor)
{
    // A small benchmark on two devices: both series complete, progress ends
    // in the last range, both times are filled.
    CGpuEmulator& emulator = Use(2);
    CEventReset stop;
    CTaskProgress progress;
    progress.m_pStopEvent = &stop;
    int32_t results[2] = { -1, -1 };
    progress.m_pResults = results;
    // 96 x 64 test images on two devices give result 1 with both times filled, and the progress
    // range ends at 83..100, the last part of the run.
    EXPECT_EQ(GpuBenchmark(&progress, 96, 64), 1);
    EXPECT_GE(results[0], 0);
    EXPECT_GE(results[1], 0);
    EXPECT_EQ(progress.GetRangeLow(), 83u);
    EXPECT_EQ(progress.GetRangeHigh(), 100u);
    // Three device runs of one unit each (the points of 96 x 64).
    EXPECT_EQ(emulator.GetLaunches().size(), 3u);
    // Test images that cannot be had: -2 with the text.
    CTaskProgress tooLarge;
    // A width of 0x80000000 asks for images that cannot be allocated, which gives EFFECT_NO_MEMORY
    // with the text "Not enough memory".
    EXPECT_EQ(GpuBenchmark(&tooLarge, 0x80000000u, 2), EFFECT_NO_MEMORY);
    EXPECT_EQ(tooLarge.GetErrorText(), "Not enough memory");

    // The check with the real benchmark and a device that fails: the
    // runtime's words in an error box, the processor stays in use and the
    // settings are off.
    CGpuEmulator& failing = Use(2);
    // The first launch on device 0 fails.
    failing.InjectFailure(GpuCall::Launch, 0, 1, GPU_ERROR_LAUNCH_FAILURE);
    g_app.gpu.nUseGpu = 0;
    g_app.settings.bUseGPU = false;
    g_app.settings.nDetectGPU = 2;
    CScriptedBoxes boxes;
    g_app.pMessageBoxes = &boxes;
    // No UI is passed. The found box gets the default IDOK, so the real benchmark runs and fails.
    // The result is two boxes, the second holding the runtime's words as an error, result 0, both
    // settings off, device 0 reset once and no device memory left.
    EXPECT_EQ(CheckGpu(nullptr, [](CTaskProgress* p) { return GpuBenchmark(p, 96, 64); }), 0);
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(boxes.shown[1].first, "unspecified launch failure");
    EXPECT_EQ(boxes.shown[1].second, static_cast<uint32_t>(MB_OK | MB_ICONERROR));
    EXPECT_FALSE(g_app.settings.bUseGPU);
    EXPECT_EQ(g_app.settings.nDetectGPU, 0);
    EXPECT_EQ(g_app.gpu.nUseGpu, 0);
    EXPECT_EQ(failing.GetResetCount(0), 1);
    EXPECT_EQ(failing.GetAllocatedBytes(), 0u);
    g_app.pMessageBoxes = nullptr;

    // With the switch off a GPU-flagged blur runs on the processor.
    const size_t nLaunches = failing.GetLaunches().size();
    SImages im(40, 30);
    EXPECT_EQ(RunBlur({ .strName = "after", .bMask = true }, im, true).nResult, 1);
    EXPECT_EQ(failing.GetLaunches().size(), nLaunches);
}

} // namespace
