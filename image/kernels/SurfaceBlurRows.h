#pragma once
// Row kernels of the surface blur (CAImageEffectSurfaceBlur and
// CAImageEffectSurfaceBlur2): each output pixel is the weighted mean of the
// samples at the offsets of the run's table, the weight of a sample read from
// byte tables indexed by its difference to the centre. The kernels only read
// the tables; they never see bands, progress or stop events.
//
// Per row, only the entries whose sample row lies inside the image are
// visited. A pixel whose samples all lie inside the image walks their
// packed byte offsets; any other pixel walks the entries and skips the
// columns outside the image. Sums are unsigned (signed per
// channel for chroma sources); the result is sum(w * s) / sum(w), and the
// centre pixel of the source when sum(w) is 0 (possible only when the
// samples come from another image than the centre).
//
// With an edge mask only the exact pixels are written: mask value below the
// threshold, or odd row and odd column (every pixel of an image narrower or
// lower than 2). The others are left for the interpolation kernels.

#include <climits>
#include <cstddef>
#include <cstdint>

// Tables and geometry shared by every row of a run.
struct SSurfaceBlurParams {
    // Entry 0 of the luma and chroma weight tables (valid for -65536..65535;
    // the vector kernels read whole 32-bit words from any entry, so three
    // bytes past entry 65535 must be readable).
    const uint8_t* pWeightsY = nullptr;
    const uint8_t* pWeightsUV = nullptr;
    // Full table: per entry dy, dx, luma byte offset and, with a second
    // image, its byte offset (nEntryInts values).
    const int32_t* pOffsets = nullptr;
    int32_t nEntryInts = 3;
    // Entries of the first result of the two-result blur (they come first);
    // 0 for the single-result blur.
    int32_t nInnerDots = 0;
    // Entries after the inner ones.
    int32_t nDots = 0;
    int32_t nHalfSize = 1;
    // Pixels whose samples all lie inside the image may take the packed
    // path (false: every pixel walks the entries, each sample tested).
    bool bPacked = true;
    int32_t nWidth = 0;
    int32_t nHeight = 0;
    // Mask value from which a pixel is interpolated instead of computed.
    int32_t nEdgeThreshold = 0;
    // Set (positive) only when the chroma table holds exactly the tent
    // SurfaceBlurChromaWeight(d, fChromaScale, nChromaFloor) describes: the
    // vector kernels then compute the chroma weights instead of reading
    // them. 0: the table is read. Any positive scale gives the table's
    // weights (the effect's are at most 65536 / 3): products of a
    // difference and the scale of 2^31 or more, which scales above 32768.5
    // reach, are limited as the scalar weight limits them before they are
    // made integers, and the sixteen-lane kernels read the table above
    // 2^100.
    float fChromaScale = 0.0f;
    int32_t nChromaFloor = 0;
    // The luma table holds its entry nLumaLow at every difference below it
    // and its entry nLumaHigh at every difference above it (see
    // SurfaceBlurTableSpan): the vector kernels clamp their differences to
    // [nLumaLow, nLumaHigh] before the lookup, so that differences past the
    // table's reach read one line instead of lines all over the table. The
    // defaults clamp nothing.
    int32_t nLumaLow = -65536;
    int32_t nLumaHigh = 65535;
};

// The span of a weight table (entry 0 at pEntry0, valid for -65536..65535)
// outside which it is constant: *pLow the largest d with every entry from
// -65536 to d equal, *pHigh the smallest d with every entry from d to 65535
// equal (*pLow 65535 and *pHigh -65536 for a constant table).
void SurfaceBlurTableSpan(const uint8_t* pEntry0, int32_t* pLow, int32_t* pHigh);

// The chroma weight of difference d (-65536..65535): with e = d for d >= 0
// and -1 - d below, k = (int)(e * fScale), ((65536 - k) * 127) >> 16 while
// k < 65535, else 0; at least nFloor (0 or 1).
inline int32_t SurfaceBlurChromaWeight(int32_t d, float fScale, int32_t nFloor)
{
    const int32_t e = d >= 0 ? d : -1 - d;
    const float f = static_cast<float>(e) * fScale;
    const int32_t k = f >= 196607.0f ? 196607 : static_cast<int32_t>(f);
    const int32_t v = k < 65535 ? ((65536 - k) * 127) >> 16 : 0;
    return v > nFloor ? v : nFloor;
}

struct SSurfaceBlurRowTable;

// The images around one row. Pointers are to row nRow; the sample image has
// the source's stride.
struct SSurfaceBlurRow {
    int32_t nRow = 0;
    // Centre values.
    const uint8_t* pSrc = nullptr;
    ptrdiff_t nSrcStride = 0;
    // Samples: the source, or a pre-blurred copy of it.
    const uint8_t* pSample = nullptr;
    // Second image (chroma or RGB16 guide), its stride and bytes per pixel.
    const uint8_t* pSrc2 = nullptr;
    ptrdiff_t nSrc2Stride = 0;
    int32_t nSrc2Bpp = 0;
    // Edge mask row, null without a mask.
    const uint8_t* pMask = nullptr;
    uint8_t* pDst = nullptr;
    // Second result of the two-result blur.
    uint8_t* pDst2 = nullptr;
    // Columns [nColBegin, nColEnd) of the row are processed (clipped to the
    // width); the others are left as they are.
    int32_t nColBegin = 0;
    int32_t nColEnd = INT32_MAX;
    // A row table the caller keeps for the rows of one run, or null: the
    // kernels build the entries of each row there and take them again for
    // a later row that has the same entries. Kept for the rows of one run
    // (one set of params and images) on one thread only.
    SSurfaceBlurRowTable* pTable = nullptr;
};

// A row kernel.
using SurfaceBlurRowFunc = void (*)(const SSurfaceBlurParams&, const SSurfaceBlurRow&);

// 8-bit gray to 8-bit gray: weight WeightsY[(s - p) * 256].
void SurfaceBlurRowGray8(const SSurfaceBlurParams& params, const SSurfaceBlurRow& row);
// 16-bit gray: weight WeightsY[s - p].
void SurfaceBlurRowGray16(const SSurfaceBlurParams& params, const SSurfaceBlurRow& row);
// 16-bit gray with a chroma image: (WeightsY[s - p] * WeightsUV[du] * WeightsUV[dv]) >> 14.
void SurfaceBlurRowGray16UV(const SSurfaceBlurParams& params, const SSurfaceBlurRow& row);
// 16-bit gray with chroma-only weights: (WeightsUV[du] * WeightsUV[dv]) >> 7.
void SurfaceBlurRowGray16Chroma(const SSurfaceBlurParams& params, const SSurfaceBlurRow& row);
// 16-bit gray with a 16-bit B, G, R guide: WeightsY[(int)sqrt(((dG^2 * 150) >> 8)
// + ((dR^2 * 76) >> 8) + ((dB^2 * 29) >> 8))].
void SurfaceBlurRowGray16Guide(const SSurfaceBlurParams& params, const SSurfaceBlurRow& row);
// 16-bit B, G, R to 16-bit luma s = (3735 B + 19234 G + 9797 R) >> 15:
// weight (WeightsY[dB] * WeightsY[dG] * WeightsY[dR]) >> 14.
void SurfaceBlurRowRGB16Luma(const SSurfaceBlurParams& params, const SSurfaceBlurRow& row);
// Chroma to chroma, each channel on its own with WeightsY[difference] and
// signed sums.
void SurfaceBlurRowUV16(const SSurfaceBlurParams& params, const SSurfaceBlurRow& row);
// Two results of 16-bit gray: pDst from the inner entries, pDst2 from all.
void SurfaceBlur2RowGray16(const SSurfaceBlurParams& params, const SSurfaceBlurRow& row);
void SurfaceBlur2RowGray16UV(const SSurfaceBlurParams& params, const SSurfaceBlurRow& row);

// AVX2 versions of the 8- and 16-bit gray kernels: eight pixels at a time
// (weights gathered from the tables), interior and border pixels alike, the
// same integer sums and quotients, hence the same results bit for bit; they
// read nothing outside the image's rows. Rows narrower than a group of
// eight and second images that are not two 16-bit values a pixel go
// through the scalar kernel. Call them only when SurfaceBlurHasAvx2() is
// true.
bool SurfaceBlurHasAvx2();
// The chroma weights the vector kernels compute for nCount differences
// (params.fChromaScale positive, any size), one byte each.
void SurfaceBlurChromaWeightsAvx2(
    const SSurfaceBlurParams& params, const int32_t* pDiffs, int32_t nCount, uint8_t* pOut);
void SurfaceBlurRowGray8Avx2(const SSurfaceBlurParams& params, const SSurfaceBlurRow& row);
void SurfaceBlurRowGray16Avx2(const SSurfaceBlurParams& params, const SSurfaceBlurRow& row);
void SurfaceBlurRowGray16UVAvx2(const SSurfaceBlurParams& params, const SSurfaceBlurRow& row);
void SurfaceBlurRowGray16ChromaAvx2(const SSurfaceBlurParams& params, const SSurfaceBlurRow& row);
void SurfaceBlur2RowGray16Avx2(const SSurfaceBlurParams& params, const SSurfaceBlurRow& row);
void SurfaceBlur2RowGray16UVAvx2(const SSurfaceBlurParams& params, const SSurfaceBlurRow& row);

// AVX-512 (F, BW and VL) versions of the same kernels: sixteen pixels at a
// time, the same sums and results. Rows narrower than a group of sixteen go
// through the AVX2 kernel. Call them only when SurfaceBlurHasAvx512() is
// true.
bool SurfaceBlurHasAvx512();
// As SurfaceBlurChromaWeightsAvx2, for scales up to 2^100 (the sixteen-lane
// kernels read the table above that).
void SurfaceBlurChromaWeightsAvx512(
    const SSurfaceBlurParams& params, const int32_t* pDiffs, int32_t nCount, uint8_t* pOut);
void SurfaceBlurRowGray8Avx512(const SSurfaceBlurParams& params, const SSurfaceBlurRow& row);
void SurfaceBlurRowGray16Avx512(const SSurfaceBlurParams& params, const SSurfaceBlurRow& row);
void SurfaceBlurRowGray16UVAvx512(const SSurfaceBlurParams& params, const SSurfaceBlurRow& row);
void SurfaceBlurRowGray16ChromaAvx512(const SSurfaceBlurParams& params, const SSurfaceBlurRow& row);
void SurfaceBlur2RowGray16Avx512(const SSurfaceBlurParams& params, const SSurfaceBlurRow& row);
void SurfaceBlur2RowGray16UVAvx512(const SSurfaceBlurParams& params, const SSurfaceBlurRow& row);

// The vector kernels a run may use: none (the scalar ones), the AVX2 ones,
// or the widest the processor has.
enum class ESurfaceBlurVectors { Scalar, Avx2, Widest };

// The fastest kernel this processor runs with the results of fnScalar (one
// of the kernels above) within eVectors: its AVX-512 version when there is
// one and the processor has AVX-512, else its AVX2 version when the
// processor has AVX2, else fnScalar itself.
SurfaceBlurRowFunc BestSurfaceBlurRow(
    SurfaceBlurRowFunc fnScalar, ESurfaceBlurVectors eVectors = ESurfaceBlurVectors::Widest);

// Whether pixel (x, nRow) of a masked run is computed exactly.
inline bool IsSurfaceBlurExact(const SSurfaceBlurParams& params, const uint8_t* pMaskRow, int32_t nRow, int32_t x)
{
    return pMaskRow[x] < params.nEdgeThreshold || ((nRow & 1) != 0 && (x & 1) != 0) || params.nWidth < 2
        || params.nHeight < 2;
}

// Interpolation of a masked 16-bit gray result (image pImage with stride
// nStride, nWidth x nHeight, mask rows at pMask with stride nMaskStride).
// Diagonal: on even row nRow, each even column whose mask value is at least
// nThreshold becomes the mean of its diagonal neighbours inside the image.
// Cross: on row nRow, each pixel with mask value at least nThreshold and odd
// row + column becomes the mean of its left, right, upper and lower
// neighbours inside the image. Images narrower or lower than 2 are left as
// they are (all their pixels are exact).
void InterpolateSurfaceBlurDiagonalRow(uint8_t* pImage, ptrdiff_t nStride, int32_t nWidth, int32_t nHeight,
    const uint8_t* pMask, ptrdiff_t nMaskStride, int32_t nThreshold, int32_t nRow);
void InterpolateSurfaceBlurCrossRow(uint8_t* pImage, ptrdiff_t nStride, int32_t nWidth, int32_t nHeight,
    const uint8_t* pMask, ptrdiff_t nMaskStride, int32_t nThreshold, int32_t nRow);
