/*
 * Applies white balance, levels with gamma, contrast and saturation, and per-channel curves to an
 * image in up to four passes. The parameter record carries three section switches and their
 * settings, archived in a layout that depends on the schema. Run reads a snapshot and refreshes
 * the cached effects, rebuilding a table only when its settings changed. It then composes the
 * tables with ComposeChannelLuts into a luminance pass and a colour pass, followed by a saturation
 * pass. The first pass reads the input and each later pass works on the output; when no pass runs,
 * a plain copy fills the output. Methods that read or edit the current record lock m_mutex.
 */
#include "tasks/colour/CTaskWhiteBalance.h"

#include "image/colour/LutBuilders.h"
#include "image/core/Strings.h"
#include "image/effects/CAImageEffectCopy.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

namespace {

CRGBArray IdentityCurve()
{
    // The straight line from (0, 0) to (1, 1), used for new records and in place of empty curves.
    return CRGBArray { { 0.0f, 0.0f }, { 1.0f, 1.0f } };
}

int32_t SaturateToInt32(int64_t v)
{
    return static_cast<int32_t>(
        std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

bool AnyByte(const uint8_t* c)
{
    // A colour whose three bytes are all zero counts as no neutral colour picked.
    return c[0] != 0 || c[1] != 0 || c[2] != 0;
}

// An effect's result as the task's: 1 goes on, 0, -2 and -4 pass through,
// anything else is a failure.
int32_t TaskResultOf(int nEffectResult)
{
    switch (nEffectResult) {
    case 1:
        return TASK_RESULT_DONE;
    case 0:
        return TASK_RESULT_STOPPED;
    case -2:
        return TASK_RESULT_NO_MEMORY;
    case -4:
        return TASK_RESULT_GPU_ERROR;
    default:
        return TASK_RESULT_FAILED;
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Parameter record

CTaskParamsWhiteBalance::CTaskParamsWhiteBalance()
{
    for (CRGBArray& c : m_Curves)
        c = IdentityCurve();
}

void CTaskParamsWhiteBalance::CopyFrom(const CTaskParams& other)
{
    CTaskParams::CopyFrom(other);
    // A source of another type copies only the base fields.
    const auto* o = dynamic_cast<const CTaskParamsWhiteBalance*>(&other);
    if (o == nullptr)
        return;
    m_nTemperature = o->m_nTemperature;
    m_nHighlightTemperature = o->m_nHighlightTemperature;
    m_nTint = o->m_nTint;
    m_nHighlightTint = o->m_nHighlightTint;
    std::memcpy(m_NeutralColor, o->m_NeutralColor, 3);
    std::memcpy(m_HighlightNeutralColor, o->m_HighlightNeutralColor, 3);
    m_nBlackPoint = o->m_nBlackPoint;
    m_nWhitePoint = o->m_nWhitePoint;
    m_nGamma = o->m_nGamma;
    m_nContrast = o->m_nContrast;
    m_nReserved = o->m_nReserved;
    m_nSaturation = o->m_nSaturation;
    for (int i = 0; i < 4; ++i) {
        m_nCurveGamma[i] = o->m_nCurveGamma[i];
        m_Curves[i] = o->m_Curves[i];
    }
    m_bCurves = o->m_bCurves;
    m_bWhiteBalance = o->m_bWhiteBalance;
    m_bLevels = o->m_bLevels;
}

bool CTaskParamsWhiteBalance::IsEqual(const CTaskParams& other) const
{
    const auto* o = dynamic_cast<const CTaskParamsWhiteBalance*>(&other);
    if (o == nullptr || !CTaskParams::IsEqual(other))
        return false;
    if (m_nTemperature != o->m_nTemperature || m_nHighlightTemperature != o->m_nHighlightTemperature
        || m_nTint != o->m_nTint || m_nHighlightTint != o->m_nHighlightTint
        || std::memcmp(m_NeutralColor, o->m_NeutralColor, 3) != 0
        || std::memcmp(m_HighlightNeutralColor, o->m_HighlightNeutralColor, 3) != 0)
        return false;
    if (m_nBlackPoint != o->m_nBlackPoint || m_nWhitePoint != o->m_nWhitePoint || m_nGamma != o->m_nGamma
        || m_nContrast != o->m_nContrast || m_nReserved != o->m_nReserved || m_nSaturation != o->m_nSaturation)
        return false;
    for (int i = 0; i < 4; ++i)
        if (m_nCurveGamma[i] != o->m_nCurveGamma[i] || !m_Curves[i].IsEqual(o->m_Curves[i]))
            return false;
    return m_bCurves == o->m_bCurves && m_bWhiteBalance == o->m_bWhiteBalance && m_bLevels == o->m_bLevels;
}

bool CTaskParamsWhiteBalance::AreCurvesIdentity() const
{
    // The neutral setting of each of the four curves is gamma 100 together with an identity curve.
    for (int i = 0; i < 4; ++i)
        if (m_nCurveGamma[i] != 100 || !m_Curves[i].IsIdentity())
            return false;
    return true;
}

void CTaskParamsWhiteBalance::Serialize(Archive& ar)
{
    // Archives before this schema hold two unused words where the highlight
    // colour now stands.
    constexpr uint32_t kSchemaHighlightColor = 50;
    const bool bHighlightColor = ar.GetObjectSchema() >= kSchemaHighlightColor;
    if (ar.IsStoring()) {
        CTaskParams::Serialize(ar);
        ar << static_cast<uint16_t>(m_bWhiteBalance ? 1 : 0);
        ar << m_nTemperature << m_nTint << m_nHighlightTemperature << m_nHighlightTint;
        ar.WriteBytes(m_NeutralColor, 3);
        // An older schema gets two zero words in place of the highlight colour, so the archive
        // keeps that schema's layout.
        if (bHighlightColor)
            ar.WriteBytes(m_HighlightNeutralColor, 3);
        else
            ar << int32_t { 0 } << int32_t { 0 };
        ar << static_cast<uint16_t>(m_bLevels ? 1 : 0);
        // The reserved slot is always written as 0, so m_nReserved is not kept in the archive.
        ar << m_nBlackPoint << m_nWhitePoint << m_nGamma << m_nContrast << int32_t { 0 } << m_nSaturation;
        ar << static_cast<uint16_t>(m_bCurves ? 1 : 0);
        for (CRGBArray& c : m_Curves)
            c.Serialize(ar);
        for (uint16_t g : m_nCurveGamma)
            ar << g;
        return;
    }
    // Read into a copy: a record that cannot be read stays as it was.
    CTaskParamsWhiteBalance r;
    r.CopyFrom(*this);
    r.CTaskParams::Serialize(ar);
    uint16_t nFlag = 0;
    ar >> nFlag;
    r.m_bWhiteBalance = nFlag != 0;
    ar >> r.m_nTemperature >> r.m_nTint >> r.m_nHighlightTemperature >> r.m_nHighlightTint;
    ar.ReadBytes(r.m_NeutralColor, 3);
    if (bHighlightColor) {
        ar.ReadBytes(r.m_HighlightNeutralColor, 3);
    } else {
        int32_t nSkip = 0;
        // The two old words are skipped, and the highlight colour is set to none.
        ar >> nSkip >> nSkip;
        std::memset(r.m_HighlightNeutralColor, 0, 3);
    }
    ar >> nFlag;
    r.m_bLevels = nFlag != 0;
    int32_t nReserved = 0;
    ar >> r.m_nBlackPoint >> r.m_nWhitePoint >> r.m_nGamma >> r.m_nContrast >> nReserved >> r.m_nSaturation;
    // The reserved value that was read is discarded; a loaded record always holds 0.
    r.m_nReserved = 0;
    ar >> nFlag;
    r.m_bCurves = nFlag != 0;
    for (CRGBArray& c : r.m_Curves)
        if (!c.Serialize(ar))
            return;
    for (uint16_t& g : r.m_nCurveGamma)
        ar >> g;
    if (!ar.IsOk())
        return;
    // Black and white points are limited to 0..255 here and again in Run, so no value reaching Run
    // can overflow the 16-bit scale.
    r.m_nBlackPoint = std::clamp(r.m_nBlackPoint, 0, 255);
    r.m_nWhitePoint = std::clamp(r.m_nWhitePoint, 0, 255);
    CopyFrom(r);
}

// ---------------------------------------------------------------------------
// Table composition

bool ComposeChannelLuts(int32_t n, const bool* pIdentity, CAImageEffectLUT_RGB16* pTarget,
    const SChannelTables* pStages, uint16_t* pResultR, uint16_t* pResultG, uint16_t* pResultB)
{
    // Counts the stages that change something and finds the first of them.
    int32_t nFirst = -1, nCount = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (pIdentity[i])
            continue;
        if (nFirst < 0)
            nFirst = i;
        ++nCount;
    }
    // True means there is nothing to run; pTarget is left as it was.
    if (nCount == 0)
        return true;
    pTarget->m_nStrength = 0xFFFF;
    // A single active stage is used in place: its tables are pointed to, not copied.
    if (nCount == 1) {
        pTarget->m_pLutR = pStages[nFirst].pR;
        pTarget->m_pLutG = pStages[nFirst].pG;
        pTarget->m_pLutB = pStages[nFirst].pB;
        return false;
    }
    // Several stages are chained in the result buffers, starting from a copy of the first.
    const uint16_t* pFirst[3] = { pStages[nFirst].pR, pStages[nFirst].pG, pStages[nFirst].pB };
    uint16_t* pResult[3] = { pResultR, pResultG, pResultB };
    for (int c = 0; c < 3; ++c)
        std::memcpy(pResult[c], pFirst[c], kLutSize * sizeof(uint16_t));
    for (int32_t i = nFirst + 1; i < n; ++i) {
        if (pIdentity[i])
            continue;
        const uint16_t* pLater[3] = { pStages[i].pR, pStages[i].pG, pStages[i].pB };
        for (int c = 0; c < 3; ++c) {
            uint16_t* t = pResult[c];
            const uint16_t* l = pLater[c];
            // Each later table is looked up at the value the chain has produced so far, so stages
            // apply in array order. Example: if the first maps 100 to 200 and a later one maps 200
            // to 50, the result maps 100 to 50. Each table is indexed by a 16-bit value, so it
            // needs an entry for every such value.
            for (uint32_t x = 0; x < kLutSize; ++x)
                t[x] = l[t[x]];
        }
    }
    pTarget->m_pLutR = pResultR;
    pTarget->m_pLutG = pResultG;
    pTarget->m_pLutB = pResultB;
    // False means pTarget now holds tables for a pass.
    return false;
}

// ---------------------------------------------------------------------------
// Task

CTaskWhiteBalance::CTaskWhiteBalance()
{
    m_nKind = TASK_KIND_WHITE_BALANCE;
    // Two scratch sets of three channel tables: set 0 for the main composition and set 1 for the
    // highlight composition.
    for (auto& set : m_scratch)
        for (auto& t : set)
            t.resize(kLutSize);
    m_identity.resize(kLutSize);
    // The identity table stands in for the second tables of the split pass when the main colour
    // chain changes nothing.
    BuildIdentityTable(m_identity.data());
}

bool CTaskWhiteBalance::IsEnabled(int32_t nSection)
{
    // Reads the current record under the lock; a missing record or an unknown section gives false.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const auto* p = static_cast<const CTaskParamsWhiteBalance*>(m_pParams.get());
    if (p == nullptr)
        return false;
    switch (nSection) {
    case WB_SECTION_WHITE_BALANCE:
        return p->m_bWhiteBalance;
    case WB_SECTION_LEVELS:
        return p->m_bLevels;
    case WB_SECTION_CURVES:
        return p->m_bCurves;
    default:
        return false;
    }
}

void CTaskWhiteBalance::SetEnabled(int32_t nSection, bool bEnabled)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto* p = static_cast<CTaskParamsWhiteBalance*>(m_pParams.get());
    if (p == nullptr)
        return;
    // An unknown section changes nothing.
    if (nSection == WB_SECTION_WHITE_BALANCE)
        p->m_bWhiteBalance = bEnabled;
    else if (nSection == WB_SECTION_LEVELS)
        p->m_bLevels = bEnabled;
    else if (nSection == WB_SECTION_CURVES)
        p->m_bCurves = bEnabled;
}

// The caller must hold m_mutex. A disabled task or a switched-off section counts as neutral.
bool CTaskWhiteBalance::IsTemperatureNeutralLocked() const
{
    const auto* p = static_cast<const CTaskParamsWhiteBalance*>(m_pParams.get());
    if (p == nullptr || !p->m_bEnabled || !p->m_bWhiteBalance)
        return true;
    return p->m_nTemperature == kNeutralTemperature && p->m_nHighlightTemperature == kNeutralTemperature
        && p->m_nTint == 0 && p->m_nHighlightTint == 0 && !AnyByte(p->m_NeutralColor)
        && !AnyByte(p->m_HighlightNeutralColor);
}

bool CTaskWhiteBalance::IsTemperatureNeutral()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return IsTemperatureNeutralLocked();
}

bool CTaskWhiteBalance::IsCurvesNeutral()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const auto* p = static_cast<const CTaskParamsWhiteBalance*>(m_pParams.get());
    if (p == nullptr || !p->m_bEnabled || !p->m_bCurves)
        return true;
    return p->AreCurvesIdentity();
}

bool CTaskWhiteBalance::IsBypassed()
{
    // The mutex is recursive because IsCurvesNeutral below locks it again on the same thread.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const auto* p = static_cast<const CTaskParamsWhiteBalance*>(m_pParams.get());
    if (p == nullptr || !p->m_bEnabled)
        return true;
    if (p->m_bWhiteBalance && !IsTemperatureNeutralLocked())
        return false;
    // Levels count as active when any level, gamma, contrast, reserved or saturation value differs
    // from its neutral setting.
    if (p->m_bLevels
        && (p->m_nBlackPoint != 0 || p->m_nWhitePoint != 255 || p->m_nGamma != 0 || p->m_nContrast != 0
            || p->m_nReserved != 0 || p->m_nSaturation != 0))
        return false;
    return IsCurvesNeutral();
}

std::unique_ptr<CTaskParams> CTaskWhiteBalance::CreateParams()
{
    return std::make_unique<CTaskParamsWhiteBalance>();
}

int32_t CTaskWhiteBalance::AddCurvePoint(float x, float y, int32_t nCurve)
{
    // Non-finite coordinates and a curve index outside 0..3 are refused before locking.
    if (nCurve < 0 || nCurve > 3 || !std::isfinite(x) || !std::isfinite(y))
        return -1;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto* p = static_cast<CTaskParamsWhiteBalance*>(m_pParams.get());
    if (p == nullptr)
        return -1;
    CRGBArray& c = p->m_Curves[nCurve];
    // The new point goes before the first point whose x is not less than its own, which keeps x
    // ascending; a point at an existing x lands before the existing one.
    const auto it = std::find_if(c.begin(), c.end(), [x](const RGBPoint& q) { return !(q.x < x); });
    // An exact duplicate of that point is refused with -1.
    if (it != c.end() && it->x == x && it->y == y)
        return -1;
    const auto nIndex = it - c.begin();
    c.insert(it, RGBPoint { x, y });
    // Example: adding (0.5, 0.7) to (0, 0), (1, 1) inserts the point at index 1 and returns 1.
    return static_cast<int32_t>(nIndex);
}

bool CTaskWhiteBalance::SetWhiteBalance(int32_t k, const CTaskParamsWhiteBalance& p)
{
    // k 0 is the main balance and k 1 the highlight balance.
    CAImageEffectWhiteBalance& e = m_whiteBalance[k];
    const float fOld[3] = { e.fMulR, e.fMulG, e.fMulB };
    const bool bOldChanged = e.bChanged;
    // A temperature or tint of -1 stands for none: 6500 K and no tint.
    const int64_t T = p.m_nTemperature == kUnsetTemperature ? kNeutralTemperature : p.m_nTemperature;
    const int64_t U = p.m_nTint == kUnsetTemperature ? 0 : p.m_nTint;
    const uint8_t* pColor = k == 0 ? p.m_NeutralColor : p.m_HighlightNeutralColor;
    // The main balance asks for a temperature when its effective values are
    // not neutral; the highlight one when its own relative values are not.
    const int64_t nTemperature = k == 0 ? T : p.m_nHighlightTemperature;
    const int64_t nTint = k == 0 ? U : p.m_nHighlightTint;

    // The setters keep the old multipliers when they cannot make new ones;
    // start from "unset" so that such a setting leaves none behind.
    e.fMulR = e.fMulG = e.fMulB = -1.0f;
    // A picked neutral colour takes precedence over temperature and tint.
    if (AnyByte(pColor)) {
        e.SetNeutralColor(pColor[0], pColor[1], pColor[2]);
    } else if (nTemperature != kNeutralTemperature || nTint != 0) {
        // The main balance uses its own temperature and tint. The highlight balance adds its
        // values to them, the temperature as an offset around 6500 K: a main 5000 and a highlight
        // 7000 give 7000 + 5000 - 6500 = 5500.
        if (k == 0) {
            e.SetTemperature(static_cast<int32_t>(T), static_cast<int32_t>(U));
        } else {
            // 64-bit sums: stored values anywhere in the 32-bit range stay
            // defined.
            e.SetTemperature(SaturateToInt32(static_cast<int64_t>(p.m_nHighlightTemperature) + T - kNeutralTemperature),
                SaturateToInt32(static_cast<int64_t>(p.m_nHighlightTint) + U));
        }
    }
    // Only a full set of non-negative multipliers counts as set; otherwise all three go back to
    // -1.
    const bool bSet = e.fMulR >= 0.0f && e.fMulG >= 0.0f && e.fMulB >= 0.0f;
    if (!bSet)
        e.fMulR = e.fMulG = e.fMulB = -1.0f;
    // bChanged only accumulates here: a change made earlier and not yet built is kept, and any
    // multiplier that differs from before adds one.
    e.bChanged = bOldChanged || e.fMulR != fOld[0] || e.fMulG != fOld[1] || e.fMulB != fOld[2];
    return bSet;
}

int32_t CTaskWhiteBalance::Run(int32_t /*nStage*/)
{
    SetRange(0, 100);
    m_nPercent = 0;
    CAImage* pInput = GetInputImage();
    // The output must already exist and be of the input's image kind.
    if (pInput == nullptr || pInput->IsEmpty() || m_pOutput == nullptr
        || pInput->m_nImageKind != m_pOutput->m_nImageKind)
        return TASK_RESULT_FAILED;
    // The snapshot is read once; a change taken over later runs the task
    // again.
    CTaskParamsWhiteBalance p;
    p.CopyFrom(*m_pParamsLast);
    // The output takes the nominal size of the input.
    if (!AllocOutput(pInput->GetWidth(false), pInput->GetHeight(false)))
        return TASK_RESULT_FAILED;
    CAImage* pOutput = m_pOutput.get();

    // White balance.
    bool bWbIdentity[2] = { true, true };
    if (p.m_bWhiteBalance) {
        const bool bSet0 = SetWhiteBalance(0, p);
        const bool bSet1 = SetWhiteBalance(1, p);
        // When either balance changed and at least one is set, both tables are rebuilt. An unset
        // balance is left out later because its identity flag is true.
        if ((bSet0 || bSet1) && (m_whiteBalance[0].bChanged || m_whiteBalance[1].bChanged))
            for (CAImageEffectWhiteBalance& e : m_whiteBalance)
                e.BuildLUT(nullptr, nullptr, nullptr);
        bWbIdentity[0] = !bSet0;
        bWbIdentity[1] = !bSet1;
    }

    // Curves. An empty curve maps nothing: it is taken as the identity.
    bool bCurvesIdentity = true;
    if (p.m_bCurves) {
        for (int i = 0; i < 4; ++i) {
            // Each cached field is updated and marked changed only on a real difference, so a run
            // with unchanged settings keeps the tables already built.
            if (m_curves.m_nGamma[i] != p.m_nCurveGamma[i]) {
                m_curves.m_nGamma[i] = p.m_nCurveGamma[i];
                m_curves.m_bChanged = true;
            }
            const CRGBArray& c = p.m_Curves[i].empty() ? IdentityCurve() : p.m_Curves[i];
            if (!m_curves.m_Curves[i].IsEqual(c)) {
                m_curves.m_Curves[i] = c;
                m_curves.m_bChanged = true;
            }
        }
        // A failed curve build fails the run.
        if (m_curves.m_bChanged && !m_curves.BuildLUT(nullptr, nullptr, nullptr))
            return TASK_RESULT_FAILED;
        bCurvesIdentity = true;
        // Identity is judged from the snapshot, and an empty curve counts as identity, as it did
        // when it was replaced above.
        for (int i = 0; i < 4; ++i)
            if (p.m_nCurveGamma[i] != 100 || !(p.m_Curves[i].empty() || p.m_Curves[i].IsIdentity()))
                bCurvesIdentity = false;
    }

    // Levels, gamma and contrast.
    bool bLevelsIdentity = true, bGammaIdentity = true, bContrastIdentity = true;
    if (p.m_bLevels) {
        // Limited as loading limits them: a value set from elsewhere must
        // not overflow the 16-bit scale.
        const int32_t nBlack = std::clamp(p.m_nBlackPoint, 0, 255) * 257;
        // Scaling by 257 maps 0..255 exactly onto 0..65535: 255 x 257 = 65535 and 16 x 257 = 4112.
        const int32_t nWhite = std::clamp(p.m_nWhitePoint, 0, 255) * 257;
        if (m_levels.m_nBlack != nBlack || m_levels.m_nWhite != nWhite || m_levels.m_nCurve != 0
            || m_levels.m_nCurve2 != 0) {
            m_levels.m_nBlack = nBlack;
            m_levels.m_nWhite = nWhite;
            m_levels.m_nCurve = 0;
            m_levels.m_nCurve2 = 0;
            m_levels.m_bChanged = true;
        }
        bLevelsIdentity = nBlack == 0 && nWhite == 255 * 257;
        // A table is built only while its stage is active; the changed flag is not cleared here,
        // so the build still happens once the stage becomes active.
        if (!bLevelsIdentity && m_levels.m_bChanged)
            m_levels.BuildLUT(nullptr, nullptr, nullptr);

        const float g = static_cast<float>(p.m_nGamma);
        // Negative settings lower the gamma more gently than positive ones raise it: -50 gives
        // 0.65 and +20 gives 1.3.
        const float fGamma = 1.0f + (p.m_nGamma < 0 ? 0.007f * g : 0.015f * g);
        if (m_gamma.m_fGamma != fGamma || m_gamma.m_bInverse) {
            m_gamma.m_fGamma = fGamma;
            m_gamma.m_bInverse = false;
            m_gamma.m_bChanged = true;
        }
        bGammaIdentity = p.m_nGamma == 0;
        if (!bGammaIdentity && m_gamma.m_bChanged)
            m_gamma.BuildLUT(nullptr, nullptr, nullptr);

        if (m_contrast.m_nContrast != p.m_nContrast) {
            m_contrast.m_nContrast = p.m_nContrast;
            m_contrast.m_bChanged = true;
        }
        bContrastIdentity = p.m_nContrast == 0;
        if (!bContrastIdentity && m_contrast.m_bChanged)
            m_contrast.BuildLUT(nullptr, nullptr, nullptr);
    }

    // Saturation belongs to the levels section, as the bypass test counts it.
    int32_t nSaturation = 100;
    if (p.m_bLevels && p.m_nSaturation != 0) {
        // Negative settings subtract from 100 percent, and positive ones add two and a half times
        // their value. For example, -40 gives 60, 40 gives 200 and 3 gives 107 by integer
        // division; the clamp holds -150 at 0.
        const int64_t s = p.m_nSaturation;
        // A negative percentage would turn colours to their opposites.
        nSaturation = static_cast<int32_t>(
            std::clamp<int64_t>(s < 0 ? s + 100 : 100 + 5 * s / 2, 0, std::numeric_limits<int32_t>::max()));
    }

    // The passes this run makes, for the progress ranges.
    const bool bLuminancePass = !(bGammaIdentity && bContrastIdentity);
    const bool bColorPass = !(bCurvesIdentity && bLevelsIdentity && bWbIdentity[0] && bWbIdentity[1]);
    const bool bSaturationPass = nSaturation != 100;
    // At least one range is kept, for the copy pass when nothing else runs.
    const int32_t nPasses
        = std::max(1, int32_t { bLuminancePass } + int32_t { bColorPass } + int32_t { bSaturationPass });
    int32_t nPassIndex = 0;
    CAImage* pSource = pInput;
    auto runPass = [&](CAImageEffect& effect, int32_t nPass) -> int32_t {
        // Each pass gets an equal share of 0..100: with three passes, the shares are 0..33, 33..66
        // and 66..100.
        SetRange(
            static_cast<uint32_t>(nPassIndex * 100 / nPasses), static_cast<uint32_t>((nPassIndex + 1) * 100 / nPasses));
        ++nPassIndex;
        // The pass writes into the output. After the first pass the source is the output itself,
        // so later passes work in place.
        const int32_t r = TaskResultOf(effect.Run(pSource, nullptr, nullptr, pOutput, this, true, true, -1));
        // A memory failure that left no error text gets the standard one.
        if (r == TASK_RESULT_NO_MEMORY && GetErrorText().empty())
            SetErrorText(vxstr::kNotEnoughMemory);
        pSource = pOutput;
        // The pass callback receives 1 for luminance, 2 for colour, 3 for saturation and 4 for the
        // copy, and only after a pass succeeds.
        if (r == TASK_RESULT_DONE && m_pfnOnPass)
            m_pfnOnPass(nPass);
        return r;
    };

    // Luminance: gamma, then contrast, as one table with colour correction.
    uint16_t* pScratch0[3] = { m_scratch[0][0].data(), m_scratch[0][1].data(), m_scratch[0][2].data() };
    uint16_t* pScratch1[3] = { m_scratch[1][0].data(), m_scratch[1][1].data(), m_scratch[1][2].data() };
    {
        const bool bIdentity[2] = { bGammaIdentity, bContrastIdentity };
        const uint16_t* g = m_gamma.m_Lut.data();
        const uint16_t* c = m_contrast.m_Lut.data();
        const SChannelTables stages[2] = { { g, g, g }, { c, c, c } };
        // The colour stage below can reuse scratch set 0 because this pass has finished before
        // runPass returns.
        if (!ComposeChannelLuts(2, bIdentity, &m_lutLuminance, stages, pScratch0[0], pScratch0[1], pScratch0[2])) {
            m_lutLuminance.m_fColorFactor = 0.4f;
            const int32_t r = runPass(m_lutLuminance, 1);
            if (r != TASK_RESULT_DONE)
                return r;
        }
    }

    // Colour: curves, levels, white balance; with a highlight white balance
    // two sets mixed by luma.
    {
        const uint16_t* l = m_levels.m_Lut.data();
        const SChannelTables curves { m_curves.m_LutR.data(), m_curves.m_LutG.data(), m_curves.m_LutB.data() };
        const SChannelTables levels { l, l, l };
        auto wbTables = [this](int k) {
            return SChannelTables { m_whiteBalance[k].m_LutR.data(), m_whiteBalance[k].m_LutG.data(),
                m_whiteBalance[k].m_LutB.data() };
        };
        const bool bIdentity[3] = { bCurvesIdentity, bLevelsIdentity, bWbIdentity[0] };
        const SChannelTables stages[3] = { curves, levels, wbTables(0) };
        // Curves, levels and the main balance compose in that order into scratch set 0.
        const bool bColorIdentity
            = ComposeChannelLuts(3, bIdentity, &m_lutColor, stages, pScratch0[0], pScratch0[1], pScratch0[2]);
        // Without a highlight balance, a single set of tables runs.
        if (bWbIdentity[1]) {
            if (!bColorIdentity) {
                const int32_t r = runPass(m_lutColor, 2);
                if (r != TASK_RESULT_DONE)
                    return r;
            }
        } else {
            // The highlight balance is marked active so that this set always composes. It goes
            // into scratch set 1, which keeps the main set in scratch 0 intact for the second
            // tables.
            const bool bHighIdentity[3] = { bCurvesIdentity, bLevelsIdentity, false };
            const SChannelTables highStages[3] = { curves, levels, wbTables(1) };
            ComposeChannelLuts(3, bHighIdentity, &m_lutSplit, highStages, pScratch1[0], pScratch1[1], pScratch1[2]);
            const uint16_t* pId = m_identity.data();
            // When the main chain changes nothing, m_lutColor's pointers were not set this run, so
            // the identity table takes their place.
            m_lutSplit.m_pLut2R = bColorIdentity ? pId : m_lutColor.m_pLutR;
            m_lutSplit.m_pLut2G = bColorIdentity ? pId : m_lutColor.m_pLutG;
            m_lutSplit.m_pLut2B = bColorIdentity ? pId : m_lutColor.m_pLutB;
            const int32_t r = runPass(m_lutSplit, 2);
            if (r != TASK_RESULT_DONE)
                return r;
        }
    }

    if (bSaturationPass) {
        m_saturation.m_nSaturation = nSaturation;
        const int32_t r = runPass(m_saturation, 3);
        if (r != TASK_RESULT_DONE)
            return r;
    }

    // Settings that change nothing still need an output: the input as it is.
    if (pSource == pInput) {
        CAImageEffectCopy copy;
        const int32_t r = runPass(copy, 4);
        if (r != TASK_RESULT_DONE)
            return r;
    }
    return TASK_RESULT_DONE;
}
