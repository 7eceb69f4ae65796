#pragma once
// Small interleaved images for the effect tests: 8-bit gray, 8-bit RGB and
// 16-bit RGB. CopyRowsTo hands each row to the destination's matching row
// writer and records every call; the writers convert between 8 and 16 bits
// (v * 257 up, v >> 8 down). Pixels are filled with x + 10 * y + 7 * channel.

#include "image/core/CAImage.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <tuple>
#include <type_traits>
#include <vector>

namespace efftest {

// One CopyRowsTo call: source row, destination row, count, width.
using CopyCall = std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>;

template <class T, int N> class CTestImage : public CAImage {
public:
    CTestImage() { m_nImageKind = Kind(); }

    static constexpr ImageKind Kind()
    {
        if constexpr (N == 1)
            return IMAGE_KIND_GRAY8;
        else if constexpr (std::is_same_v<T, uint8_t>)
            return IMAGE_KIND_RGB8;
        else
            return IMAGE_KIND_RGB16;
    }

    int GetBytesPerPixel() const override { return static_cast<int>(sizeof(T)) * N; }
    int GetChannelCount() const override { return N; }
    std::unique_ptr<CAImage> CreateSameType() const override { return std::make_unique<CTestImage>(); }

    T* Pixel(uint32_t x, uint32_t y) const { return reinterpret_cast<T*>(GetPixelPtr(y, x)); }

    void FillPattern()
    {
        for (uint32_t y = 0; y < m_nHeight; ++y)
            for (uint32_t x = 0; x < m_nWidth; ++x)
                for (int c = 0; c < N; ++c)
                    Pixel(x, y)[c] = static_cast<T>(x + 10 * y + 7 * c);
    }
    // Sets every byte of the buffer, padding included.
    void FillBytes(uint8_t v) { std::memset(m_pData, v, GetBufferSize()); }

    int32_t CopyRowsTo(CAImage* pDst, uint32_t nSrcRow, uint32_t nDstRow, uint32_t nCount, uint32_t nWidth) override
    {
        {
            std::lock_guard<std::mutex> lock(m_callMutex);
            m_calls.emplace_back(nSrcRow, nDstRow, nCount, nWidth);
        }
        const uint32_t w = nWidth != 0 ? nWidth : m_nWidth;
        for (uint32_t r = 0; r < nCount; ++r) {
            if (nSrcRow + r >= m_nHeight)
                return -1;
            const T* pRow = reinterpret_cast<const T*>(GetRow(nSrcRow + r));
            if constexpr (N == 1)
                pDst->PutRowGray8(reinterpret_cast<const uint8_t*>(pRow), 0, nDstRow + r, w);
            else if constexpr (std::is_same_v<T, uint8_t>)
                pDst->PutRowRGB8(pRow, 0, nDstRow + r, w);
            else
                pDst->PutRowRGB16(pRow, 0, nDstRow + r, w);
        }
        return -1;
    }

    std::vector<CopyCall> TakeCalls()
    {
        std::lock_guard<std::mutex> lock(m_callMutex);
        std::vector<CopyCall> calls = std::move(m_calls);
        m_calls.clear();
        std::sort(calls.begin(), calls.end());
        return calls;
    }

    void PutRowRGB16(const uint16_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount) override
    {
        PutInterleaved(pSrc, 3, x, y, nCount);
    }
    void PutRowRGB8(const uint8_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount) override
    {
        PutInterleaved(pSrc, 3, x, y, nCount);
    }
    void PutRowGray8(const uint8_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount) override
    {
        PutInterleaved(pSrc, 1, x, y, nCount);
    }
    void PutRowGray16(const uint16_t* pSrc, uint32_t x, uint32_t y, uint32_t nCount) override
    {
        PutInterleaved(pSrc, 1, x, y, nCount);
    }
    void PutRowBGR16(const uint16_t*, uint32_t, uint32_t, uint32_t) override { }
    void PutRowBGR8(const uint8_t*, uint32_t, uint32_t, uint32_t) override { }
    void PutRowBGRA8(const uint8_t*, uint32_t, uint32_t, uint32_t) override { }
    void PutRowRGBA8(const uint8_t*, uint32_t, uint32_t, uint32_t) override { }
    void PutRowRGBA16(const uint16_t*, uint32_t, uint32_t, uint32_t) override { }
    void PutChannel16(const uint16_t*, uint32_t, uint32_t, uint32_t, int32_t) override { }
    void PutChannel8(const uint8_t*, uint32_t, uint32_t, uint32_t, int32_t) override { }
    void PutRowYUV(const uint16_t*, const int16_t*, uint32_t, uint32_t, uint32_t) override { }
    void PutRowHSV(const uint16_t*, const uint16_t*, uint32_t, uint32_t, uint32_t) override { }
    void PutRowHSL(const uint16_t*, const uint16_t*, uint32_t, uint32_t, uint32_t) override { }
    bool CreateBitmap(bool, SBitmapView&) const override { return false; }

private:
    // Converts nSrcChannels-channel samples of type S into this format
    // (gray is repeated into every channel; RGB into gray takes the first).
    template <class S> void PutInterleaved(const S* pSrc, int nSrcChannels, uint32_t x, uint32_t y, uint32_t nCount)
    {
        for (uint32_t i = 0; i < nCount; ++i) {
            T* p = Pixel(x + i, y);
            for (int c = 0; c < N; ++c) {
                const S v = pSrc[static_cast<size_t>(i) * nSrcChannels + (nSrcChannels == 1 ? 0 : c)];
                if constexpr (sizeof(S) == sizeof(T))
                    p[c] = static_cast<T>(v);
                else if constexpr (sizeof(S) > sizeof(T))
                    p[c] = static_cast<T>(v >> 8);
                else
                    p[c] = static_cast<T>(v * 257);
            }
        }
    }

    std::mutex m_callMutex;
    std::vector<CopyCall> m_calls;
};

using CTestGray8 = CTestImage<uint8_t, 1>;
using CTestRGB8 = CTestImage<uint8_t, 3>;
using CTestRGB16 = CTestImage<uint16_t, 3>;

// A new image of type I, allocated and filled with the pattern.
template <class I> std::unique_ptr<I> MakePatternImage(uint32_t nWidth, uint32_t nHeight)
{
    auto p = std::make_unique<I>();
    if (!p->Allocate(nWidth, nHeight))
        return nullptr;
    p->FillBytes(0);
    p->FillPattern();
    return p;
}

// The bytes of the image's pixels, row by row, without the row padding.
inline std::vector<uint8_t> PixelBytes(const CAImage& image)
{
    std::vector<uint8_t> bytes;
    const size_t nRowBytes = static_cast<size_t>(image.m_nWidth) * image.GetBytesPerPixel();
    for (uint32_t y = 0; y < image.m_nHeight; ++y)
        bytes.insert(bytes.end(), image.GetRow(y), image.GetRow(y) + nRowBytes);
    return bytes;
}

} // namespace efftest
