#include "tasks/tone/ToneMapTables.h"

#include "image/core/CTaskProgress.h"
#include "image/core/SafeConvert.h"
#include "image/kernels/CpuFeatures.h"
#include "image/pixels/CAImageGrayScale16.h"
#include "image/pixels/CAImageYUV16.h"
#include "image/pixels/PixelFormatUtil.h"
#include "tasks/framework/RowSplitter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#if defined(__x86_64__) || defined(__i386__)
#define VX_TONE_MAP_X86 1
// ToneMapRowsAvx2.cpp: nPixels (a multiple of 8) pixels of the microcontrast
// pass, denoised when pN is given.
void MapMicrocontrastSpanAvx2(const uint16_t* pY, const int16_t* pUV, const uint16_t* pM, const uint16_t* pN,
    uint16_t* pOutY, int16_t* pOutUV, size_t nPixels, const uint16_t* pToneLut, const int32_t* pChromaLut);
#endif

namespace {

int32_t Clamp16(int64_t v)
{
    return static_cast<int32_t>(std::clamp<int64_t>(v, 0, 65535));
}

int32_t ClampS16(int64_t v)
{
    return static_cast<int32_t>(std::clamp<int64_t>(v, -32768, 32767));
}

// (int)(pow(k / 65535, fPower) * 65535) in single precision.
int32_t PowCurve(int32_t k, float fPower)
{
    return TruncToInt32(std::pow(static_cast<float>(k) / 65535.0f, fPower) * 65535.0f);
}

} // namespace

// ---------------------------------------------------------------------------
// Tables

CToneMapTables::~CToneMapTables() = default;

int32_t CToneMapTables::EffectiveShadows(int32_t nShadows, int32_t nQuartile)
{
    int32_t b = nShadows;
    if (nShadows > 30)
        b = TruncToInt32(std::pow(static_cast<float>(nShadows - 30), 1.1f)) + 30;
    const float m = static_cast<float>(30 - std::min(nQuartile, 30)) / 25.0f + 1.0f;
    if (m > 1.0f)
        b = TruncToInt32(static_cast<float>(b) * m);
    return b;
}

bool CToneMapTables::FreeToneLut()
{
    const bool bHad = m_toneBuffer != nullptr;
    m_toneBuffer.reset();
    m_pToneLut = nullptr;
    m_nKeyShadows = m_nKeyLights = m_nKeyGain = m_nToneLutMarker = -999;
    return bHad;
}

bool CToneMapTables::FreeChromaLut()
{
    const bool bHad = m_chromaBuffer != nullptr;
    m_chromaBuffer.reset();
    m_pChromaLut = nullptr;
    m_nKeyChromaGain = m_nKeyColor = -999;
    return bHad;
}

bool CToneMapTables::BuildToneLut(CTaskProgress* pOwner, bool bModeChanged, int32_t nShadows, int32_t nLights,
    int32_t nGain, int32_t nQuartile, int32_t nBlackScale, int32_t nWhiteScale, int32_t nOverburn)
{
    const int64_t black = static_cast<int64_t>(nBlackScale) * nOverburn / 200;
    const int64_t white = static_cast<int64_t>(nWhiteScale) * nOverburn / 140;
    const int32_t b = EffectiveShadows(nShadows, nQuartile);

    bool bCurveBuilt = false;
    if (b != m_nKeyShadows || nLights != m_nKeyLights || m_nToneLutMarker != 128) {
        m_nKeyGain = -999;
        if (m_pToneLut == nullptr) {
            uint8_t* p = pOwner != nullptr ? pOwner->AllocBuffer(kToneLutEntries * sizeof(uint16_t)) : nullptr;
            if (p == nullptr)
                return false;
            m_toneBuffer.reset(p);
            m_pToneLut = reinterpret_cast<uint16_t*>(p);
        }
        m_nKeyShadows = b;
        m_nKeyLights = nLights;
        m_nToneLutMarker = 128;
        ++m_nCurveBuilds;
        bCurveBuilt = true;

        uint16_t* T = m_pToneLut + kToneLutCurve;
        if (b == 0 && nLights == 0) {
            for (int32_t k = 0; k < 65536; ++k)
                T[k] = static_cast<uint16_t>(k);
        } else {
            // The lights curve T1 is kept in the levels section, which the
            // gain and levels step below always rewrites after a new curve.
            uint16_t* T1 = m_pToneLut + kToneLutLevels;
            const float lt = static_cast<float>(nLights);
            const float pL = nLights < 0 ? 1.0f / (1.0f + lt / 150.0f) : 1.0f / (1.0f + lt / 80.0f);
            for (int32_t k = 0; k < 65536; ++k) {
                const int64_t a = std::min(k >> 1, 32767);
                const int64_t P = std::min(PowCurve(k, pL), 65535);
                T1[k] = static_cast<uint16_t>(Clamp16(((32767 - a) * k + a * P) / 32767));
            }
            const int64_t K = ((static_cast<int64_t>(std::abs(b)) * 256 / 75) * 128) >> 8;
            const float pS = 1.0f / (1.0f + static_cast<float>(b) / 80.0f);
            for (int32_t k = 0; k < 65536; ++k) {
                const int64_t D = PowCurve(k, pS);
                const int64_t s = D <= 32767 ? (D * D) >> 15 : 65535 - (((65535 - D) * (65535 - D)) >> 15);
                const int64_t E = D + (((s - D) * K) >> 8);
                const int64_t q = std::min(k >> 1, 16384);
                const int64_t Fs = std::min<int64_t>(((16384 - q) * E + q * D) / 16384, 65535);
                const int64_t a = std::min(k >> 1, 32767);
                T[k] = static_cast<uint16_t>(Clamp16((a * T1[k] + (32767 - a) * Fs) / 32767));
            }
        }
    }

    if (bCurveBuilt || bModeChanged || nGain != m_nKeyGain || nOverburn != m_nKeyOverburn) {
        if (m_pToneLut == nullptr)
            return false;
        m_nKeyGain = nGain;
        m_nKeyOverburn = nOverburn;
        ++m_nGainBuilds;
        const int64_t t = static_cast<int64_t>(nGain) * 256 / 100;
        const uint16_t* T = m_pToneLut + kToneLutCurve;
        for (int32_t k = 0; k < 65536; ++k) {
            const int64_t Tk = T[k];
            const int64_t S = 16384 + (((Tk + 1024) * 16384) / (k + 1024) - 16384) / 8;
            const int64_t x = (Tk - k) / 64;
            const int64_t e = x >= 0 ? x : (-x) / 2;
            m_pToneLut[2 * k + 1] = static_cast<uint16_t>(((t + e) * S) >> 14);
            m_pToneLut[2 * k] = static_cast<uint16_t>(Tk);
        }
        uint16_t* L = m_pToneLut + kToneLutLevels;
        const float scale = 65535.0f / static_cast<float>(65535 - black - white);
        for (int32_t i = 0; i < 65536; ++i)
            L[i] = static_cast<uint16_t>(Clamp16(TruncToInt32(static_cast<float>(i - black) * scale)));
    }
    return true;
}

bool CToneMapTables::BuildChromaLut(CTaskProgress* pOwner, int32_t nGain, int32_t nColor)
{
    if (m_pChromaLut != nullptr && nGain == m_nKeyChromaGain && nColor == m_nKeyColor)
        return true;
    if (m_pChromaLut == nullptr) {
        uint8_t* p = pOwner != nullptr ? pOwner->AllocBuffer(kChromaLutEntries * sizeof(int32_t)) : nullptr;
        if (p == nullptr)
            return false;
        m_chromaBuffer.reset(p);
        m_pChromaLut = reinterpret_cast<int32_t*>(p);
    }
    m_nKeyChromaGain = nGain;
    m_nKeyColor = nColor;
    ++m_nChromaBuilds;
    const int64_t base = TruncToInt32((static_cast<double>(nGain) * 4096) / 75.0 / 100.0 + 4096.0);
    const int64_t kc = static_cast<int64_t>(nColor) * 4096 / 100;
    for (int64_t r = 0; r < 256; ++r)
        for (int64_t i = 0; i < 256; ++i) {
            int64_t v = base;
            if (i < r)
                v += ((4096 * (r + 1) / (i + 1) - 4096) * kc) >> 12;
            m_pChromaLut[256 * r + i] = static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
        }
    return true;
}

// ---------------------------------------------------------------------------
// Row passes
//
// Coordinates: W x H is the output (the input's nominal size), BW x BH the
// bordered size of the input and the intermediate images; bx = (BW - W) / 2,
// by = (BH - H) / 2. Output row y reads row y + by. Position k = 0 .. W - 1
// reads the input at image column j = (bx mod W + k) mod W, the intermediate
// images at column bx + k, and writes the output at column j: in a
// horizontal panorama the intermediate images are read away from the left
// edge, where their blurs saw the wrapped continuation.

namespace {

enum : uint32_t {
    kMapMicro = 1,
    kMapDenoised = 2,
    kMapDetails = 4,
    kMapHighContrast = 8,
};

// Overlay of a factor g on a value x.
inline int64_t Overlay(int64_t x, int64_t g)
{
    return x < 32768 ? (x * g) >> 15 : 65535 - (((65535 - x) * (65535 - g)) >> 15);
}

struct SMapRowParams {
    const uint16_t* pToneLut;
    const int32_t* pChromaLut;
    int64_t kS, kF, kL;
    uint32_t nWidth;
    uint32_t nStartColumn;
};

// Rows of one output line: the input planes' whole rows (read at column j),
// the intermediate rows from column bx on (read at k), the output's rows.
struct SMapRowPointers {
    const uint16_t* pY;
    const int16_t* pUV;
    const uint16_t* pM;
    const uint16_t* pN;
    const uint16_t* pQ;
    const uint16_t* pU;
    const int16_t* pWd;
    uint16_t* pOutY;
    int16_t* pOutUV;
};

// Pixels 0 .. nCount - 1 of a stretch of one output line: every pointer of
// row is at the stretch's first pixel (the input and output rows at its
// column j, the intermediate rows at its position k).
template <uint32_t kFlags> void MapSpan(const SMapRowPointers& row, const SMapRowParams& p, uint32_t nCount)
{
    constexpr bool bMicro = (kFlags & kMapMicro) != 0;
    constexpr bool bDenoised = (kFlags & kMapDenoised) != 0;
    constexpr bool bDetails = (kFlags & kMapDetails) != 0;
    constexpr bool bHigh = (kFlags & kMapHighContrast) != 0;
    const uint16_t* L = p.pToneLut + kToneLutLevels;
    for (uint32_t k = 0; k < nCount; ++k) {
        const int64_t Yv = row.pY[k];
        const int64_t Uc = row.pUV[2 * k], Vc = row.pUV[2 * k + 1];
        int64_t delta = 0;
        if constexpr (bDetails) {
            const int64_t Q = row.pQ[k], U = row.pU[k], Wd = row.pWd[k];
            delta = -((p.kS * (U - Q)) >> 12) - ((p.kF * (Q - Yv)) >> 12) - ((p.kL * Wd) >> 12);
        }
        if constexpr (!bMicro) {
            const int64_t out = bHigh ? Yv + delta : Overlay(Yv, std::max<int64_t>(0, 32768 + delta));
            row.pOutY[k] = static_cast<uint16_t>(Clamp16(out));
            row.pOutUV[2 * k] = static_cast<int16_t>(Uc);
            row.pOutUV[2 * k + 1] = static_cast<int16_t>(Vc);
        } else {
            const int64_t T = p.pToneLut[2 * Yv];
            const int64_t G = p.pToneLut[2 * Yv + 1];
            const int64_t Lm = L[row.pM[k]];
            int64_t v, wt;
            if constexpr (bDenoised) {
                const int64_t d = ((Lm - row.pN[k]) * G) >> 8;
                v = T - d;
                wt = std::max<int64_t>(0, 16384 - std::abs(d));
            } else {
                v = T + (((Yv - Lm) * G) >> 8);
                wt = std::max<int64_t>(0, 16384 - std::abs(v - T));
            }
            const int64_t vc = Clamp16(v);
            int64_t out = vc;
            if constexpr (bDetails) {
                if constexpr (bHigh)
                    out = Clamp16(vc + ((wt * delta) >> 14));
                else
                    out = Clamp16(vc + ((wt * (Overlay(vc, 32768 + delta) - vc)) >> 14));
            }
            const int64_t cg = p.pChromaLut[256 * (vc >> 8) + (Yv >> 8)];
            row.pOutY[k] = static_cast<uint16_t>(out);
            row.pOutUV[2 * k] = static_cast<int16_t>(ClampS16((Uc * cg) >> 12));
            row.pOutUV[2 * k + 1] = static_cast<int16_t>(ClampS16((Vc * cg) >> 12));
        }
    }
}

template <class T> T* Advance(T* p, uint32_t n)
{
    return p != nullptr ? p + n : nullptr;
}

// The pointers of row moved to output column j and intermediate position k.
SMapRowPointers Offset(const SMapRowPointers& row, uint32_t j, uint32_t k)
{
    SMapRowPointers r;
    r.pY = Advance(row.pY, j);
    r.pUV = Advance(row.pUV, 2 * j);
    r.pOutY = Advance(row.pOutY, j);
    r.pOutUV = Advance(row.pOutUV, 2 * j);
    r.pM = Advance(row.pM, k);
    r.pN = Advance(row.pN, k);
    r.pQ = Advance(row.pQ, k);
    r.pU = Advance(row.pU, k);
    r.pWd = Advance(row.pWd, k);
    return r;
}

// A stretch, its leading groups of 8 pixels through the vector form where
// the pass has one and bVector allows it.
template <uint32_t kFlags>
void MapSpanBest(const SMapRowPointers& row, const SMapRowParams& p, uint32_t nCount, bool bVector)
{
#ifdef VX_TONE_MAP_X86
    if constexpr ((kFlags & ~kMapDenoised) == kMapMicro) {
        if (bVector) {
            const uint32_t nVector = nCount & ~7u;
            MapMicrocontrastSpanAvx2(row.pY, row.pUV, row.pM, (kFlags & kMapDenoised) != 0 ? row.pN : nullptr,
                row.pOutY, row.pOutUV, nVector, p.pToneLut, p.pChromaLut);
            MapSpan<kFlags>(Offset(row, nVector, nVector), p, nCount - nVector);
            return;
        }
    }
#endif
    (void)bVector;
    MapSpan<kFlags>(row, p, nCount);
}

// One output line: positions k = 0 .. W - 1 write columns j = (s + k) mod W
// with s the start column, i.e. columns s .. W - 1 from positions 0 .., then
// columns 0 .. s - 1.
template <uint32_t kFlags> void MapRow(const SMapRowPointers& row, const SMapRowParams& p, bool bVector)
{
    const uint32_t s = p.nStartColumn, nFirst = p.nWidth - s;
    MapSpanBest<kFlags>(Offset(row, s, 0), p, nFirst, bVector);
    if (s > 0)
        MapSpanBest<kFlags>(Offset(row, 0, nFirst), p, s, bVector);
}

// Whether the vector rows may run: the processor has them, the caller did
// not ask for the portable rows, and every gain of the tone table is below
// 32768 (the vector rows multiply at 32 bits).
bool UseVectorRows(const MappingRowContext& c)
{
#ifdef VX_TONE_MAP_X86
    if (!CpuHasAvx2() || c.bPortableRows || c.pToneLut == nullptr)
        return false;
    for (size_t k = 0; k < 65536; ++k)
        if (c.pToneLut[2 * k + 1] >= 32768)
            return false;
    return true;
#else
    (void)c;
    return false;
#endif
}

const uint16_t* Row16(const CAImage* pImage, uint32_t y, uint32_t x)
{
    return pImage != nullptr && pImage->m_pData != nullptr
        ? reinterpret_cast<const uint16_t*>(pImage->GetPixelPtr(y, x))
        : nullptr;
}

template <uint32_t kFlags> int32_t MapRows(ParallelBlock* pBlock)
{
    const auto* c = static_cast<const MappingRowContext*>(pBlock->pContext);
    if (c == nullptr || c->pOutput == nullptr || c->pInput == nullptr || c->pLuma == nullptr)
        return -1;
    const CAImage* pInY = c->pLuma;
    const CAImage* pInUV = c->pInput->m_pChroma;
    CAImage* pOutY = c->pOutput->m_pLuma;
    CAImage* pOutUV = c->pOutput->m_pChroma;
    const uint32_t W = pOutY->m_nWidth;
    const uint32_t BW = pInY->m_nWidth, BH = pInY->m_nHeight;
    const uint32_t H = pOutY->m_nHeight;
    const uint32_t bx = BW >= W ? (BW - W) / 2 : 0;
    const uint32_t by = BH >= H ? (BH - H) / 2 : 0;

    SMapRowParams p {};
    p.pToneLut = c->pToneLut;
    p.pChromaLut = c->pChromaLut;
    p.kS = 4096 * static_cast<int64_t>(c->nSmall) / 100;
    p.kF = 4096 * static_cast<int64_t>(c->nFine) / 100;
    p.kL = 4096 * static_cast<int64_t>(c->nLarge) / 100;
    p.nWidth = W;
    p.nStartColumn = W > 0 ? (bx % W) % W : 0;
    const bool bVector = (kFlags & ~kMapDenoised) == kMapMicro && UseVectorRows(*c);

    auto mapRow = [&](int32_t y) {
        const uint32_t yb = static_cast<uint32_t>(y) + by;
        SMapRowPointers row {};
        row.pY = Row16(pInY, yb, 0);
        row.pUV = reinterpret_cast<const int16_t*>(Row16(pInUV, yb, 0));
        row.pOutY = reinterpret_cast<uint16_t*>(pOutY->GetRow(static_cast<uint32_t>(y)));
        row.pOutUV = reinterpret_cast<int16_t*>(pOutUV->GetRow(static_cast<uint32_t>(y)));
        if constexpr ((kFlags & kMapMicro) != 0) {
            row.pM = Row16(c->pBase, yb, bx);
            if constexpr ((kFlags & kMapDenoised) != 0)
                row.pN = Row16(c->pDenoised, yb, bx);
        }
        if constexpr ((kFlags & kMapDetails) != 0) {
            row.pQ = Row16(c->pDetailBase, yb, bx);
            row.pU = Row16(c->pDetailInner, yb, bx);
            row.pWd = reinterpret_cast<const int16_t*>(Row16(c->pDetailBand, yb, bx));
        }
        MapRow<kFlags>(row, p, bVector);
    };

    if (c->pNextRow == nullptr) {
        for (int32_t y = pBlock->nFirstRow; y < pBlock->nEndRow; ++y) {
            if (!pBlock->BeginRow(y, W))
                return 0;
            mapRow(y);
        }
        return 1;
    }
    // Rows in claims from the shared counter; the band's percent is that of
    // the rows claimed so far, so that the bands' mean is the pass's.
    const int32_t nRows = static_cast<int32_t>(H);
    const int32_t nStopStep = static_cast<int32_t>(std::max<uint32_t>(1, 2000 / std::max<uint32_t>(W, 1)));
    const int32_t nPerClaim = GetRowsPerClaim(
        nRows, pBlock->nBlocks, static_cast<size_t>(pOutY->m_uStride) + pOutUV->m_uStride, kMapRowsPerClaim);
    const bool bDone = ForClaimedRows(*c->pNextRow, nRows, nPerClaim, [&](int32_t y0, int32_t y1) {
        for (int32_t y = y0; y < y1; ++y) {
            if (y % nStopStep == 0 && pBlock->IsStopRequested())
                return false;
            mapRow(y);
        }
        pBlock->nPercent.store(static_cast<int32_t>(static_cast<int64_t>(y1) * 100 / nRows));
        return true;
    });
    return bDone ? 1 : 0;
}

} // namespace

int32_t MapRowsDetails(ParallelBlock* pBlock)
{
    return MapRows<kMapDetails>(pBlock);
}

int32_t MapRowsDetailsHighContrast(ParallelBlock* pBlock)
{
    return MapRows<kMapDetails | kMapHighContrast>(pBlock);
}

int32_t MapRowsMicrocontrast(ParallelBlock* pBlock)
{
    return MapRows<kMapMicro>(pBlock);
}

int32_t MapRowsMicrocontrastDenoised(ParallelBlock* pBlock)
{
    return MapRows<kMapMicro | kMapDenoised>(pBlock);
}

int32_t MapRowsBoth(ParallelBlock* pBlock)
{
    return MapRows<kMapMicro | kMapDetails>(pBlock);
}

int32_t MapRowsBothDenoised(ParallelBlock* pBlock)
{
    return MapRows<kMapMicro | kMapDetails | kMapDenoised>(pBlock);
}

int32_t MapRowsBothHighContrast(ParallelBlock* pBlock)
{
    return MapRows<kMapMicro | kMapDetails | kMapHighContrast>(pBlock);
}

int32_t MapRowsBothHighContrastDenoised(ParallelBlock* pBlock)
{
    return MapRows<kMapMicro | kMapDetails | kMapHighContrast | kMapDenoised>(pBlock);
}

MapRowsFunc SelectMapRows(bool bMicroOn, bool bDetailsOn, bool bHighContrast, int32_t nKeyNoiseReduction)
{
    const bool bDenoised = nKeyNoiseReduction != 0;
    if (!bMicroOn)
        return !bDetailsOn ? nullptr : bHighContrast ? MapRowsDetailsHighContrast : MapRowsDetails;
    if (!bDetailsOn)
        return bDenoised ? MapRowsMicrocontrastDenoised : MapRowsMicrocontrast;
    if (bHighContrast)
        return bDenoised ? MapRowsBothHighContrastDenoised : MapRowsBothHighContrast;
    return bDenoised ? MapRowsBothDenoised : MapRowsBoth;
}

namespace {

// Per band (its index), the counts of the high bytes of the luma of the
// rows it claimed (integers: any split gives the same totals).
struct SLumaHistogramBands {
    const CAImageGrayScale16* pLuma = nullptr;
    uint32_t nWidth = 0;
    uint32_t bins[kMaxParallelBands][256] = {};
};

// Rows a band of the luma histogram claims at a time.
constexpr int32_t kHistogramRowsPerClaim = 32;

int32_t CountLumaRows(ParallelBlock* pBlock)
{
    auto& c = *static_cast<SLumaHistogramBands*>(pBlock->pContext);
    if (pBlock->nIndex < 0 || pBlock->nIndex >= kMaxParallelBands)
        return -1;
    uint32_t* pBins = c.bins[pBlock->nIndex];
    return pBlock->ForClaimedRows(kHistogramRowsPerClaim, [&](int32_t nFirst, int32_t nEnd) {
        for (int32_t y = nFirst; y < nEnd; ++y) {
            const auto* p = reinterpret_cast<const uint16_t*>(c.pLuma->GetPixelPtr(static_cast<uint32_t>(y), 0));
            for (uint32_t x = 0; x < c.nWidth; ++x)
                ++pBins[p[x] >> 8];
        }
        return true;
    });
}

} // namespace

bool ComputeLumaHistogramsOnWorkers(CAImage& luma)
{
    auto* pGray = dynamic_cast<CAImageGrayScale16*>(&luma);
    if (pGray == nullptr || pGray->m_pData == nullptr) {
        luma.ComputeHistograms(false);
        return true;
    }
    pixel_format::ClearHistograms(luma);
    // The area ComputeHistograms visits: the nominal size, never beyond the
    // canvas.
    auto pBands = std::make_unique<SLumaHistogramBands>();
    pBands->pLuma = pGray;
    pBands->nWidth = std::min(luma.GetWidth(true), luma.GetWidth(false));
    const uint32_t nHeight = std::min(luma.GetHeight(true), luma.GetHeight(false));
    if (RunParallel(nullptr, CountLumaRows, static_cast<int32_t>(nHeight), pBands.get()) != 1)
        return false;
    CHistogram& lum = luma.m_histogram[3];
    for (const auto& band : pBands->bins)
        for (size_t i = 0; i < 256; ++i) {
            lum.m_bins[i] += band[i];
            lum.m_nTotal += band[i];
        }
    for (int i = 0; i < 3; ++i)
        luma.m_histogram[i] = lum;
    return true;
}
