// AVX-512 row kernels of the surface blur: sixteen pixels per group.
// Compiled for AVX-512 F, BW and VL function by function (target
// attribute); called only when the processor has them. Per sample the
// weight is the scalar kernel's: the same table entries (gathered as 32-bit
// words), the same products and shifts. Sums of w * s are kept in 32-bit
// lanes for at most 64 samples (a weight is at most 1012 and a sample at
// most 65535, so 64 of them stay below 2^32) and then added to 64-bit
// lanes; the sums of weights stay below 2^32 for any sample count a table
// holds. Integer sums do not depend on the order of their terms, so the
// sums and quotients are the scalar ones, bit for bit.
//
// Groups whose samples all lie inside the image walk the row table's packed
// byte offsets. Border groups walk its entries: where a sample's sixteen
// columns reach past the left or right edge, only the lanes inside the row
// are loaded (a masked load reads nothing for the others) and the others
// get weight 0.

#include "image/kernels/SurfaceBlurRows.h"

// GCC 12's AVX-512 header gives the unused operand of its intrinsics a
// self-initialised value that -Wmaybe-uninitialized reports wherever they
// are inlined (fixed in GCC 13).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "image/kernels/SurfaceBlurRowTable.h"

#include <immintrin.h>

#include <algorithm>
#include <cstdint>

#define VX_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl")))

bool SurfaceBlurHasAvx512()
{
    static const bool bAvx512
        = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
    return bAvx512;
}

namespace {

enum class EWeight {
    // WeightsY[d]
    Luma,
    // (WeightsY[d] * WeightsUV[du] * WeightsUV[dv]) >> 14
    LumaChroma,
    // (WeightsUV[du] * WeightsUV[dv]) >> 7
    Chroma,
    // As LumaChroma and Chroma, the chroma weights computed (the table is
    // the tent of SurfaceBlurChromaWeight).
    LumaChromaTent,
    ChromaTent,
};

constexpr bool HasLumaWeight(EWeight w)
{
    return w == EWeight::Luma || w == EWeight::LumaChroma || w == EWeight::LumaChromaTent;
}

constexpr int32_t kLanes = 16;

// Samples whose products are summed in 32-bit lanes before they are
// widened.
constexpr int32_t kChunk = 64;

// How far ahead of a sample its row is fetched, in groups, and from which
// half-size (as in the eight-lane kernels).
constexpr int32_t kPrefetchGroups = 2;
constexpr int32_t kPrefetchFromHalfSize = 32;

// Table entries at the differences d (-65536..65535) around pEntry0: a
// 32-bit gather ends at entry d for d >= 0 (its top byte) and starts there
// for d < 0 (its low byte), so every byte read lies inside the table.
VX_AVX512 inline __m512i GatherWeights(const uint8_t* pEntry0, __m512i d)
{
    const __mmask16 nonNeg = _mm512_cmpge_epi32_mask(d, _mm512_setzero_si512());
    const __m512i idx = _mm512_mask_sub_epi32(d, nonNeg, d, _mm512_set1_epi32(3));
    const __m512i g = _mm512_i32gather_epi32(idx, pEntry0, 1);
    const __m512i shifted = _mm512_mask_srli_epi32(g, nonNeg, g, 24);
    return _mm512_and_si512(shifted, _mm512_set1_epi32(0xFF));
}

// The chroma weights of differences d, as SurfaceBlurChromaWeight computes
// them (the same single-precision products and truncation).
VX_AVX512 inline __m512i TentWeights(__m512i d, __m512 scale, __m512i floor)
{
    const __m512i e = _mm512_xor_si512(d, _mm512_srai_epi32(d, 31));
    const __m512i k = _mm512_cvttps_epi32(_mm512_mul_ps(_mm512_cvtepi32_ps(e), scale));
    const __mmask16 inside = _mm512_cmplt_epi32_mask(k, _mm512_set1_epi32(65535));
    const __m512i m = _mm512_sub_epi32(_mm512_set1_epi32(65536), k);
    const __m512i v = _mm512_maskz_srli_epi32(inside, _mm512_sub_epi32(_mm512_slli_epi32(m, 7), m), 16);
    return _mm512_max_epi32(v, floor);
}

// Sixteen unsigned samples of kBytes each, widened to 32 bits; with a lane
// mask only the lanes set are read (the others are 0).
template <int kBytes> VX_AVX512 inline __m512i LoadSamples(const uint8_t* p)
{
    if constexpr (kBytes == 1)
        return _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    else
        return _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}

template <int kBytes> VX_AVX512 inline __m512i LoadSamples(const uint8_t* p, __mmask16 lanes)
{
    if constexpr (kBytes == 1)
        return _mm512_cvtepu8_epi32(_mm_maskz_loadu_epi8(lanes, p));
    else
        return _mm512_cvtepu16_epi32(_mm256_maskz_loadu_epi16(lanes, p));
}

// Sixteen chroma pixels, each a 32-bit word (u low, v high).
VX_AVX512 inline __m512i LoadChroma(const uint8_t* p)
{
    return _mm512_loadu_si512(p);
}

VX_AVX512 inline __m512i LoadChroma(const uint8_t* p, __mmask16 lanes)
{
    return _mm512_maskz_loadu_epi32(lanes, p);
}

// Sums of sixteen pixels.
struct SVecSums {
    __m512i wsLo; // lanes 0..7, 64-bit
    __m512i wsHi; // lanes 8..15, 64-bit
    __m512i w; // 32-bit
};

// One group of sixteen pixels: centres and where their samples are.
struct SGroup {
    __m512i p;
    __m512i uc, vc;
    // The chroma tent's scale and floor (tent weights only).
    __m512 scale;
    __m512i floor;
    // Sample and second image at the group's first pixel.
    const uint8_t* pc;
    const uint8_t* pc2;
    int32_t x;
};

// The weights of sixteen samples v with chroma words c (unused for luma
// weights).
template <int kBytes, EWeight kW>
VX_AVX512 inline __m512i SampleWeights(const SSurfaceBlurParams& params, const SGroup& g, __m512i v, __m512i c)
{
    if constexpr (kW == EWeight::Luma) {
        __m512i d = _mm512_sub_epi32(v, g.p);
        if constexpr (kBytes == 1)
            d = _mm512_slli_epi32(d, 8);
        return GatherWeights(params.pWeightsY, d);
    } else {
        const __m512i u = _mm512_srai_epi32(_mm512_slli_epi32(c, 16), 16);
        const __m512i vv = _mm512_srai_epi32(c, 16);
        __m512i wu, wv;
        if constexpr (kW == EWeight::LumaChromaTent || kW == EWeight::ChromaTent) {
            wu = TentWeights(_mm512_sub_epi32(u, g.uc), g.scale, g.floor);
            wv = TentWeights(_mm512_sub_epi32(vv, g.vc), g.scale, g.floor);
        } else {
            wu = GatherWeights(params.pWeightsUV, _mm512_sub_epi32(u, g.uc));
            wv = GatherWeights(params.pWeightsUV, _mm512_sub_epi32(vv, g.vc));
        }
        if constexpr (HasLumaWeight(kW)) {
            const __m512i wl = GatherWeights(params.pWeightsY, _mm512_sub_epi32(v, g.p));
            return _mm512_srli_epi32(_mm512_mullo_epi32(_mm512_mullo_epi32(wl, wu), wv), 14);
        } else {
            return _mm512_srli_epi32(_mm512_mullo_epi32(wu, wv), 7);
        }
    }
}

VX_AVX512 inline void Widen(__m512i ws32, SVecSums& s)
{
    s.wsLo = _mm512_add_epi64(s.wsLo, _mm512_cvtepu32_epi64(_mm512_castsi512_si256(ws32)));
    s.wsHi = _mm512_add_epi64(s.wsHi, _mm512_cvtepu32_epi64(_mm512_extracti64x4_epi64(ws32, 1)));
}

// Adds the samples of packed entries [i0, i1) of the row table (every
// sample inside the image).
template <int kBytes, EWeight kW, bool kPrefetch>
VX_AVX512 inline void AddPackedSamples(
    const SSurfaceBlurParams& params, const SGroup& g, const ptrdiff_t* pPacked, int32_t i0, int32_t i1, SVecSums& s)
{
    for (int32_t i = i0; i < i1;) {
        const int32_t iEnd = std::min(i1, i + kChunk);
        __m512i ws32 = _mm512_setzero_si512();
        const ptrdiff_t* e = pPacked + static_cast<ptrdiff_t>(i) * 2;
        for (; i < iEnd; ++i, e += 2) {
            if constexpr (kPrefetch)
                _mm_prefetch(
                    reinterpret_cast<const char*>(g.pc + e[0]) + kPrefetchGroups * kLanes * kBytes, _MM_HINT_T0);
            const __m512i v = LoadSamples<kBytes>(g.pc + e[0]);
            __m512i c = _mm512_setzero_si512();
            if constexpr (kW != EWeight::Luma) {
                if constexpr (kPrefetch)
                    _mm_prefetch(
                        reinterpret_cast<const char*>(g.pc2 + e[1]) + kPrefetchGroups * kLanes * 4, _MM_HINT_T0);
                c = LoadChroma(g.pc2 + e[1]);
            }
            const __m512i w = SampleWeights<kBytes, kW>(params, g, v, c);
            s.w = _mm512_add_epi32(s.w, w);
            ws32 = _mm512_add_epi32(ws32, _mm512_mullo_epi32(w, v));
        }
        Widen(ws32, s);
    }
}

// Adds the samples of row-table entries [i0, i1); samples whose column lies
// outside the image are skipped.
template <int kBytes, EWeight kW, bool kPrefetch>
VX_AVX512 inline void AddBorderSamples(const SSurfaceBlurParams& params, const SGroup& g,
    const SSurfaceBlurRowEntry* pEntries, int32_t i0, int32_t i1, SVecSums& s)
{
    const int32_t w = params.nWidth;
    // Pointers to column 0 of the group's row.
    const uint8_t* pRow = g.pc - static_cast<ptrdiff_t>(kBytes) * g.x;
    const uint8_t* pRow2 = kW != EWeight::Luma ? g.pc2 - static_cast<ptrdiff_t>(4) * g.x : nullptr;
    for (int32_t i = i0; i < i1;) {
        const int32_t iEnd = std::min(i1, i + kChunk);
        __m512i ws32 = _mm512_setzero_si512();
        for (; i < iEnd; ++i) {
            const SSurfaceBlurRowEntry& e = pEntries[i];
            const int32_t sx = g.x + e.dx;
            if (sx <= -kLanes || sx >= w)
                continue;
            // Lanes [k0, k1) lie inside the row.
            const int32_t k0 = std::max(0, -sx), k1 = std::min(kLanes, w - sx);
            const __mmask16 lanes = static_cast<__mmask16>((0xFFFFu >> (kLanes - k1)) & (0xFFFFu << k0));
            // The row's address of column sx (only the lanes inside are
            // read, so the address may lie before the row's first column).
            const uintptr_t nAt = reinterpret_cast<uintptr_t>(pRow + e.nOff) + static_cast<uintptr_t>(kBytes * sx);
            const uint8_t* q = reinterpret_cast<const uint8_t*>(nAt);
            if constexpr (kPrefetch)
                _mm_prefetch(reinterpret_cast<const char*>(q) + kPrefetchGroups * kLanes * kBytes, _MM_HINT_T0);
            const __m512i v = LoadSamples<kBytes>(q, lanes);
            __m512i c = _mm512_setzero_si512();
            if constexpr (kW != EWeight::Luma) {
                const uintptr_t nAt2 = reinterpret_cast<uintptr_t>(pRow2 + e.nOff2) + static_cast<uintptr_t>(4 * sx);
                const uint8_t* q2 = reinterpret_cast<const uint8_t*>(nAt2);
                if constexpr (kPrefetch)
                    _mm_prefetch(reinterpret_cast<const char*>(q2) + kPrefetchGroups * kLanes * 4, _MM_HINT_T0);
                c = LoadChroma(q2, lanes);
            }
            const __m512i wt = _mm512_maskz_mov_epi32(lanes, SampleWeights<kBytes, kW>(params, g, v, c));
            s.w = _mm512_add_epi32(s.w, wt);
            ws32 = _mm512_add_epi32(ws32, _mm512_mullo_epi32(wt, v));
        }
        Widen(ws32, s);
    }
}

// Writes sum(w * s) / sum(w) (the centre when sum(w) is 0) to the lanes set
// in nLanes.
template <int kBytes> VX_AVX512 inline void StoreResults(const SVecSums& s, __m512i p, uint32_t nLanes, uint8_t* pDst)
{
    alignas(64) uint64_t ws[16];
    alignas(64) uint32_t w[16], c[16];
    _mm512_store_si512(ws, s.wsLo);
    _mm512_store_si512(ws + 8, s.wsHi);
    _mm512_store_si512(w, s.w);
    _mm512_store_si512(c, p);
    for (int32_t k = 0; k < kLanes; ++k) {
        if ((nLanes >> k & 1u) == 0)
            continue;
        const uint32_t q = w[k] != 0 ? static_cast<uint32_t>(ws[k] / w[k]) : c[k];
        if constexpr (kBytes == 1) {
            pDst[k] = static_cast<uint8_t>(q);
        } else {
            const uint16_t v = static_cast<uint16_t>(q);
            __builtin_memcpy(pDst + 2 * k, &v, 2);
        }
    }
}

// One group of sixteen pixels from column x (x + 16 <= width), its results
// written to the lanes set in nLanes that the mask leaves exact. The
// samples come from the row table's packed offsets (kPacked: every sample
// of the group inside the image) or from its entries.
template <int kBytes, EWeight kW, bool kTwo, bool kPrefetch, bool kPacked>
VX_AVX512 void BlurGroup(const SSurfaceBlurParams& params, const SSurfaceBlurRow& row,
    const SSurfaceBlurRowTable& table, int32_t x, uint32_t nLanes)
{
    if (row.pMask != nullptr) {
        for (int32_t k = 0; k < kLanes; ++k)
            if (!IsSurfaceBlurExact(params, row.pMask, row.nRow, x + k))
                nLanes &= ~(1u << k);
        if (nLanes == 0)
            return;
    }
    // The two-result blur takes its samples from the source itself.
    const uint8_t* pSample = kTwo ? row.pSrc : row.pSample;
    SGroup g;
    g.x = x;
    g.p = LoadSamples<kBytes>(row.pSrc + kBytes * static_cast<ptrdiff_t>(x));
    g.pc = pSample + kBytes * static_cast<ptrdiff_t>(x);
    g.pc2 = nullptr;
    g.uc = g.vc = _mm512_setzero_si512();
    g.scale = _mm512_set1_ps(params.fChromaScale);
    g.floor = _mm512_set1_epi32(params.nChromaFloor);
    if constexpr (kW != EWeight::Luma) {
        g.pc2 = row.pSrc2 + 4 * static_cast<ptrdiff_t>(x);
        const __m512i c = LoadChroma(g.pc2);
        g.uc = _mm512_srai_epi32(_mm512_slli_epi32(c, 16), 16);
        g.vc = _mm512_srai_epi32(c, 16);
    }
    auto add = [&](int32_t i0, int32_t i1, SVecSums& s) {
        if constexpr (kPacked)
            AddPackedSamples<kBytes, kW, kPrefetch>(params, g, table.packed.data(), i0, i1, s);
        else
            AddBorderSamples<kBytes, kW, kPrefetch>(params, g, table.entries.data(), i0, i1, s);
    };
    const int32_t nInner = table.nInner;
    const int32_t nAll = static_cast<int32_t>(table.entries.size());
    SVecSums s { _mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512() };
    if constexpr (kTwo) {
        add(0, nInner, s);
        StoreResults<kBytes>(s, g.p, nLanes, row.pDst + kBytes * static_cast<ptrdiff_t>(x));
        add(nInner, nAll, s);
        StoreResults<kBytes>(s, g.p, nLanes, row.pDst2 + kBytes * static_cast<ptrdiff_t>(x));
    } else {
        add(0, nAll, s);
        StoreResults<kBytes>(s, g.p, nLanes, row.pDst + kBytes * static_cast<ptrdiff_t>(x));
    }
}

// Columns [a, b) of a row at least sixteen wide in groups of sixteen; a
// remainder is one group that ends at b (or at the row's end) with only its
// lanes in [a, b) written.
template <class F> inline void ForGroups(int32_t a, int32_t b, int32_t nWidth, F&& fnGroup)
{
    int32_t x = a;
    for (; x + kLanes <= b; x += kLanes)
        fnGroup(x, 0xFFFFu);
    if (x >= b)
        return;
    const int32_t x0 = std::min(x, nWidth - kLanes);
    uint32_t nLanes = 0;
    for (int32_t k = 0; k < kLanes; ++k)
        if (x0 + k >= x && x0 + k < b)
            nLanes |= 1u << k;
    fnGroup(x0, nLanes);
}

template <int kBytes, EWeight kW, bool kTwo, bool kPrefetch>
VX_AVX512 void BlurRowGroups(const SSurfaceBlurParams& params, const SSurfaceBlurRow& row)
{
    const int32_t w = params.nWidth;
    const int32_t lo = std::max(0, row.nColBegin), hi = std::min(w, row.nColEnd);
    if (lo >= hi)
        return;
    SSurfaceBlurRowTable table;
    // The single-result blur sums every entry at once.
    const int32_t nAll = params.nInnerDots + params.nDots;
    BuildSurfaceBlurRowTable(params, row, kTwo ? params.nInnerDots : 0, nAll, kBytes, 4, table);
    auto border = [&](int32_t x, uint32_t nLanes) {
        BlurGroup<kBytes, kW, kTwo, kPrefetch, false>(params, row, table, x, nLanes);
    };
    // Columns [xa, xb) in whole groups take the packed offsets; the rest
    // are border ones.
    const int32_t xa = std::clamp(table.nFirstPacked, lo, hi);
    int32_t xb = std::clamp(table.nEndPacked, xa, hi);
    xb = xa + (xb - xa) / kLanes * kLanes;
    ForGroups(lo, xa, w, border);
    for (int32_t x = xa; x < xb; x += kLanes)
        BlurGroup<kBytes, kW, kTwo, kPrefetch, true>(params, row, table, x, 0xFFFFu);
    ForGroups(xb, hi, w, border);
}

// A whole row in groups of sixteen; rows narrower than a group go through
// the eight-lane kernel, second images that are not two 16-bit values a
// pixel through the scalar one.
template <int kBytes, EWeight kW, bool kTwo>
VX_AVX512 void BlurRowAvx512(const SSurfaceBlurParams& params, const SSurfaceBlurRow& row, SurfaceBlurRowFunc fnNarrow,
    SurfaceBlurRowFunc fnScalar)
{
    if (kW != EWeight::Luma && row.nSrc2Bpp != 4) {
        fnScalar(params, row);
        return;
    }
    if (params.nWidth < kLanes) {
        fnNarrow(params, row);
        return;
    }
    if constexpr (kW == EWeight::LumaChroma || kW == EWeight::Chroma) {
        if (params.fChromaScale > 0.0f) {
            constexpr EWeight kTent = kW == EWeight::LumaChroma ? EWeight::LumaChromaTent : EWeight::ChromaTent;
            if (params.nHalfSize >= kPrefetchFromHalfSize)
                BlurRowGroups<kBytes, kTent, kTwo, true>(params, row);
            else
                BlurRowGroups<kBytes, kTent, kTwo, false>(params, row);
            return;
        }
    }
    if (params.nHalfSize >= kPrefetchFromHalfSize)
        BlurRowGroups<kBytes, kW, kTwo, true>(params, row);
    else
        BlurRowGroups<kBytes, kW, kTwo, false>(params, row);
}

} // namespace

VX_AVX512 void SurfaceBlurChromaWeightsAvx512(
    const SSurfaceBlurParams& params, const int32_t* pDiffs, int32_t nCount, uint8_t* pOut)
{
    const __m512 scale = _mm512_set1_ps(params.fChromaScale);
    const __m512i floor = _mm512_set1_epi32(params.nChromaFloor);
    for (int32_t i = 0; i < nCount; i += kLanes) {
        const int32_t n = std::min(kLanes, nCount - i);
        const __mmask16 lanes = static_cast<__mmask16>(0xFFFFu >> (kLanes - n));
        const __m512i w = TentWeights(_mm512_maskz_loadu_epi32(lanes, pDiffs + i), scale, floor);
        _mm_mask_storeu_epi8(pOut + i, lanes, _mm512_cvtepi32_epi8(w));
    }
}

VX_AVX512 void SurfaceBlurRowGray8Avx512(const SSurfaceBlurParams& params, const SSurfaceBlurRow& row)
{
    BlurRowAvx512<1, EWeight::Luma, false>(params, row, SurfaceBlurRowGray8Avx2, SurfaceBlurRowGray8);
}

VX_AVX512 void SurfaceBlurRowGray16Avx512(const SSurfaceBlurParams& params, const SSurfaceBlurRow& row)
{
    BlurRowAvx512<2, EWeight::Luma, false>(params, row, SurfaceBlurRowGray16Avx2, SurfaceBlurRowGray16);
}

VX_AVX512 void SurfaceBlurRowGray16UVAvx512(const SSurfaceBlurParams& params, const SSurfaceBlurRow& row)
{
    BlurRowAvx512<2, EWeight::LumaChroma, false>(params, row, SurfaceBlurRowGray16UVAvx2, SurfaceBlurRowGray16UV);
}

VX_AVX512 void SurfaceBlurRowGray16ChromaAvx512(const SSurfaceBlurParams& params, const SSurfaceBlurRow& row)
{
    BlurRowAvx512<2, EWeight::Chroma, false>(params, row, SurfaceBlurRowGray16ChromaAvx2, SurfaceBlurRowGray16Chroma);
}

VX_AVX512 void SurfaceBlur2RowGray16Avx512(const SSurfaceBlurParams& params, const SSurfaceBlurRow& row)
{
    BlurRowAvx512<2, EWeight::Luma, true>(params, row, SurfaceBlur2RowGray16Avx2, SurfaceBlur2RowGray16);
}

VX_AVX512 void SurfaceBlur2RowGray16UVAvx512(const SSurfaceBlurParams& params, const SSurfaceBlurRow& row)
{
    BlurRowAvx512<2, EWeight::LumaChroma, true>(params, row, SurfaceBlur2RowGray16UVAvx2, SurfaceBlur2RowGray16UV);
}
