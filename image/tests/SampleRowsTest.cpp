// Sample row kernels: every vector path the processor runs gives the bytes of
// the portable path, for lengths around the vector widths, unaligned rows and
// all sample values, never writes past the row, and swaps in place.

#include "image/kernels/SampleRows.h"

#include <gtest/gtest.h>

#include <vector>

using namespace sample_rows;

namespace {

constexpr ESampleRowsPath kVectorPaths[] = { ESampleRowsPath::Ssse3, ESampleRowsPath::Avx2 };
// Lengths below, at and around the block sizes (16, 24, 32 samples; 8 pixels).
constexpr size_t kLengths[] = { 0, 1, 2, 3, 7, 8, 9, 15, 16, 17, 23, 24, 25, 31, 32, 33, 47, 63, 64, 65, 100, 6001 };
constexpr uint16_t kGuard = 0xA55A;

uint8_t Byte(size_t i)
{
    return static_cast<uint8_t>(i * 37 + 11);
}

uint16_t Word(size_t i)
{
    return static_cast<uint16_t>(i * 40503u + (i >> 3));
}

TEST(SampleRowsTest, PortableKernelsGiveTheDefinedSamples)
{
    const SSampleRowKernels& k = GetKernels(ESampleRowsPath::Portable);
    const uint8_t bytes[3] = { 0x00, 0xAB, 0xFF };
    uint16_t wide[3] = {};
    k.pfnExpand8To16(bytes, wide, 3);
    EXPECT_EQ(wide[0], 0x0000);
    EXPECT_EQ(wide[1], 0xAB00);
    EXPECT_EQ(wide[2], 0xFF00);

    const uint16_t words[3] = { 0x00FF, 0x12FF, 0xFF00 };
    uint8_t narrow[3] = {};
    k.pfnNarrow16To8(words, narrow, 3);
    EXPECT_EQ(narrow[0], 0x00);
    EXPECT_EQ(narrow[1], 0x12);
    EXPECT_EQ(narrow[2], 0xFF);

    const uint16_t pixels[6] = { 1, 2, 3, 40000, 50000, 60000 };
    uint16_t swapped[6] = {};
    k.pfnSwapOuter16(pixels, swapped, 2);
    EXPECT_EQ(std::vector<uint16_t>(swapped, swapped + 6), (std::vector<uint16_t> { 3, 2, 1, 60000, 50000, 40000 }));

    // B, G, R: white, pure blue, pure red, and a gray of 1000.
    const uint16_t bgr[12] = { 65535, 65535, 65535, 65535, 0, 0, 0, 0, 65535, 1000, 1000, 1000 };
    uint16_t luma[4] = {}, lumaAlone[4] = {};
    int16_t chroma[8] = {};
    k.pfnYuvFromBgr16(bgr, luma, chroma, 4);
    k.pfnLumaFromBgr16(bgr, lumaAlone, 4);
    // (9797 R + 19234 G + 3735 B) >> 15; (16384 B - 5529 R - 10854 G) >> 15;
    // (16384 R - 13719 G - 2664 B) >> 15, rounded down.
    EXPECT_EQ(std::vector<uint16_t>(luma, luma + 4), (std::vector<uint16_t> { 65531, 7469, 19593, 999 }));
    EXPECT_EQ(std::vector<uint16_t>(lumaAlone, lumaAlone + 4), std::vector<uint16_t>(luma, luma + 4));
    EXPECT_EQ(
        std::vector<int16_t>(chroma, chroma + 8), (std::vector<int16_t> { 1, 1, 32767, -5328, -11058, 32767, 0, 0 }));

    // And back: B = Y + (29147 U >> 14), G = Y - (5660 U >> 14) - (11745 V
    // >> 14), R = Y + (23060 V >> 14), each clamped to 0..65535 (the
    // shifts round down, also below 0).
    const uint16_t backLuma[4] = { 1000, 65535, 0, 30000 };
    const int16_t backChroma[8] = { 0, 0, 32767, 32767, -32768, -32768, -1, 1 };
    uint16_t back[12] = {};
    k.pfnBgr16FromYuv(backLuma, backChroma, back, 4);
    EXPECT_EQ(std::vector<uint16_t>(back, back + 12),
        (std::vector<uint16_t> { 1000, 1000, 1000, 65535, 30727, 65535, 0, 34810, 0, 29998, 30001, 30001 }));
}

TEST(SampleRowsTest, VectorPathsMatchThePortablePathBitForBit)
{
    const SSampleRowKernels& ref = GetKernels(ESampleRowsPath::Portable);
    for (ESampleRowsPath path : kVectorPaths) {
        if (!IsPathSupported(path))
            continue;
        const SSampleRowKernels& k = GetKernels(path);
        for (size_t n : kLengths) {
            // Odd offsets make every load and store unaligned.
            for (size_t nOffset : { size_t(0), size_t(1), size_t(3) }) {
                SCOPED_TRACE(
                    testing::Message() << "path " << static_cast<int>(path) << " n " << n << " offset " << nOffset);
                std::vector<uint8_t> src8(n + nOffset);
                std::vector<uint16_t> src16(3 * n + nOffset);
                for (size_t i = 0; i < src8.size(); ++i)
                    src8[i] = Byte(i);
                for (size_t i = 0; i < src16.size(); ++i)
                    src16[i] = Word(i);

                std::vector<uint16_t> wideRef(n + nOffset + 1, kGuard), wide(wideRef);
                ref.pfnExpand8To16(src8.data() + nOffset, wideRef.data() + nOffset, n);
                k.pfnExpand8To16(src8.data() + nOffset, wide.data() + nOffset, n);
                EXPECT_EQ(wide, wideRef);

                std::vector<uint8_t> narrowRef(n + nOffset + 1, 0x5A), narrow(narrowRef);
                ref.pfnNarrow16To8(src16.data() + nOffset, narrowRef.data() + nOffset, n);
                k.pfnNarrow16To8(src16.data() + nOffset, narrow.data() + nOffset, n);
                EXPECT_EQ(narrow, narrowRef);

                std::vector<uint16_t> swapRef(3 * n + nOffset + 1, kGuard), swap(swapRef);
                ref.pfnSwapOuter16(src16.data() + nOffset, swapRef.data() + nOffset, n);
                k.pfnSwapOuter16(src16.data() + nOffset, swap.data() + nOffset, n);
                EXPECT_EQ(swap, swapRef);

                // Luma and chroma, also of the extremes (every third pixel
                // of the second source black, white or a primary).
                std::vector<uint16_t> extremes(src16);
                for (size_t i = 0; i + 3 <= extremes.size(); i += 9)
                    for (size_t c = 0; c < 3; ++c)
                        extremes[i + c] = ((i / 9 + c) % 4 == 0 || (i / 9) % 5 == 0) ? 65535 : 0;
                for (const std::vector<uint16_t>* pSrc : { &src16, &extremes }) {
                    std::vector<uint16_t> lumaRef(n + nOffset + 1, kGuard), luma(lumaRef), lumaAlone(lumaRef);
                    std::vector<int16_t> chromaRef(2 * n + nOffset + 1, 0x5A5A), chroma(chromaRef);
                    ref.pfnYuvFromBgr16(
                        pSrc->data() + nOffset, lumaRef.data() + nOffset, chromaRef.data() + nOffset, n);
                    k.pfnYuvFromBgr16(pSrc->data() + nOffset, luma.data() + nOffset, chroma.data() + nOffset, n);
                    k.pfnLumaFromBgr16(pSrc->data() + nOffset, lumaAlone.data() + nOffset, n);
                    EXPECT_EQ(luma, lumaRef);
                    EXPECT_EQ(lumaAlone, lumaRef);
                    EXPECT_EQ(chroma, chromaRef);
                }

                // Back to B, G, R from luma and chroma over their whole
                // ranges, with the extremes that clamp at both ends.
                const auto* pChroma16 = reinterpret_cast<const int16_t*>(extremes.data());
                std::vector<uint16_t> bgrRef(3 * n + nOffset + 1, kGuard), bgr(bgrRef);
                ref.pfnBgr16FromYuv(src16.data() + nOffset, pChroma16 + nOffset, bgrRef.data() + nOffset, n);
                k.pfnBgr16FromYuv(src16.data() + nOffset, pChroma16 + nOffset, bgr.data() + nOffset, n);
                EXPECT_EQ(bgr, bgrRef);

                // In place equals out of place.
                std::vector<uint16_t> inPlace(src16);
                inPlace.push_back(kGuard);
                k.pfnSwapOuter16(inPlace.data() + nOffset, inPlace.data() + nOffset, n);
                EXPECT_TRUE(std::equal(swapRef.begin() + nOffset, swapRef.end(), inPlace.begin() + nOffset));
            }
        }
    }
}

TEST(SampleRowsTest, NarrowingCoversEverySampleValue)
{
    std::vector<uint16_t> all(65536);
    for (size_t i = 0; i < all.size(); ++i)
        all[i] = static_cast<uint16_t>(i);
    std::vector<uint8_t> out(all.size());
    Narrow16To8(all.data(), out.data(), all.size());
    for (size_t i = 0; i < all.size(); ++i)
        ASSERT_EQ(out[i], i >> 8) << i;
}

TEST(SampleRowsTest, OverlappingRowsGiveThePortableResult)
{
    // A row expanded onto itself: what the portable path defines for it.
    std::vector<uint8_t> ref(200), row(200);
    for (size_t i = 0; i < ref.size(); ++i)
        ref[i] = row[i] = Byte(i);
    GetKernels(ESampleRowsPath::Portable)
        .pfnExpand8To16(ref.data() + 100, reinterpret_cast<uint16_t*>(ref.data() + 98), 50);
    Expand8To16(row.data() + 100, reinterpret_cast<uint16_t*>(row.data() + 98), 50);
    EXPECT_EQ(row, ref);

    std::vector<uint16_t> words(3 * 40), wordsRef;
    for (size_t i = 0; i < words.size(); ++i)
        words[i] = Word(i);
    wordsRef = words;
    GetKernels(ESampleRowsPath::Portable).pfnSwapOuter16(wordsRef.data() + 3, wordsRef.data(), 36);
    SwapOuter16(words.data() + 3, words.data(), 36);
    EXPECT_EQ(words, wordsRef);
}

} // namespace
