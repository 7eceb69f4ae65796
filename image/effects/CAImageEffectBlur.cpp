/*
 * Gaussian blur of 8-bit gray, 16-bit gray and 16-bit RGB images as two separable passes that
 * share one caller-supplied buffer. GetBufferSize sizes that buffer and must run before Prepare,
 * which returns any size failure it recorded. Prepare lays out a header, the horizontal and
 * vertical spans, the weights and a transposed work image in the buffer, reusing the tables when
 * sigma, size and tap count match those cached in the header. Each band blurs rows into the work
 * image, waits at the barrier, then blurs work columns back into D's rows. BlurLineTo uses level
 * tables when PrepareLevels built them, otherwise a BlurLine template chosen by format and kernel
 * length.
 */
#include "image/effects/CAImageEffectBlur.h"

#include "image/core/CAImage.h"
#include "image/core/HugePages.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

// Offsets of the buffer's header: cache key (sigma), cache size (width,
// height), four table pointers. The spans follow the header, then the
// weights and the work image, so that every part is aligned for its type.
constexpr size_t kKeyOffset = 0;
// Width and height as two uint32_t values, after the 4-byte float key.
constexpr size_t kSizeOffset = 8;
// Four pointers from offset 16; 48 leaves room for four 8-byte pointers.
constexpr size_t kPointersOffset = 16;
constexpr size_t kHeaderSize = 48;

using BlurLineFn = void (*)(const uint8_t* pIn, uint8_t* pOut, ptrdiff_t nOutStep, const SBlurLine& line);

// Casts the byte pointers to the sample types, so every instantiation fits the single BlurLineFn
// pointer type.
template <class TIn, class TOut, int C, class TAcc, int nGroup>
void BlurLineBytes(const uint8_t* pIn, uint8_t* pOut, ptrdiff_t nOutStep, const SBlurLine& line)
{
    BlurLine<TIn, TOut, C, TAcc, nGroup>(
        reinterpret_cast<const TIn*>(pIn), reinterpret_cast<TOut*>(pOut), nOutStep, line);
}

// The line function of a blur pass for the format and kernel length.
BlurLineFn ChooseBlurLine(uint32_t nKind, int32_t nTaps, bool bWide)
{
    // bWide selects 64-bit sums where 32 bits could overflow; 16-bit gray kernels of 16 or more
    // taps are grouped (e.g. 20 taps gives group 8), and 32 or more always use 64-bit sums.
    switch (nKind) {
    case IMAGE_KIND_RGB16:
        return BlurLineBytes<uint16_t, uint16_t, 3, int64_t, 0>;
    case IMAGE_KIND_GRAY8:
        return bWide ? BlurLineBytes<uint8_t, uint8_t, 1, int64_t, 0> : BlurLineBytes<uint8_t, uint8_t, 1, int32_t, 0>;
    case IMAGE_KIND_GRAY16:
        if (nTaps < 16)
            return bWide ? BlurLineBytes<uint16_t, uint16_t, 1, int64_t, 0>
                         : BlurLineBytes<uint16_t, uint16_t, 1, int32_t, 0>;
        if (nTaps < 32)
            return bWide ? BlurLineBytes<uint16_t, uint16_t, 1, int64_t, 8>
                         : BlurLineBytes<uint16_t, uint16_t, 1, int32_t, 8>;
        return BlurLineBytes<uint16_t, uint16_t, 1, int64_t, 16>;
    default:
        return nullptr;
    }
}

// Largest sample of the format, used to bound the weighted sums.
int32_t MaxSample(uint32_t nKind)
{
    return nKind == IMAGE_KIND_GRAY8 ? 255 : 65535;
}

} // namespace

// Work image bytes per pixel; other kinds get 0, so they reserve no work image.
uint32_t CAImageEffectBlur::WorkBytesPerPixel(uint32_t nKind)
{
    switch (nKind) {
    case IMAGE_KIND_RGB16:
        return 6;
    case IMAGE_KIND_GRAY16:
        return 2;
    case IMAGE_KIND_GRAY8:
        return 1;
    default:
        return 0;
    }
}

bool CAImageEffectBlur::AcceptsKind(uint32_t nKind) const
{
    return nKind == IMAGE_KIND_RGB16 || nKind == IMAGE_KIND_GRAY8 || nKind == IMAGE_KIND_GRAY16;
}

// Formats without a blur leave D untouched and report success.
int CAImageEffectBlur::ProcessOtherFormat(EffectJob* /*pJob*/)
{
    return EFFECT_DONE;
}

// A weight sum of 40000 with 16-bit samples reaches 40000 * 65535 = 2621400000, above INT32_MAX,
// so 64-bit sums are needed; with 8-bit samples (10200000) they are not.
bool CAImageEffectBlur::NeedsWideSums(int32_t nMaxSample) const
{
    return static_cast<int64_t>(m_nWeightSum) * nMaxSample > INT32_MAX;
}

// Work image h * w * b, plus 16 bytes per row and per column and 2 bytes per weight for the
// tables, plus the header. For 100 x 50 gray16 with 25 taps that is 50 * 216 + 1600 + 50 + 48 =
// 12498.
uint32_t CAImageEffectBlur::GetBufferSize(
    CAImage* pImageSrc, CAImage* /*pImageSrc2*/, CAImage* /*pImageDst*/, int32_t /*nWorkerThreads*/)
{
    m_nSizeResult = EFFECT_DONE;
    m_nNeed = 0;
    if (pImageSrc == nullptr)
        return 0;
    const uint64_t w = pImageSrc->m_nWidth, h = pImageSrc->m_nHeight;
    const uint64_t b = WorkBytesPerPixel(pImageSrc->m_nImageKind);
    const uint64_t nTaps = static_cast<uint64_t>(ComputeGaussTaps(m_fSigma));
    const uint64_t nSize = h * (w * b + 16) + 16 * w + 2 * nTaps + kHeaderSize;
    // The failure is remembered in m_nSizeResult, because Prepare returns it rather than
    // recomputing it.
    if (nSize > UINT32_MAX) {
        m_nSizeResult = EFFECT_NO_MEMORY;
        return 0;
    }
    m_nNeed = static_cast<uint32_t>(nSize);
    return m_nNeed;
}

// Header, then X spans for each column, then Y spans for each row, then m_nTaps weights, then the
// work image; the work pointer therefore depends on m_nTaps, which must be set first.
CAImageEffectBlur::SBlurTables CAImageEffectBlur::GetTables(uint8_t* pBuffer, uint32_t nWidth, uint32_t nHeight) const
{
    SBlurTables t;
    uint8_t* p = pBuffer + kHeaderSize;
    t.pSpansX = reinterpret_cast<const SBlurSpan*>(p);
    p += sizeof(SBlurSpan) * static_cast<size_t>(nWidth);
    t.pSpansY = reinterpret_cast<const SBlurSpan*>(p);
    p += sizeof(SBlurSpan) * static_cast<size_t>(nHeight);
    t.pWeights = reinterpret_cast<const uint16_t*>(p);
    p += sizeof(uint16_t) * static_cast<size_t>(m_nTaps);
    t.pWork = p;
    return t;
}

int CAImageEffectBlur::Prepare(
    CAImage* pImageSrc, CAImage* /*pImageSrc2*/, CAImage* /*pImageSrc3*/, CAImage* pImageDst, CTaskProgress* /*pTask*/)
{
    if (pImageSrc == nullptr || pImageDst == nullptr)
        return EFFECT_BAD_IMAGES;
    // Returns EFFECT_NO_MEMORY when the size computed by GetBufferSize did not fit 32 bits.
    if (m_nSizeResult != EFFECT_DONE)
        return m_nSizeResult;
    const uint32_t w = pImageSrc->m_nWidth, h = pImageSrc->m_nHeight;
    if (pImageDst->m_nImageKind != pImageSrc->m_nImageKind || pImageDst->m_nWidth != w || pImageDst->m_nHeight != h)
        return EFFECT_BAD_IMAGES;
    // The sizes are later passed to functions taking int32_t.
    if (w > INT32_MAX || h > INT32_MAX)
        return EFFECT_BAD_IMAGES;
    // Empty images need no data, and unsupported kinds are not checked here because
    // ProcessOtherFormat never touches their pixels.
    if (AcceptsKind(pImageSrc->m_nImageKind) && w > 0 && h > 0
        && (pImageSrc->m_pData == nullptr || pImageDst->m_pData == nullptr))
        return EFFECT_BAD_IMAGES;
    // The buffer must hold what GetBufferSize asked for, and at least the header read below.
    if (m_pBuffer == nullptr || m_nBufferSize < m_nNeed || m_nNeed < kHeaderSize)
        return EFFECT_NO_MEMORY;

    // The advice is given only while no tables have been built in this buffer.
    if (!m_bTablesValid)
        AdviseHugePages(m_pBuffer, m_nNeed);
    const int32_t nTaps = ComputeGaussTaps(m_fSigma);
    float fKey = 0.0f;
    uint32_t size[2] = { 0, 0 };
    // memcpy reads the header without assuming its alignment or type.
    std::memcpy(&fKey, m_pBuffer + kKeyOffset, sizeof(fKey));
    std::memcpy(size, m_pBuffer + kSizeOffset, sizeof(size));
    // Reuse requires the same sigma, compared bit for bit, the same size and the same tap count,
    // since the table layout depends on all of them.
    if (m_bTablesValid && std::memcmp(&fKey, &m_fSigma, sizeof(float)) == 0 && size[0] == w && size[1] == h
        && nTaps == m_nTaps) {
        // The levels and divisors depend on the format too.
        PrepareLevels(pImageSrc->m_nImageKind, w, h, GetTables(m_pBuffer, w, h));
        return EFFECT_DONE;
    }

    // Set before GetTables, because the work image's offset depends on the tap count.
    m_nTaps = nTaps;
    const SBlurTables t = GetTables(m_pBuffer, w, h);
    uint16_t* pWeights = const_cast<uint16_t*>(t.pWeights);
    // The weight sum is kept for NeedsWideSums.
    m_nWeightSum = BuildGaussWeights(m_fSigma, m_nTaps, pWeights);
    // Both directions are built from the same weights, over their own line lengths.
    BuildGaussSpans(pWeights, m_nTaps, static_cast<int32_t>(w), const_cast<SBlurSpan*>(t.pSpansX));
    BuildGaussSpans(pWeights, m_nTaps, static_cast<int32_t>(h), const_cast<SBlurSpan*>(t.pSpansY));

    // The header is written only after the tables are complete, so a matching header always
    // describes built tables.
    std::memcpy(m_pBuffer + kKeyOffset, &m_fSigma, sizeof(float));
    size[0] = w;
    size[1] = h;
    std::memcpy(m_pBuffer + kSizeOffset, size, sizeof(size));
    const void* pointers[4] = { t.pWeights, t.pSpansX, t.pSpansY, t.pWork };
    std::memcpy(m_pBuffer + kPointersOffset, pointers, sizeof(pointers));
    m_bTablesValid = true;
    PrepareLevels(pImageSrc->m_nImageKind, w, h, t);
    return EFFECT_DONE;
}

void CAImageEffectBlur::PrepareLevels(uint32_t nKind, uint32_t nWidth, uint32_t nHeight, const SBlurTables& tables)
{
    // Without levels, the divisors stay empty and BlurLineTo falls back to BlurLine.
    m_bLevels = AcceptsKind(nKind) && BuildGaussLevels(tables.pWeights, m_nTaps, MaxSample(nKind), m_levels);
    m_divisorsX.clear();
    m_divisorsY.clear();
    if (!m_bLevels)
        return;
    const size_t C = static_cast<size_t>(Channels(nKind));
    // Repeats each span's weight sum once per channel, so an RGB pixel i fills entries 3i, 3i + 1
    // and 3i + 2.
    auto fill = [C](std::vector<double>& v, const SBlurSpan* pSpans, uint32_t n) {
        v.resize(static_cast<size_t>(n) * C);
        for (uint32_t i = 0; i < n; ++i)
            for (size_t c = 0; c < C; ++c)
                v[i * C + c] = static_cast<double>(pSpans[i].nSum);
    };
    fill(m_divisorsX, tables.pSpansX, nWidth);
    fill(m_divisorsY, tables.pSpansY, nHeight);
}

size_t CAImageEffectBlur::PrefixInts(int32_t nCount, int32_t nChannels) const
{
    // No prefix scratch is needed on the BlurLine path.
    return m_bLevels ? GaussPrefixInts(m_levels, nCount, nChannels) : 0;
}

void CAImageEffectBlur::BlurLineTo(uint32_t nKind, int32_t nCount, const uint8_t* pIn, uint8_t* pOut, bool bRows,
    bool bExact, const SBlurTables& tables, uint32_t* pPrefix) const
{
    // The halved groups of long 16-bit gray kernels are not exact sums.
    const bool bHalved = !bExact && nKind == IMAGE_KIND_GRAY16 && m_nTaps >= 16;
    // The level path is skipped for halved kernels and when reference lines are requested.
    if (m_bLevels && !bHalved && m_eLines != EGaussLines::Reference) {
        // Rows use the X spans and divisors, columns the Y ones.
        const SGaussLevelLine line { &m_levels, bRows ? tables.pSpansX : tables.pSpansY,
            bRows ? m_divisorsX.data() : m_divisorsY.data(), nCount };
        if (nKind == IMAGE_KIND_GRAY8)
            GaussLevelsLine8(pIn, pOut, 1, line, pPrefix, m_eLines);
        else
            GaussLevelsLine16(reinterpret_cast<const uint16_t*>(pIn), reinterpret_cast<uint16_t*>(pOut),
                Channels(nKind), line, pPrefix, m_eLines);
        return;
    }
    // bExact passes one tap, so a 16-bit gray kernel is summed without groups.
    const BlurLineFn fn = ChooseBlurLine(nKind, bExact ? 1 : m_nTaps, NeedsWideSums(MaxSample(nKind)));
    const SBlurLine line { tables.pWeights, bRows ? tables.pSpansX : tables.pSpansY, nCount };
    // The output step is one pixel's samples, so output pixels are contiguous.
    fn(pIn, pOut, Channels(nKind), line);
}

int CAImageEffectBlur::BlurRowsToWork(EffectJob* pJob, const SBlurTables& tables)
{
    CAImage* pSrc = pJob->pImageSrc;
    const uint32_t nKind = pSrc->m_nImageKind;
    const uint32_t w = pSrc->m_nWidth, h = pSrc->m_nHeight;
    const size_t C = static_cast<size_t>(Channels(nKind));
    const size_t nSampleBytes = nKind == IMAGE_KIND_GRAY8 ? 1 : 2;
    const size_t nPixelBytes = C * nSampleBytes;
    const size_t nLineBytes = static_cast<size_t>(w) * nPixelBytes;
    const size_t nColumnBytes = static_cast<size_t>(h) * nPixelBytes;
    const int32_t nStep = GetStopStep(w);
    // Holds one group of blurred rows before they are scattered into columns; prefix is this
    // band's own scratch for the level path.
    std::vector<uint8_t> rows(nLineBytes * kBlurGroup);
    std::vector<uint32_t> prefix(PrefixInts(static_cast<int32_t>(w), static_cast<int32_t>(C)));
    // Rows nFirst .. nEnd - 1, kBlurGroup at a time; after each row
    // progress(row) and the stop test. False when stopped.
    auto blurRows = [&](int32_t nFirst, int32_t nEnd, auto&& progress) {
        for (int32_t y = nFirst; y < nEnd; y += static_cast<int32_t>(kBlurGroup)) {
            // The last group of a range may be shorter than kBlurGroup.
            const size_t nGroup = static_cast<size_t>(std::min<int64_t>(kBlurGroup, nEnd - y));
            for (size_t g = 0; g < nGroup; ++g) {
                const int32_t yg = y + static_cast<int32_t>(g);
                BlurLineTo(nKind, static_cast<int32_t>(w), pSrc->GetRow(static_cast<uint32_t>(yg)),
                    rows.data() + g * nLineBytes, true, false, tables, prefix.data());
                progress(yg);
                if (pJob->IsStopRow(yg, nStep))
                    return false;
            }
            // Row y becomes element y of each transposed column: the group's
            // rows fill a run of nGroup pixels of every column. The sizes are
            // copied first: the byte stores may alias whatever the closures
            // refer to, which the loop would then read again and again.
            auto scatter = [&]<size_t nBytes>() {
                const uint32_t nWidth = w;
                const size_t nRows = nGroup, nLine = nLineBytes, nColumn = nColumnBytes;
                const uint8_t* pRows = rows.data();
                // Work column x holds h pixels; the pointer starts at pixel y of column 0 and
                // steps one column per x.
                uint8_t* pColumn = tables.pWork + static_cast<size_t>(y) * nBytes;
                for (uint32_t x = 0; x < nWidth; ++x, pColumn += nColumn) {
                    const uint8_t* pRow = pRows + x * nBytes;
                    for (size_t g = 0; g < nRows; ++g, pRow += nLine)
                        std::memcpy(pColumn + g * nBytes, pRow, nBytes);
                }
            };
            // The pixel size is chosen at compile time so each memcpy has a constant length.
            if (nPixelBytes == 6)
                scatter.template operator()<6>();
            else if (nPixelBytes == 2)
                scatter.template operator()<2>();
            else
                scatter.template operator()<1>();
        }
        return true;
    };
    if (pJob->nThreads <= 1 || pJob->pBarrier == nullptr) {
        // The band's range is clamped to the image.
        const int32_t nFirst = std::max(pJob->nFirstRow, 0);
        const int32_t nEnd = static_cast<int32_t>(std::min<int64_t>(pJob->nEndRow, h));
        // At least 1, so an empty band does not divide by zero.
        const int64_t nRows = std::max(nEnd - nFirst, 1);
        return blurRows(nFirst, nEnd,
                   [&](int32_t y) {
                       // The row pass covers progress 0..50: row 25 of 100 reports 12.
                       pJob->nProgress.store(
                           static_cast<int32_t>((y - nFirst) * 50 / nRows), std::memory_order_relaxed);
                   })
            ? EFFECT_DONE
            : EFFECT_STOPPED;
    }
    // The bands take the rows in shares of whole groups as they become
    // free, so a band held up on a busy processor leaves its rows to the
    // others instead of keeping them waiting at the barrier.
    return pJob->ForClaimedShares(0, static_cast<int32_t>(h),
        LinesPerClaim(nPixelBytes, static_cast<int32_t>(h), pJob->nThreads), 0, 50,
        [&](int32_t nFirst, int32_t nEnd) { return blurRows(nFirst, nEnd, [](int32_t) {}); });
}

int CAImageEffectBlur::ProcessColumns(EffectJob* pJob, const SBlurTables& tables)
{
    CAImage* pDst = pJob->pImageDst;
    const uint32_t nKind = pJob->pImageSrc->m_nImageKind;
    const size_t h = pJob->pImageSrc->m_nHeight;
    auto run = [&]<class T, int C>() {
        // The callback receives nColumns blurred columns from x0, stored column by column (h
        // pixels each), and transposes them back into D's rows.
        return BlurColumnGroups<T>(pJob, tables, false, [&](uint32_t x0, uint32_t nColumns, const T* pBlur) {
            for (size_t y = 0; y < h; ++y) {
                T* pOut = reinterpret_cast<T*>(pDst->GetPixelPtr(static_cast<uint32_t>(y), x0));
                for (uint32_t g = 0; g < nColumns; ++g)
                    for (int c = 0; c < C; ++c)
                        pOut[g * C + c] = pBlur[(g * h + y) * C + c];
            }
        });
    };
    // Only accepted kinds reach here, so the default is 8-bit gray.
    switch (nKind) {
    case IMAGE_KIND_RGB16:
        return run.template operator()<uint16_t, 3>();
    case IMAGE_KIND_GRAY16:
        return run.template operator()<uint16_t, 1>();
    default:
        return run.template operator()<uint8_t, 1>();
    }
}

int CAImageEffectBlur::ProcessRows(EffectJob* pJob)
{
    CAImage* pSrc = pJob->pImageSrc;
    if (!AcceptsKind(pSrc->m_nImageKind))
        return ProcessOtherFormat(pJob);
    // The tables come from the job's buffer, which Prepare filled.
    const SBlurTables tables = GetTables(pJob->pBuffer, pSrc->m_nWidth, pSrc->m_nHeight);
    const int r = BlurRowsToWork(pJob, tables);
    if (r != EFFECT_DONE)
        return r;
    // Every band must finish writing the work image before any band reads columns from it.
    if (!WaitBarrier(pJob->pBarrier))
        return EFFECT_STOPPED;
    return ProcessColumns(pJob, tables);
}
