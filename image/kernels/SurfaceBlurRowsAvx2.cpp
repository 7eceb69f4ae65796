// AVX2 row kernels of the surface blur: eight pixels per group. Compiled for
// AVX2 function by function (target attribute); called only when the
// processor has it. Per sample the weight is the scalar kernel's: the same
// table entries (gathered as 32-bit words), the same products and shifts,
// products of small factors taken in 16-bit multiplies where they are exact.
// Sums of w * s (with chroma weights, 16-bit samples biased to s - 32768)
// are kept in signed 32-bit lanes for at most 64 samples (a weight is at
// most 255 * 255 * 255 >> 14 = 1012, so 64 biased terms stay within
// 64 * 1012 * 32768 < 2^31, and a luma weight at most 255, so 64 unbiased
// ones stay below 2^31) and then added to 64-bit lanes; the sums of weights
// stay below 2^32 for any sample count a table holds. Integer sums do not
// depend on the order of their terms, so the sums and quotients are the
// scalar ones, bit for bit, whichever order the samples are visited in.
//
// The entries whose row lies outside the image are dropped once per row
// (the row is the same for the eight lanes). Groups whose samples all lie
// inside the image walk the packed byte offsets of the others; border
// groups walk the entries, and where a sample's columns reach past the left or right
// edge, the eight samples are loaded from the nearest eight columns inside
// the row, moved to their lanes, and the lanes outside get weight 0.

#include "image/kernels/SurfaceBlurRows.h"

#include "image/kernels/CpuFeatures.h"

#include "image/kernels/SurfaceBlurRowTable.h"

#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#define VX_AVX2 __attribute__((target("avx2")))

bool SurfaceBlurHasAvx2()
{
    return CpuHasAvx2();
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

// Samples whose products are summed in 32-bit lanes before they are
// widened.
constexpr int32_t kChunk = 64;

// How far ahead of a sample its row is fetched, in groups (the luma and
// the chroma rows advance by their own bytes per group; prefetches of bytes
// past the row are harmless: they never fault), and from which half-size
// (the rows of smaller windows stay in the processor's own cache).
constexpr int32_t kPrefetchGroups = 4;
constexpr int32_t kPrefetchFromHalfSize = 32;

// Table entries at the differences d (-65536..65535) around pEntry0: the
// low byte of the 32-bit word that starts at entry d (the tables are
// readable three bytes past their last entry).
VX_AVX2 inline __m256i GatherWeights(const uint8_t* pEntry0, __m256i d)
{
    const __m256i g = _mm256_i32gather_epi32(reinterpret_cast<const int*>(pEntry0), d, 1);
    return _mm256_and_si256(g, _mm256_set1_epi32(0xFF));
}

// The chroma weights of the differences whose e (d for d >= 0, -1 - d
// below; 0..65535) is given, as SurfaceBlurChromaWeight computes them for
// any positive scale: the products are the same single-precision ones,
// limited to 196607 before the truncation as there (a product of 2^31 or
// more would not convert), and ((65536 - k) * 127) is exact in single
// precision, its scaling by 2^-16 exact, the truncation a shift.
VX_AVX2 inline __m256i TentFromE(__m256i e, __m256 scale, __m256i floor)
{
    const __m256 f = _mm256_mul_ps(_mm256_cvtepi32_ps(e), scale);
    const __m256i k = _mm256_cvttps_epi32(_mm256_min_ps(f, _mm256_set1_ps(196607.0f)));
    const __m256i inside = _mm256_cmpgt_epi32(_mm256_set1_epi32(65535), k);
    const __m256i m = _mm256_sub_epi32(_mm256_set1_epi32(65536), k);
    const __m256i v = _mm256_srli_epi32(_mm256_sub_epi32(_mm256_slli_epi32(m, 7), m), 16);
    return _mm256_max_epi32(_mm256_and_si256(v, inside), floor);
}

// The same from the differences d (-65536..65535).
VX_AVX2 inline __m256i TentWeights(__m256i d, __m256 scale, __m256i floor)
{
    return TentFromE(_mm256_xor_si256(d, _mm256_srai_epi32(d, 31)), scale, floor);
}

// Eight unsigned samples of kBytes each, widened to 32 bits.
template <int kBytes> VX_AVX2 inline __m256i LoadSamples(const uint8_t* p)
{
    if constexpr (kBytes == 1)
        return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    else
        return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Eight chroma pixels, each a 32-bit word (u low, v high).
VX_AVX2 inline __m256i LoadChroma(const uint8_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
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
    // Centre chroma words as loaded.
    __m256i cc;
    // The chroma tent's scale and floor (tent weights only).
    __m256 scale;
    __m256i floor;
    // Sample and second image at the group's first pixel.
    const uint8_t* pc;
    const uint8_t* pc2;
    int32_t x;
};

// The weights of eight samples v with chroma words c (unused for luma
// weights).
template <int kBytes, EWeight kW>
VX_AVX2 inline __m256i SampleWeights(const SSurfaceBlurParams& params, const SGroup& g, __m256i v, __m256i c)
{
    if constexpr (kW == EWeight::Luma) {
        __m256i d = _mm256_sub_epi32(v, g.p);
        if constexpr (kBytes == 1)
            d = _mm256_slli_epi32(d, 8);
        return GatherWeights(params.pWeightsY, d);
    } else if constexpr (kW == EWeight::LumaChromaTent || kW == EWeight::ChromaTent) {
        // Per 16-bit word e = d for d = u - uc >= 0 and -1 - d below, which
        // is (u - uc) mod 2^16 or its complement.
        const __m256i diff = _mm256_sub_epi16(c, g.cc);
        const __m256i e = _mm256_xor_si256(diff, _mm256_cmpgt_epi16(g.cc, c));
        const __m256i wu = TentFromE(_mm256_and_si256(e, _mm256_set1_epi32(0xFFFF)), g.scale, g.floor);
        const __m256i wv = TentFromE(_mm256_srli_epi32(e, 16), g.scale, g.floor);
        // wu * wv < 2^14 in the low words, the high words 0.
        const __m256i uv = _mm256_mullo_epi16(wu, wv);
        if constexpr (kW == EWeight::ChromaTent)
            return _mm256_srli_epi32(uv, 7);
        // And wl <= 255: one signed 16-bit product per lane.
        const __m256i wl = GatherWeights(params.pWeightsY, _mm256_sub_epi32(v, g.p));
        return _mm256_srli_epi32(_mm256_madd_epi16(uv, wl), 14);
    } else {
        const __m256i u = _mm256_srai_epi32(_mm256_slli_epi32(c, 16), 16);
        const __m256i vv = _mm256_srai_epi32(c, 16);
        const __m256i wu = GatherWeights(params.pWeightsUV, _mm256_sub_epi32(u, g.uc));
        const __m256i wv = GatherWeights(params.pWeightsUV, _mm256_sub_epi32(vv, g.vc));
        if constexpr (HasLumaWeight(kW)) {
            const __m256i wl = GatherWeights(params.pWeightsY, _mm256_sub_epi32(v, g.p));
            return _mm256_srli_epi32(_mm256_mullo_epi32(_mm256_mullo_epi32(wl, wu), wv), 14);
        } else {
            return _mm256_srli_epi32(_mm256_mullo_epi32(wu, wv), 7);
        }
    }
}

// Whether the sums of w * s hold 16-bit samples biased by -32768.
template <int kBytes, EWeight kW> constexpr bool kBiased = kBytes == 2 && kW != EWeight::Luma;

// w * s of eight samples v (zero-extended) and their weights w (below
// 2^15). Luma weights (at most 255, so 64 terms stay below 2^31) in a
// 32-bit multiply, which measured faster here than the multiply-add; the
// others in one signed 16-bit multiply-add per lane, the samples biased to
// s - 32768 (s ^ 0x8000 read as signed), which StoreResults adds back as
// 32768 * sum(w).
template <int kBytes, EWeight kW> VX_AVX2 inline __m256i WeightedSamples(__m256i w, __m256i v)
{
    if constexpr (!kBiased<kBytes, kW>)
        return _mm256_mullo_epi32(w, v);
    else
        return _mm256_madd_epi16(w, _mm256_xor_si256(v, _mm256_set1_epi32(0x8000)));
}

VX_AVX2 inline void Widen(__m256i ws32, SVecSums& s)
{
    s.wsLo = _mm256_add_epi64(s.wsLo, _mm256_cvtepi32_epi64(_mm256_castsi256_si128(ws32)));
    s.wsHi = _mm256_add_epi64(s.wsHi, _mm256_cvtepi32_epi64(_mm256_extracti128_si256(ws32, 1)));
}

// Adds the samples of packed entries [i0, i1) of the row table (every
// sample inside the image).
template <int kBytes, EWeight kW, bool kPrefetch>
VX_AVX2 inline void AddPackedSamples(
    const SSurfaceBlurParams& params, const SGroup& g, const ptrdiff_t* pPacked, int32_t i0, int32_t i1, SVecSums& s)
{
    for (int32_t i = i0; i < i1;) {
        const int32_t iEnd = std::min(i1, i + kChunk);
        __m256i ws32 = _mm256_setzero_si256();
        const ptrdiff_t* e = pPacked + static_cast<ptrdiff_t>(i) * 2;
        for (; i < iEnd; ++i, e += 2) {
            // With a large half-size every sample streams through a row of
            // its own, more streams than the processor follows: fetch the
            // line the group after the next few reads.
            if constexpr (kPrefetch)
                _mm_prefetch(reinterpret_cast<const char*>(g.pc + e[0]) + kPrefetchGroups * 8 * kBytes, _MM_HINT_T0);
            const __m256i v = LoadSamples<kBytes>(g.pc + e[0]);
            __m256i c = _mm256_setzero_si256();
            if constexpr (kW != EWeight::Luma) {
                if constexpr (kPrefetch)
                    _mm_prefetch(reinterpret_cast<const char*>(g.pc2 + e[1]) + kPrefetchGroups * 32, _MM_HINT_T0);
                c = LoadChroma(g.pc2 + e[1]);
            }
            const __m256i w = SampleWeights<kBytes, kW>(params, g, v, c);
            s.w = _mm256_add_epi32(s.w, w);
            ws32 = _mm256_add_epi32(ws32, WeightedSamples<kBytes, kW>(w, v));
        }
        Widen(ws32, s);
    }
}

// Adds the samples of row-table entries [i0, i1); samples whose column lies
// outside the image are skipped.
template <int kBytes, EWeight kW, bool kPrefetch>
VX_AVX2 inline void AddBorderSamples(const SSurfaceBlurParams& params, const SGroup& g,
    const SSurfaceBlurRowEntry* pEntries, int32_t i0, int32_t i1, SVecSums& s)
{
    const int32_t w = params.nWidth;
    const __m256i iota = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    // Pointers to column 0 of the group's row.
    const uint8_t* pRow = g.pc - static_cast<ptrdiff_t>(kBytes) * g.x;
    const uint8_t* pRow2 = kW != EWeight::Luma ? g.pc2 - static_cast<ptrdiff_t>(4) * g.x : nullptr;
    for (int32_t i = i0; i < i1;) {
        const int32_t iEnd = std::min(i1, i + kChunk);
        __m256i ws32 = _mm256_setzero_si256();
        for (; i < iEnd; ++i) {
            const SSurfaceBlurRowEntry& e = pEntries[i];
            const int32_t sx = g.x + e.dx;
            __m256i v, c = _mm256_setzero_si256(), wt;
            if (sx >= 0 && sx <= w - 8) {
                const uint8_t* q = pRow + e.nOff + static_cast<ptrdiff_t>(kBytes) * sx;
                if constexpr (kPrefetch)
                    _mm_prefetch(reinterpret_cast<const char*>(q) + kPrefetchGroups * 8 * kBytes, _MM_HINT_T0);
                v = LoadSamples<kBytes>(q);
                if constexpr (kW != EWeight::Luma) {
                    const uint8_t* q2 = pRow2 + e.nOff2 + static_cast<ptrdiff_t>(4) * sx;
                    if constexpr (kPrefetch)
                        _mm_prefetch(reinterpret_cast<const char*>(q2) + kPrefetchGroups * 32, _MM_HINT_T0);
                    c = LoadChroma(q2);
                }
                wt = SampleWeights<kBytes, kW>(params, g, v, c);
            } else {
                if (sx <= -8 || sx >= w)
                    continue;
                // Lane k wants column sx + k; the load covers the eight
                // columns from s0, inside the row, and lane k takes the one
                // at index sx - s0 + k (valid within 0..7; the others take
                // some sample of the row, whose weight is then dropped).
                const int32_t s0 = sx < 0 ? 0 : w - 8;
                const __m256i idx = _mm256_add_epi32(iota, _mm256_set1_epi32(sx - s0));
                const __m256i inside = _mm256_andnot_si256(
                    _mm256_cmpgt_epi32(_mm256_setzero_si256(), idx), _mm256_cmpgt_epi32(_mm256_set1_epi32(8), idx));
                v = _mm256_permutevar8x32_epi32(
                    LoadSamples<kBytes>(pRow + e.nOff + static_cast<ptrdiff_t>(kBytes) * s0), idx);
                if constexpr (kW != EWeight::Luma)
                    c = _mm256_permutevar8x32_epi32(LoadChroma(pRow2 + e.nOff2 + static_cast<ptrdiff_t>(4) * s0), idx);
                wt = _mm256_and_si256(SampleWeights<kBytes, kW>(params, g, v, c), inside);
            }
            s.w = _mm256_add_epi32(s.w, wt);
            ws32 = _mm256_add_epi32(ws32, WeightedSamples<kBytes, kW>(wt, v));
        }
        Widen(ws32, s);
    }
}

// Writes sum(w * s) / sum(w) (the centre when sum(w) is 0) to the lanes set
// in nLanes.
template <int kBytes, bool kBias>
VX_AVX2 inline void StoreResults(const SVecSums& s, __m256i p, uint32_t nLanes, uint8_t* pDst)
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
        const uint64_t nWS = kBias ? ws[k] + 32768u * static_cast<uint64_t>(w[k]) : ws[k];
        const uint32_t q = w[k] != 0 ? static_cast<uint32_t>(nWS / w[k]) : c[k];
        if constexpr (kBytes == 1) {
            pDst[k] = static_cast<uint8_t>(q);
        } else {
            const uint16_t v = static_cast<uint16_t>(q);
            __builtin_memcpy(pDst + 2 * k, &v, 2);
        }
    }
}

// One group of eight pixels from column x (x + 8 <= width), its results
// written to the lanes set in nLanes that the mask leaves exact. The
// samples come from the row table's packed offsets (kPacked: every sample
// of the group inside the image) or from its entries.
template <int kBytes, EWeight kW, bool kTwo, bool kPrefetch, bool kPacked>
VX_AVX2 void BlurGroup(const SSurfaceBlurParams& params, const SSurfaceBlurRow& row, const SSurfaceBlurRowTable& table,
    int32_t x, uint32_t nLanes)
{
    if (row.pMask != nullptr) {
        for (int32_t k = 0; k < 8; ++k)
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
    g.uc = g.vc = g.cc = _mm256_setzero_si256();
    g.scale = _mm256_set1_ps(params.fChromaScale);
    g.floor = _mm256_set1_epi32(params.nChromaFloor);
    if constexpr (kW != EWeight::Luma) {
        g.pc2 = row.pSrc2 + 4 * static_cast<ptrdiff_t>(x);
        const __m256i c = LoadChroma(g.pc2);
        g.cc = c;
        g.uc = _mm256_srai_epi32(_mm256_slli_epi32(c, 16), 16);
        g.vc = _mm256_srai_epi32(c, 16);
    }
    auto add = [&](int32_t i0, int32_t i1, SVecSums& s) {
        if constexpr (kPacked)
            AddPackedSamples<kBytes, kW, kPrefetch>(params, g, table.packed.data(), i0, i1, s);
        else
            AddBorderSamples<kBytes, kW, kPrefetch>(params, g, table.entries.data(), i0, i1, s);
    };
    const int32_t nInner = table.nInner;
    const int32_t nAll = static_cast<int32_t>(table.entries.size());
    SVecSums s { _mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256() };
    if constexpr (kTwo) {
        add(0, nInner, s);
        StoreResults<kBytes, kBiased<kBytes, kW>>(s, g.p, nLanes, row.pDst + kBytes * static_cast<ptrdiff_t>(x));
        add(nInner, nAll, s);
        StoreResults<kBytes, kBiased<kBytes, kW>>(s, g.p, nLanes, row.pDst2 + kBytes * static_cast<ptrdiff_t>(x));
    } else {
        add(0, nAll, s);
        StoreResults<kBytes, kBiased<kBytes, kW>>(s, g.p, nLanes, row.pDst + kBytes * static_cast<ptrdiff_t>(x));
    }
}

// Columns [a, b) of a row at least eight wide in groups of eight; a
// remainder below eight is one group that ends at b (or at the row's end)
// with only its lanes in [a, b) written.
template <class F> inline void ForGroups(int32_t a, int32_t b, int32_t nWidth, F&& fnGroup)
{
    int32_t x = a;
    for (; x + 8 <= b; x += 8)
        fnGroup(x, 0xFFu);
    if (x >= b)
        return;
    const int32_t x0 = std::min(x, nWidth - 8);
    uint32_t nLanes = 0;
    for (int32_t k = 0; k < 8; ++k)
        if (x0 + k >= x && x0 + k < b)
            nLanes |= 1u << k;
    fnGroup(x0, nLanes);
}

template <int kBytes, EWeight kW, bool kTwo, bool kPrefetch>
VX_AVX2 void BlurRowGroups(const SSurfaceBlurParams& params, const SSurfaceBlurRow& row)
{
    const int32_t w = params.nWidth;
    const int32_t lo = std::max(0, row.nColBegin), hi = std::min(w, row.nColEnd);
    if (lo >= hi)
        return;
    SSurfaceBlurRowTable local;
    // The single-result blur sums every entry at once.
    const int32_t nAll = params.nInnerDots + params.nDots;
    const SSurfaceBlurRowTable& table
        = SurfaceBlurRowTableFor(params, row, kTwo ? params.nInnerDots : 0, nAll, kBytes, 4, local);
    auto border = [&](int32_t x, uint32_t nLanes) {
        BlurGroup<kBytes, kW, kTwo, kPrefetch, false>(params, row, table, x, nLanes);
    };
    // Columns [xa, xb) in whole groups take the packed offsets; the rest
    // are border ones.
    const int32_t xa = std::clamp(table.nFirstPacked, lo, hi);
    int32_t xb = std::clamp(table.nEndPacked, xa, hi);
    xb = xa + (xb - xa) / 8 * 8;
    ForGroups(lo, xa, w, border);
    for (int32_t x = xa; x < xb; x += 8)
        BlurGroup<kBytes, kW, kTwo, kPrefetch, true>(params, row, table, x, 0xFFu);
    ForGroups(xb, hi, w, border);
}

// A whole row in groups of eight; rows narrower than a group and second
// images that are not two 16-bit values a pixel go through the scalar
// kernel.
template <int kBytes, EWeight kW, bool kTwo>
VX_AVX2 void BlurRowAvx2(const SSurfaceBlurParams& params, const SSurfaceBlurRow& row, SurfaceBlurRowFunc fnScalar)
{
    if (params.nWidth < 8 || (kW != EWeight::Luma && row.nSrc2Bpp != 4)) {
        fnScalar(params, row);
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

VX_AVX2 void SurfaceBlurChromaWeightsAvx2(
    const SSurfaceBlurParams& params, const int32_t* pDiffs, int32_t nCount, uint8_t* pOut)
{
    const __m256 scale = _mm256_set1_ps(params.fChromaScale);
    const __m256i floor = _mm256_set1_epi32(params.nChromaFloor);
    alignas(32) int32_t w[8];
    for (int32_t i = 0; i < nCount; i += 8) {
        alignas(32) int32_t d[8] = {};
        const int32_t n = std::min(8, nCount - i);
        std::copy_n(pDiffs + i, n, d);
        _mm256_store_si256(reinterpret_cast<__m256i*>(w),
            TentWeights(_mm256_load_si256(reinterpret_cast<const __m256i*>(d)), scale, floor));
        for (int32_t k = 0; k < n; ++k)
            pOut[i + k] = static_cast<uint8_t>(w[k]);
    }
}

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
