#include "image/effects/CAImageEffectWhiteBalance.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace {

struct STemperaturePoint {
    int32_t nKelvin;
    float x;
    float y;
};

// Chromaticity of illuminants (CIE 1931 x, y). The last row repeats the
// 11000 K point so that every temperature from 11000 K up has a pair of rows
// around it.
constexpr STemperaturePoint kTemperatureTable[] = {
    { 2000, 0.52669f, 0.41331f },
    { 2105, 0.51541f, 0.41465f },
    { 2222, 0.50338f, 0.41525f },
    { 2353, 0.49059f, 0.41498f },
    { 2500, 0.47701f, 0.41368f },
    { 2677, 0.463f, 0.41121f },
    { 3077, 0.43156f, 0.40216f },
    { 3333, 0.41502f, 0.39535f },
    { 3636, 0.39792f, 0.3869f },
    { 4000, 0.382344f, 0.383766f },
    { 4100, 0.377941f, 0.381173f },
    { 4400, 0.365801f, 0.373417f },
    { 4700, 0.355127f, 0.365869f },
    { 5000, 0.345741f, 0.358666f },
    { 5400, 0.334936f, 0.34972f },
    { 5800, 0.325761f, 0.341574f },
    { 6200, 0.317924f, 0.334215f },
    { 6500, 0.312779f, 0.329183f },
    { 6900, 0.306738f, 0.323074f },
    { 7400, 0.300262f, 0.31628f },
    { 7800, 0.295799f, 0.311452f },
    { 8500, 0.289211f, 0.304106f },
    { 9000, 0.285265f, 0.299582f },
    { 9500, 0.281823f, 0.295559f },
    { 10000, 0.2788f, 0.291967f },
    { 11000, 0.273748f, 0.285843f },
    { 99000, 0.273748f, 0.285843f },
};
constexpr size_t kTemperatureRows = std::size(kTemperatureTable);

// L / v, never negative: a colour that is absent or negative in the
// reference gets 0 (NaN also gives 0).
float Multiplier(float fLuma, float v)
{
    const float q = v != 0.0f ? fLuma / v : 0.0f;
    return q > 0.0f ? q : 0.0f;
}

// trunc(i * fMul) as a table entry: 65535 above the range and for -1 or
// less, 0 for NaN.
void FillChannelTable(uint16_t* pTable, float fMul)
{
    for (uint32_t i = 0; i < kLutSize; ++i) {
        const float p = static_cast<float>(i) * fMul;
        uint16_t v;
        if (std::isnan(p))
            v = 0;
        else if (p >= 65536.0f || p <= -1.0f)
            v = 65535;
        else
            v = static_cast<uint16_t>(static_cast<int32_t>(p));
        pTable[i] = v;
    }
}

} // namespace

void TemperatureToChromaticity(int32_t nKelvin, float fTint, float& x, float& y)
{
    // Rows i and i + 1 bracket the temperature; below the table the first two
    // rows are extended, from the last row up the last two (equal) rows hold.
    size_t i = 0;
    while (i + 1 < kTemperatureRows && kTemperatureTable[i + 1].nKelvin <= nKelvin)
        ++i;
    i = std::min(i, kTemperatureRows - 2);
    const STemperaturePoint& a = kTemperatureTable[i];
    const STemperaturePoint& b = kTemperatureTable[i + 1];
    // The difference in 64 bits: any temperature gives a finite factor.
    const float f
        = static_cast<float>(static_cast<int64_t>(nKelvin) - a.nKelvin) / static_cast<float>(b.nKelvin - a.nKelvin);
    x = a.x + (b.x - a.x) * f;
    y = a.y + (b.y - a.y) * f;

    const float s = fTint * 0.25f;
    const float l = std::fabs(s);
    const float fTargetX = s > 0.0f ? 0.320938f : 0.3f;
    const float fTargetY = s > 0.0f ? 0.15419f : 0.6f;
    x = (1.0f - l) * x + fTargetX * l;
    y = (1.0f - l) * y + fTargetY * l;
}

CAImageEffectWhiteBalance::CAImageEffectWhiteBalance()
{
    m_nStrength = 0xFFFF;
}

void CAImageEffectWhiteBalance::StoreMultipliers(float fLuma, float r, float g, float b)
{
    if (fLuma == 0.0f)
        fLuma = 1.0f;
    const float fNewR = Multiplier(fLuma, r);
    const float fNewG = Multiplier(fLuma, g);
    const float fNewB = Multiplier(fLuma, b);
    if (fNewR != fMulR || fNewG != fMulG || fNewB != fMulB)
        bChanged = true;
    fMulR = fNewR;
    fMulG = fNewG;
    fMulB = fNewB;
}

void CAImageEffectWhiteBalance::SetNeutralColor(float r, float g, float b)
{
    if (r == 0.0f || g == 0.0f || b == 0.0f)
        return;
    if (!std::isfinite(r) || !std::isfinite(g) || !std::isfinite(b))
        return;
    const float fLuma = 0.299f * r + 0.587f * g + 0.114f * b;
    StoreMultipliers(fLuma, r, g, b);
}

void CAImageEffectWhiteBalance::SetTemperature(int32_t nKelvin, int32_t nTint)
{
    float x = 0.0f, y = 0.0f;
    TemperatureToChromaticity(nKelvin, static_cast<float>(nTint) / 1000.0f, x, y);
    // Moves the 6500 K point onto the white point (0.312727, 0.329023).
    x -= 0.000052005053f;
    y -= 0.00016000867f;
    if (y == 0.0f)
        return;
    const float fX = x / y;
    const float fZ = (1.0f - x - y) / y;
    float r = 3.24156f * fX - 1.53767f - 0.4987f * fZ;
    float g = 1.87589f - 0.9692f * fX + 0.04155f * fZ;
    float b = 0.05562f * fX - 0.20396f + 1.05686f * fZ;
    const float fMax = std::max({ r, g, b });
    if (!(fMax > 0.0f) || !std::isfinite(fMax))
        return;
    r /= fMax;
    g /= fMax;
    b /= fMax;
    const float fLuma = 0.299f * r + 0.587f * g + 0.114f * b;
    StoreMultipliers(fLuma, r, g, b);
}

bool CAImageEffectWhiteBalance::BuildLUT(uint16_t* pLut, void* pReserved1, void* pReserved2)
{
    uint16_t* pTables[3] = { pLut, static_cast<uint16_t*>(pReserved1), static_cast<uint16_t*>(pReserved2) };
    uint16_t* pOwn[3] = { m_LutR.data(), m_LutG.data(), m_LutB.data() };
    const float fMul[3] = { fMulR, fMulG, fMulB };
    const bool bIdentity = fMulR == 1.0f && fMulG == 1.0f && fMulB == 1.0f;
    bool bAllOwn = true;
    for (int c = 0; c < 3; ++c) {
        if (pTables[c] == nullptr)
            pTables[c] = pOwn[c];
        else
            bAllOwn = false;
        if (bIdentity)
            BuildIdentityTable(pTables[c]);
        else
            FillChannelTable(pTables[c], fMul[c]);
    }
    // Tables filled for a caller leave the own ones stale.
    if (bAllOwn)
        bChanged = false;
    return true;
}

int CAImageEffectWhiteBalance::Prepare(
    CAImage* pImageSrc, CAImage* /*pImageSrc2*/, CAImage* /*pImageSrc3*/, CAImage* pImageDst, CTaskProgress* /*pTask*/)
{
    const int nResult = CheckImages(pImageSrc, pImageDst);
    if (nResult != EFFECT_DONE)
        return nResult;
    // Unset multipliers would map every sample to white.
    if (!(fMulR >= 0.0f && fMulG >= 0.0f && fMulB >= 0.0f))
        return -1;
    if (bChanged)
        BuildLUT(nullptr, nullptr, nullptr);
    m_pLutR = m_LutR.data();
    m_pLutG = m_LutG.data();
    m_pLutB = m_LutB.data();
    m_nStrength = 0xFFFF;
    return EFFECT_DONE;
}
