// AVX-512 row kernels of the surface blur: sixteen pixels per group.
// Compiled for AVX-512 F, BW and VL function by function (target
// attribute); called only when the processor has them. Per sample the
// weight is the scalar kernel's: the same table entries or the same tent,
// the same products and shifts, products of small factors taken in 16-bit
// multiplies where they are exact. Sums of w * s (16-bit samples biased to
// s - 32768, or in pairs of groups where the luma table allows, to their
// luma index below 2^15) are kept in signed 32-bit lanes for at most 64
// samples (a weight is at most 1012, so 64 terms stay within
// 64 * 1012 * 32768 < 2^31) and then added to 64-bit lanes; the sums of
// weights stay below 2^32 for any sample count a table holds. Integer sums
// do not depend on the order of their terms, so the sums and quotients are
// the scalar ones, bit for bit.
//
// Luma weights are not read from the table where it has the form the
// effect builds: symmetric about the difference 0 over its span, falling
// in at most 127 steps of one away from 0 (SSurfaceBlurLumaSteps). Its
// weight at a difference is then its top less the count of step
// thresholds at or below the difference's magnitude, and that count is a
// binary search of seven compares over the 128 thresholds held in
// registers (word permutes pick each step's threshold; SteppedLumaWeights),
// 32 samples at a time in 16-bit words (a pair of groups' samples of one
// entry, or one group's of two entries): no memory access, where a gather
// of sixteen table entries costs several times as much on some processors.
// Where the span reaches past 32766 the differences are folded in 32-bit
// lanes before they are packed to words. Tables of any other form (rising
// again away from 0, falling by more than 127, ends that differ) keep the
// gather of their entries (32-bit words, their low byte); so do the chroma
// tables that are not the tent, which is computed.
//
// Groups whose samples all lie inside the image walk the row table's packed
// byte offsets. Border groups first split the entries: those whose
// columns lie wholly inside the row take the packed offsets, those wholly
// outside are dropped, and of the others only the lanes inside the row are
// loaded (a masked load reads nothing for the rest, which get weight 0).
//
// Without a mask, columns go in pairs of groups (32 pixels) that share
// each entry's offsets and fetches ahead and give the processor two
// independent chains of work per entry; a border pair splits the entries
// once for its 32 columns.
//
// The samples of the largest radii come from all over the image, mostly
// from memory rather than any cache. Every line a group's samples span is
// fetched two groups (a pair: two pairs) ahead into the second-level cache,
// which holds the lines of the next groups (the first level would not).
//
// Luma differences are clamped to the span outside which the luma table is
// constant before they are looked up: the same weights; the search then
// needs only 16-bit words, and a gather of differences far past the
// threshold reads one line of the table instead of lines all over its
// 128 KiB.

#include "image/kernels/SurfaceBlurRows.h"

// GCC 12's AVX-512 header gives the unused operand of its intrinsics a
// self-initialised value that -Wmaybe-uninitialized and -Wuninitialized
// report wherever they are inlined (fixed in GCC 13).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

#include "image/kernels/SurfaceBlurRowTable.h"

#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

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
    // As Luma and LumaChromaTent, the luma weights counted in registers
    // (SSurfaceBlurLumaSteps, SteppedLumaWeights) instead of gathered.
    LumaSteps,
    LumaStepsChromaTent,
    // The same for a luma span past 32766 (the folded differences taken in
    // 32-bit lanes before they are packed to words).
    LumaStepsWide,
    LumaStepsWideChromaTent,
};

constexpr bool HasLumaWeight(EWeight w)
{
    return w != EWeight::Chroma && w != EWeight::ChromaTent;
}

constexpr bool HasChroma(EWeight w)
{
    return w != EWeight::Luma && w != EWeight::LumaSteps && w != EWeight::LumaStepsWide;
}

// The kinds whose luma weight is one lookup at the luma index (LumaIndex)
// and whose chroma weight, if any, is computed.
constexpr bool TakesLumaIndex(EWeight w)
{
    return w == EWeight::Luma || w == EWeight::LumaChromaTent || w == EWeight::LumaSteps
        || w == EWeight::LumaStepsChromaTent || w == EWeight::LumaStepsWide || w == EWeight::LumaStepsWideChromaTent;
}

// The largest span end nHigh whose luma indices and differences fit
// 16-bit words.
constexpr int32_t kMaxNarrowStepsHigh = 32766;

constexpr bool HasWideLumaSteps(EWeight w)
{
    return w == EWeight::LumaStepsWide || w == EWeight::LumaStepsWideChromaTent;
}

constexpr bool HasLumaSteps(EWeight w)
{
    return w == EWeight::LumaSteps || w == EWeight::LumaStepsChromaTent || HasWideLumaSteps(w);
}

constexpr int32_t kLanes = 16;

// Samples whose products are summed in 32-bit lanes before they are
// widened.
constexpr int32_t kChunk = 64;

// How far ahead of a sample its row is fetched, in groups, and from which
// half-size (as in the eight-lane kernels).
constexpr int32_t kPrefetchGroups = 2;
constexpr int32_t kPrefetchFromHalfSize = 32;

// Fetches the lines of a group's samples kPrefetchGroups groups ahead of
// the samples at p (of kBytes each, the group's layout) and, with chroma,
// of their chroma words at p2. The chroma words of a group two columns
// apart span up to three lines: two are fetched here, the third is the
// next group's first.
template <int kBytes, int kStep, bool kChroma> inline void PrefetchAhead(const uint8_t* p, const uint8_t* p2)
{
    constexpr ptrdiff_t kAhead = kPrefetchGroups * kStep * kLanes;
    _mm_prefetch(reinterpret_cast<const char*>(p + kAhead * kBytes), _MM_HINT_T1);
    if constexpr (kChroma) {
        _mm_prefetch(reinterpret_cast<const char*>(p2 + kAhead * 4), _MM_HINT_T1);
        if constexpr (kStep == 2)
            _mm_prefetch(reinterpret_cast<const char*>(p2 + kAhead * 4 + 64), _MM_HINT_T1);
    }
}

// Table entries at the differences d (-65536..65535) around pEntry0: the
// low byte of the 32-bit word that starts at entry d (the tables are
// readable three bytes past their last entry).
VX_AVX512 inline __m512i GatherWeights(const uint8_t* pEntry0, __m512i d)
{
    return _mm512_and_si512(_mm512_i32gather_epi32(d, pEntry0, 1), _mm512_set1_epi32(0xFF));
}

// Scales up to which TentFromBits is exact (2^24 times the scale stays
// finite).
constexpr float kMaxTentScale = 0x1p100f;

// The tent in single precision with fewer conversions. x holds
// 0x4B000000 | e (e = 0..65535), i.e. the float 2^23 + e: f = x * scale -
// 2^23 * scale is e * scale rounded once, as the scalar product; adding 2^23
// rounded toward zero gives 2^23 + k (k the truncation of f); then
// g = (2^23 + 2^16 - (2^23 + k)) * 127 / 2^16 = (65536 - k) * 127 / 2^16 is a
// multiple of 2^-16 below 128 for k <= 65536 and negative beyond, and one
// multiply-add rounded toward zero gives 2^23 + g truncated: 2^23 + floor(g)
// where g >= 0, less than 2^23 where g < 0. Its maximum with 2^23 plus the
// floor weight is 2^23 + the weight. Returns 0x4B000000 + weight per lane
// (the weight in the low word, 0x4B00 in the high one).
struct STent {
    __m512 scale;
    // -2^23 * scale.
    __m512 minusBiasScale;
    // 2^23 + the floor weight.
    __m512 floor;
};

VX_AVX512 inline STent MakeTent(const SSurfaceBlurParams& params)
{
    return { _mm512_set1_ps(params.fChromaScale), _mm512_set1_ps(-0x1p23f * params.fChromaScale),
        _mm512_set1_ps(0x1p23f + static_cast<float>(params.nChromaFloor)) };
}

VX_AVX512 inline __m512i TentFromBits(__m512i x, const STent& t)
{
    constexpr int kTrunc = _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC;
    const __m512 f = _mm512_fmadd_ps(_mm512_castsi512_ps(x), t.scale, t.minusBiasScale);
    const __m512 k = _mm512_add_round_ps(f, _mm512_set1_ps(0x1p23f), kTrunc);
    // 16383 + 2^23 - (2^23 + k) * 127 / 2^16 = 2^23 + g.
    const __m512 g
        = _mm512_fmadd_round_ps(k, _mm512_set1_ps(-127.0f / 65536.0f), _mm512_set1_ps(0x1p23f + 16383.0f), kTrunc);
    return _mm512_castps_si512(_mm512_max_ps(g, t.floor));
}

// The tent weights of both chroma channels of sixteen pixels: c and cc hold
// u in the low and v in the high word (signed). Per word the difference
// e = d for d >= 0 and -1 - d below is (u - uc) mod 2^16 or its complement,
// whichever the sign of u - uc asks for; returns wu * wv per lane.
VX_AVX512 inline __m512i TentProducts(__m512i c, __m512i cc, const STent& t)
{
    const __m512i magic = _mm512_set1_epi32(0x4B000000);
    const __m512i diff = _mm512_sub_epi16(c, cc);
    const __mmask32 below = _mm512_cmplt_epi16_mask(c, cc);
    const __m512i e = _mm512_mask_sub_epi16(diff, below, _mm512_set1_epi32(-1), diff);
    const __m512i wu = TentFromBits(_mm512_mask_blend_epi16(0xAAAAAAAAu, e, magic), t);
    const __m512i wv = TentFromBits(_mm512_or_si512(_mm512_srli_epi32(e, 16), magic), t);
    // Low words wu * wv (at most 127 * 127); high words 0x4B00 * 0x4B00,
    // which is 0 modulo 2^16.
    return _mm512_mullo_epi16(wu, wv);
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

// The odd ones of 32 pixels from p (16-bit samples or chroma words),
// widened as above: a group of sixteen pixels two columns apart.
VX_AVX512 inline __m512i LoadOddSamples(const uint8_t* p)
{
    return _mm512_srli_epi32(_mm512_loadu_si512(p), 16);
}

// The odd 32-bit words of two vectors (the first's, then the second's).
VX_AVX512 inline __m512i OddWords(__m512i a, __m512i b)
{
    const __m512i odd = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
    return _mm512_permutex2var_epi32(a, odd, b);
}

VX_AVX512 inline __m512i LoadOddChroma(const uint8_t* p)
{
    return OddWords(_mm512_loadu_si512(p), _mm512_loadu_si512(p + 64));
}

// The same with only the columns set in nColumns (bit i: pixel i of the
// 32) read; the others are 0.
VX_AVX512 inline __m512i LoadOddSamples(const uint8_t* p, __mmask32 nColumns)
{
    return _mm512_srli_epi32(_mm512_maskz_loadu_epi16(nColumns, p), 16);
}

VX_AVX512 inline __m512i LoadOddChroma(const uint8_t* p, __mmask32 nColumns)
{
    return OddWords(_mm512_maskz_loadu_epi32(static_cast<__mmask16>(nColumns), p),
        _mm512_maskz_loadu_epi32(static_cast<__mmask16>(nColumns >> 16), p + 64));
}

// Sixteen samples of the group's layout: kStep 1, sixteen pixels from p;
// kStep 2, the odd ones of 32 (16-bit samples only).
template <int kBytes, int kStep> VX_AVX512 inline __m512i LoadGroupSamples(const uint8_t* p)
{
    static_assert(kStep == 1 || kBytes == 2);
    if constexpr (kStep == 1)
        return LoadSamples<kBytes>(p);
    else
        return LoadOddSamples(p);
}

template <int kStep> VX_AVX512 inline __m512i LoadGroupChroma(const uint8_t* p)
{
    if constexpr (kStep == 1)
        return LoadChroma(p);
    else
        return LoadOddChroma(p);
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
    // Centre chroma words as loaded, and the tent (tent weights only).
    __m512i cc;
    STent tent;
    // Luma lookups (see LumaIndex): pLuma is the table's entry nLow, pLow
    // the centres shifted to it, lumaReach nHigh - nLow.
    __m512i pLow;
    __m512i lumaReach;
    const uint8_t* pLuma;
    // Luma steps (the LumaSteps kinds, see SteppedLumaWeights): the
    // thresholds of search step 0 (in every word), of step 1 (its first in
    // steps[1], its second in stepsOne, each in every word), of steps 2 to
    // 5, of step 6 in two halves; nHigh + 1, and the weight at e = 0 times
    // 64, in every word.
    __m512i steps[8];
    __m512i stepsOne;
    __m512i stepsHalf;
    // nHigh + 1 in every 32-bit lane (the wide kinds).
    __m512i stepsHalf32;
    __m512i stepsTop;
    // Sample and second image at the group's first pixel.
    const uint8_t* pc;
    const uint8_t* pc2;
    int32_t x;
};

// The index from g.pLuma of the luma entries of samples v: the table index
// d of their difference to the centres less the span's low end nLow, taken
// to the span's high end where it lies past either end (one unsigned
// minimum), whose entry equals every entry past both ends.
template <int kBytes> VX_AVX512 inline __m512i LumaIndex(const SGroup& g, __m512i v)
{
    if constexpr (kBytes == 1)
        return _mm512_min_epu32(_mm512_sub_epi32(_mm512_slli_epi32(v, 8), g.pLow), g.lumaReach);
    else
        return _mm512_min_epu32(_mm512_sub_epi32(v, g.pLow), g.lumaReach);
}

// The luma weights of 32 samples with luma indices x0 and x1 (LumaIndex,
// at most 2 * nHigh + 1 <= 65533) from the steps in g, without any memory
// access: the indices packed to words, each folded to e (d = x - nHigh - 1,
// e = d for d >= 0 and -1 - d = ~d below: one arithmetic shift and an xor),
// then the seven steps of the binary search over the thresholds. A word r
// holds the decisions so far in bits 0..5, which are all the word
// permutes read of it (five bits for the 32 words of vpermw, six for the
// 64 of vpermi2w), and from bit 6 up the weight so far: the top less the
// thresholds counted so far (never below 0, so no borrow reaches bits
// 0..5); each step adds the decision bit and subtracts its count in one
// masked add. The first step's threshold is the same for every word, the
// second's one of two, picked by the first decision's mask in a blend, the
// later ones' by permutes. Per 32 samples: 5 permutes, 1 blend, 7
// compares, 7 masked adds and 7 other simple operations (to e, to the
// weight, two unpacks), where two gathers of the table (sixteen loads
// each) take several times that on some processors; all in-lane but the
// permutes, whose tables stay in registers.
// One step of SteppedLumaWeights: where e is at or above the threshold t,
// the decision bit kBit is added to r and kCount thresholds taken from its
// weight.
template <int kBit, int kCount> VX_AVX512 inline __m512i SearchStep(__m512i r, __m512i e, __m512i t)
{
    return _mm512_mask_add_epi16(
        r, _mm512_cmpge_epu16_mask(e, t), r, _mm512_set1_epi16(static_cast<short>(kBit - (kCount << 6))));
}

// With kWide (a span past 32766, whose indices and differences do not fit
// words) e is folded in the 32-bit lanes and then packed: at most nHigh <=
// 65534, below the 0xFFFF of the thresholds that are none.
template <bool kWide>
VX_AVX512 inline void SteppedLumaWeights(const SGroup& g, __m512i x0, __m512i x1, __m512i& w0, __m512i& w1)
{
    // Per 128-bit lane the words of x0's four dwords, then of x1's (undone
    // by the unpacks below).
    __m512i e;
    if constexpr (kWide) {
        const __m512i d0 = _mm512_sub_epi32(x0, g.stepsHalf32), d1 = _mm512_sub_epi32(x1, g.stepsHalf32);
        e = _mm512_packus_epi32(
            _mm512_xor_si512(d0, _mm512_srai_epi32(d0, 31)), _mm512_xor_si512(d1, _mm512_srai_epi32(d1, 31)));
    } else {
        const __m512i x = _mm512_packus_epi32(x0, x1);
        const __m512i d = _mm512_sub_epi16(x, g.stepsHalf);
        e = _mm512_xor_si512(d, _mm512_srai_epi16(d, 15));
    }
    const __mmask32 first = _mm512_cmpge_epu16_mask(e, g.steps[0]);
    __m512i r = _mm512_mask_add_epi16(g.stepsTop, first, g.stepsTop, _mm512_set1_epi16(1 - (64 << 6)));
    r = SearchStep<2, 32>(r, e, _mm512_mask_blend_epi16(first, g.steps[1], g.stepsOne));
    r = SearchStep<4, 16>(r, e, _mm512_permutexvar_epi16(r, g.steps[2]));
    r = SearchStep<8, 8>(r, e, _mm512_permutexvar_epi16(r, g.steps[3]));
    r = SearchStep<16, 4>(r, e, _mm512_permutexvar_epi16(r, g.steps[4]));
    r = SearchStep<32, 2>(r, e, _mm512_permutexvar_epi16(r, g.steps[5]));
    r = SearchStep<0, 1>(r, e, _mm512_permutex2var_epi16(g.steps[6], r, g.steps[7]));
    const __m512i w = _mm512_srli_epi16(r, 6);
    w0 = _mm512_unpacklo_epi16(w, _mm512_setzero_si512());
    w1 = _mm512_unpackhi_epi16(w, _mm512_setzero_si512());
}

// The luma weights at luma indices x0 and x1 (LumaIndex) of two groups
// whose luma lookups are those of g.
template <EWeight kW>
VX_AVX512 inline void LumaWeightsPair(const SGroup& g, __m512i x0, __m512i x1, __m512i& w0, __m512i& w1)
{
    if constexpr (HasLumaSteps(kW)) {
        SteppedLumaWeights<HasWideLumaSteps(kW)>(g, x0, x1, w0, w1);
    } else {
        w0 = GatherWeights(g.pLuma, x0);
        w1 = GatherWeights(g.pLuma, x1);
    }
}

// The weights of sixteen samples with luma weights wl and chroma words c
// (unused without chroma), for the kinds that take the luma index.
template <EWeight kW> VX_AVX512 inline __m512i WeightsWithLuma(const SGroup& g, __m512i wl, __m512i c)
{
    static_assert(TakesLumaIndex(kW));
    if constexpr (!HasChroma(kW)) {
        return wl;
    } else {
        const __m512i uv = TentProducts(c, g.cc, g.tent);
        // wu * wv < 2^14 with high words 0, and wl <= 255: one signed
        // 16-bit product per lane.
        return _mm512_srli_epi32(_mm512_madd_epi16(uv, wl), 14);
    }
}

// The weights of sixteen samples with luma index x (LumaIndex) and chroma
// words c (unused for luma weights), for the kinds with a luma weight and
// a computed or no chroma weight.
template <EWeight kW> VX_AVX512 inline __m512i WeightsAtLumaIndex(const SGroup& g, __m512i x, __m512i c)
{
    __m512i wl, unused;
    LumaWeightsPair<kW>(g, x, x, wl, unused);
    return WeightsWithLuma<kW>(g, wl, c);
}

// The weights of sixteen samples v with chroma words c (unused for luma
// weights).
template <int kBytes, EWeight kW>
VX_AVX512 inline __m512i SampleWeights(const SSurfaceBlurParams& params, const SGroup& g, __m512i v, __m512i c)
{
    if constexpr (TakesLumaIndex(kW)) {
        return WeightsAtLumaIndex<kW>(g, LumaIndex<kBytes>(g, v), c);
    } else if constexpr (kW == EWeight::ChromaTent) {
        return _mm512_srli_epi32(TentProducts(c, g.cc, g.tent), 7);
    } else {
        const __m512i u = _mm512_srai_epi32(_mm512_slli_epi32(c, 16), 16);
        const __m512i vv = _mm512_srai_epi32(c, 16);
        const __m512i wu = GatherWeights(params.pWeightsUV, _mm512_sub_epi32(u, g.uc));
        const __m512i wv = GatherWeights(params.pWeightsUV, _mm512_sub_epi32(vv, g.vc));
        if constexpr (HasLumaWeight(kW)) {
            const __m512i wl = GatherWeights(g.pLuma, LumaIndex<kBytes>(g, v));
            return _mm512_srli_epi32(_mm512_mullo_epi32(_mm512_mullo_epi32(wl, wu), wv), 14);
        } else {
            return _mm512_srli_epi32(_mm512_mullo_epi32(wu, wv), 7);
        }
    }
}

// w * s of sixteen samples v (zero-extended) and their weights w (below
// 2^15), in one signed 16-bit multiply-add per lane: 8-bit samples as they
// are, 16-bit ones biased to s - 32768 (s ^ 0x8000 read as signed), which
// StoreResults adds back as 32768 * sum(w).
template <int kBytes> VX_AVX512 inline __m512i WeightedSamples(__m512i w, __m512i v)
{
    if constexpr (kBytes == 1)
        return _mm512_madd_epi16(w, v);
    else
        return _mm512_madd_epi16(w, _mm512_xor_si512(v, _mm512_set1_epi32(0x8000)));
}

VX_AVX512 inline void Widen(__m512i ws32, SVecSums& s)
{
    s.wsLo = _mm512_add_epi64(s.wsLo, _mm512_cvtepi32_epi64(_mm512_castsi512_si256(ws32)));
    s.wsHi = _mm512_add_epi64(s.wsHi, _mm512_cvtepi32_epi64(_mm512_extracti64x4_epi64(ws32, 1)));
}

// The samples of packed entry i (with kIndexed, pIndex[i]) of the row
// table and their chroma words (0 without chroma), fetching ahead with
// kPrefetch.
template <int kBytes, EWeight kW, bool kPrefetch, int kStep, bool kIndexed>
VX_AVX512 inline void LoadEntry(
    const SGroup& g, const ptrdiff_t* pPacked, const int32_t* pIndex, int32_t i, __m512i& v, __m512i& c)
{
    const ptrdiff_t* e = pPacked + static_cast<ptrdiff_t>(kIndexed ? pIndex[i] : i) * 2;
    if constexpr (kPrefetch)
        PrefetchAhead<kBytes, kStep, HasChroma(kW)>(g.pc + e[0], HasChroma(kW) ? g.pc2 + e[1] : nullptr);
    v = LoadGroupSamples<kBytes, kStep>(g.pc + e[0]);
    c = _mm512_setzero_si512();
    if constexpr (HasChroma(kW))
        c = LoadGroupChroma<kStep>(g.pc2 + e[1]);
}

// Adds the samples of packed entries [i0, i1) of the row table (every
// sample inside the image) to a group of pixels kStep columns apart; with
// kIndexed, of the entries pIndex[i0], ..., pIndex[i1 - 1]. Luma weights
// from the steps are searched for two entries at once: one search serves
// 32 samples, as in pairs of groups.
template <int kBytes, EWeight kW, bool kPrefetch, int kStep, bool kIndexed = false>
VX_AVX512 inline void AddPackedSamples(const SSurfaceBlurParams& params, const SGroup& g, const ptrdiff_t* pPacked,
    int32_t i0, int32_t i1, SVecSums& s, const int32_t* pIndex = nullptr)
{
    for (int32_t i = i0; i < i1;) {
        const int32_t iEnd = std::min(i1, i + kChunk);
        __m512i ws32 = _mm512_setzero_si512();
        if constexpr (HasLumaSteps(kW)) {
            for (; i + 1 < iEnd; i += 2) {
                __m512i v0, c0, v1, c1, wl0, wl1;
                LoadEntry<kBytes, kW, kPrefetch, kStep, kIndexed>(g, pPacked, pIndex, i, v0, c0);
                LoadEntry<kBytes, kW, kPrefetch, kStep, kIndexed>(g, pPacked, pIndex, i + 1, v1, c1);
                SteppedLumaWeights<HasWideLumaSteps(kW)>(
                    g, LumaIndex<kBytes>(g, v0), LumaIndex<kBytes>(g, v1), wl0, wl1);
                const __m512i w0 = WeightsWithLuma<kW>(g, wl0, c0);
                const __m512i w1 = WeightsWithLuma<kW>(g, wl1, c1);
                s.w = _mm512_add_epi32(s.w, _mm512_add_epi32(w0, w1));
                ws32 = _mm512_add_epi32(
                    ws32, _mm512_add_epi32(WeightedSamples<kBytes>(w0, v0), WeightedSamples<kBytes>(w1, v1)));
            }
        }
        for (; i < iEnd; ++i) {
            __m512i v, c;
            LoadEntry<kBytes, kW, kPrefetch, kStep, kIndexed>(g, pPacked, pIndex, i, v, c);
            const __m512i w = SampleWeights<kBytes, kW>(params, g, v, c);
            s.w = _mm512_add_epi32(s.w, w);
            ws32 = _mm512_add_epi32(ws32, WeightedSamples<kBytes>(w, v));
        }
        Widen(ws32, s);
    }
}

// How far ahead a pair of groups fetches its samples' lines, in pairs.
constexpr int32_t kPrefetchPairs = 2;

// Fetches the lines of a pair's samples kPrefetchPairs pairs ahead of the
// samples at p (of kBytes each) and of their chroma words at p2. The pair's
// samples of one entry span up to two lines and its chroma words up to
// three: the last of each is the next pair's first.
template <int kBytes, bool kChroma> inline void PrefetchPairAhead(const uint8_t* p, const uint8_t* p2)
{
    constexpr ptrdiff_t kAhead = kPrefetchPairs * 2 * kLanes;
    _mm_prefetch(reinterpret_cast<const char*>(p + kAhead * kBytes), _MM_HINT_T1);
    if constexpr (kChroma) {
        _mm_prefetch(reinterpret_cast<const char*>(p2 + kAhead * 4), _MM_HINT_T1);
        _mm_prefetch(reinterpret_cast<const char*>(p2 + kAhead * 4 + 64), _MM_HINT_T1);
    }
}

// As AddPackedSamples (kStep 1) for two neighbouring groups at once, g1's
// first column sixteen after g0's: the two share the offsets' loads and the
// fetches ahead, and each entry gives twice the independent work. With
// kIndexSums (16-bit samples, see IndexSumsServe) the sums are of w times
// the sample's luma index, s - (p + nLow), instead of s - 32768. With
// kIndexed, of the entries pIndex[i0], ..., pIndex[i1 - 1].
template <int kBytes, EWeight kW, bool kPrefetch, bool kIndexSums, bool kIndexed = false>
VX_AVX512 inline void AddPackedSamplesPair(const SSurfaceBlurParams& params, const SGroup& g0, const SGroup& g1,
    const ptrdiff_t* pPacked, int32_t i0, int32_t i1, SVecSums& s0, SVecSums& s1, const int32_t* pIndex = nullptr)
{
    constexpr bool kChroma = HasChroma(kW);
    // Local copies, the second group's tent and luma lookups those of the
    // first (the same values), so that the compiler keeps one copy of each
    // in registers.
    const SGroup h0 = g0;
    SGroup h1 = g0;
    h1.p = g1.p;
    h1.uc = g1.uc;
    h1.vc = g1.vc;
    h1.cc = g1.cc;
    h1.pLow = g1.pLow;
    __m512i w0Sum = s0.w, w1Sum = s1.w;
    for (int32_t i = i0; i < i1;) {
        const int32_t iEnd = std::min(i1, i + kChunk);
        __m512i ws0 = _mm512_setzero_si512(), ws1 = _mm512_setzero_si512();
        for (; i < iEnd; ++i) {
            const ptrdiff_t* e = pPacked + static_cast<ptrdiff_t>(kIndexed ? pIndex[i] : i) * 2;
            const uint8_t* q = g0.pc + e[0];
            const uint8_t* q2 = kChroma ? g0.pc2 + e[1] : nullptr;
            if constexpr (kPrefetch)
                PrefetchPairAhead<kBytes, kChroma>(q, q2);
            const __m512i v0 = LoadSamples<kBytes>(q);
            const __m512i v1 = LoadSamples<kBytes>(q + kLanes * kBytes);
            __m512i c0 = _mm512_setzero_si512(), c1 = _mm512_setzero_si512();
            if constexpr (kChroma) {
                c0 = LoadChroma(q2);
                c1 = LoadChroma(q2 + kLanes * 4);
            }
            if constexpr (TakesLumaIndex(kW)) {
                const __m512i x0 = LumaIndex<kBytes>(h0, v0), x1 = LumaIndex<kBytes>(h1, v1);
                __m512i wl0, wl1;
                LumaWeightsPair<kW>(h0, x0, x1, wl0, wl1);
                const __m512i w0 = WeightsWithLuma<kW>(h0, wl0, c0);
                const __m512i w1 = WeightsWithLuma<kW>(h1, wl1, c1);
                w0Sum = _mm512_add_epi32(w0Sum, w0);
                w1Sum = _mm512_add_epi32(w1Sum, w1);
                if constexpr (kIndexSums) {
                    ws0 = _mm512_add_epi32(ws0, _mm512_madd_epi16(w0, x0));
                    ws1 = _mm512_add_epi32(ws1, _mm512_madd_epi16(w1, x1));
                } else {
                    ws0 = _mm512_add_epi32(ws0, WeightedSamples<kBytes>(w0, v0));
                    ws1 = _mm512_add_epi32(ws1, WeightedSamples<kBytes>(w1, v1));
                }
            } else {
                const __m512i w0 = SampleWeights<kBytes, kW>(params, h0, v0, c0);
                const __m512i w1 = SampleWeights<kBytes, kW>(params, h1, v1, c1);
                w0Sum = _mm512_add_epi32(w0Sum, w0);
                w1Sum = _mm512_add_epi32(w1Sum, w1);
                ws0 = _mm512_add_epi32(ws0, WeightedSamples<kBytes>(w0, v0));
                ws1 = _mm512_add_epi32(ws1, WeightedSamples<kBytes>(w1, v1));
            }
        }
        Widen(ws0, s0);
        Widen(ws1, s1);
    }
    s0.w = w0Sum;
    s1.w = w1Sum;
}

// Adds the samples of row-table entries pIndex[i0], ..., pIndex[i1 - 1] to
// a group of pixels kStep columns apart, entries whose columns reach past
// the left or right edge of the row (at least one column inside): only the
// lanes inside the row are read, the others get weight 0.
template <int kBytes, EWeight kW, bool kPrefetch, int kStep>
VX_AVX512 inline void AddBorderSamples(const SSurfaceBlurParams& params, const SGroup& g,
    const SSurfaceBlurRowEntry* pEntries, const int32_t* pIndex, int32_t i0, int32_t i1, SVecSums& s)
{
    // Columns a group's samples of one entry span.
    constexpr int32_t kSpan = kStep * kLanes;
    const int32_t w = params.nWidth;
    // Pointers to column 0 of the group's row.
    const uint8_t* pRow = g.pc - static_cast<ptrdiff_t>(kBytes) * g.x;
    const uint8_t* pRow2 = HasChroma(kW) ? g.pc2 - static_cast<ptrdiff_t>(4) * g.x : nullptr;
    for (int32_t i = i0; i < i1;) {
        const int32_t iEnd = std::min(i1, i + kChunk);
        __m512i ws32 = _mm512_setzero_si512();
        for (; i < iEnd; ++i) {
            const SSurfaceBlurRowEntry& e = pEntries[pIndex[i]];
            const int32_t sx = g.x + e.dx;
            // The row's address of column sx (only the columns inside are
            // read, so the address may lie before the row's first column).
            const uintptr_t nAt = reinterpret_cast<uintptr_t>(pRow + e.nOff) + static_cast<uintptr_t>(kBytes * sx);
            const uint8_t* q = reinterpret_cast<const uint8_t*>(nAt);
            const uint8_t* q2 = nullptr;
            if constexpr (HasChroma(kW)) {
                const uintptr_t nAt2 = reinterpret_cast<uintptr_t>(pRow2 + e.nOff2) + static_cast<uintptr_t>(4 * sx);
                q2 = reinterpret_cast<const uint8_t*>(nAt2);
            }
            if constexpr (kPrefetch)
                PrefetchAhead<kBytes, kStep, HasChroma(kW)>(q, q2);
            __m512i v, c = _mm512_setzero_si512();
            // Columns sx + [k0, k1) lie inside the row.
            const int32_t k0 = std::max(0, -sx), k1 = std::min(kSpan, w - sx);
            __mmask16 lanes;
            if constexpr (kStep == 1) {
                lanes = static_cast<__mmask16>((0xFFFFu >> (kLanes - k1)) & (0xFFFFu << k0));
                v = LoadSamples<kBytes>(q, lanes);
                if constexpr (HasChroma(kW))
                    c = LoadChroma(q2, lanes);
            } else {
                // Lane j is column sx + 1 + 2j: inside for j in
                // [k0 / 2, k1 / 2).
                const uint32_t nColumns = (0xFFFFFFFFu >> (kSpan - k1)) & (0xFFFFFFFFu << k0);
                lanes = static_cast<__mmask16>((0xFFFFu >> (kLanes - k1 / 2)) & (0xFFFFu << (k0 / 2)));
                v = LoadOddSamples(q, nColumns);
                if constexpr (HasChroma(kW))
                    c = LoadOddChroma(q2, nColumns);
            }
            const __m512i wt = _mm512_maskz_mov_epi32(lanes, SampleWeights<kBytes, kW>(params, g, v, c));
            s.w = _mm512_add_epi32(s.w, wt);
            ws32 = _mm512_add_epi32(ws32, WeightedSamples<kBytes>(wt, v));
        }
        Widen(ws32, s);
    }
}

// sum(w * s) / sum(w) of eight lanes (64-bit sums, 32-bit weights w, of
// which the lanes with w = 0 give c), in double precision: the sums are
// below 2^48 (a sample is at most 65535 and sum(w) below 2^32), so both are
// exact doubles, and the rounded quotient differs from the true one by at
// most 2^-53 of it, less than the gap of at least 1 / sum(w) >= 2^-32 that a
// quotient below an integer n <= 65535 keeps from it (2^-48 of it): its
// truncation is the integer quotient.
VX_AVX512 inline __m256i Quotients(__m512i ws, __m256i w, __m256i c)
{
    // 2^52 + ws as a double, less 2^52.
    const __m512i magic = _mm512_set1_epi64(0x4330000000000000);
    const __m512d num = _mm512_sub_pd(_mm512_castsi512_pd(_mm512_or_si512(ws, magic)), _mm512_castsi512_pd(magic));
    // Lanes without weight divide by 1 (their quotient is not used).
    const __m512d q = _mm512_div_pd(num, _mm512_cvtepu32_pd(_mm256_max_epu32(w, _mm256_set1_epi32(1))));
    const __mmask8 none = _mm256_cmpeq_epi32_mask(w, _mm256_setzero_si256());
    return _mm256_mask_blend_epi32(none, _mm512_cvttpd_epu32(q), c);
}

// Writes sum(w * s) / sum(w) (the centre when sum(w) is 0) to the lanes set
// in nLanes, lane k to pixel kStep * k from pDst. The centres p by
// reference: it is also called from lambdas, which are compiled without the
// vector extensions, and a vector passed by value there would change the
// calling convention (which clang refuses).
template <int kBytes, int kStep>
VX_AVX512 inline void StoreResults(const SVecSums& s, const __m512i& p, uint32_t nLanes, uint8_t* pDst)
{
    __m512i wsLo = s.wsLo, wsHi = s.wsHi;
    const __m256i wLo = _mm512_castsi512_si256(s.w), wHi = _mm512_extracti64x4_epi64(s.w, 1);
    if constexpr (kBytes == 2) {
        // 16-bit samples were summed biased by -32768.
        wsLo = _mm512_add_epi64(wsLo, _mm512_slli_epi64(_mm512_cvtepu32_epi64(wLo), 15));
        wsHi = _mm512_add_epi64(wsHi, _mm512_slli_epi64(_mm512_cvtepu32_epi64(wHi), 15));
    }
    alignas(64) uint32_t q[16];
    _mm256_store_si256(reinterpret_cast<__m256i*>(q), Quotients(wsLo, wLo, _mm512_castsi512_si256(p)));
    _mm256_store_si256(reinterpret_cast<__m256i*>(q + 8), Quotients(wsHi, wHi, _mm512_extracti64x4_epi64(p, 1)));
    for (int32_t k = 0; k < kLanes; ++k) {
        if ((nLanes >> k & 1u) == 0)
            continue;
        if constexpr (kBytes == 1) {
            pDst[kStep * k] = static_cast<uint8_t>(q[k]);
        } else {
            const uint16_t v = static_cast<uint16_t>(q[k]);
            __builtin_memcpy(pDst + 2 * kStep * k, &v, 2);
        }
    }
}

// A border group's entries: indices into the row table of those wholly
// inside the row, then of those partly inside. Sized for the table's padded
// column offsets: sixteen indices may be stored from the last one kept.
struct SEntrySplit {
    // The lists in room (grown to 2 * nRoom where smaller).
    SEntrySplit(std::vector<int32_t>& room, size_t nRoom)
    {
        if (room.size() < 2 * nRoom)
            room.resize(2 * nRoom);
        inside = room.data();
        partly = room.data() + nRoom;
    }
    int32_t* inside;
    int32_t* partly;
    int32_t nInside = 0, nPartly = 0;
};

// Splits entries [i0, i1) of the row table for a group whose samples of one
// entry span nSpan columns from x + dx (nSpan <= nWidth): wholly inside for
// dx in [-x, nWidth - nSpan - x], partly inside from dx = 1 - nSpan - x up
// to nWidth - 1 - x. The lists keep the table's order, which is the order
// of the samples' addresses.
VX_AVX512 inline void SplitEntries(const SSurfaceBlurRowTable& table, int32_t i0, int32_t i1, int32_t x, int32_t nSpan,
    int32_t nWidth, SEntrySplit& split)
{
    const __m512i lo = _mm512_set1_epi32(-x), hi = _mm512_set1_epi32(nWidth - nSpan - x);
    const __m512i partLo = _mm512_set1_epi32(1 - nSpan - x), partHi = _mm512_set1_epi32(nWidth - 1 - x);
    __m512i idx = _mm512_add_epi32(
        _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15), _mm512_set1_epi32(i0));
    int32_t nInside = 0, nPartly = 0;
    for (int32_t i = i0; i < i1; i += kLanes) {
        const __mmask16 valid = i1 - i >= kLanes ? 0xFFFFu : static_cast<__mmask16>((1u << (i1 - i)) - 1u);
        // dxs is padded past the last entry.
        const __m512i d = _mm512_loadu_si512(table.dxs.data() + i);
        const __mmask16 in = _mm512_mask_cmple_epi32_mask(_mm512_mask_cmpge_epi32_mask(valid, d, lo), d, hi);
        const __mmask16 part = _mm512_mask_cmple_epi32_mask(
            _mm512_mask_cmpge_epi32_mask(static_cast<__mmask16>(valid & ~in), d, partLo), d, partHi);
        _mm512_storeu_si512(split.inside + nInside, _mm512_maskz_compress_epi32(in, idx));
        _mm512_storeu_si512(split.partly + nPartly, _mm512_maskz_compress_epi32(part, idx));
        nInside += __builtin_popcount(in);
        nPartly += __builtin_popcount(part);
        idx = _mm512_add_epi32(idx, _mm512_set1_epi32(kLanes));
    }
    split.nInside = nInside;
    split.nPartly = nPartly;
}

// The span [nLow, nHigh] of the luma table outside which it holds one
// value: the whole table where its two ends differ, one entry where it is
// constant.
inline std::pair<int32_t, int32_t> LumaSpan(const SSurfaceBlurParams& params)
{
    if (params.pWeightsY[params.nLumaLow] != params.pWeightsY[params.nLumaHigh])
        return { -65536, 65535 };
    return { std::min(params.nLumaLow, params.nLumaHigh), params.nLumaHigh };
}

// The kinds whose pairs of groups may sum w times the luma index: 16-bit
// samples with a luma weight and no chroma table.
constexpr bool MayTakeIndexSums(int nBytes, EWeight w)
{
    return nBytes == 2 && TakesLumaIndex(w) && !HasWideLumaSteps(w);
}

// Whether a pair of groups of 16-bit samples may sum w times the luma
// index instead of w times s - 32768: the table is 0 outside its span (so
// the samples whose index is taken to the span's end weigh 0), the span is
// below 2^15 entries (an index is a signed 16-bit factor) and the sums of
// weights stay below 2^31 (Rebiased multiplies them as signed 32-bit
// values).
template <int kBytes, EWeight kW> inline bool IndexSumsServe(const SSurfaceBlurParams& params)
{
    if constexpr (!MayTakeIndexSums(kBytes, kW)) {
        return false;
    } else {
        const auto [nLow, nHigh] = LumaSpan(params);
        return params.pWeightsY[nHigh] == 0 && nHigh - nLow < 32768 && params.nInnerDots + params.nDots <= (1 << 20);
    }
}

// The centres of a group of sixteen pixels kStep columns apart from column
// x (the first is x + kStep - 1) and where its samples are.
template <int kBytes, EWeight kW, bool kTwo, int kStep = 1>
VX_AVX512 inline SGroup MakeGroup(
    const SSurfaceBlurParams& params, const SSurfaceBlurRow& row, const SSurfaceBlurRowTable& table, int32_t x)
{
    // The two-result blur takes its samples from the source itself.
    const uint8_t* pSample = kTwo ? row.pSrc : row.pSample;
    SGroup g;
    g.x = x;
    g.p = LoadGroupSamples<kBytes, kStep>(row.pSrc + kBytes * static_cast<ptrdiff_t>(x));
    g.pc = pSample + kBytes * static_cast<ptrdiff_t>(x);
    g.pc2 = nullptr;
    g.uc = g.vc = g.cc = _mm512_setzero_si512();
    g.tent = MakeTent(params);
    // Luma lookups in the table's span.
    g.pLuma = nullptr;
    g.pLow = g.lumaReach = _mm512_setzero_si512();
    if constexpr (HasLumaWeight(kW)) {
        const auto [nLow, nHigh] = LumaSpan(params);
        g.pLuma = params.pWeightsY + nLow;
        g.pLow = kBytes == 1 ? _mm512_add_epi32(_mm512_slli_epi32(g.p, 8), _mm512_set1_epi32(nLow))
                             : _mm512_add_epi32(g.p, _mm512_set1_epi32(nLow));
        g.lumaReach = _mm512_set1_epi32(nHigh - nLow);
    }
    if constexpr (HasLumaSteps(kW)) {
        // Built for this span (BlurRowAvx512).
        const SSurfaceBlurLumaSteps& st = table.lumaSteps;
        g.steps[0] = _mm512_set1_epi16(static_cast<short>(st.search[0][0]));
        g.steps[1] = _mm512_set1_epi16(static_cast<short>(st.search[1][0]));
        g.stepsOne = _mm512_set1_epi16(static_cast<short>(st.search[1][1]));
        for (int k = 2; k < 6; ++k)
            g.steps[k] = _mm512_loadu_si512(st.search[k]);
        g.steps[6] = _mm512_loadu_si512(st.search[6]);
        g.steps[7] = _mm512_loadu_si512(st.search[6] + 32);
        g.stepsHalf = _mm512_set1_epi16(static_cast<short>(st.nHigh + 1));
        g.stepsHalf32 = _mm512_set1_epi32(st.nHigh + 1);
        g.stepsTop = _mm512_set1_epi16(static_cast<short>(st.nTop << 6));
    }
    if constexpr (HasChroma(kW)) {
        g.pc2 = row.pSrc2 + 4 * static_cast<ptrdiff_t>(x);
        const __m512i c = LoadGroupChroma<kStep>(g.pc2);
        g.cc = c;
        g.uc = _mm512_srai_epi32(_mm512_slli_epi32(c, 16), 16);
        g.vc = _mm512_srai_epi32(c, 16);
    }
    return g;
}

// One group of sixteen pixels from column x (x + 16 <= width), its results
// written to the lanes set in nLanes that the mask leaves exact. The
// samples come from the row table's packed offsets (kPacked: every sample
// of the group inside the image) or from its entries. With kStep 2 the
// group is the odd columns x + 1, x + 3, ..., x + 31 of a masked odd row
// (all exact; x even, x + 32 <= width).
template <int kBytes, EWeight kW, bool kTwo, bool kPrefetch, bool kPacked, int kStep = 1>
VX_AVX512 void BlurGroup(const SSurfaceBlurParams& params, const SSurfaceBlurRow& row,
    const SSurfaceBlurRowTable& table, SEntrySplit& split, int32_t x, uint32_t nLanes)
{
    if (kStep == 1 && row.pMask != nullptr) {
        for (int32_t k = 0; k < kLanes; ++k)
            if (!IsSurfaceBlurExact(params, row.pMask, row.nRow, x + k))
                nLanes &= ~(1u << k);
        if (nLanes == 0)
            return;
    }
    const SGroup g = MakeGroup<kBytes, kW, kTwo, kStep>(params, row, table, x);
    auto add = [&](int32_t i0, int32_t i1, SVecSums& s) {
        if constexpr (kPacked) {
            AddPackedSamples<kBytes, kW, kPrefetch, kStep>(params, g, table.packed.data(), i0, i1, s);
        } else {
            SplitEntries(table, i0, i1, x, kStep * kLanes, params.nWidth, split);
            AddPackedSamples<kBytes, kW, kPrefetch, kStep, true>(
                params, g, table.packed.data(), 0, split.nInside, s, split.inside);
            AddBorderSamples<kBytes, kW, kPrefetch, kStep>(
                params, g, table.entries.data(), split.partly, 0, split.nPartly, s);
        }
    };
    const int32_t nInner = table.nInner;
    const int32_t nAll = static_cast<int32_t>(table.entries.size());
    SVecSums s { _mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512() };
    // The first lane's column.
    const ptrdiff_t nAt = kBytes * static_cast<ptrdiff_t>(x + kStep - 1);
    if constexpr (kTwo) {
        add(0, nInner, s);
        StoreResults<kBytes, kStep>(s, g.p, nLanes, row.pDst + nAt);
        add(nInner, nAll, s);
        StoreResults<kBytes, kStep>(s, g.p, nLanes, row.pDst2 + nAt);
    } else {
        add(0, nAll, s);
        StoreResults<kBytes, kStep>(s, g.p, nLanes, row.pDst + nAt);
    }
}

// Sums s of w * (s - o) (o per lane, signed) as sums of w * (s - 32768):
// (o - 32768) * sum(w) added, sum(w) below 2^31. o by reference, as the
// centres of StoreResults.
VX_AVX512 inline SVecSums Rebiased(const SVecSums& s, const __m512i& o)
{
    const __m512i d = _mm512_sub_epi32(o, _mm512_set1_epi32(32768));
    SVecSums r = s;
    r.wsLo = _mm512_add_epi64(s.wsLo,
        _mm512_mul_epi32(
            _mm512_cvtepi32_epi64(_mm512_castsi512_si256(d)), _mm512_cvtepu32_epi64(_mm512_castsi512_si256(s.w))));
    r.wsHi = _mm512_add_epi64(s.wsHi,
        _mm512_mul_epi32(_mm512_cvtepi32_epi64(_mm512_extracti64x4_epi64(d, 1)),
            _mm512_cvtepu32_epi64(_mm512_extracti64x4_epi64(s.w, 1))));
    return r;
}

VX_AVX512 inline SVecSums Added(const SVecSums& a, const SVecSums& b)
{
    return { _mm512_add_epi64(a.wsLo, b.wsLo), _mm512_add_epi64(a.wsHi, b.wsHi), _mm512_add_epi32(a.w, b.w) };
}

// Two groups of sixteen pixels from column x (x + 32 <= width) of a run
// without a mask: all 32 results written. Without kBorder every sample lies
// inside the image and all entries take the pair's packed loop; with it
// (some samples outside the row) the entries are split once for the 32
// columns: those wholly inside them take the packed loop, those partly
// inside each group's masked loads.
template <int kBytes, EWeight kW, bool kTwo, bool kPrefetch, bool kIndexSums, bool kBorder>
VX_AVX512 void BlurPair(const SSurfaceBlurParams& params, const SSurfaceBlurRow& row, const SSurfaceBlurRowTable& table,
    SEntrySplit& split, int32_t x)
{
    const SGroup g0 = MakeGroup<kBytes, kW, kTwo>(params, row, table, x);
    const SGroup g1 = MakeGroup<kBytes, kW, kTwo>(params, row, table, x + kLanes);
    const ptrdiff_t* pPacked = table.packed.data();
    const int32_t nInner = table.nInner;
    const int32_t nAll = static_cast<int32_t>(table.entries.size());
    const SVecSums zero { _mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512() };
    // Sums of the packed entries (of w times the luma index with
    // kIndexSums) and of the border ones (of w * (s - 32768)).
    SVecSums p0 = zero, p1 = zero, b0 = zero, b1 = zero;
    const ptrdiff_t nAt = kBytes * static_cast<ptrdiff_t>(x);
    auto add = [&](int32_t i0, int32_t i1) {
        if constexpr (kBorder) {
            SplitEntries(table, i0, i1, x, 2 * kLanes, params.nWidth, split);
            AddPackedSamplesPair<kBytes, kW, kPrefetch, kIndexSums, true>(
                params, g0, g1, pPacked, 0, split.nInside, p0, p1, split.inside);
            AddBorderSamples<kBytes, kW, kPrefetch, 1>(
                params, g0, table.entries.data(), split.partly, 0, split.nPartly, b0);
            AddBorderSamples<kBytes, kW, kPrefetch, 1>(
                params, g1, table.entries.data(), split.partly, 0, split.nPartly, b1);
        } else {
            AddPackedSamplesPair<kBytes, kW, kPrefetch, kIndexSums>(params, g0, g1, pPacked, i0, i1, p0, p1);
        }
    };
    // Sums of w times the luma index become sums of w * (s - 32768), as
    // StoreResults takes them.
    auto store = [&](uint8_t* pDst) {
        if constexpr (kIndexSums) {
            StoreResults<kBytes, 1>(Added(Rebiased(p0, g0.pLow), b0), g0.p, 0xFFFFu, pDst + nAt);
            StoreResults<kBytes, 1>(Added(Rebiased(p1, g1.pLow), b1), g1.p, 0xFFFFu, pDst + nAt + kLanes * kBytes);
        } else {
            StoreResults<kBytes, 1>(Added(p0, b0), g0.p, 0xFFFFu, pDst + nAt);
            StoreResults<kBytes, 1>(Added(p1, b1), g1.p, 0xFFFFu, pDst + nAt + kLanes * kBytes);
        }
    };
    if constexpr (kTwo) {
        add(0, nInner);
        store(row.pDst);
        add(nInner, nAll);
        store(row.pDst2);
    } else {
        add(0, nAll);
        store(row.pDst);
    }
}

// BlurPair with the sums of luma indices where they serve.
template <int kBytes, EWeight kW, bool kTwo, bool kPrefetch, bool kBorder>
VX_AVX512 void BlurPairOf(const SSurfaceBlurParams& params, const SSurfaceBlurRow& row,
    const SSurfaceBlurRowTable& table, SEntrySplit& split, int32_t x, bool bIndexSums)
{
    if constexpr (MayTakeIndexSums(kBytes, kW)) {
        if (bIndexSums) {
            BlurPair<kBytes, kW, kTwo, kPrefetch, true, kBorder>(params, row, table, split, x);
            return;
        }
    }
    BlurPair<kBytes, kW, kTwo, kPrefetch, false, kBorder>(params, row, table, split, x);
}

// Whether the mask leaves every even one of the 32 pixels from pMask to the
// interpolation (nThreshold 0..255). Scalar arguments only: it is also
// called from lambdas, which are compiled without the vector extensions.
VX_AVX512 inline bool EvenColumnsLeft(const uint8_t* pMask, int32_t nThreshold)
{
    const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pMask));
    const __m256i threshold = _mm256_set1_epi8(static_cast<char>(nThreshold));
    return (_mm256_cmplt_epu8_mask(m, threshold) & 0x55555555u) == 0;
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
VX_AVX512 void BlurRowGroups(const SSurfaceBlurParams& params, const SSurfaceBlurRow& row, SSurfaceBlurRowTable& table)
{
    const int32_t w = params.nWidth;
    const int32_t lo = std::max(0, row.nColBegin), hi = std::min(w, row.nColEnd);
    SEntrySplit split(table.scratch, table.dxs.size());
    auto border = [&](int32_t x, uint32_t nLanes) {
        BlurGroup<kBytes, kW, kTwo, kPrefetch, false>(params, row, table, split, x, nLanes);
    };
    // On an odd row of a masked run, 32 columns from an even one whose even
    // columns the mask leaves to the interpolation are one group of their
    // odd columns.
    const bool bOddGroups = kBytes == 2 && row.pMask != nullptr && (row.nRow & 1) != 0 && params.nWidth >= 2
        && params.nHeight >= 2 && params.nEdgeThreshold <= 255;
    const int32_t nThreshold = std::clamp(params.nEdgeThreshold, 0, 255);
    const bool bIndexSums = IndexSumsServe<kBytes, kW>(params);
    // Border columns [a, b): without a mask, pairs of groups; odd groups
    // where they serve (from the even column at or before the first odd one
    // they write); else groups of sixteen.
    auto borderColumns = [&](int32_t a, int32_t b) {
        int32_t x = a;
        if (row.pMask == nullptr) {
            for (; x + 2 * kLanes <= b; x += 2 * kLanes)
                BlurPairOf<kBytes, kW, kTwo, kPrefetch, true>(params, row, table, split, x, bIndexSums);
        }
        if constexpr (kBytes == 2) {
            while (bOddGroups) {
                const int32_t x0 = x & ~1;
                if (x0 + 2 * kLanes <= b && EvenColumnsLeft(row.pMask + x0, nThreshold)) {
                    BlurGroup<kBytes, kW, kTwo, kPrefetch, false, 2>(params, row, table, split, x0, 0xFFFFu);
                    x = x0 + 2 * kLanes;
                } else if (x + kLanes <= b) {
                    border(x, 0xFFFFu);
                    x += kLanes;
                } else {
                    break;
                }
            }
        }
        ForGroups(x, b, w, border);
    };
    // Columns [xa, xb) in whole groups take the packed offsets (from an
    // even column where odd groups may serve); the rest are border ones.
    int32_t xa = std::clamp(table.nFirstPacked, lo, hi);
    if (bOddGroups && (xa & 1) != 0 && xa < hi)
        ++xa;
    int32_t xb = std::clamp(table.nEndPacked, xa, hi);
    xb = xa + (xb - xa) / kLanes * kLanes;
    borderColumns(lo, xa);
    for (int32_t x = xa; x < xb;) {
        if constexpr (kBytes == 2) {
            if (bOddGroups && x + 2 * kLanes <= xb && EvenColumnsLeft(row.pMask + x, nThreshold)) {
                BlurGroup<kBytes, kW, kTwo, kPrefetch, true, 2>(params, row, table, split, x, 0xFFFFu);
                x += 2 * kLanes;
                continue;
            }
        }
        if (row.pMask == nullptr && x + 2 * kLanes <= xb) {
            BlurPairOf<kBytes, kW, kTwo, kPrefetch, false>(params, row, table, split, x, bIndexSums);
            x += 2 * kLanes;
            continue;
        }
        BlurGroup<kBytes, kW, kTwo, kPrefetch, true>(params, row, table, split, x, 0xFFFFu);
        x += kLanes;
    }
    borderColumns(xb, hi);
}

// BlurRowGroups, fetching ahead from the half-size kPrefetchFromHalfSize.
template <int kBytes, EWeight kW, bool kTwo>
VX_AVX512 void BlurRowGroupsOf(
    const SSurfaceBlurParams& params, const SSurfaceBlurRow& row, SSurfaceBlurRowTable& table)
{
    if (params.nHalfSize >= kPrefetchFromHalfSize)
        BlurRowGroups<kBytes, kW, kTwo, true>(params, row, table);
    else
        BlurRowGroups<kBytes, kW, kTwo, false>(params, row, table);
}

// A whole row in groups of sixteen; rows narrower than a group go through
// the eight-lane kernel, second images that are not two 16-bit values a
// pixel through the scalar one.
template <int kBytes, EWeight kW, bool kTwo>
VX_AVX512 void BlurRowAvx512(const SSurfaceBlurParams& params, const SSurfaceBlurRow& row, SurfaceBlurRowFunc fnNarrow,
    SurfaceBlurRowFunc fnScalar)
{
    if (HasChroma(kW) && row.nSrc2Bpp != 4) {
        fnScalar(params, row);
        return;
    }
    if (params.nWidth < kLanes) {
        fnNarrow(params, row);
        return;
    }
    if (std::max(0, row.nColBegin) >= std::min(params.nWidth, row.nColEnd))
        return;
    SSurfaceBlurRowTable local;
    // The single-result blur sums every entry at once.
    const int32_t nAll = params.nInnerDots + params.nDots;
    SSurfaceBlurRowTable& table
        = SurfaceBlurRowTableFor(params, row, kTwo ? params.nInnerDots : 0, nAll, kBytes, 4, local, true);
    // Luma weights from the steps where the luma table has their form
    // (0: gathered; 1: steps; 2: steps over a span past 32766).
    auto stepped = [&] {
        const auto [nLow, nHigh] = LumaSpan(params);
        const SSurfaceBlurLumaSteps& st = SurfaceBlurLumaStepsFor(table, params.pWeightsY, nLow, nHigh);
        return !st.bValid ? 0 : st.nHigh > kMaxNarrowStepsHigh ? 2 : 1;
    };
    if constexpr (kW == EWeight::LumaChroma || kW == EWeight::Chroma) {
        if (params.fChromaScale > 0.0f && params.fChromaScale <= kMaxTentScale) {
            if constexpr (kW == EWeight::Chroma) {
                BlurRowGroupsOf<kBytes, EWeight::ChromaTent, kTwo>(params, row, table);
            } else {
                switch (stepped()) {
                case 1:
                    BlurRowGroupsOf<kBytes, EWeight::LumaStepsChromaTent, kTwo>(params, row, table);
                    break;
                case 2:
                    BlurRowGroupsOf<kBytes, EWeight::LumaStepsWideChromaTent, kTwo>(params, row, table);
                    break;
                default:
                    BlurRowGroupsOf<kBytes, EWeight::LumaChromaTent, kTwo>(params, row, table);
                    break;
                }
            }
            return;
        }
        BlurRowGroupsOf<kBytes, kW, kTwo>(params, row, table);
    } else {
        switch (stepped()) {
        case 1:
            BlurRowGroupsOf<kBytes, EWeight::LumaSteps, kTwo>(params, row, table);
            break;
        case 2:
            BlurRowGroupsOf<kBytes, EWeight::LumaStepsWide, kTwo>(params, row, table);
            break;
        default:
            BlurRowGroupsOf<kBytes, kW, kTwo>(params, row, table);
            break;
        }
    }
}

} // namespace

VX_AVX512 void SurfaceBlurChromaWeightsAvx512(
    const SSurfaceBlurParams& params, const int32_t* pDiffs, int32_t nCount, uint8_t* pOut)
{
    const STent tent = MakeTent(params);
    for (int32_t i = 0; i < nCount; i += kLanes) {
        const int32_t n = std::min(kLanes, nCount - i);
        const __mmask16 lanes = static_cast<__mmask16>(0xFFFFu >> (kLanes - n));
        const __m512i d = _mm512_maskz_loadu_epi32(lanes, pDiffs + i);
        const __m512i e = _mm512_xor_si512(d, _mm512_srai_epi32(d, 31));
        const __m512i w = TentFromBits(_mm512_or_si512(e, _mm512_set1_epi32(0x4B000000)), tent);
        _mm_mask_storeu_epi8(pOut + i, lanes, _mm512_cvtepi32_epi8(_mm512_and_si512(w, _mm512_set1_epi32(0xFF))));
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
