/*
 * Builds three colour ramps from four hue/saturation points and applies them to 16-bit RGB images
 * by luminance. The parameter record loads from an archive through a scratch copy and resets an
 * unknown gradient index to 0. BuildGradientTables turns the points into six colour stops and
 * interpolates them linearly into 65536-entry tables. Run allocates the ramp block once and
 * rebuilds the ramps each time. It then hands the ramps and a 16-bit strength to the luminance
 * lookup effect, which writes the output.
 */
#include "tasks/colour/CTaskGradient.h"

#include "image/colour/ColorMath.h"
#include "image/core/AppServices.h"
#include "image/core/SafeConvert.h"
#include "image/core/Strings.h"
#include "image/pixels/CAImageRGB16.h"
#include "tasks/colour/HslPoints.h"

#include <algorithm>
#include <mutex>

// ---------------------------------------------------------------------------
// Parameter record

CTaskParamsGradient::CTaskParamsGradient()
    : m_points { { 0.2f, 0.0f }, { 0.4f, 0.0f }, { 0.6f, 0.0f }, { 0.8f, 0.0f } }
{
}

void CTaskParamsGradient::CopyFrom(const CTaskParams& other)
{
    CTaskParams::CopyFrom(other);
    const auto& o = static_cast<const CTaskParamsGradient&>(other);
    m_nGradient = o.m_nGradient;
    m_nOpacity = o.m_nOpacity;
    m_nSaturation = o.m_nSaturation;
    m_points = o.m_points;
}

bool CTaskParamsGradient::IsEqual(const CTaskParams& other) const
{
    const auto* o = dynamic_cast<const CTaskParamsGradient*>(&other);
    return o != nullptr && CTaskParams::IsEqual(other) && m_nGradient == o->m_nGradient && m_nOpacity == o->m_nOpacity
        && m_nSaturation == o->m_nSaturation && m_points.IsEqual(o->m_points);
}

void CTaskParamsGradient::Serialize(Archive& ar)
{
    if (ar.IsStoring()) {
        CTaskParams::Serialize(ar);
        ar << m_nGradient << m_nOpacity << m_nSaturation;
        m_points.Serialize(ar);
        return;
    }
    // Read into a copy: a record that cannot be read stays as it was.
    CTaskParamsGradient r;
    r.CopyFrom(*this);
    r.CTaskParams::Serialize(ar);
    ar >> r.m_nGradient >> r.m_nOpacity >> r.m_nSaturation;
    // The points are read only if the three integers came through. The single check that follows
    // then covers both reads.
    if (ar.IsOk())
        r.m_points.Serialize(ar);
    if (!ar.IsOk())
        return;
    // Opacity and saturation are kept as read; Run limits the opacity itself.
    if (r.m_nGradient < 0 || static_cast<size_t>(r.m_nGradient) >= g_app.nBuiltInGradients)
        r.m_nGradient = 0;
    CopyFrom(r);
}

// ---------------------------------------------------------------------------
// Ramps

namespace {

constexpr int32_t kStops = 6;
constexpr float kStopPercent[kStops] = { 0.0f, 12.0f, 40.0f, 60.0f, 87.0f, 100.0f };
constexpr float kStopLightness[kGradientPoints] = { 0.125f, 0.375f, 0.625f, 0.875f };

uint16_t RampValue(float v)
{
    // Values that float accumulation pushes above 1 saturate at 65535.
    return v > 1.0f ? 65535 : TruncToUint16(v * 65535.0f);
}

} // namespace

bool BuildGradientTables(uint16_t* pRamps, const CControlPointsArray& points, int32_t nSaturation)
{
    if (pRamps == nullptr || points.size() < kGradientPoints)
        return false;
    // Stop 0 stays black from this zero fill, stops 1 to 4 take the points, and stop 5 is set to
    // white below.
    float colors[kStops][3] = {};
    const float fFactor = static_cast<float>(nSaturation) / 100.0f;
    for (size_t k = 0; k < kGradientPoints; ++k) {
        float* c = colors[k + 1];
        const float L = kStopLightness[k];
        // The point gives hue (x) and saturation (y) at the stop's fixed lightness. The colour's
        // luminance is then forced to that lightness, and its saturation is scaled by
        // nSaturation/100.
        HslToRgb(points[k].x, points[k].y, L, c);
        SetColorLuminance(c, c, L);
        ScaleSaturation(c, c, fFactor);
    }
    colors[kStops - 1][0] = colors[kStops - 1][1] = colors[kStops - 1][2] = 1.0f;

    uint16_t* pRamp[3] = { pRamps, pRamps + kGradientRampSize, pRamps + 2 * kGradientRampSize };
    for (int32_t i = 0; i + 1 < kStops; ++i) {
        // The stops fall on 0, 7864, 26214, 39321, 57015 and 65535. For example, 12 × 65535 / 100
        // = 7864.2 truncates to 7864.
        const int32_t a = TruncToInt32(kStopPercent[i] * 65535.0f / 100.0f);
        const int32_t b = TruncToInt32(kStopPercent[i + 1] * 65535.0f / 100.0f);
        for (int32_t c = 0; c < 3; ++c) {
            const float fStep = (colors[i + 1][c] - colors[i][c]) / static_cast<float>(b - a);
            float v = colors[i][c];
            // Neighbouring segments share an endpoint. The later segment overwrites it with its
            // exact starting colour, which removes the error that accumulated along the earlier
            // segment.
            for (int32_t k = a; k <= b; ++k) {
                pRamp[c][k] = RampValue(v);
                v += fStep;
            }
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Task

CTaskGradient::CTaskGradient()
{
    m_nKind = TASK_KIND_OTHER;
}

CTaskGradient::~CTaskGradient() = default;

bool CTaskGradient::CreateOutput()
{
    return CreateOwnedOutput<CAImageRGB16>();
}

bool CTaskGradient::IsBypassed()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const auto* p = static_cast<const CTaskParamsGradient*>(m_pParams.get());
    return p == nullptr || !p->m_bEnabled || p->m_nOpacity == 0;
}

bool CTaskGradient::ReleaseCache(CTask* /*pRequester*/)
{
    if (m_pRamps == nullptr)
        return false;
    // The next Run allocates a new block, and GetRamps returns null until then.
    m_pRamps.reset();
    return true;
}

std::unique_ptr<CTaskParams> CTaskGradient::CreateParams()
{
    return std::make_unique<CTaskParamsGradient>();
}

int32_t CTaskGradient::Run(int32_t /*nStage*/)
{
    SetRange(0, 100);
    m_nPercent = 1;
    CAImage* pInput = GetInputImage();
    if (pInput == nullptr || pInput->IsEmpty() || pInput->m_nImageKind != IMAGE_KIND_RGB16)
        return TASK_RESULT_FAILED;
    if (!AllocOutput(pInput->m_nWidth, pInput->m_nHeight))
        return TASK_RESULT_FAILED;
    // The block is allocated once and kept between runs, but its contents are rebuilt on every
    // run.
    if (m_pRamps == nullptr) {
        m_pRamps.reset(AllocBuffer(3 * kGradientRampSize * sizeof(uint16_t)));
        if (m_pRamps == nullptr) {
            SetErrorText(vxstr::kNotEnoughMemory);
            return TASK_RESULT_FAILED;
        }
    }
    auto* pRamps = reinterpret_cast<uint16_t*>(m_pRamps.get());
    const auto& p = static_cast<const CTaskParamsGradient&>(*m_pParamsLast);
    if (!BuildGradientTables(pRamps, p.m_points, p.m_nSaturation)) {
        SetErrorText(vxstr::kGradientPointsMissing);
        return TASK_RESULT_FAILED;
    }
    if (IsStopRequested())
        return TASK_RESULT_STOPPED;
    // An opacity outside 0..100 (a record not made by the gradient panel)
    // would wrap the 16-bit strength.
    const int32_t nOpacity = std::clamp(p.m_nOpacity, 0, 100);
    // Clamping keeps the product within 16 bits; for example, opacity 50 gives 50 × 65535 / 100 =
    // 32767.
    m_effect.m_nStrength = static_cast<uint16_t>(nOpacity * 65535 / 100);
    m_effect.m_pLutR = pRamps;
    m_effect.m_pLutG = pRamps + kGradientRampSize;
    m_effect.m_pLutB = pRamps + 2 * kGradientRampSize;
    return m_effect.Run(pInput, nullptr, nullptr, m_pOutput.get(), this, true, true, -1);
}
