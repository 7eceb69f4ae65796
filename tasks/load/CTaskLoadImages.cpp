/*
 * Loads the project's source images for the task chain. The parameter record lists the wanted
 * items, and Run decodes each one into a 16-bit RGB image kept in an own list (m_loaded). Each
 * image can then be scaled down, noise-reduced and freed of colour fringes, and the next item's
 * decode is started on a thread of its own while the current one is processed. Items already
 * loaded and unchanged are kept, items that left the record are deleted, and the own list is
 * sorted into record order so its first image is the task's output. m_loaded and the handed-out
 * and retired lists are guarded by m_loadedMutex, the parameter records by m_mutex; when memory
 * runs short, source images other than the output one are freed and Run decodes them again.
 */
#include "tasks/load/CTaskLoadImages.h"

#include "image/core/AppServices.h"
#include "image/core/Results.h"
#include "image/core/Strings.h"
#include "image/effects/CAImageEffectBlur.h"
#include "image/effects/CAImageEffectEdgeDetect.h"
#include "image/effects/CAImageEffectHighPass.h"
#include "image/effects/CAImageEffectResize.h"
#include "image/effects/CAImageEffectSurfaceBlur.h"
#include "image/kernels/ResampleWeights.h"
#include "image/pixels/CAImageGrayScale16.h"
#include "image/pixels/CAImageGrayScale8.h"
#include "image/pixels/CAImageUV16.h"
#include "image/pixels/CAImageYUV16.h"
#include "platform/WorkerThread.h"
#include "tasks/framework/CTasks.h"
#include "tasks/framework/RowSplitter.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// ---------------------------------------------------------------------------
// Parameter record

CTaskParamsLoad::CTaskParamsLoad()
    : m_bNoiseReduction(g_app.settings.bDefaultNoiseReduction)
    , m_bCaReduction(g_app.settings.bDefaultCAReduction)
{
}

void CTaskParamsLoad::CopyFrom(const CTaskParams& other)
{
    // The base part is copied before the self-copy check. The items are cloned into a local list,
    // so the own list is only replaced once every clone exists.
    CTaskParams::CopyFrom(other);
    const auto& o = static_cast<const CTaskParamsLoad&>(other);
    if (&o == this)
        return;
    CThumbProjectList items;
    items.reserve(o.m_items.size());
    for (const auto& pItem : o.m_items)
        items.push_back(pItem->Clone());
    m_items = std::move(items);
    std::memcpy(m_fRawWb, o.m_fRawWb, sizeof m_fRawWb);
    // A change in either switch marks every copied item for reload, which makes Run decode it
    // again with the new setting.
    if (m_bNoiseReduction != o.m_bNoiseReduction || m_bCaReduction != o.m_bCaReduction) {
        m_bNoiseReduction = o.m_bNoiseReduction;
        m_bCaReduction = o.m_bCaReduction;
        for (auto& pItem : m_items)
            pItem->m_bReload = true;
    }
}

// Equal when both switches match, every item of the other record has a same-source item here that
// holds an image, and every item here has a same-source item there; item order is not compared,
// and the base record decides last.
bool CTaskParamsLoad::IsEqual(const CTaskParams& other) const
{
    const auto& o = static_cast<const CTaskParamsLoad&>(other);
    if (m_bNoiseReduction != o.m_bNoiseReduction || m_bCaReduction != o.m_bCaReduction)
        return false;
    for (const auto& pOther : o.m_items) {
        auto it = std::find_if(m_items.begin(), m_items.end(),
            [&](const auto& pItem) { return pItem->IsSameSource(*pOther) && pItem->m_pImage != nullptr; });
        if (it == m_items.end())
            return false;
    }
    for (const auto& pItem : m_items) {
        auto it = std::find_if(
            o.m_items.begin(), o.m_items.end(), [&](const auto& pOther) { return pOther->IsSameSource(*pItem); });
        if (it == o.m_items.end())
            return false;
    }
    return CTaskParams::IsEqual(other);
}

void CTaskParamsLoad::Serialize(Archive& ar)
{
    if (ar.IsStoring()) {
        ar << static_cast<uint32_t>(m_items.size());
        for (auto& pItem : m_items)
            pItem->Serialize(ar);
        // Bit 1 is noise reduction and bit 2 aberration reduction, so both switches on store 3.
        ar << static_cast<uint32_t>((m_bNoiseReduction ? 1u : 0u) | (m_bCaReduction ? 2u : 0u));
        ar << uint32_t { 0 };
        for (float f : m_fRawWb)
            ar << f;
        return;
    }

    // Read into locals: a record that cannot be read keeps its items.
    CThumbProjectList items;
    uint32_t nItems = 0;
    if (!ar.Read(nItems))
        return;
    // The count comes from the file: it must fit in the bytes left (an item
    // is at least its member count, a one-byte path and its exposure, and
    // from the light-recovery schema on that switch too), and items are then
    // read one by one while the archive holds them.
    const size_t nMinItemBytes = ar.GetObjectSchema() >= kLightRecoverySchema ? 13 : 9;
    if (!ar.CheckCount(nItems, nMinItemBytes))
        return;
    for (uint32_t i = 0; i < nItems; ++i) {
        auto pItem = std::make_unique<CThumbItemProject>();
        pItem->Serialize(ar);
        if (!ar.IsOk())
            return;
        items.push_back(std::move(pItem));
    }
    uint32_t nSwitches = 0, nReserved = 0;
    ar >> nSwitches >> nReserved;
    float wb[4] = { 0, 0, 0, 0 };
    // Older archives carry no multipliers: they read as all zero, which Decode takes as a request
    // for the camera's own.
    if (ar.GetObjectSchema() >= kRawWbSchema)
        for (float& f : wb)
            ar >> f;
    if (!ar.IsOk())
        return;
    // Only here, after every read succeeded, are the items, switches and multipliers replaced
    // together.
    m_items = std::move(items);
    m_bNoiseReduction = (nSwitches & 1u) != 0;
    m_bCaReduction = (nSwitches & 2u) != 0;
    std::memcpy(m_fRawWb, wb, sizeof m_fRawWb);
}

// ---------------------------------------------------------------------------
// Task

namespace {

// First item of the list with the same source as item, or null; a linear search, so each call
// costs the list's length.
CThumbItemProject* FindSameSource(const CThumbProjectList& list, const CThumbItemProject& item)
{
    for (const auto& p : list)
        if (p->IsSameSource(item))
            return p.get();
    return nullptr;
}

// All four multipliers zero means none are set: Decode then lets the decoder fill them from the
// camera.
bool AllZero(const float v[4])
{
    return v[0] == 0 && v[1] == 0 && v[2] == 0 && v[3] == 0;
}

uint16_t* Row16(CAImage* pImage, uint32_t y)
{
    // Rows of the 16-bit images are read as 16-bit samples; each pixel of an RGB row takes three
    // of them.
    return reinterpret_cast<uint16_t*>(pImage->GetRow(y));
}

// Noise reduction, step 4: luma + B - A, clamped.
int32_t AddDetailRows(ParallelBlock* pBlock)
{
    // In ReduceNoise, A holds the high-pass effect's result on the luma and B the surface blur of
    // A. Example: luma 1000, A 300, B 200 gives 900; a sum below 0 or above 65535 is clamped to
    // that bound.
    auto* pLuma = static_cast<CAImage*>(pBlock->pArg1);
    auto* pA = static_cast<CAImage*>(pBlock->pArg2);
    auto* pB = static_cast<CAImage*>(pBlock->pArg3);
    const uint32_t nWidth = pLuma->GetWidth(false);
    for (int32_t y = pBlock->nFirstRow; y < pBlock->nEndRow; ++y) {
        uint16_t* pY = Row16(pLuma, static_cast<uint32_t>(y));
        const uint16_t* a = Row16(pA, static_cast<uint32_t>(y));
        const uint16_t* b = Row16(pB, static_cast<uint32_t>(y));
        for (uint32_t x = 0; x < nWidth; ++x)
            pY[x] = static_cast<uint16_t>(std::clamp<int32_t>(int32_t { pY[x] } + b[x] - a[x], 0, 65535));
    }
    return 1;
}

// Aberration removal, step 2: the green high byte and the halved green-red
// and green-blue differences around 32768.
int32_t SplitDifferenceRows(ParallelBlock* pBlock)
{
    auto* pImage = static_cast<CAImage*>(pBlock->pArg1);
    auto* pG8 = static_cast<CAImage*>(pBlock->pArg2);
    auto* pDR = static_cast<CAImage*>(pBlock->pArg3);
    auto* pDB = static_cast<CAImage*>(pBlock->pArg4);
    const uint32_t nWidth = pImage->GetWidth(false);
    for (int32_t y = pBlock->nFirstRow; y < pBlock->nEndRow; ++y) {
        const auto uy = static_cast<uint32_t>(y);
        const uint16_t* p = Row16(pImage, uy);
        uint8_t* g8 = pG8->GetRow(uy);
        uint16_t* dr = Row16(pDR, uy);
        uint16_t* db = Row16(pDB, uy);
        for (uint32_t x = 0; x < nWidth; ++x, p += 3) {
            // Samples are stored in the order blue, green, red.
            const int32_t b = p[0], g = p[1], r = p[2];
            g8[x] = static_cast<uint8_t>(g >> 8);
            // Halving keeps the difference, -65535 to 65535, inside 16 bits: green 40000 and red
            // 30000 store 5000 + 32768 = 37768.
            dr[x] = static_cast<uint16_t>((g - r) / 2 + 32768);
            db[x] = static_cast<uint16_t>((g - b) / 2 + 32768);
        }
    }
    return 1;
}

int32_t CorrectChannel(int32_t g, int32_t c, int32_t nDiff, int32_t u)
{
    // Undoes the halving and offset, so the stored 37768 gives d = 10000. The channel is only
    // moved when the blurred difference is smaller in size than this pixel's own, and then to g -
    // d. The result is then blended with the original by u: 0 keeps the corrected value, 255 keeps
    // c. Example: g 40000, c 30000, nDiff 37000 gives d 8464 and corrected 31536; with u 51 the
    // result is (31536 * 204 + 51 * 30000) / 255 = 31228.
    const int32_t d = 2 * nDiff - 65536;
    const int32_t corrected = std::abs(d) < std::abs(g - c) ? std::clamp(g - d, 0, 65535) : c;
    return (corrected * (255 - u) + u * c) / 255;
}

// Aberration removal, step 5: pulls red and blue towards green by the
// blurred differences along edges.
int32_t CorrectAberrationRows(ParallelBlock* pBlock)
{
    auto* pImage = static_cast<CAImage*>(pBlock->pArg1);
    auto* pG8 = static_cast<CAImage*>(pBlock->pArg2);
    auto* pDR = static_cast<CAImage*>(pBlock->pArg3);
    auto* pDB = static_cast<CAImage*>(pBlock->pArg4);
    const uint32_t nWidth = pImage->GetWidth(false);
    // Stop checks come about every 2000 pixels: width 500 gives nStep 4, and any width over 2000
    // gives 1, so every row is checked.
    const int32_t nStep = std::max<int32_t>(1, static_cast<int32_t>(2000 / std::max<uint32_t>(nWidth, 1)));
    const int32_t nRows = pBlock->nEndRow - pBlock->nFirstRow;
    for (int32_t y = pBlock->nFirstRow; y < pBlock->nEndRow; ++y) {
        // A stop ends this block with 0, leaving its remaining rows uncorrected.
        if (y % nStep == 0 && pBlock->IsStopRequested())
            return 0;
        const auto uy = static_cast<uint32_t>(y);
        uint16_t* p = Row16(pImage, uy);
        const uint8_t* u = pG8->GetRow(uy);
        const uint16_t* dr = Row16(pDR, uy);
        const uint16_t* db = Row16(pDB, uy);
        for (uint32_t x = 0; x < nWidth; ++x, p += 3) {
            const int32_t g = p[1];
            p[0] = static_cast<uint16_t>(CorrectChannel(g, p[0], db[x], u[x]));
            p[2] = static_cast<uint16_t>(CorrectChannel(g, p[2], dr[x], u[x]));
        }
        // The block's own progress is the share of its rows done.
        pBlock->nPercent = (y - pBlock->nFirstRow + 1) * 100 / nRows;
    }
    return 1;
}

// The decode of a later item on a thread of its own, started while an
// item's work after its decode (scaling, noise and aberration reduction)
// runs on the worker threads; the codec semaphore still lets one decode run
// at a time. Its progress record carries the task's stop event and keeps
// the decoder's error text. Joined when destroyed.
struct SDecodeAhead {
    // SIZE_MAX while no decode is under way; otherwise the record index being decoded.
    size_t nIndex = SIZE_MAX;
    std::unique_ptr<CAImageRGB16> pImage;
    CTaskProgress progress;
    // Stays LOAD_FAILED until the thread stores the decoder's result.
    int32_t nResult = LOAD_FAILED;
    std::unique_ptr<CWorkerThread> pThread;

    // Resetting the thread waits for its decode, so Run's early returns never leave it writing
    // into a destroyed image or progress record.
    ~SDecodeAhead() { pThread.reset(); }
    // Waits for the decode; the index it was for, SIZE_MAX when none ran.
    size_t Finish()
    {
        pThread.reset();
        const size_t n = nIndex;
        nIndex = SIZE_MAX;
        return n;
    }
};

} // namespace

CTaskLoadImages::CTaskLoadImages()
{
    m_nKind = TASK_KIND_LOAD_IMAGES;
}

CTaskLoadImages::~CTaskLoadImages() = default;

// Records an image given out to another task, once, so Discard knows to keep its object; null
// passes through unrecorded. Callers hold m_loadedMutex.
CAImage* CTaskLoadImages::HandOut(CAImageRGB16* pImage)
{
    if (pImage != nullptr && std::find(m_handedOut.begin(), m_handedOut.end(), pImage) == m_handedOut.end())
        m_handedOut.push_back(pImage);
    return pImage;
}

// Takes an image leaving an item. One that was handed out stays alive in m_retired, with whatever
// data the caller left, because a reader may still hold its pointer. Any other image is destroyed
// when pImage goes out of scope here. Callers hold m_loadedMutex.
void CTaskLoadImages::Discard(std::unique_ptr<CAImageRGB16> pImage)
{
    auto it = std::find(m_handedOut.begin(), m_handedOut.end(), pImage.get());
    if (it == m_handedOut.end())
        return;
    m_handedOut.erase(it);
    m_retired.push_back(std::move(pImage));
}

void CTaskLoadImages::DeleteImage(std::unique_ptr<CAImageRGB16>& pSlot)
{
    // Empties the slot under the mutex, then waits for an exclusive image lock with the mutex
    // released and frees the pixels. Only then does it relock to discard the object. An empty slot
    // does nothing.
    std::unique_ptr<CAImageRGB16> pImage;
    {
        std::lock_guard<std::mutex> lock(m_loadedMutex);
        pImage = std::move(pSlot);
    }
    if (pImage == nullptr)
        return;
    {
        // Whoever reads it finishes first.
        CImageLockGuard lock(pImage->CreateLock(true));
        pImage->FreeData();
    }
    std::lock_guard<std::mutex> lock(m_loadedMutex);
    Discard(std::move(pImage));
}

CAImage* CTaskLoadImages::GetOutputImage()
{
    // The images of a load that failed or has not ended are no picture of
    // the project: after them the chain would show or save one source as
    // its result.
    if (!m_bComplete.load())
        return nullptr;
    {
        std::lock_guard<std::mutex> lock(m_loadedMutex);
        // The first own item is the first in record order after Run's sort; without own items the
        // base task's output is returned.
        if (!m_loaded.empty())
            return HandOut(m_loaded.front()->m_pImage.get());
    }
    return CTask::GetOutputImage();
}

CAImage* CTaskLoadImages::GetSingleImage()
{
    if (!m_bComplete.load())
        return nullptr;
    std::lock_guard<std::mutex> lock(m_loadedMutex);
    // Only a load of exactly one image has a single image; any other count gives null.
    return m_loaded.size() == 1 ? HandOut(m_loaded.front()->m_pImage.get()) : nullptr;
}

bool CTaskLoadImages::ReleaseCache(CTask* pReader)
{
    // The merge task reads the source images and replaces the items' working
    // images while it runs: nothing goes then. The fusion task reads the
    // working image of an item that has one, else its source image.
    if (pReader != nullptr && pReader->m_nKind == TASK_KIND_MERGE_HDR)
        return false;
    // Frees at most one source image per call: the first in list order that is not the output and
    // not being read. Returns whether one was freed.
    const bool bFusion = pReader != nullptr && pReader->m_nKind == TASK_KIND_FUSION;
    std::lock_guard<std::mutex> lock(m_loadedMutex);
    if (m_loaded.empty())
        return false;
    // The first item's image is the task's output and is never freed here.
    const CAImage* pOutput = m_loaded.front()->m_pImage.get();
    for (auto& pItem : m_loaded) {
        CAImageRGB16* pImage = pItem->m_pImage.get();
        if (pImage == nullptr || pImage == pOutput || (bFusion && pItem->m_pWorkImage == nullptr))
            continue;
        if (FreeSourceLocked(*pItem))
            return true;
    }
    return false;
}

bool CTaskLoadImages::ReleaseSource(const CThumbItemProject* pItem)
{
    std::lock_guard<std::mutex> lock(m_loadedMutex);
    // The item is matched by address among the own items; the first one, which holds the output,
    // is refused.
    if (m_loaded.empty() || pItem == nullptr || pItem == m_loaded.front().get())
        return false;
    for (auto& p : m_loaded)
        if (p.get() == pItem)
            return p->m_pImage != nullptr && FreeSourceLocked(*p);
    return false;
}

bool CTaskLoadImages::FreeSourceLocked(CThumbItemProject& item)
{
    // Needs m_loadedMutex held and a non-null image. When the image lock is taken, the pixels are
    // freed, the object is discarded and item.m_pImage is left null, so Run decodes it again; the
    // task is also marked dirty.
    CAImageRGB16* pImage = item.m_pImage.get();
    // An image someone is reading is passed over.
    SImageLock* pLock = pImage->CreateLock(false);
    if (pLock == nullptr)
        return false;
    // Only tried, never waited on, so a call under the mutex cannot block on a reader.
    const bool bFree = pLock->pLock->TryLock();
    if (bFree)
        pImage->FreeData();
    ReleaseImageLock(pLock);
    if (!bFree)
        return false;
    Discard(std::move(item.m_pImage));
    m_bDirty = true;
    return true;
}

void CTaskLoadImages::SetImages(const CThumbProjectList& list)
{
    // Clones are made before the task mutex is taken, so it is held only while the current
    // record's list is replaced.
    CThumbProjectList items;
    items.reserve(list.size());
    for (const auto& pItem : list)
        items.push_back(pItem->Clone());
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    static_cast<CTaskParamsLoad&>(*m_pParams).m_items = std::move(items);
}

void CTaskLoadImages::ClearImages()
{
    CThumbProjectList old;
    std::vector<std::unique_ptr<CAImageRGB16>> retired;
    {
        std::lock_guard<std::mutex> lock(m_loadedMutex);
        // Own items and retired images are swapped out under the mutex and destroyed after it is
        // released. The handed-out record is emptied.
        old.swap(m_loaded);
        retired.swap(m_retired);
        m_handedOut.clear();
    }
    old.clear();
    retired.clear();
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // The multipliers go back to all zero so the next decode takes the camera's again.
    std::fill(std::begin(static_cast<CTaskParamsLoad&>(*m_pParams).m_fRawWb),
        std::end(static_cast<CTaskParamsLoad&>(*m_pParams).m_fRawWb), 0.0f);
}

void CTaskLoadImages::ReleaseImageData()
{
    std::lock_guard<std::mutex> lock(m_loadedMutex);
    for (auto& pItem : m_loaded)
        pItem->ReleaseMergeData();
    // Marking the task unprocessed makes the chain run it again.
    m_nState = TASK_STATE_NOT_PROCESSED;
}

std::unique_ptr<CAImageRGB16> CTaskLoadImages::NewImage()
{
    return std::make_unique<CAImageRGB16>();
}

int32_t CTaskLoadImages::InstallDisplayTransform(HTRANSFORM hTransform, bool bBuildLut)
{
    // The transform is owned here: with no task list it is deleted and -1 returned. Otherwise the
    // list's result is returned, which Run treats as a failure unless it is 1.
    if (m_pTasks == nullptr) {
        DeleteColorTransform(hTransform);
        return -1;
    }
    return m_pTasks->SetColorTransform(hTransform, bBuildLut);
}

std::unique_ptr<CAImageRGB16> CTaskLoadImages::NewDecodeTarget()
{
    std::unique_ptr<CAImageRGB16> pImage = NewImage();
    const auto fDpi = static_cast<float>(g_app.settings.nDefaultDPI);
    pImage->m_exif.m_pInfo->fXResolution = fDpi;
    pImage->m_exif.m_pInfo->fYResolution = fDpi;
    // A fresh image with the default DPI in both directions; resolution unit 2 is inches in EXIF.
    pImage->m_exif.m_pInfo->nResolutionUnit = 2;
    return pImage;
}

int32_t CTaskLoadImages::Decode(
    const CThumbItemProject& item, CAImageRGB16* pImage, CTaskProgress* pProgress, bool bRecover)
{
    auto& current = static_cast<CTaskParamsLoad&>(*m_pParams);
    // Retries after each successful memory release while the decoder reports no memory and
    // bRecover allows it. Any other result, or a failed release, is returned as is; the decode
    // ahead passes bRecover false.
    for (;;) {
        // The decoder works on a copy of the current record's multipliers;
        // the camera's are written back under the task mutex, so the window
        // thread never sees a half-written record.
        float wb[4];
        {
            std::lock_guard<std::recursive_mutex> lock(m_mutex);
            std::memcpy(wb, current.m_fRawWb, sizeof wb);
        }
        const bool bAskedCamera = AllZero(wb);
        const int32_t r = pImage->LoadFile(item.GetPath(), pProgress, m_nRunMode == RUN_MODE_PRESET_PREVIEW,
            item.m_nExposure, m_nRawProfile, m_bRawNR, m_nRawDemosaic, item.m_bLightRecovery, wb);
        if (bAskedCamera && !AllZero(wb)) {
            std::lock_guard<std::recursive_mutex> lock(m_mutex);
            // Written back only while the record is still unset: the decode ahead and Run's own
            // decode may both have asked, and the first answer stays.
            if (AllZero(current.m_fRawWb))
                std::memcpy(current.m_fRawWb, wb, sizeof wb);
        }
        if (r != LOAD_NO_MEMORY || !bRecover || m_pTasks == nullptr || !m_pTasks->ReleaseMemory(this))
            return r;
    }
}

int32_t CTaskLoadImages::Run(int32_t /*nStage*/)
{
    // Cleared first so GetOutputImage and GetSingleImage return null while the load runs or after
    // it fails.
    m_bComplete = false;
    PassStage(9);
    SetProgressText(kStrLoadingImages);
    const auto& p = static_cast<const CTaskParamsLoad&>(*m_pParamsLast);
    const bool bPresetPreview = m_nRunMode == RUN_MODE_PRESET_PREVIEW;
    const uint32_t nNR = (p.m_bNoiseReduction && !bPresetPreview) ? 1 : 0;
    const uint32_t nCA = (p.m_bCaReduction && !bPresetPreview) ? 1 : 0;
    const auto nItems = static_cast<uint32_t>(p.m_items.size());
    // Each decode and each reduction is one step of 100 units in k, and the percent is k / nSteps.
    // Example: two items with noise reduction only give nSteps 4, so the first decode spans 0-25,
    // its reduction 25-50, and the second item 50-100.
    const uint32_t nSteps = nItems * (1 + nNR + nCA);

    bool bChanged = false;
    {
        // Own items whose source left the record are unlinked under the mutex, and their images
        // are deleted after it is released, since DeleteImage takes the mutex itself.
        CThumbProjectList dropped;
        {
            std::lock_guard<std::mutex> lock(m_loadedMutex);
            for (auto it = m_loaded.begin(); it != m_loaded.end();) {
                if (FindSameSource(p.m_items, **it) == nullptr) {
                    dropped.push_back(std::move(*it));
                    it = m_loaded.erase(it);
                    bChanged = true;
                } else {
                    ++it;
                }
            }
        }
        for (auto& pItem : dropped)
            DeleteImage(pItem->m_pImage);
    }

    SetRange(0, 100);
    m_nPercent = 0;
    // Returned after the drop, so with no items the own list is empty too.
    if (nItems == 0)
        return TASK_RESULT_NO_INPUT;

    // Whether item j has to be decoded when its turn comes.
    auto needsDecode = [&](size_t j) {
        std::lock_guard<std::mutex> lock(m_loadedMutex);
        const CThumbItemProject* pOwn = FindSameSource(m_loaded, *p.m_items[j]);
        return pOwn == nullptr || p.m_items[j]->m_bReload || pOwn->m_pImage == nullptr || pOwn->m_pImage->IsEmpty();
    };
    // Scaling is wanted in a preset preview and in a batch run with a maximum size; m_nMaxSize -1
    // means none.
    const bool bScale = bPresetPreview || (m_nRunMode == RUN_MODE_BATCH && m_nMaxSize != -1);
    SDecodeAhead ahead;
    ahead.progress.m_pStopEvent = m_pStopEvent;

    // The reasons and paths of the files that failed so far.
    std::string strFailures;
    uint32_t k = 0;
    for (size_t nItem = 0; nItem < p.m_items.size(); ++nItem) {
        const auto& pWanted = p.m_items[nItem];
        CThumbItemProject* pOwn = FindSameSource(m_loaded, *pWanted);
        if (pOwn != nullptr) {
            // The record's reload flag is carried over and consumed here: the image is deleted so
            // the code below decodes it anew.
            pOwn->m_bReload = pWanted->m_bReload;
            // A source whose pixels the fusion gave up (a pass whose result
            // is wanted once) is decoded again.
            if (pOwn->m_bReload || (pOwn->m_pImage != nullptr && pOwn->m_pImage->IsEmpty())) {
                pOwn->m_bReload = false;
                DeleteImage(pOwn->m_pImage);
            }
            // An own item still holding an image is kept. k advances by all its steps so the later
            // items' progress ranges stay in place.
            if (pOwn->m_pImage != nullptr) {
                k += 100 * (1 + nNR + nCA);
                continue;
            }
        }
        // Any decode counts as a change, which later resets alignment.
        bChanged = true;
        if (pOwn != nullptr)
            pOwn->ReleaseMergeData();
        if (IsStopRequested())
            return TASK_RESULT_STOPPED;

        SetRange(k / nSteps, (k + 100) / nSteps);
        m_nPercent = static_cast<int32_t>(k / nSteps);
        // Cleared so the text read after a failure is this item's decoder's.
        SetErrorText({});

        std::unique_ptr<CAImageRGB16> pImage;
        int32_t r = LOAD_FAILED;
        // Finish waits for any decode ahead. Its image is used only when it was for this item and
        // did not run out of memory.
        if (ahead.Finish() == nItem && ahead.nResult != LOAD_NO_MEMORY) {
            pImage = std::move(ahead.pImage);
            r = ahead.nResult;
            if (r != LOAD_OK)
                SetErrorText(ahead.progress.GetErrorText());
        } else {
            // Not decoded ahead, or out of memory there: decoded here, where
            // memory can be recovered.
            pImage = NewDecodeTarget();
            r = Decode(*pWanted, pImage.get(), this, true);
        }
        // An unused decode-ahead image, for another index or out of memory, is dropped here.
        ahead.pImage.reset();
        k += 100;

        // The next item to decode is decoded while this one's work after its
        // decode runs, when there is such work.
        if (r == LOAD_OK && (nNR != 0 || nCA != 0 || bScale)) {
            // Items already loaded and not marked for reload are skipped. The thread captures
            // ahead by reference, which stays valid because Finish or ahead's destructor waits for
            // the thread.
            size_t j = nItem + 1;
            while (j < p.m_items.size() && !needsDecode(j))
                ++j;
            if (j < p.m_items.size()) {
                ahead.nIndex = j;
                ahead.pImage = NewDecodeTarget();
                ahead.nResult = LOAD_FAILED;
                ahead.progress.SetErrorText({});
                const CThumbItemProject* pNext = p.m_items[j].get();
                try {
                    ahead.pThread = std::make_unique<CWorkerThread>([this, pNext, &ahead] {
                        ahead.nResult = Decode(*pNext, ahead.pImage.get(), &ahead.progress, false);
                        return 0u;
                    });
                    ahead.pThread->Resume();
                } catch (...) {
                    // No thread: the item is decoded in its turn.
                    ahead.pThread.reset();
                    ahead.nIndex = SIZE_MAX;
                }
            }
        }

        // Scaling runs before the size check, so all images are compared at their scaled size.
        if (r == LOAD_OK && bScale)
            r = ScaleDown(pImage.get(), static_cast<uint32_t>(m_nMaxSize));
        if (r == LOAD_OK) {
            std::lock_guard<std::mutex> lock(m_loadedMutex);
            const CAImage* pFirst = m_loaded.empty() ? nullptr : m_loaded.front()->m_pImage.get();
            // Every image must match the size of the first own item's image; a mismatch fails like
            // a decoder error.
            if (pFirst != nullptr
                && (pFirst->GetWidth(true) != pImage->GetWidth(true)
                    || pFirst->GetHeight(true) != pImage->GetHeight(true))) {
                SetErrorText(kStrImagesSameSize);
                r = LOAD_FAILED;
            }
        }
        // A stop is a stop, whatever the decoder left in the image.
        if (r == LOAD_STOPPED)
            return TASK_RESULT_STOPPED;
        if (pImage->IsEmpty() || r != LOAD_OK) {
            pImage.reset();
            // Named with the reader's reason, or the general one when the
            // reader gave none; the files after it are still tried.
            std::string strError = GetErrorText();
            if (strError.empty())
                strError = vxstr::kErrorLoadingFile;
            if (!strFailures.empty())
                strFailures += "\n\n";
            // Two failures build "reason\npath\n\nreason\npath".
            strFailures += strError + "\n" + pWanted->GetPath().string();
            continue;
        }

        // A reduction that fails or is stopped ends the run with the effect's code, and this
        // decoded image is dropped.
        if (nNR != 0) {
            r = ReduceNoise(pImage.get(), k / nSteps, (k + 100) / nSteps);
            if (r != EFFECT_DONE)
                return r;
            k += 100;
        }
        if (nCA != 0) {
            r = RemoveAberration(pImage.get(), k / nSteps, (k + 100) / nSteps);
            if (r != EFFECT_DONE)
                return r;
            k += 100;
        }

        pImage->m_pTask = this;
        // Held to the end of the iteration, so the item's fields and image appear to readers
        // together. A new source gets a new own item at the end of the list, which the sort below
        // moves into place.
        std::lock_guard<std::mutex> lock(m_loadedMutex);
        if (pOwn == nullptr) {
            m_loaded.push_back(std::make_unique<CThumbItemProject>());
            pOwn = m_loaded.back().get();
        }
        pOwn->SetMembers(pWanted->GetMembers());
        pOwn->SetPath(pWanted->GetPath());
        pOwn->m_nExposure = pWanted->m_nExposure;
        pOwn->m_bLightRecovery = pWanted->m_bLightRecovery;
        pOwn->GetExposureText();
        pOwn->m_pImage = std::move(pImage);
    }

    {
        std::lock_guard<std::mutex> lock(m_loadedMutex);
        // Keep the own items in project order: the first project image is
        // the task's output, whatever order the images were decoded in.
        std::stable_sort(m_loaded.begin(), m_loaded.end(), [&](const auto& a, const auto& b) {
            auto index = [&](const CThumbItemProject& item) {
                for (size_t i = 0; i < p.m_items.size(); ++i)
                    if (p.m_items[i]->IsSameSource(item))
                        return i;
                return p.m_items.size();
            };
            return index(*a) < index(*b);
        });
        // Any decode or drop resets alignment and work images of every own item, not just the
        // changed ones.
        if (bChanged)
            for (auto& pItem : m_loaded) {
                pItem->m_bAligned = false;
                pItem->m_pWorkImage.reset();
            }
    }

    // Any failed file fails the task with all collected texts, while the good images are kept.
    // m_bComplete stays false, so no output is given.
    if (!strFailures.empty()) {
        SetErrorText(strFailures);
        return TASK_RESULT_FAILED;
    }
    m_bComplete = true;

    if (m_pTasks != nullptr) {
        // The previous display transform is released before a new one is built from the output's
        // profile to the display profile. Its lookup table is built only in an interactive run.
        m_pTasks->ReleaseColorTransform();
        CAImage* pOutput = GetOutputImage();
        if (m_pTasks->m_bColorManaged && pOutput != nullptr) {
            HTRANSFORM hTransform = pOutput->m_profile.CreateTransformTo(&g_app.displayProfile);
            if (hTransform != nullptr && InstallDisplayTransform(hTransform, m_nRunMode == RUN_MODE_INTERACTIVE) != 1) {
                // The images are fine: show them without colour management
                // rather than fail the chain without a word.
                m_pTasks->ReleaseColorTransform();
                SetProgressText(kStrNoDisplayTransform);
            }
        }
    }
    return TASK_RESULT_DONE;
}

int32_t CTaskLoadImages::ScaleDown(CAImageRGB16* pImage, uint32_t nMaxSize)
{
    // Fits the image into an nMaxSize square, keeping its aspect and never enlarging it. Example:
    // 6000 x 4000 with 1500 gives 1500 x 1000; 4000 x 6000 first gives 1500 x 2250, then 1000 x
    // 1500. The sizes are 64-bit, so nMaxSize * h cannot overflow.
    const uint64_t w = pImage->GetWidth(false), h = pImage->GetHeight(false);
    if (w == 0 || h == 0)
        return LOAD_OK;
    uint64_t nw = w, nh = h;
    if (nMaxSize < nw) {
        nw = nMaxSize;
        nh = nMaxSize * h / w;
    }
    if (nMaxSize < nh) {
        nw = nMaxSize * w / h;
        nh = nMaxSize;
    }
    // A very long, thin image keeps at least one row and column.
    nw = std::max<uint64_t>(nw, 1);
    nh = std::max<uint64_t>(nh, 1);
    if (nw == w && nh == h)
        return LOAD_OK;

    // Resampled into a temporary image with a bicubic kernel of radius 2; the source is then
    // reallocated at the new size and the rows copied back. A failed reallocation leaves the image
    // without data and returns no memory.
    CAImageRGB16 temp;
    if (!AllocImage(&temp, static_cast<uint32_t>(nw), static_cast<uint32_t>(nh)))
        return LOAD_NO_MEMORY;
    CAImageEffectResize resize;
    resize.m_pfnKernel = BicubicKernel;
    resize.m_fRadius = 2.0f;
    const int r = resize.Run(pImage, nullptr, nullptr, &temp, nullptr, false, true, -1);
    if (r != EFFECT_DONE)
        return r;
    pImage->FreeData();
    if (!AllocImage(pImage, static_cast<uint32_t>(nw), static_cast<uint32_t>(nh)))
        return LOAD_NO_MEMORY;
    temp.CopyRowsTo(pImage, 0, 0, static_cast<uint32_t>(nh), 0);
    return LOAD_OK;
}

int32_t CTaskLoadImages::ReduceNoise(CAImageRGB16* pImage, uint32_t nLow, uint32_t nHigh)
{
    const uint32_t w = pImage->GetWidth(false), h = pImage->GetHeight(false);
    // The progress range is split in thirds: high-pass, luma blur with detail add-back, and chroma
    // blur. All three working images are allocated before any work starts.
    const uint32_t t = (nHigh - nLow) / 3;
    CAImageYUV16 yuv;
    auto pA = std::make_unique<CAImageGrayScale16>();
    auto pB = std::make_unique<CAImageGrayScale16>();
    if (!AllocImage(&yuv, w, h) || !AllocImage(pA.get(), w, h) || !AllocImage(pB.get(), w, h))
        return EFFECT_NO_MEMORY;

    SetRange(nLow, nLow + t);
    if (!pImage->CopyTo(&yuv, true))
        return EFFECT_NO_MEMORY;
    CAImageEffectHighPass highPass;
    highPass.m_fSigma = 1.5f;
    int r = highPass.Run(yuv.m_pLuma, nullptr, nullptr, pA.get(), this, true, true, -1);
    if (r != EFFECT_DONE)
        return r;

    SetRange(nLow + t, nLow + 2 * t);
    CAImageEffectSurfaceBlur blurLuma;
    blurLuma.fRadius = 3.0f;
    blurLuma.nThresholdY = 80;
    blurLuma.m_bUseGpu = m_nRunMode != RUN_MODE_PRESET_PREVIEW;
    // The surface blur of the high-pass result uses luma threshold 80.
    r = blurLuma.Run(pA.get(), nullptr, nullptr, pB.get(), this, true, false, -1);
    if (r != EFFECT_DONE)
        return r;

    r = RunParallel(this, AddDetailRows, static_cast<int32_t>(h), nullptr, yuv.m_pLuma, pA.get(), pB.get());
    if (r != 1)
        return r;
    // A and B are freed before the chroma image is allocated, lowering the peak memory.
    pA.reset();
    pB.reset();

    SetRange(nLow + 2 * t, nLow + 3 * t);
    CAImageUV16 chroma;
    if (!AllocImage(&chroma, w, h))
        return EFFECT_NO_MEMORY;
    CAImageEffectSurfaceBlur blurChroma;
    blurChroma.fRadius = 3.0f;
    blurChroma.nThresholdY = 110;
    blurChroma.m_bUseGpu = m_nRunMode != RUN_MODE_PRESET_PREVIEW;
    r = blurChroma.Run(yuv.m_pChroma, nullptr, nullptr, &chroma, this, true, false, -1);
    if (r != EFFECT_DONE)
        return r;
    // The blurred chroma stands in for the YUV image's own during the conversion back to RGB. The
    // pointer is then restored so yuv does not keep the address of chroma, which is destroyed
    // before it.
    yuv.m_pChroma = &chroma;
    yuv.CopyRowsTo(pImage, 0, 0, h, 0);
    yuv.m_pChroma = &yuv.m_chroma;
    return EFFECT_DONE;
}

int32_t CTaskLoadImages::RemoveAberration(CAImageRGB16* pImage, uint32_t nLow, uint32_t nHigh)
{
    const uint32_t w = pImage->GetWidth(false), h = pImage->GetHeight(false);
    // The range is split into eighths: the split takes 1, each blur 2, edge detection 2, and the
    // correction the rest up to nHigh.
    const uint32_t v = (nHigh - nLow) / 8;
    CAImageGrayScale8 g8, edges;
    CAImageGrayScale16 dr, db;
    if (!AllocImage(&g8, w, h) || !AllocImage(&edges, w, h) || !AllocImage(&dr, w, h) || !AllocImage(&db, w, h))
        return EFFECT_NO_MEMORY;

    SetRange(nLow, nLow + v);
    int r = RunParallel(this, SplitDifferenceRows, static_cast<int32_t>(h), nullptr, pImage, &g8, &dr, &db);
    if (r != 1)
        return r;

    CAImageEffectBlur blur;
    blur.m_fSigma = 12.0f;
    SetRange(nLow + v, nLow + 3 * v);
    // The differences are blurred in place with sigma 12, so each pixel is corrected by its
    // neighbourhood's colour offset rather than its own.
    r = blur.Run(&dr, nullptr, nullptr, &dr, this, true, true, -1);
    if (r != EFFECT_DONE)
        return r;
    SetRange(nLow + 3 * v, nLow + 5 * v);
    r = blur.Run(&db, nullptr, nullptr, &db, this, true, true, -1);
    if (r != EFFECT_DONE)
        return r;

    SetRange(nLow + 5 * v, nLow + 7 * v);
    CAImageEffectEdgeDetect edgeDetect;
    edgeDetect.m_nGain = 1;
    r = edgeDetect.Run(&g8, nullptr, nullptr, &edges, this, true, false, -1);
    if (r != EFFECT_DONE)
        return r;
    // The edge map replaces the green bytes in g8, which CorrectAberrationRows reads as the blend
    // weight; the memory of edges is freed early.
    edges.CopyRowsTo(&g8, 0, 0, h, 0);
    edges.FreeData();

    SetRange(nLow + 7 * v, nHigh);
    r = RunParallel(this, CorrectAberrationRows, static_cast<int32_t>(h), nullptr, pImage, &g8, &dr, &db);
    // RunParallel's success value 1 is mapped to EFFECT_DONE; other results pass through.
    return r == 1 ? EFFECT_DONE : r;
}
