/*
 * Adjusts the hue and saturation of 16-bit RGB images through three curves. The parameter record
 * holds the curves and a neutral test. Run orders each non-neutral curve, samples it with
 * BuildHslCurveTable into its slice of the work block, and hands the tables to ApplyHslRows, which
 * RunParallel calls on bands of rows. ApplyHslRows maps each pixel with ApplyHslRow. A neutral
 * curve keeps a null table pointer, so the pixel pass skips it. The tables stay allocated between
 * runs until ReleaseCache frees them.
 */
#include "tasks/colour/CTaskHSL.h"

#include "image/colour/ColorMath.h"
#include "image/core/SafeConvert.h"
#include "image/core/Strings.h"
#include "tasks/colour/HslPoints.h"
#include "tasks/framework/RowSplitter.h"

#include <algorithm>
#include <mutex>

// ---------------------------------------------------------------------------
// Parameter record

CTaskParamsHSL::CTaskParamsHSL()
    : m_ptsLightSat { { 0.5f, 0.5f } }
{
}

void CTaskParamsHSL::CopyFrom(const CTaskParams& other)
{
    CTaskParams::CopyFrom(other);
    // The caller must pass a CTaskParamsHSL; the static cast does not check the type.
    const auto& o = static_cast<const CTaskParamsHSL&>(other);
    m_ptsHue = o.m_ptsHue;
    m_ptsLightSat = o.m_ptsLightSat;
    m_ptsHueSat = o.m_ptsHueSat;
}

bool CTaskParamsHSL::IsEqual(const CTaskParams& other) const
{
    // A record of another type compares unequal instead of failing the cast.
    const auto* o = dynamic_cast<const CTaskParamsHSL*>(&other);
    return o != nullptr && CTaskParams::IsEqual(other) && m_ptsHue.IsEqual(o->m_ptsHue)
        && m_ptsLightSat.IsEqual(o->m_ptsLightSat) && m_ptsHueSat.IsEqual(o->m_ptsHueSat);
}

void CTaskParamsHSL::Serialize(Archive& ar)
{
    if (ar.IsStoring()) {
        CTaskParams::Serialize(ar);
        m_ptsHue.Serialize(ar);
        m_ptsLightSat.Serialize(ar);
        m_ptsHueSat.Serialize(ar);
        return;
    }
    // Read into a copy: a record that cannot be read stays as it was.
    CTaskParamsHSL r;
    r.CopyFrom(*this);
    r.CTaskParams::Serialize(ar);
    // Each curve is read only while the archive is still good, and the record takes the result
    // only when all four parts were read.
    if (ar.IsOk())
        r.m_ptsHue.Serialize(ar);
    if (ar.IsOk())
        r.m_ptsLightSat.Serialize(ar);
    if (ar.IsOk())
        r.m_ptsHueSat.Serialize(ar);
    if (ar.IsOk())
        CopyFrom(r);
}

bool CTaskParamsHSL::IsNeutral() const
{
    return m_ptsHue.IsNeutral() && m_ptsLightSat.IsNeutral() && m_ptsHueSat.IsNeutral();
}

// ---------------------------------------------------------------------------
// Curve tables and the pixel pass

namespace {

float ClampCoordinate(float f)
{
    // The test is negated so that NaN maps to 0, like any value at or below 0.
    if (!(f > 0.0f))
        return 0.0f;
    return f < 1.0f ? f : 1.0f;
}

// The table entry of a position 0..1; positions a float rounding step
// outside it (a shifted hue) stay inside the table.
uint32_t TableIndex(float f)
{
    // Example: 0.5 gives trunc(32767.5) = 32767 and 1.0 gives 65535; a value slightly above 1 or
    // below 0 is clamped to the last or first entry.
    return static_cast<uint32_t>(std::clamp(TruncToInt32(f * 65535.0f), 0, 65535));
}

// The saturation rule of both saturation curves, t = 2 x entry in -1..1.
float ChangeSaturation(float s, float t)
{
    // A negative t scales s down linearly: t = -1 gives 0 and t = -0.5 halves it.
    if (t < 0.0f)
        return s * (1.0f + t);
    // A positive t raises s by an amount that shrinks as s nears 1. For example, s = 0.5 and t =
    // 0.5 give 0.5 x (1 + 2 x 0.5 x 0.5) = 0.75; the result is capped at 1.
    return std::min(1.0f, s * (1.0f + 2.0f * t * (1.0f - s)));
}

// A curve as the table builder expects it: coordinates in 0..1, ascending x
// (points with equal x keep their order).
CControlPointsArray OrderedPoints(const CControlPointsArray& points)
{
    CControlPointsArray r = points;
    for (CControlPoint& p : r) {
        p.x = ClampCoordinate(p.x);
        p.y = ClampCoordinate(p.y);
    }
    // The stable sort keeps points with equal x in their input order, so a vertical step in the
    // curve keeps its direction.
    std::stable_sort(r.begin(), r.end(), [](const CControlPoint& a, const CControlPoint& b) { return a.x < b.x; });
    return r;
}

} // namespace

void BuildHslCurveTable(const CControlPointsArray& points, float* pTable, int32_t nMode)
{
    // Zeroing first gives an empty list, and any span that no pair fills, the value 0, which
    // ApplyHslRow treats as no change.
    std::fill(pTable, pTable + kHslTableSize, 0.0f);
    const size_t n = points.size();
    if (n == 0)
        return;
    CControlPointsArray ext;
    ext.reserve(n + 2);
    const float x0 = ClampCoordinate(points[0].x), y0 = ClampCoordinate(points[0].y);
    const float xl = ClampCoordinate(points[n - 1].x), yl = ClampCoordinate(points[n - 1].y);
    float fFront = y0, fBack = yl;
    if (nMode == HSL_CURVE_HUE || nMode == HSL_CURVE_SATURATION) {
        // The line from the last point to the first one a period later,
        // at x = 0 and x = 1. With the first point at 0 and the last at 1
        // that line is vertical: the ends keep their own values.
        const float fSpan = x0 + 1.0f - xl;
        if (fSpan > 0.0f) {
            // Example: a first point (0.2, 0.6) and a last point (0.8, 0.4) give fSpan 0.4 and
            // both ends 0.5, the midpoint of the wrapping line, so the curve meets itself across x
            // = 0.
            fFront = y0 - x0 / fSpan * (y0 - yl);
            fBack = yl - (xl - 1.0f) / (xl - (1.0f + x0)) * (yl - y0);
        }
    }
    // The end points at x = 0 and x = 1 make the segments cover the whole table.
    ext.push_back({ 0.0f, fFront });
    for (const CControlPoint& p : points)
        ext.push_back({ ClampCoordinate(p.x), ClampCoordinate(p.y) });
    ext.push_back({ 1.0f, fBack });

    // Hue entries lie in -0.25..0.25 of the hue circle. Saturation entries lie in -0.5..0.5, which
    // ApplyHslRow doubles to -1..1.
    auto value = [nMode](float y) { return nMode == HSL_CURVE_HUE ? (y - 0.5f) * 0.5f : y - 0.5f; };
    for (size_t j = 0; j + 1 < ext.size(); ++j) {
        const int32_t a = TruncToInt32(ext[j].x * 65535.0f);
        const int32_t b = TruncToInt32(ext[j + 1].x * 65535.0f);
        // A pair out of order fills nothing; its entries keep 0 unless another pair covers them.
        if (b < a)
            continue;
        const float va = value(ext[j].y), vb = value(ext[j + 1].y);
        // Two points at one entry: that entry takes the first value (the
        // next pair overwrites it), with no division by zero.
        const float fStep = b > a ? (vb - va) / static_cast<float>(b - a) : 0.0f;
        float v = va;
        // Each segment fills entries a to b inclusive. The next segment starts at b and overwrites
        // it with the exact point value, so rounding accumulated along a segment does not reach
        // the shared entry.
        for (int32_t k = a; k <= b; ++k) {
            pTable[k] = v;
            v += fStep;
        }
    }
}

void ApplyHslRow(const uint16_t* pSrc, uint16_t* pDst, uint32_t nWidth, const SHslTables& tables)
{
    for (uint32_t x = 0; x < nWidth; ++x, pSrc += 3, pDst += 3) {
        // Memory order is B, G, R. The whole pixel is read before any write, which lets pDst equal
        // pSrc.
        const SHsl hsl = Rgb16ToHsl(pSrc[2], pSrc[1], pSrc[0]);
        float h = hsl.h, s = hsl.s;
        if (tables.pHue != nullptr) {
            // A table entry is at most a quarter of the circle, so one wrap brings h back into
            // 0..1.
            h = h + tables.pHue[TableIndex(h)];
            if (h < 0.0f)
                h += 1.0f;
            else if (h >= 1.0f)
                h -= 1.0f;
        }
        // The hue saturation curve is looked up at the shifted hue, so its x axis refers to the
        // hue after the hue curve.
        if (tables.pHueSat != nullptr)
            s = ChangeSaturation(s, 2.0f * tables.pHueSat[TableIndex(h)]);
        // The lightness saturation curve uses the pixel's original lightness, which this function
        // never changes; the two saturation changes apply one after the other.
        if (tables.pLightSat != nullptr)
            s = ChangeSaturation(s, 2.0f * tables.pLightSat[TableIndex(hsl.l)]);
        const SRgb16 rgb = HslToRgb16(h, s, hsl.l);
        pDst[0] = rgb.b;
        pDst[1] = rgb.g;
        pDst[2] = rgb.r;
    }
}

int32_t ApplyHslRows(ParallelBlock* pBlock)
{
    const auto* c = static_cast<const SHslRowContext*>(pBlock->pContext);
    if (c == nullptr || c->pOutput == nullptr || c->pInput == nullptr)
        return -1;
    // Using the narrower of the two widths keeps each row access inside both images.
    const uint32_t nWidth = std::min(c->pInput->m_nWidth, c->pOutput->m_nWidth);
    const int32_t nRows = pBlock->nEndRow - pBlock->nFirstRow;
    for (int32_t y = pBlock->nFirstRow; y < pBlock->nEndRow; ++y) {
        const auto* pIn = reinterpret_cast<const uint16_t*>(c->pInput->GetRow(static_cast<uint32_t>(y)));
        auto* pOut = reinterpret_cast<uint16_t*>(c->pOutput->GetRow(static_cast<uint32_t>(y)));
        ApplyHslRow(pIn, pOut, nWidth, c->tables);
        // Progress counts the rows finished before this one, in 64-bit so large bands cannot
        // overflow. Example: a band of 50 rows with y five past the first row gives 10.
        pBlock->nPercent = static_cast<int32_t>(static_cast<int64_t>(y - pBlock->nFirstRow) * 100 / nRows);
        // A stop leaves the rows already written in place and reports 0.
        if (pBlock->IsStopRequested())
            return 0;
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Task

CTaskHSL::CTaskHSL()
{
    m_nKind = TASK_KIND_OTHER;
}

CTaskHSL::~CTaskHSL() = default;

bool CTaskHSL::IsBypassed()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const auto* p = static_cast<const CTaskParamsHSL*>(m_pParams.get());
    // Reads the current record under the lock, not the snapshot a run uses, so the answer can
    // differ from what the next run sees.
    return p == nullptr || !p->m_bEnabled || p->IsNeutral();
}

bool CTaskHSL::ReleaseCache(CTask* /*pRequester*/)
{
    if (m_pWork == nullptr)
        return false;
    // The next Run allocates a new block.
    m_pWork.reset();
    return true;
}

std::unique_ptr<CTaskParams> CTaskHSL::CreateParams()
{
    return std::make_unique<CTaskParamsHSL>();
}

int32_t CTaskHSL::Run(int32_t /*nStage*/)
{
    const CAImage* pInput = GetInputImage();
    // Only 16-bit RGB input is handled; other kinds fail before any output is allocated.
    if (pInput == nullptr || pInput->IsEmpty() || pInput->m_nImageKind != IMAGE_KIND_RGB16)
        return TASK_RESULT_FAILED;
    const uint32_t nWidth = pInput->m_nWidth, nHeight = pInput->m_nHeight;
    if (!AllocOutput(nWidth, nHeight))
        return TASK_RESULT_FAILED;
    if (m_pWork == nullptr) {
        // The block is allocated once and reused. Only the tables of non-neutral curves are
        // rebuilt and passed on each run, so old contents never reach the pixel pass.
        m_pWork.reset(AllocBuffer(3 * kHslTableSize * sizeof(float)));
        if (m_pWork == nullptr) {
            SetErrorText(vxstr::kNotEnoughMemory);
            return TASK_RESULT_FAILED;
        }
    }
    auto* pTables = reinterpret_cast<float*>(m_pWork.get());
    float* pHue = pTables;
    float* pHueSat = pTables + kHslTableSize;
    float* pLightSat = pTables + 2 * kHslTableSize;

    // This is the snapshot of the settings taken for this run; the record under edit is not read
    // here.
    const auto& p = static_cast<const CTaskParamsHSL&>(*m_pParamsLast);
    SHslRowContext ctx;
    ctx.pOutput = m_pOutput.get();
    ctx.pInput = pInput;
    CControlPointsArray work;
    if (!p.m_ptsHue.IsNeutral()) {
        // The hue and hue saturation curves go through ExpandHSLCurvePoints with their mode before
        // sampling. The lightness saturation curve is sampled from its ordered points directly.
        ExpandHSLCurvePoints(OrderedPoints(p.m_ptsHue), work, HSL_CURVE_HUE);
        BuildHslCurveTable(work, pHue, HSL_CURVE_HUE);
        ctx.tables.pHue = pHue;
        // Stops are checked between table builds, because each build fills 65536 entries before
        // the row pass can test the stop event.
        if (IsStopRequested())
            return TASK_RESULT_STOPPED;
    }
    if (!p.m_ptsHueSat.IsNeutral()) {
        ExpandHSLCurvePoints(OrderedPoints(p.m_ptsHueSat), work, HSL_CURVE_SATURATION);
        BuildHslCurveTable(work, pHueSat, HSL_CURVE_SATURATION);
        ctx.tables.pHueSat = pHueSat;
        if (IsStopRequested())
            return TASK_RESULT_STOPPED;
    }
    if (!p.m_ptsLightSat.IsNeutral()) {
        BuildHslCurveTable(OrderedPoints(p.m_ptsLightSat), pLightSat, HSL_CURVE_LIGHTNESS_SATURATION);
        ctx.tables.pLightSat = pLightSat;
        if (IsStopRequested())
            return TASK_RESULT_STOPPED;
    }
    return RunParallel(this, ApplyHslRows, static_cast<int32_t>(nHeight), &ctx);
}
