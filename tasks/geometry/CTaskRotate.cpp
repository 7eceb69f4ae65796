/*
 * Holds the rotate task's record and the task that turns its input by the angle and then copies a
 * crop window. The record has an angle, a crop mode and four crop points; the first and fourth
 * points serve as opposite corners. Run rotates straight into the output when there is no crop,
 * and otherwise into a local image that the crop then reads. Crop corners are kept in pixels of
 * the turned image, together with that image's size, so GetCropRect scales them to whatever size
 * the pass sees. SetCropRect edits the corners under the task mutex.
 */
#include "tasks/geometry/CTaskRotate.h"

#include "image/effects/CAImageEffectCrop.h"
#include "image/effects/CAImageEffectRotate.h"
#include "image/pixels/CAImageRGB16.h"
#include "image/pixels/CAImageRGB8.h"
#include "platform/Archive.h"
#include "tasks/framework/CTasks.h"

#include <algorithm>
#include <mutex>

// ---------------------------------------------------------------------------
// Parameter record

void CTaskParamsRotate::CopyFrom(const CTaskParams& other)
{
    // The crop mode is copied here, but IsEqual does not compare it, so two records that differ
    // only in it count as equal.
    const auto& o = static_cast<const CTaskParamsRotate&>(other);
    m_nAngle = o.m_nAngle;
    m_nCropMode = o.m_nCropMode;
    for (int i = 0; i < 4; ++i)
        m_ptCrop[i] = o.m_ptCrop[i];
}

bool CTaskParamsRotate::IsEqual(const CTaskParams& other) const
{
    const auto* o = dynamic_cast<const CTaskParamsRotate*>(&other);
    if (o == nullptr || m_nAngle != o->m_nAngle)
        return false;
    for (int i = 0; i < 4; ++i)
        if (!m_ptCrop[i].IsSameAs(o->m_ptCrop[i]))
            return false;
    return true;
}

void CTaskParamsRotate::Serialize(Archive& ar)
{
    if (ar.IsStoring()) {
        // A zero word follows the crop mode; loading reads it back and drops it.
        ar << m_nAngle << m_nCropMode << uint32_t { 0 };
        for (CScreenPoint& pt : m_ptCrop)
            pt.Serialize(ar);
        return;
    }
    // Everything is read into locals first, so the record changes only when the whole of it was
    // read.
    int32_t nAngle = 0, nCropMode = 0;
    uint32_t nReserved = 0;
    ar >> nAngle >> nCropMode >> nReserved;
    CScreenPoint pts[4];
    for (CScreenPoint& pt : pts)
        pt.Serialize(ar);
    if (!ar.IsOk())
        return;
    m_nAngle = nAngle;
    m_nCropMode = nCropMode;
    for (int i = 0; i < 4; ++i)
        m_ptCrop[i] = pts[i];
}

bool CTaskParamsRotate::HasCrop() const
{
    // Any set coordinate of any of the four points counts, even though only the first and fourth
    // place the rectangle.
    for (const CScreenPoint& pt : m_ptCrop)
        if (pt.x != -1 || pt.y != -1)
            return true;
    return false;
}

SCropRect GetCropRect(const CTaskParamsRotate& params, int64_t nWidth, int64_t nHeight)
{
    const CScreenPoint& a = params.m_ptCrop[0];
    const CScreenPoint& b = params.m_ptCrop[3];
    // Unset corners stand for the image edges: the first for 0, the fourth for the full size.
    // Example: first corner (100, 50) measured on 800 x 600, fourth unset, image 1600 x 1200: x1 =
    // 200, y1 = 100, x4 = 1600, y4 = 1200.
    const int64_t x1 = CScreenPoint::Scale(a.x, a.nRefWidth, nWidth, 0);
    const int64_t y1 = CScreenPoint::Scale(a.y, a.nRefHeight, nHeight, 0);
    const int64_t x4 = CScreenPoint::Scale(b.x, b.nRefWidth, nWidth, nWidth);
    const int64_t y4 = CScreenPoint::Scale(b.y, b.nRefHeight, nHeight, nHeight);
    SCropRect r;
    // min and max order the corners, so a rectangle given from bottom right to top left gives the
    // same result.
    r.left = std::min(x1, x4);
    r.right = std::max(x1, x4);
    r.top = std::min(y1, y4);
    r.bottom = std::max(y1, y4);
    return r;
}

// ---------------------------------------------------------------------------
// Task

CTaskRotate::CTaskRotate()
{
    m_nKind = TASK_KIND_ROTATE;
}

bool CTaskRotate::CreateOutput()
{
    if (!CreateOwnedOutput<CAImageRGB16>())
        return false;
    try {
        // The preview image is made once and kept over later calls; a failed allocation makes the
        // call return false.
        if (m_pPreview == nullptr)
            m_pPreview = std::make_unique<CAImageRGB8>();
        m_pPreview->m_pTask = this;
        return true;
    } catch (...) {
        return false;
    }
}

bool CTaskRotate::IsBypassed()
{
    // The list's mode is the mode of the pass: the task's own copy is made
    // only once the task runs, after this test.
    const int32_t nRunMode = m_pTasks != nullptr ? m_pTasks->m_nRunMode : m_nRunMode;
    // Preset previews never rotate or crop.
    if (nRunMode == RUN_MODE_PRESET_PREVIEW)
        return true;
    const auto* p = static_cast<const CTaskParamsRotate*>(m_pParams.get());
    return p == nullptr || (p->m_nAngle == 0 && !p->HasCrop());
}

std::unique_ptr<CTaskParams> CTaskRotate::CreateParams()
{
    return std::make_unique<CTaskParamsRotate>();
}

namespace {

// Where a window of nSide pixels starts for the crop [nLow, nHigh) in an
// axis of nSize pixels (nSide <= nSize): a crop shorter than the least side
// is widened by 8 on each side; the start is kept inside the axis and early
// enough that the whole window lies in it.
int64_t CropWindowStart(int64_t nLow, int64_t nHigh, int64_t nSide, int64_t nSize)
{
    if (nHigh - nLow < kMinCropSide)
        nLow -= kMinCropSide / 2;
    // Example: in an axis of 1000 pixels with a window of 200, a start of 900 becomes 800, so the
    // window ends at pixel 1000.
    return std::clamp<int64_t>(nLow, 0, nSize - nSide);
}

} // namespace

int32_t CTaskRotate::Run(int32_t /*nStage*/)
{
    SetProgressText(vxstr::kRotatingImage);
    CAImage* pInput = GetInputImage();
    if (pInput == nullptr || pInput->IsEmpty() || m_pOutput == nullptr)
        return TASK_RESULT_FAILED;
    const auto& p = static_cast<const CTaskParamsRotate&>(*m_pParamsLast);
    const bool bCrop = p.HasCrop();

    CAImageRGB16 rotated;
    CAImage* pSource = pInput;
    if (p.m_nAngle != 0) {
        // With a crop, the turned image goes to a local image that the crop reads; without one, it
        // is written to the output and the run ends. Any rotate result other than 1 is passed on.
        CAImage* pTarget = bCrop ? static_cast<CAImage*>(&rotated) : m_pOutput.get();
        CAImageEffectRotate rotate;
        rotate.m_nAngle = p.m_nAngle;
        const int r = rotate.Run(pInput, nullptr, nullptr, pTarget, this, true, true, -1);
        if (r != 1)
            return r;
        pSource = &rotated;
    }
    if (!bCrop)
        return TASK_RESULT_DONE;

    m_pOutput->FreeData();
    const int64_t W = pSource->GetWidth(false), H = pSource->GetHeight(false);
    const SCropRect rc = GetCropRect(p, W, H);
    // At least the least side, but never more than the image holds: the
    // copy below reads exactly the output's size from the source.
    const int64_t nOutW = std::min(std::max(rc.right - rc.left, kMinCropSide), W);
    // Heights follow the same rule: a crop shorter than kMinCropSide still gives kMinCropSide
    // rows, unless the image itself is shorter.
    const int64_t nOutH = std::min(std::max(rc.bottom - rc.top, kMinCropSide), H);
    if (!AllocImage(m_pOutput.get(), static_cast<uint32_t>(nOutW), static_cast<uint32_t>(nOutH)))
        return TASK_RESULT_NO_MEMORY;

    CAImageEffectCrop crop;
    crop.m_nLeft = static_cast<int32_t>(CropWindowStart(rc.left, rc.right, nOutW, W));
    crop.m_nTop = static_cast<int32_t>(CropWindowStart(rc.top, rc.bottom, nOutH, H));
    return crop.Run(pSource, nullptr, nullptr, m_pOutput.get(), this, false, false, -1);
}

std::pair<uint32_t, uint32_t> CTaskRotate::GetOutputSize()
{
    // The crop does not count here: the size is that of the turned input. 90 and 270 swap the
    // sides, and any other angle gives 0 x 0.
    CAImage* pInput = GetInputImage();
    if (pInput == nullptr)
        return { 0, 0 };
    const uint32_t w = pInput->GetWidth(false), h = pInput->GetHeight(false);
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const auto* p = static_cast<const CTaskParamsRotate*>(m_pParams.get());
    if (p == nullptr)
        return { 0, 0 };
    switch (p->m_nAngle) {
    case 0:
    case 180:
        return { w, h };
    case 90:
    case 270:
        return { h, w };
    default:
        return { 0, 0 };
    }
}

bool CTaskRotate::SetCropRect(const CScreenPoint& ptFirst, const CScreenPoint& ptSecond, bool bRelative)
{
    // The input is looked up before the task mutex is taken: the lookup
    // takes the mutexes of earlier tasks.
    CAImage* pInput = GetInputImage();
    if (pInput == nullptr)
        return false;
    const int64_t W = pInput->GetWidth(false), H = pInput->GetHeight(false);

    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto* p = static_cast<CTaskParamsRotate*>(m_pParams.get());
    if (p == nullptr)
        return false;
    // RW and RH are the turned image's size, the space the crop points are stored in. An angle
    // other than the four right ones refuses the change.
    int64_t RW, RH;
    switch (p->m_nAngle) {
    case 0:
    case 180:
        RW = W, RH = H;
        break;
    case 90:
    case 270:
        RW = H, RH = W;
        break;
    default:
        return false;
    }
    if (RW == 0 || RH == 0)
        return false;

    // The current rectangle in turned pixels: top e, left g, bottom l,
    // right o.
    const CScreenPoint& a = p->m_ptCrop[0];
    const CScreenPoint& b = p->m_ptCrop[3];
    const int64_t e = CScreenPoint::Scale(a.y, a.nRefHeight, RH, 0);
    const int64_t g = CScreenPoint::Scale(a.x, a.nRefWidth, RW, 0);
    const int64_t l = CScreenPoint::Scale(b.y, b.nRefHeight, RH, RH);
    const int64_t o = CScreenPoint::Scale(b.x, b.nRefWidth, RW, RW);

    // In relative mode, ptFirst is an offset from the current top-left, and an unset ptSecond
    // keeps the current far edge. Example: current left 100 and right 500, ptFirst.x 20,
    // ptSecond.x unset: w = 120 and x2 = 400 + 100 = 500. The sums are limited to the turned size.
    int64_t u = CScreenPoint::Scale(ptFirst.y, ptFirst.nRefHeight, RH, 0);
    int64_t w = CScreenPoint::Scale(ptFirst.x, ptFirst.nRefWidth, RW, 0);
    int64_t y2, x2;
    if (bRelative) {
        y2 = CScreenPoint::Scale(ptSecond.y, ptSecond.nRefHeight, RH, l - e);
        x2 = CScreenPoint::Scale(ptSecond.x, ptSecond.nRefWidth, RW, o - g);
        u = std::min(u + e, RH);
        y2 = std::min(y2 + e, RH);
        w = std::min(w + g, RW);
        x2 = std::min(x2 + g, RW);
    } else {
        y2 = CScreenPoint::Scale(ptSecond.y, ptSecond.nRefHeight, RH, RH);
        x2 = CScreenPoint::Scale(ptSecond.x, ptSecond.nRefWidth, RW, RW);
    }
    // A request that leaves all four edges as they are reports no change.
    if (w == g && u == e && x2 == o && y2 == l)
        return false;

    // A coordinate at the edge it stands for when unset is stored unset.
    auto store = [](int32_t& v, int32_t& nRef, int64_t nValue, int64_t nUnsetValue, int64_t nSize) {
        if (nValue == nUnsetValue) {
            v = -1;
            nRef = -1;
        } else {
            v = static_cast<int32_t>(nValue);
            nRef = static_cast<int32_t>(nSize);
        }
    };
    CScreenPoint& tl = p->m_ptCrop[0];
    CScreenPoint& br = p->m_ptCrop[3];
    // Example with RW 1000: edges 120 and 1000 store the first as 120 on a reference of 1000 and
    // the second as unset, so the second keeps following the right edge at any size.
    store(tl.x, tl.nRefWidth, std::min(w, x2), 0, RW);
    store(tl.y, tl.nRefHeight, std::min(u, y2), 0, RH);
    store(br.x, br.nRefWidth, std::max(w, x2), RW, RW);
    store(br.y, br.nRefHeight, std::max(u, y2), RH, RH);
    return true;
}
