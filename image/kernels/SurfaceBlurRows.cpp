/*
 * Scalar row kernels of the surface blur, the interpolation of masked results and the choice of a
 * vector kernel. BlurRow takes the row table for a row, then for each pixel of the clipped column
 * range calls a kernel's Centre, Add for each kept entry, Mark once between the inner and outer
 * entries, and Store. The kernel structs differ in how they load samples and weights and in what
 * they store; weight functors plug into the 16-bit luma kernels to read weights from the luma
 * table, the chroma image or an RGB guide. The Interpolate functions fill the masked-out pixels
 * from written neighbours, and BestSurfaceBlurRow swaps a scalar kernel for a vector one.
 */
#include "image/kernels/SurfaceBlurRows.h"

#include "image/kernels/SurfaceBlurRowTable.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace {

// These loads and stores go through memcpy, so pixels need no alignment; values are in host byte
// order.
inline uint32_t Load16(const uint8_t* p)
{
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline int32_t LoadS16(const uint8_t* p)
{
    int16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void Store16(uint8_t* p, uint32_t v)
{
    const uint16_t w = static_cast<uint16_t>(v);
    std::memcpy(p, &w, sizeof w);
}

inline void StoreS16(uint8_t* p, int32_t v)
{
    const int16_t w = static_cast<int16_t>(v);
    std::memcpy(p, &w, sizeof w);
}

// Walks the samples of every computed pixel of a row. The kernel K has
// kBpp (source bytes per pixel) and:
//   Centre(x)          reads the centre and clears the sums;
//   Add(nOff, nOff2)   adds the sample at byte offsets from the centre in
//                      the sample image and in the second image;
//   Mark()             called between the inner and the outer entries;
//   Store(x)           writes the result.
// Only the entries whose row lies inside the image are visited; a pixel
// whose samples all lie inside the row takes their packed offsets.
template <class K> void BlurRow(const SSurfaceBlurParams& params, const SSurfaceBlurRow& row, K& k)
{
    const int32_t w = params.nWidth, y = row.nRow;
    const ptrdiff_t nBpp2 = row.nSrc2Bpp;
    SSurfaceBlurRowTable local;
    // The table comes from row.pTable when the caller keeps one, else from a local built for this
    // row only; its entry count can be below nInnerDots + nDots because entries whose row is
    // outside the image are dropped.
    const SSurfaceBlurRowTable& table = SurfaceBlurRowTableFor(
        params, row, params.nInnerDots, params.nInnerDots + params.nDots, K::kBpp, nBpp2, local);
    const int32_t nInner = table.nInner, nAll = static_cast<int32_t>(table.entries.size());

    // Mark runs exactly once per pixel on both paths: at the first outer entry, before the column
    // test so a skipped column cannot lose it, or after the loop when no outer entry was kept, so
    // the two-result kernel always takes its inner copy.
    auto border = [&](int32_t x) {
        const SSurfaceBlurRowEntry* e = table.entries.data();
        for (int32_t i = 0; i < nAll; ++i) {
            if (i == nInner)
                k.Mark();
            const int32_t dx = e[i].dx;
            if (x + dx < 0 || x + dx >= w)
                continue;
            k.Add(e[i].nOff + static_cast<ptrdiff_t>(dx) * K::kBpp, e[i].nOff2 + static_cast<ptrdiff_t>(dx) * nBpp2);
        }
        if (nInner == nAll)
            k.Mark();
    };
    // No tests here: the packed range keeps every column inside the row, and rows outside the
    // image were dropped when the table was built.
    auto packed = [&]() {
        const ptrdiff_t* e = table.packed.data();
        for (int32_t i = 0; i < nInner; ++i, e += 2)
            k.Add(e[0], e[1]);
        k.Mark();
        for (int32_t i = nInner; i < nAll; ++i, e += 2)
            k.Add(e[0], e[1]);
    };

    // Columns clip to [0, width); with a mask, pixels that are not exact are skipped and left for
    // the interpolation kernels.
    const int32_t xEnd = std::min(w, row.nColEnd);
    for (int32_t x = std::max(0, row.nColBegin); x < xEnd; ++x) {
        if (row.pMask != nullptr && !IsSurfaceBlurExact(params, row.pMask, y, x))
            continue;
        k.Centre(x);
        if (x >= table.nFirstPacked && x < table.nEndPacked)
            packed();
        else
            border(x);
        k.Store(x);
    }
}

// Unsigned sums of one result; the centre value is the fallback.
struct SSums {
    // 64-bit so that many products of weights and 16-bit samples summed together do not wrap.
    uint64_t nWS = 0;
    uint32_t nW = 0;
    void Add(uint32_t w, uint32_t s)
    {
        nWS += static_cast<uint64_t>(w) * s;
        nW += w;
    }
    // The quotient truncates: 300 over total weight 4 gives 75; a total weight of 0 returns the
    // centre.
    uint32_t Result(uint32_t nCentre) const { return nW != 0 ? static_cast<uint32_t>(nWS / nW) : nCentre; }
};

struct KGray8 {
    static constexpr ptrdiff_t kBpp = 1;
    KGray8(const uint8_t* pW, const SSurfaceBlurRow& r)
        : wy(pW)
        , row(r)
    {
    }
    const uint8_t* wy;
    const SSurfaceBlurRow& row;
    const uint8_t* pc = nullptr;
    int32_t p = 0;
    SSums sums;
    void Centre(int32_t x)
    {
        // The centre comes from pSrc, the samples from pSample (the source or a pre-blurred copy),
        // so their difference can be nonzero even at offset 0.
        p = row.pSrc[x];
        pc = row.pSample + x;
        sums = {};
    }
    void Add(ptrdiff_t o, ptrdiff_t)
    {
        const int32_t s = pc[o];
        sums.Add(wy[(s - p) * 256], static_cast<uint32_t>(s));
    }
    void Mark() { }
    void Store(int32_t x) { row.pDst[x] = static_cast<uint8_t>(sums.Result(static_cast<uint32_t>(p))); }
};

// 16-bit luma with weights from fnWeight(s, centre, offset in the second image).
template <class W> struct KLuma16 {
    static constexpr ptrdiff_t kBpp = 2;
    KLuma16(const SSurfaceBlurRow& r, const W& w)
        : row(r)
        , weight(w)
    {
    }
    const SSurfaceBlurRow& row;
    W weight;
    const uint8_t* pc = nullptr;
    int32_t p = 0;
    SSums sums;
    void Centre(int32_t x)
    {
        p = static_cast<int32_t>(Load16(row.pSrc + 2 * x));
        pc = row.pSample + 2 * x;
        // The functor's Centre runs before any Add so that weights taken against the second image
        // compare with this pixel's values there.
        weight.Centre(x);
        sums = {};
    }
    void Add(ptrdiff_t o, ptrdiff_t o2)
    {
        const uint32_t s = Load16(pc + o);
        sums.Add(weight(static_cast<int32_t>(s) - p, o2), s);
    }
    void Mark() { }
    void Store(int32_t x) { Store16(row.pDst + 2 * x, sums.Result(static_cast<uint32_t>(p))); }
};

// Two results: the inner sums are kept at Mark.
template <class W> struct KLuma16Two {
    static constexpr ptrdiff_t kBpp = 2;
    KLuma16Two(const SSurfaceBlurRow& r, const W& w)
        : row(r)
        , weight(w)
    {
    }
    const SSurfaceBlurRow& row;
    W weight;
    const uint8_t* pc = nullptr;
    int32_t p = 0;
    SSums sums, inner;
    void Centre(int32_t x)
    {
        p = static_cast<int32_t>(Load16(row.pSrc + 2 * x));
        pc = row.pSrc + 2 * x;
        weight.Centre(x);
        sums = {};
    }
    void Add(ptrdiff_t o, ptrdiff_t o2)
    {
        const uint32_t s = Load16(pc + o);
        sums.Add(weight(static_cast<int32_t>(s) - p, o2), s);
    }
    // Add keeps accumulating after Mark, so sums ends with every entry and inner with the inner
    // group only.
    void Mark() { inner = sums; }
    void Store(int32_t x)
    {
        Store16(row.pDst + 2 * x, inner.Result(static_cast<uint32_t>(p)));
        Store16(row.pDst2 + 2 * x, sums.Result(static_cast<uint32_t>(p)));
    }
};

struct WLuma {
    const uint8_t* wy;
    void Centre(int32_t) { }
    uint32_t operator()(int32_t d, ptrdiff_t) const { return wy[d]; }
};

struct WLumaChroma {
    const uint8_t* wy;
    const uint8_t* wuv;
    const uint8_t* pRow2;
    const uint8_t* pc2 = nullptr;
    int32_t uc = 0, vc = 0;
    ptrdiff_t nBpp2;
    void Centre(int32_t x)
    {
        pc2 = pRow2 + x * nBpp2;
        uc = LoadS16(pc2);
        vc = LoadS16(pc2 + 2);
    }
    uint32_t operator()(int32_t d, ptrdiff_t o2) const
    {
        const int32_t u = LoadS16(pc2 + o2), v = LoadS16(pc2 + o2 + 2);
        // Three byte weights multiplied and shifted by 14: all three at 255 give 16581375 >> 14 =
        // 1012, far inside 32 bits.
        return (static_cast<uint32_t>(wy[d]) * wuv[u - uc] * wuv[v - vc]) >> 14;
    }
};

struct WChroma {
    const uint8_t* wuv;
    const uint8_t* pRow2;
    const uint8_t* pc2 = nullptr;
    int32_t uc = 0, vc = 0;
    ptrdiff_t nBpp2;
    void Centre(int32_t x)
    {
        pc2 = pRow2 + x * nBpp2;
        uc = LoadS16(pc2);
        vc = LoadS16(pc2 + 2);
    }
    uint32_t operator()(int32_t, ptrdiff_t o2) const
    {
        const int32_t u = LoadS16(pc2 + o2), v = LoadS16(pc2 + o2 + 2);
        // Two byte weights shifted by 7: at most 255 * 255 >> 7 = 508.
        return (static_cast<uint32_t>(wuv[u - uc]) * wuv[v - vc]) >> 7;
    }
};

struct WGuide {
    const uint8_t* wy;
    const uint8_t* pRow2;
    const uint8_t* pc2 = nullptr;
    int64_t b = 0, g = 0, r = 0;
    void Centre(int32_t x)
    {
        // Pixel x of the guide starts 6x bytes into its row: B, G and R as 16-bit values.
        pc2 = pRow2 + x * 6;
        b = Load16(pc2), g = Load16(pc2 + 2), r = Load16(pc2 + 4);
    }
    uint32_t operator()(int32_t, ptrdiff_t o2) const
    {
        const uint8_t* q = pc2 + o2;
        // 64-bit because a squared difference near 65535 times 150 exceeds 32 bits. The factors
        // 150, 76 and 29 sum to 255 over 256, so d stays below 65535^2 and its truncated root at
        // most 65406, inside the table.
        const int64_t db = static_cast<int64_t>(Load16(q)) - b;
        const int64_t dg = static_cast<int64_t>(Load16(q + 2)) - g;
        const int64_t dr = static_cast<int64_t>(Load16(q + 4)) - r;
        const int64_t d = ((dg * dg * 150) >> 8) + ((dr * dr * 76) >> 8) + ((db * db * 29) >> 8);
        return wy[static_cast<int32_t>(std::sqrt(static_cast<double>(d)))];
    }
};

inline uint32_t Luma15(const uint8_t* q)
{
    // The coefficients sum to 32766, so the sum stays below 2^31 and the shifted value at most
    // 65531; the mask keeps 16 bits.
    return ((3735u * Load16(q) + 19234u * Load16(q + 2) + 9797u * Load16(q + 4)) >> 15) & 0xFFFFu;
}

struct KRGB16Luma {
    static constexpr ptrdiff_t kBpp = 6;
    KRGB16Luma(const uint8_t* pW, const SSurfaceBlurRow& r)
        : wy(pW)
        , row(r)
    {
    }
    const uint8_t* wy;
    const SSurfaceBlurRow& row;
    const uint8_t* pc = nullptr;
    int32_t b = 0, g = 0, r = 0;
    SSums sums;
    void Centre(int32_t x)
    {
        pc = row.pSrc + 6 * x;
        b = static_cast<int32_t>(Load16(pc)), g = static_cast<int32_t>(Load16(pc + 2));
        r = static_cast<int32_t>(Load16(pc + 4));
        sums = {};
    }
    void Add(ptrdiff_t o, ptrdiff_t)
    {
        const uint8_t* q = pc + o;
        // Each channel's difference indexes the luma table and the three weights combine as in
        // WLumaChroma; the value summed is the sample's luma, not a channel.
        const uint32_t w
            = (static_cast<uint32_t>(wy[static_cast<int32_t>(Load16(q)) - b])
                  * wy[static_cast<int32_t>(Load16(q + 2)) - g] * wy[static_cast<int32_t>(Load16(q + 4)) - r])
            >> 14;
        sums.Add(w, Luma15(q));
    }
    void Mark() { }
    // The fallback is the centre's luma, matching what the sums hold.
    void Store(int32_t x) { Store16(row.pDst + 2 * x, sums.Result(Luma15(pc))); }
};

struct KUV16 {
    static constexpr ptrdiff_t kBpp = 4;
    KUV16(const uint8_t* pW, const SSurfaceBlurRow& r)
        : wy(pW)
        , row(r)
    {
    }
    const uint8_t* wy;
    const SSurfaceBlurRow& row;
    const uint8_t* pc = nullptr;
    int32_t uc = 0, vc = 0;
    // Chroma values are signed, so each channel keeps its own signed sums and total weight, and
    // one channel can fall back to the centre while the other does not.
    int64_t nWSu = 0, nWSv = 0;
    int64_t nWu = 0, nWv = 0;
    void Centre(int32_t x)
    {
        pc = row.pSrc + 4 * x;
        uc = LoadS16(pc), vc = LoadS16(pc + 2);
        nWSu = nWSv = nWu = nWv = 0;
    }
    void Add(ptrdiff_t o, ptrdiff_t)
    {
        const int32_t u = LoadS16(pc + o), v = LoadS16(pc + o + 2);
        const int32_t wu = wy[u - uc], wv = wy[v - vc];
        nWSu += static_cast<int64_t>(wu) * u, nWu += wu;
        nWSv += static_cast<int64_t>(wv) * v, nWv += wv;
    }
    void Mark() { }
    void Store(int32_t x)
    {
        StoreS16(row.pDst + 4 * x, nWu != 0 ? static_cast<int32_t>(nWSu / nWu) : uc);
        StoreS16(row.pDst + 4 * x + 2, nWv != 0 ? static_cast<int32_t>(nWSv / nWv) : vc);
    }
};

inline ptrdiff_t Bpp2(const SSurfaceBlurRow& row)
{
    return row.nSrc2Bpp;
}

} // namespace

void SurfaceBlurRowGray8(const SSurfaceBlurParams& params, const SSurfaceBlurRow& row)
{
    KGray8 k { params.pWeightsY, row };
    BlurRow(params, row, k);
}

void SurfaceBlurRowGray16(const SSurfaceBlurParams& params, const SSurfaceBlurRow& row)
{
    KLuma16<WLuma> k { row, WLuma { params.pWeightsY } };
    BlurRow(params, row, k);
}

void SurfaceBlurRowGray16UV(const SSurfaceBlurParams& params, const SSurfaceBlurRow& row)
{
    KLuma16<WLumaChroma> k { row,
        WLumaChroma { params.pWeightsY, params.pWeightsUV, row.pSrc2, nullptr, 0, 0, Bpp2(row) } };
    BlurRow(params, row, k);
}

void SurfaceBlurRowGray16Chroma(const SSurfaceBlurParams& params, const SSurfaceBlurRow& row)
{
    KLuma16<WChroma> k { row, WChroma { params.pWeightsUV, row.pSrc2, nullptr, 0, 0, Bpp2(row) } };
    BlurRow(params, row, k);
}

void SurfaceBlurRowGray16Guide(const SSurfaceBlurParams& params, const SSurfaceBlurRow& row)
{
    KLuma16<WGuide> k { row, WGuide { params.pWeightsY, row.pSrc2 } };
    BlurRow(params, row, k);
}

void SurfaceBlurRowRGB16Luma(const SSurfaceBlurParams& params, const SSurfaceBlurRow& row)
{
    KRGB16Luma k { params.pWeightsY, row };
    BlurRow(params, row, k);
}

void SurfaceBlurRowUV16(const SSurfaceBlurParams& params, const SSurfaceBlurRow& row)
{
    KUV16 k { params.pWeightsY, row };
    BlurRow(params, row, k);
}

void SurfaceBlur2RowGray16(const SSurfaceBlurParams& params, const SSurfaceBlurRow& row)
{
    KLuma16Two<WLuma> k { row, WLuma { params.pWeightsY } };
    BlurRow(params, row, k);
}

void SurfaceBlur2RowGray16UV(const SSurfaceBlurParams& params, const SSurfaceBlurRow& row)
{
    KLuma16Two<WLumaChroma> k { row,
        WLumaChroma { params.pWeightsY, params.pWeightsUV, row.pSrc2, nullptr, 0, 0, Bpp2(row) } };
    BlurRow(params, row, k);
}

void InterpolateSurfaceBlurDiagonalRow(uint8_t* pImage, ptrdiff_t nStride, int32_t nWidth, int32_t nHeight,
    const uint8_t* pMask, ptrdiff_t nMaskStride, int32_t nThreshold, int32_t nRow)
{
    // Odd rows are left alone here; on an even row only even columns are candidates.
    if (nWidth < 2 || nHeight < 2 || (nRow & 1) != 0)
        return;
    const uint8_t* m = pMask + nRow * nMaskStride;
    uint8_t* d = pImage + nRow * nStride;
    const uint8_t* up = nRow > 0 ? d - nStride : nullptr;
    const uint8_t* down = nRow + 1 < nHeight ? d + nStride : nullptr;
    // The mean of the diagonal neighbours inside the image.
    auto edge = [&](int32_t x) {
        uint32_t nSum = 0, n = 0;
        for (const uint8_t* q : { up, down }) {
            if (q == nullptr)
                continue;
            if (x > 0)
                nSum += Load16(q + 2 * (x - 1)), ++n;
            if (x + 1 < nWidth)
                nSum += Load16(q + 2 * (x + 1)), ++n;
        }
        // n is at least 1: with width and height at least 2, one neighbour row and one neighbour
        // column always exist.
        Store16(d + 2 * x, nSum / n);
    };
    int32_t x = 0;
    if (up != nullptr && down != nullptr) {
        // All four inside from column 2 to the last but one.
        if (m[0] >= nThreshold)
            edge(0);
        // The loop stops at the first even column without a right neighbour, which the tail loop
        // tests: width 5 gives 0 tested, 2 fast, 4 tested. With a missing row the tail loop takes
        // every even column from 0.
        for (x = 2; x + 1 < nWidth; x += 2) {
            if (m[x] < nThreshold)
                continue;
            const uint32_t nSum = Load16(up + 2 * (x - 1)) + Load16(up + 2 * (x + 1)) + Load16(down + 2 * (x - 1))
                + Load16(down + 2 * (x + 1));
            Store16(d + 2 * x, nSum >> 2);
        }
    }
    for (; x < nWidth; x += 2)
        if (m[x] >= nThreshold)
            edge(x);
}

void InterpolateSurfaceBlurCrossRow(uint8_t* pImage, ptrdiff_t nStride, int32_t nWidth, int32_t nHeight,
    const uint8_t* pMask, ptrdiff_t nMaskStride, int32_t nThreshold, int32_t nRow)
{
    if (nWidth < 2 || nHeight < 2)
        return;
    const uint8_t* m = pMask + nRow * nMaskStride;
    uint8_t* d = pImage + nRow * nStride;
    // The mean of the left, right, upper and lower neighbours inside the
    // image.
    auto edge = [&](int32_t x) {
        uint32_t nSum = 0, n = 0;
        if (x > 0)
            nSum += Load16(d + 2 * (x - 1)), ++n;
        if (x + 1 < nWidth)
            nSum += Load16(d + 2 * (x + 1)), ++n;
        if (nRow > 0)
            nSum += Load16(d - nStride + 2 * x), ++n;
        if (nRow + 1 < nHeight)
            nSum += Load16(d + nStride + 2 * x), ++n;
        Store16(d + 2 * x, nSum / n);
    };
    // Odd row + column: odd columns on even rows, even columns on odd rows.
    int32_t x = (nRow & 1) == 0 ? 1 : 0;
    if (nRow > 0 && nRow + 1 < nHeight) {
        // All four inside from column 1 to the last but one.
        if (x == 0) {
            if (m[0] >= nThreshold)
                edge(0);
            // From column 2 on, every candidate below the last column has both horizontal
            // neighbours.
            x = 2;
        }
        const uint8_t* up = d - nStride;
        const uint8_t* down = d + nStride;
        for (; x + 1 < nWidth; x += 2) {
            if (m[x] < nThreshold)
                continue;
            const uint32_t nSum
                = Load16(d + 2 * (x - 1)) + Load16(d + 2 * (x + 1)) + Load16(up + 2 * x) + Load16(down + 2 * x);
            Store16(d + 2 * x, nSum >> 2);
        }
    }
    // The tail takes the last column when it lacks a right neighbour, and the whole row when nRow
    // is the first or last row.
    for (; x < nWidth; x += 2)
        if (m[x] >= nThreshold)
            edge(x);
}

SurfaceBlurRowFunc BestSurfaceBlurRow(SurfaceBlurRowFunc fnScalar, ESurfaceBlurVectors eVectors)
{
    // Without AVX2 on the processor, or when scalar is asked for, the scalar kernel is kept.
    if (eVectors == ESurfaceBlurVectors::Scalar || !SurfaceBlurHasAvx2())
        return fnScalar;
    const bool bWide = eVectors == ESurfaceBlurVectors::Widest && SurfaceBlurHasAvx512();
    struct SKernels {
        SurfaceBlurRowFunc fnScalar, fnAvx2, fnAvx512;
    };
    const SKernels kernels[] = {
        { SurfaceBlurRowGray8, SurfaceBlurRowGray8Avx2, SurfaceBlurRowGray8Avx512 },
        { SurfaceBlurRowGray16, SurfaceBlurRowGray16Avx2, SurfaceBlurRowGray16Avx512 },
        { SurfaceBlurRowGray16UV, SurfaceBlurRowGray16UVAvx2, SurfaceBlurRowGray16UVAvx512 },
        { SurfaceBlurRowGray16Chroma, SurfaceBlurRowGray16ChromaAvx2, SurfaceBlurRowGray16ChromaAvx512 },
        { SurfaceBlur2RowGray16, SurfaceBlur2RowGray16Avx2, SurfaceBlur2RowGray16Avx512 },
        { SurfaceBlur2RowGray16UV, SurfaceBlur2RowGray16UVAvx2, SurfaceBlur2RowGray16UVAvx512 },
    };
    // Only these six kernels have vector versions; any other, such as the guide, RGB16 luma and
    // UV16 kernels, comes back unchanged. AVX-512 is taken only when asked for as Widest and the
    // processor has it.
    for (const SKernels& k : kernels)
        if (k.fnScalar == fnScalar)
            return bWide ? k.fnAvx512 : k.fnAvx2;
    return fnScalar;
}

void SurfaceBlurTableSpan(const uint8_t* pEntry0, int32_t* pLow, int32_t* pHigh)
{
    // Walks up while the next entry still equals entry -65536, stopping at 65535 for a constant
    // table: equal entries up to -300 with a change at -299 give -300. The high end walks down the
    // same way.
    int32_t d = -65536;
    while (d < 65535 && pEntry0[d + 1] == pEntry0[-65536])
        ++d;
    *pLow = d;
    d = 65535;
    while (d > -65536 && pEntry0[d - 1] == pEntry0[65535])
        --d;
    *pHigh = d;
}
