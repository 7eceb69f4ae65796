#include "image/effects/CAImageEffectEdgeDetect.h"

#include "image/core/CAImage.h"
#include "image/kernels/EdgeRows.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Rows above, at and below the output row of one plane; nStep samples from
// one pixel to the next.
template <class T, int nStep> struct SPlaneRows {
    const T* a;
    const T* c;
    const T* b;
};

template <class T, int nStep> SPlaneRows<T, nStep> RowsAround(const CAImage& plane, uint32_t y, int nChannel)
{
    const uint32_t h = plane.m_nHeight;
    auto row = [&](uint32_t r) { return reinterpret_cast<const T*>(plane.GetRow(r)) + nChannel; };
    return { row(y == 0 ? 0 : y - 1), row(y), row(y + 1 < h ? y + 1 : y) };
}

// Largest of the four gradients of one channel at column x, with columns l
// and r as its left and right neighbours (sample indexes are column * nStep).
template <class T, int nStep>
inline int32_t ChannelEdge(const SPlaneRows<T, nStep>& p, uint32_t l, uint32_t x, uint32_t r)
{
    const size_t L = static_cast<size_t>(l) * nStep, X = static_cast<size_t>(x) * nStep,
                 R = static_cast<size_t>(r) * nStep;
    const int32_t a0 = p.a[L], a1 = p.a[X], a2 = p.a[R];
    const int32_t c0 = p.c[L], c2 = p.c[R];
    const int32_t b0 = p.b[L], b1 = p.b[X], b2 = p.b[R];
    const int32_t k = std::abs(2 * c2 + a2 + b2 - 2 * c0 - a0 - b0);
    const int32_t n = std::abs(2 * a1 + a2 + a0 - 2 * b1 - b2 - b0);
    const int32_t o = std::abs(2 * b2 + c2 + b1 - 2 * a0 - c0 - a1);
    const int32_t q = std::abs(2 * a2 + c2 + a1 - 2 * b0 - c0 - b1);
    return std::max(std::max(k, n), std::max(o, q));
}

// Edge strength of each variant at column x.
struct SGray16Edge {
    SPlaneRows<uint16_t, 1> luma;
    int32_t operator()(uint32_t l, uint32_t x, uint32_t r) const { return ChannelEdge(luma, l, x, r); }
};

struct SGray8Edge {
    SPlaneRows<uint8_t, 1> gray;
    int32_t operator()(uint32_t l, uint32_t x, uint32_t r) const { return ChannelEdge(gray, l, x, r); }
};

struct SChromaEdge {
    SPlaneRows<int16_t, 2> u, v;
    int32_t operator()(uint32_t l, uint32_t x, uint32_t r) const
    {
        return std::max(ChannelEdge(u, l, x, r), ChannelEdge(v, l, x, r));
    }
};

struct SLumaChromaEdge {
    SPlaneRows<uint16_t, 1> luma;
    SChromaEdge chroma;
    int32_t operator()(uint32_t l, uint32_t x, uint32_t r) const
    {
        return std::max(ChannelEdge(luma, l, x, r), chroma(l, x, r));
    }
};

// How a strength becomes an output sample: v = R * gain (gain >= 0) or
// R / |gain|; out = nMax - min(v, nMax), shifted right by nShift.
struct SEdgeOutput {
    int64_t nGain;
    int64_t nMax;
    int nShift;

    int64_t operator()(int32_t nStrength) const
    {
        const int64_t v = nGain >= 0 ? nStrength * nGain : nStrength / -nGain;
        return (nMax - std::min(v, nMax)) >> nShift;
    }
};

// The output as the AVX2 rows take it, when they can: a gain that keeps
// the products inside 32 bits, or a division by a power of two.
bool VectorOutput(const SEdgeOutput& output, SEdgeRowOutput& vector)
{
    vector.nMax = static_cast<int32_t>(output.nMax);
    vector.nOutShift = output.nShift;
    if (output.nGain >= 0 && output.nGain <= kEdgeRowMaxMul) {
        vector.nMul = static_cast<int32_t>(output.nGain);
        vector.nDivShift = 0;
        return true;
    }
    const int64_t d = -output.nGain;
    if (d <= 0 || d > (int64_t(1) << 30) || (d & (d - 1)) != 0)
        return false;
    vector.nMul = 1;
    vector.nDivShift = 0;
    while ((int64_t(1) << vector.nDivShift) < d)
        ++vector.nDivShift;
    return true;
}

// The planes of the variants the AVX2 rows cover (16-bit luma, with or
// without chroma); false for the others.
bool VectorPlanes(const SGray16Edge& edge, SEdgeRowPlanes& planes)
{
    planes.pLuma[0] = edge.luma.a;
    planes.pLuma[1] = edge.luma.c;
    planes.pLuma[2] = edge.luma.b;
    return true;
}

bool VectorPlanes(const SLumaChromaEdge& edge, SEdgeRowPlanes& planes)
{
    VectorPlanes(SGray16Edge { edge.luma }, planes);
    // The U channel's rows start the interleaved pairs.
    planes.pChroma[0] = edge.chroma.u.a;
    planes.pChroma[1] = edge.chroma.u.c;
    planes.pChroma[2] = edge.chroma.u.b;
    return true;
}

template <class Edge> bool VectorPlanes(const Edge&, SEdgeRowPlanes&)
{
    return false;
}

// One output row of nWidth samples; with bVectors the AVX2 rows take the
// columns they can.
template <class Edge, class TOut>
void EdgeDetectRow(const Edge& edge, uint32_t nWidth, const SEdgeOutput& output, TOut* pOut, bool bVectors)
{
    if (nWidth < 3) {
        for (uint32_t x = 0; x < nWidth; ++x)
            pOut[x] = static_cast<TOut>(output(edge(x == 0 ? 0 : x - 1, x, x + 1 < nWidth ? x + 1 : x)));
        return;
    }
    uint32_t x = 1;
    SEdgeRowPlanes planes;
    SEdgeRowOutput vector;
    if (bVectors && VectorPlanes(edge, planes) && VectorOutput(output, vector)) {
        if constexpr (sizeof(TOut) == 1)
            x = EdgeRowAvx2(planes, nWidth, vector, pOut, nullptr);
        else
            x = EdgeRowAvx2(planes, nWidth, vector, nullptr, pOut);
    }
    for (; x + 1 < nWidth; ++x)
        pOut[x] = static_cast<TOut>(output(edge(x - 1, x, x + 1)));
    pOut[0] = pOut[1];
    pOut[nWidth - 1] = pOut[nWidth - 2];
}

bool SameSize(const CAImage& a, const CAImage& b)
{
    return a.m_nWidth == b.m_nWidth && a.m_nHeight == b.m_nHeight;
}

bool HasPixels(const CAImage& image)
{
    return image.IsEmpty() || image.m_pData != nullptr;
}

} // namespace

int CAImageEffectEdgeDetect::Prepare(
    CAImage* pImageSrc, CAImage* pImageSrc2, CAImage* /*pImageSrc3*/, CAImage* pImageDst, CTaskProgress* /*pTask*/)
{
    if (pImageSrc == nullptr || pImageDst == nullptr || pImageDst == pImageSrc || pImageDst == pImageSrc2)
        return EFFECT_BAD_IMAGES;
    const uint32_t nDstKind = pImageDst->m_nImageKind;
    if (nDstKind != IMAGE_KIND_GRAY16 && nDstKind != IMAGE_KIND_GRAY8)
        return EFFECT_BAD_IMAGES;
    const uint32_t nKind = pImageSrc->m_nImageKind;
    bool bOk = false;
    if (pImageSrc2 == nullptr)
        bOk = nKind == IMAGE_KIND_GRAY16 || (nKind == IMAGE_KIND_GRAY8 && nDstKind == IMAGE_KIND_GRAY8);
    else if (nKind == IMAGE_KIND_GRAY16)
        bOk = pImageSrc2->m_nImageKind == IMAGE_KIND_UV16;
    else if (nKind == IMAGE_KIND_UV16)
        bOk = pImageSrc2 == pImageSrc;
    if (!bOk || !SameSize(*pImageSrc, *pImageDst) || (pImageSrc2 != nullptr && !SameSize(*pImageSrc, *pImageSrc2)))
        return EFFECT_BAD_IMAGES;
    if (!HasPixels(*pImageSrc) || !HasPixels(*pImageDst) || (pImageSrc2 != nullptr && !HasPixels(*pImageSrc2)))
        return EFFECT_BAD_IMAGES;
    return EFFECT_DONE;
}

int CAImageEffectEdgeDetect::ProcessRows(EffectJob* pJob)
{
    const CAImage& src = *pJob->pImageSrc;
    const CAImage* pSrc2 = pJob->pImageSrc2;
    const CAImage& dst = *pJob->pImageDst;
    const uint32_t w = src.m_nWidth;
    const int32_t nStep = GetStopStep(w);
    const int32_t nEnd = static_cast<int32_t>(std::min<int64_t>(pJob->nEndRow, src.m_nHeight));
    const bool b8BitSource = src.m_nImageKind == IMAGE_KIND_GRAY8;
    const bool b8BitDst = dst.m_nImageKind == IMAGE_KIND_GRAY8;
    SEdgeOutput output;
    output.nGain = m_nGain;
    output.nMax = b8BitSource ? 255 : 65535;
    output.nShift = b8BitDst && !b8BitSource ? 8 : 0;

    const bool bVectors = m_bUseSimd && CpuHasAvx2();

    // The variant is chosen once per band; makeEdge gives its strength
    // functor for row y.
    auto run = [&](auto makeEdge) -> int {
        auto edgeRow = [&](int32_t y) {
            const uint32_t r = static_cast<uint32_t>(y);
            const auto edge = makeEdge(r);
            if (b8BitDst)
                EdgeDetectRow(edge, w, output, dst.GetRow(r), bVectors);
            else
                EdgeDetectRow(edge, w, output, reinterpret_cast<uint16_t*>(dst.GetRow(r)), bVectors);
        };
        if (pJob->nThreads <= 1 || pJob->pBarrier == nullptr) {
            for (int32_t y = pJob->nFirstRow; y < nEnd; ++y) {
                edgeRow(y);
                pJob->SetRowProgress(y);
                if (pJob->IsStopRow(y, nStep))
                    return EFFECT_STOPPED;
            }
            return EFFECT_DONE;
        }
        // The bands take the image's rows 16 at a time (each row reads its
        // neighbours) as they become free, so a band whose processor is held
        // up elsewhere does not keep the others waiting at the end.
        return pJob->ForClaimedRows(static_cast<int32_t>(src.m_nHeight), std::max<int32_t>(16, nStep), edgeRow);
    };
    auto chroma = [](const CAImage& plane, uint32_t r) {
        return SChromaEdge { RowsAround<int16_t, 2>(plane, r, 0), RowsAround<int16_t, 2>(plane, r, 1) };
    };

    if (src.m_nImageKind == IMAGE_KIND_UV16)
        return run([&](uint32_t r) { return chroma(src, r); });
    if (pSrc2 != nullptr)
        return run([&](uint32_t r) {
            return SLumaChromaEdge { RowsAround<uint16_t, 1>(src, r, 0), chroma(*pSrc2, r) };
        });
    if (b8BitSource)
        return run([&](uint32_t r) { return SGray8Edge { RowsAround<uint8_t, 1>(src, r, 0) }; });
    return run([&](uint32_t r) { return SGray16Edge { RowsAround<uint16_t, 1>(src, r, 0) }; });
}
