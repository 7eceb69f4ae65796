// AVX2 spans of the fusion's row passes (CTaskFusion.h). Compiled for AVX2
// function by function (target attribute); called only when the processor
// has it. Every lane runs the scalar pass's operations in its order, in
// single precision without contraction, so the results are the same bits.

#include "tasks/merge/CTaskFusion.h"

#include "image/kernels/BgrLanesAvx2.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

namespace {

// The lanes of TruncToUint16: 0 unless above 0 (NaN too), 65535 from 65535
// up, else the value truncated.
__attribute__((target("avx2"))) inline __m256i TruncToUint16x8(__m256 f)
{
    // Truncates toward zero; lanes that overflow int32 or are NaN come out as the integer
    // 0x80000000, and the two masks below replace them, so t survives only for values above 0 and
    // below 65535.
    const __m256i t = _mm256_cvttps_epi32(f);
    // The ordered compare is false for NaN, so NaN lanes are zeroed with the negatives; for
    // example -3.7 truncates to -3 and then becomes 0.
    const __m256i above0 = _mm256_castps_si256(_mm256_cmp_ps(f, _mm256_setzero_ps(), _CMP_GT_OQ));
    const __m256i top = _mm256_castps_si256(_mm256_cmp_ps(f, _mm256_set1_ps(65535.0f), _CMP_GE_OQ));
    const __m256i v = _mm256_and_si256(t, above0);
    // blendv_epi8 picks by byte, but each compare mask is all ones or all zeros per 32-bit lane,
    // so whole lanes are taken; 70000.0 gives 65535.
    return _mm256_blendv_epi8(v, _mm256_set1_epi32(65535), top);
}

// std::clamp(v, lo, hi): max(v, lo) then min(that, hi), as (v < lo ? lo : v)
// and (hi < m ? hi : m).
__attribute__((target("avx2"))) inline __m256 Clamp8(__m256 v, __m256 lo, __m256 hi)
{
    // A NaN v fails both compares and passes through unchanged, as it does in std::clamp.
    const __m256 m = _mm256_blendv_ps(v, lo, _mm256_cmp_ps(v, lo, _CMP_LT_OQ));
    return _mm256_blendv_ps(m, hi, _mm256_cmp_ps(hi, m, _CMP_LT_OQ));
}

} // namespace

__attribute__((target("avx2"))) uint32_t FuseLuminanceSpanAvx2(const uint16_t* const* pRows,
    const float* const* pWeights, int32_t nSources, uint16_t* pLuma, size_t nLumaStep, uint32_t* pBins, uint32_t nCount)
{
    // j advances by whole groups of eight; the last nCount - j pixels are left untouched and the
    // return value tells the caller where they start.
    uint32_t j = 0;
    for (; j + 8 <= nCount; j += 8) {
        __m256 sumW = _mm256_setzero_ps(), sumYW = _mm256_setzero_ps();
        // Sources are summed from last to first, the same order as the scalar pass, so each float
        // sum rounds identically.
        for (int32_t k = nSources - 1; k >= 0; --k) {
            __m256i B, G, R;
            // Rows hold interleaved B, G, R samples, so pixel j starts at sample 3 * j.
            bgr_lanes::LoadBgr8(pRows[k] + 3 * size_t { j }, B, G, R);
            const __m256i Y = bgr_lanes::Luma8(B, G, R);
            // Scale 4 makes each lane read pWeights[k][Y], so every weight table needs an entry
            // for every luma value that Y can take.
            const __m256 w = _mm256_i32gather_ps(pWeights[k], Y, 4);
            sumW = _mm256_add_ps(sumW, w);
            sumYW = _mm256_add_ps(sumYW, _mm256_mul_ps(_mm256_cvtepi32_ps(Y), w));
        }
        // No weight: 0.
        const __m256i any = _mm256_castps_si256(_mm256_cmp_ps(sumW, _mm256_setzero_ps(), _CMP_GT_OQ));
        alignas(32) int32_t f[8];
        // The mask forces 0 wherever no weight was positive, even where sumYW / sumW is infinite
        // rather than NaN.
        _mm256_store_si256(
            reinterpret_cast<__m256i*>(f), _mm256_and_si256(any, TruncToUint16x8(_mm256_div_ps(sumYW, sumW))));
        for (uint32_t l = 0; l < 8; ++l) {
            pLuma[nLumaStep * (j + l)] = static_cast<uint16_t>(f[l]);
            // f is at most 65535, so f >> 8 lies in 0..255; for example 40000 falls in bin 156.
            ++pBins[f[l] >> 8];
        }
    }
    return j;
}

__attribute__((target("avx2"))) uint32_t FuseColourSpanAvx2(const uint16_t* const* pRows, int32_t nSources,
    const uint16_t* pLuma, size_t nLumaStep, const uint16_t* pCurve, uint16_t* pOut, uint32_t nCount)
{
    const __m256i c65535 = _mm256_set1_epi32(65535);
    // Because q is lifted to at least this floor, every source adds weight, so sumQ stays above 0
    // and the divisions below are defined.
    const __m256 qFloor = _mm256_set1_ps(0.00003f);
    uint32_t j = 0;
    for (; j + 8 <= nCount; j += 8) {
        alignas(32) int32_t curved[8];
        for (uint32_t l = 0; l < 8; ++l)
            curved[l] = pCurve[pLuma[nLumaStep * (j + l)]];
        const __m256 o = _mm256_cvtepi32_ps(_mm256_load_si256(reinterpret_cast<const __m256i*>(curved)));
        __m256 sumQ = _mm256_setzero_ps(), sumYQ = _mm256_setzero_ps();
        __m256 sumCr = _mm256_setzero_ps(), sumCb = _mm256_setzero_ps();
        for (int32_t k = nSources - 1; k >= 0; --k) {
            __m256i B, G, R;
            bgr_lanes::LoadBgr8(pRows[k] + 3 * size_t { j }, B, G, R);
            const __m256i Y = bgr_lanes::Luma8(B, G, R);
            // FusionColourWeight: Y up to 32767, else 65535 - Y (Y <= 65535).
            const __m256i a = _mm256_min_epi32(Y, _mm256_sub_epi32(c65535, Y));
            __m256 q = _mm256_mul_ps(_mm256_cvtepi32_ps(a), _mm256_set1_ps(0x1p-15f));
            q = _mm256_blendv_ps(qFloor, q, _mm256_cmp_ps(q, qFloor, _CMP_GT_OQ));
            const __m256 fB = _mm256_cvtepi32_ps(B), fG = _mm256_cvtepi32_ps(G), fR = _mm256_cvtepi32_ps(R);
            sumQ = _mm256_add_ps(sumQ, q);
            sumYQ = _mm256_add_ps(sumYQ, _mm256_mul_ps(_mm256_cvtepi32_ps(Y), q));
            // Cr and Cb use the full-range BT.601 chroma coefficients and are weighted by q, like
            // luma.
            const __m256 cr = _mm256_sub_ps(
                _mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(0.5f), fR), _mm256_mul_ps(_mm256_set1_ps(0.418688f), fG)),
                _mm256_mul_ps(_mm256_set1_ps(0.081312f), fB));
            sumCr = _mm256_add_ps(sumCr, _mm256_mul_ps(cr, q));
            const __m256 cb = _mm256_sub_ps(
                _mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(0.5f), fB), _mm256_mul_ps(_mm256_set1_ps(0.168736f), fR)),
                _mm256_mul_ps(_mm256_set1_ps(0.331264f), fG));
            sumCb = _mm256_add_ps(sumCb, _mm256_mul_ps(cb, q));
        }
        // std::max(0.1f, mean): the mean when 0.1 is below it, else 0.1.
        const __m256 tenth = _mm256_set1_ps(0.1f);
        const __m256 mean = _mm256_div_ps(sumYQ, sumQ);
        // sumQ is positive, so mean is never NaN here, and the 0.1 floor keeps Ym positive.
        const __m256 Ym = _mm256_blendv_ps(tenth, mean, _mm256_cmp_ps(tenth, mean, _CMP_LT_OQ));
        const __m256 four096 = _mm256_set1_ps(4096.0f);
        // Chroma is scaled by the ratio of the curved level to the mean luma, with 4096 added to
        // both to damp dark pixels: o = 8000 and Ym = 4000 give t ≈ 1.494.
        const __m256 t = _mm256_div_ps(_mm256_add_ps(o, four096), _mm256_add_ps(Ym, four096));
        const __m256 lo = _mm256_set1_ps(-32768.0f), hi = _mm256_set1_ps(32767.0f);
        // The chroma is clamped to the signed 16-bit range before it is converted back.
        const __m256 Cr = Clamp8(_mm256_mul_ps(_mm256_div_ps(sumCr, sumQ), t), lo, hi);
        const __m256 Cb = Clamp8(_mm256_mul_ps(_mm256_div_ps(sumCb, sumQ), t), lo, hi);
        alignas(32) int32_t d0[8], d1[8], d2[8];
        // The stores compute B = o + 1.779 Cb, G = o - 0.3455 Cb - 0.7169 Cr and R = o + 1.4075
        // Cr, each saturated to 0..65535.
        _mm256_store_si256(reinterpret_cast<__m256i*>(d0),
            TruncToUint16x8(_mm256_add_ps(o, _mm256_mul_ps(_mm256_set1_ps(1.779f), Cb))));
        _mm256_store_si256(reinterpret_cast<__m256i*>(d1),
            TruncToUint16x8(_mm256_sub_ps(_mm256_sub_ps(o, _mm256_mul_ps(_mm256_set1_ps(0.3455f), Cb)),
                _mm256_mul_ps(_mm256_set1_ps(0.7169f), Cr))));
        _mm256_store_si256(reinterpret_cast<__m256i*>(d2),
            TruncToUint16x8(_mm256_add_ps(o, _mm256_mul_ps(_mm256_set1_ps(1.4075f), Cr))));
        uint16_t* d = pOut + 3 * size_t { j };
        for (uint32_t l = 0; l < 8; ++l, d += 3) {
            d[0] = static_cast<uint16_t>(d0[l]);
            d[1] = static_cast<uint16_t>(d1[l]);
            d[2] = static_cast<uint16_t>(d2[l]);
        }
    }
    return j;
}

#else

// Without x86 both spans process no pixels and return 0, so the caller handles all nCount pixels.
uint32_t FuseLuminanceSpanAvx2(
    const uint16_t* const*, const float* const*, int32_t, uint16_t*, size_t, uint32_t*, uint32_t)
{
    return 0;
}

uint32_t FuseColourSpanAvx2(
    const uint16_t* const*, int32_t, const uint16_t*, size_t, const uint16_t*, uint16_t*, uint32_t)
{
    return 0;
}

#endif
