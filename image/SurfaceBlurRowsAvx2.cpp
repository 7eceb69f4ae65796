// AVX2 row kernels of the surface blur: eight interior pixels per group.
// Compiled for AVX2 function by function (target attribute); called only
// when the processor has it. Per sample the weight is the scalar kernel's:
// the same table entries (gathered as 32-bit words), the same products and
// shifts. Sums of w * s are kept in 32-bit lanes for at most 64 samples (a
// weight is at most 255 * 255 * 255 >> 14 = 1012 and a sample at most 65535,
// so 64 of them stay below 2^32) and then added to 64-bit lanes; the sums of
// weights stay below 2^32 for any sample count a table holds. Sums and
// quotients are thus the scalar ones, bit for bit.

#include "image/SurfaceBlurRows.h"

#include <immintrin.h>

#include <algorithm>
#include <cstdint>

#define VX_AVX2 __attribute__((target("avx2")))

bool SurfaceBlurHasAvx2()
{
    static const bool bAvx2 = __builtin_cpu_supports("avx2");
    return bAvx2;
}

namespace {

enum class EWeight {
    // WeightsY[d]
    Luma,
    // (WeightsY[d] * WeightsUV[du] * WeightsUV[dv]) >> 14
    LumaChroma,
    // (WeightsUV[du] * WeightsUV[dv]) >> 7
    Chroma,
};

// Samples whose products are summed in 32-bit lanes before they are
// widened.
constexpr int32_t kChunk = 64;

// How far ahead of a sample its row is fetched (prefetches of bytes past
// the row are harmless: they never fault), and from which half-size (the
// rows of smaller windows stay in the processor's own cache).
constexpr int32_t kPrefetchBytes = 64;
constexpr int32_t kPrefetchFromHalfSize = 32;

// Table entries at the differences d (-65536..65535) around pEntry0. A
// 32-bit gather reads four bytes: for d >= 0 the word that ends at entry d
// (its top byte), for d < 0 the word that starts there (its low byte), so
// every byte read lies inside the table.
VX_AVX2 inline __m256i GatherWeights(const uint8_t* pEntry0, __m256i d)
{
    const __m256i neg = _mm256_srai_epi32(d, 31);
    const __m256i idx = _mm256_sub_epi32(d, _mm256_andnot_si256(neg, _mm256_set1_epi32(3)));
    const __m256i g = _mm256_i32gather_epi32(reinterpret_cast<const int*>(pEntry0), idx, 1);
    const __m256i shift = _mm256_andnot_si256(neg, _mm256_set1_epi32(24));
    return _mm256_and_si256(_mm256_srlv_epi32(g, shift), _mm256_set1_epi32(0xFF));
}

// Eight unsigned samples of kBytes each, widened to 32 bits.
template <int kBytes> VX_AVX2 inline __m256i LoadSamples(const uint8_t* p)
{
    if constexpr (kBytes == 1)
        return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    else
        return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Sums of eight pixels.
struct SVecSums {
    __m256i wsLo; // lanes 0..3, 64-bit
    __m256i wsHi; // lanes 4..7, 64-bit
    __m256i w; // 32-bit
};

// One group of eight pixels: centres and where their samples are.
struct SGroup {
    __m256i p;
    __m256i uc, vc;
    const uint8_t* pc;
    const uint8_t* pc2;
};

// Adds the samples of packed entries [i0, i1).
template <int kBytes, EWeight kW, bool kPrefetch>
VX_AVX2 inline void AddSamples(const SSurfaceBlurParams& params, const SGroup& g, int32_t i0, int32_t i1, SVecSums& s)
{
    const int32_t nPk = params.nPackedInts;
    const uint8_t* wy = params.pWeightsY;
    const uint8_t* wuv = params.pWeightsUV;
    for (int32_t i = i0; i < i1;) {
        const int32_t iEnd = std::min(i1, i + kChunk);
        __m256i ws32 = _mm256_setzero_si256();
        const int32_t* e = params.pPacked + static_cast<ptrdiff_t>(i) * nPk;
        for (; i < iEnd; ++i, e += nPk) {
            // With a large half-size every sample streams through a row of
            // its own, more streams than the processor follows: fetch the
            // line the group after the next few reads.
            if constexpr (kPrefetch)
                _mm_prefetch(reinterpret_cast<const char*>(g.pc + e[0]) + kPrefetchBytes, _MM_HINT_T0);
            const __m256i v = LoadSamples<kBytes>(g.pc + e[0]);
            __m256i w;
            if constexpr (kW == EWeight::Luma) {
                __m256i d = _mm256_sub_epi32(v, g.p);
                if constexpr (kBytes == 1)
                    d = _mm256_slli_epi32(d, 8);
                w = GatherWeights(wy, d);
            } else {
                if constexpr (kPrefetch)
                    _mm_prefetch(reinterpret_cast<const char*>(g.pc2 + e[1]) + kPrefetchBytes, _MM_HINT_T0);
                const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(g.pc2 + e[1]));
                const __m256i u = _mm256_srai_epi32(_mm256_slli_epi32(c, 16), 16);
                const __m256i vv = _mm256_srai_epi32(c, 16);
                const __m256i wu = GatherWeights(wuv, _mm256_sub_epi32(u, g.uc));
                const __m256i wv = GatherWeights(wuv, _mm256_sub_epi32(vv, g.vc));
                if constexpr (kW == EWeight::LumaChroma) {
                    const __m256i wl = GatherWeights(wy, _mm256_sub_epi32(v, g.p));
                    w = _mm256_srli_epi32(_mm256_mullo_epi32(_mm256_mullo_epi32(wl, wu), wv), 14);
                } else {
                    w = _mm256_srli_epi32(_mm256_mullo_epi32(wu, wv), 7);
                }
            }
            s.w = _mm256_add_epi32(s.w, w);
            ws32 = _mm256_add_epi32(ws32, _mm256_mullo_epi32(w, v));
        }
        s.wsLo = _mm256_add_epi64(s.wsLo, _mm256_cvtepu32_epi64(_mm256_castsi256_si128(ws32)));
        s.wsHi = _mm256_add_epi64(s.wsHi, _mm256_cvtepu32_epi64(_mm256_extracti128_si256(ws32, 1)));
    }
}

// Writes sum(w * s) / sum(w) (the centre when sum(w) is 0) to the lanes set
// in nLanes.
template <int kBytes> VX_AVX2 inline void StoreResults(const SVecSums& s, __m256i p, uint32_t nLanes, uint8_t* pDst)
{
    alignas(32) uint64_t ws[8];
    alignas(32) uint32_t w[8], c[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(ws), s.wsLo);
    _mm256_store_si256(reinterpret_cast<__m256i*>(ws + 4), s.wsHi);
    _mm256_store_si256(reinterpret_cast<__m256i*>(w), s.w);
    _mm256_store_si256(reinterpret_cast<__m256i*>(c), p);
    for (int32_t k = 0; k < 8; ++k) {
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

// Interior pixels [x0, x1) of a row, x1 - x0 a multiple of 8.
template <int kBytes, EWeight kW, bool kTwo, bool kPrefetch>
VX_AVX2 void BlurGroups(const SSurfaceBlurParams& params, const SSurfaceBlurRow& row, int32_t x0, int32_t x1)
{
    const int32_t nInner = params.nInnerDots, nAll = params.nInnerDots + params.nDots;
    // The two-result blur takes its samples from the source itself.
    const uint8_t* pSample = kTwo ? row.pSrc : row.pSample;
    for (int32_t x = x0; x < x1; x += 8) {
        uint32_t nLanes = 0xFFu;
        if (row.pMask != nullptr) {
            nLanes = 0;
            for (int32_t k = 0; k < 8; ++k)
                if (IsSurfaceBlurExact(params, row.pMask, row.nRow, x + k))
                    nLanes |= 1u << k;
            if (nLanes == 0)
                continue;
        }
        SGroup g;
        g.p = LoadSamples<kBytes>(row.pSrc + kBytes * x);
        g.pc = pSample + kBytes * x;
        g.pc2 = nullptr;
        g.uc = g.vc = _mm256_setzero_si256();
        if constexpr (kW != EWeight::Luma) {
            g.pc2 = row.pSrc2 + 4 * static_cast<ptrdiff_t>(x);
            const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(g.pc2));
            g.uc = _mm256_srai_epi32(_mm256_slli_epi32(c, 16), 16);
            g.vc = _mm256_srai_epi32(c, 16);
        }
        SVecSums s { _mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256() };
        if constexpr (kTwo) {
            AddSamples<kBytes, kW, kPrefetch>(params, g, 0, nInner, s);
            StoreResults<kBytes>(s, g.p, nLanes, row.pDst + kBytes * x);
            AddSamples<kBytes, kW, kPrefetch>(params, g, nInner, nAll, s);
            StoreResults<kBytes>(s, g.p, nLanes, row.pDst2 + kBytes * x);
        } else {
            AddSamples<kBytes, kW, kPrefetch>(params, g, 0, nAll, s);
            StoreResults<kBytes>(s, g.p, nLanes, row.pDst + kBytes * x);
        }
    }
}

// A whole row: groups of eight interior pixels here, the rest (and rows the
// groups cannot serve) through the scalar kernel.
template <int kBytes, EWeight kW, bool kTwo>
VX_AVX2 void BlurRowAvx2(const SSurfaceBlurParams& params, const SSurfaceBlurRow& row, SurfaceBlurRowFunc fnScalar)
{
    const int32_t w = params.nWidth, h = params.nHeight, y = row.nRow, r = params.nHalfSize;
    const bool bRowInside = params.bPacked && y - r >= 0 && y + r < h;
    const int32_t lo = std::max(0, row.nColBegin), hi = std::min(w, row.nColEnd);
    const int32_t xa = std::max(lo, r);
    int32_t xb = std::min(hi, w - r);
    if (!bRowInside || xb - xa < 8 || (kW != EWeight::Luma && row.nSrc2Bpp != 4)) {
        fnScalar(params, row);
        return;
    }
    xb = xa + (xb - xa) / 8 * 8;
    SSurfaceBlurRow part = row;
    part.nColBegin = lo;
    part.nColEnd = xa;
    fnScalar(params, part);
    if (r >= kPrefetchFromHalfSize)
        BlurGroups<kBytes, kW, kTwo, true>(params, row, xa, xb);
    else
        BlurGroups<kBytes, kW, kTwo, false>(params, row, xa, xb);
    part.nColBegin = xb;
    part.nColEnd = hi;
    fnScalar(params, part);
}

} // namespace

VX_AVX2 void SurfaceBlurRowGray8Avx2(const SSurfaceBlurParams& params, const SSurfaceBlurRow& row)
{
    BlurRowAvx2<1, EWeight::Luma, false>(params, row, SurfaceBlurRowGray8);
}

VX_AVX2 void SurfaceBlurRowGray16Avx2(const SSurfaceBlurParams& params, const SSurfaceBlurRow& row)
{
    BlurRowAvx2<2, EWeight::Luma, false>(params, row, SurfaceBlurRowGray16);
}

VX_AVX2 void SurfaceBlurRowGray16UVAvx2(const SSurfaceBlurParams& params, const SSurfaceBlurRow& row)
{
    BlurRowAvx2<2, EWeight::LumaChroma, false>(params, row, SurfaceBlurRowGray16UV);
}

VX_AVX2 void SurfaceBlurRowGray16ChromaAvx2(const SSurfaceBlurParams& params, const SSurfaceBlurRow& row)
{
    BlurRowAvx2<2, EWeight::Chroma, false>(params, row, SurfaceBlurRowGray16Chroma);
}

VX_AVX2 void SurfaceBlur2RowGray16Avx2(const SSurfaceBlurParams& params, const SSurfaceBlurRow& row)
{
    BlurRowAvx2<2, EWeight::Luma, true>(params, row, SurfaceBlur2RowGray16);
}

VX_AVX2 void SurfaceBlur2RowGray16UVAvx2(const SSurfaceBlurParams& params, const SSurfaceBlurRow& row)
{
    BlurRowAvx2<2, EWeight::LumaChroma, true>(params, row, SurfaceBlur2RowGray16UV);
}
