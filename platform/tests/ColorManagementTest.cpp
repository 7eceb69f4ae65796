/*
 * The tests cover the colour-management layer. Profiles are opened from standard ids, from memory
 * or from a file, paired into transforms, and used by TranslateBitmapBits to convert bitmaps
 * between 8- and 16-bit RGB and gray layouts. Two RGB profiles are built once with
 * CreateRGBProfileData and kept in function-local statics; STransform turns a pair of them into a
 * transform handle and frees it. The checks cover refusal of bad arguments and damaged bytes,
 * untouched row padding, agreement of in-place and out-of-place results, a progress callback that
 * can stop work part way, and gray handling.
 */
#include "platform/ColorManagement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The fields are read here as white point, then red, green and blue chromaticities, then a curve
// value. The gray test's expectations treat 0.0 as the sRGB curve and 563/256 (about 2.2) as a
// pure power curve; only green differs from kSRGB, which widens the gamut.
const SRGBColorSpace kSRGB = { 0.3127, 0.3290, 0.64, 0.33, 0.30, 0.60, 0.15, 0.06, 0.0 };
const SRGBColorSpace kWideD65 = { 0.3127, 0.3290, 0.64, 0.33, 0.21, 0.71, 0.15, 0.06, 563.0 / 256.0 };

// Bytes per pixel let the tests derive strides; for example 7 pixels of BM_16b_RGB take 42 bytes
// before padding.
struct SFormatCase {
    uint32_t nFormat;
    uint32_t nBytesPerPixel;
};

// These four formats are looped over in every source and destination pairing, 16 pairs in all.
const SFormatCase kFormats[] = { { BM_RGBTRIPLETS, 3 }, { BM_16b_RGB, 6 }, { BM_GRAY, 1 }, { BM_16b_GRAY, 2 } };

// Owns a transform from one profile to another, both opened from memory.
struct STransform {
    // This stays null when either profile fails to open or the transform is refused, so tests
    // assert on it before use.
    HTRANSFORM h = nullptr;
    STransform(const std::vector<uint8_t>& src, const std::vector<uint8_t>& dst)
    {
        // Both profiles are closed once the transform exists, yet the transform is used
        // afterwards, so it must not need them open.
        HPROFILE profiles[2] = { OpenColorProfileFromMemory(src.data(), uint32_t(src.size())),
            OpenColorProfileFromMemory(dst.data(), uint32_t(dst.size())) };
        const uint32_t intent = INTENT_PERCEPTUAL;
        // When one open fails, the other handle is still closed below; CloseColorProfile on null
        // only returns false, as tested further down.
        if (profiles[0] != nullptr && profiles[1] != nullptr)
            h = CreateMultiProfileTransform(profiles, 2, &intent, 1, BEST_MODE);
        CloseColorProfile(profiles[0]);
        CloseColorProfile(profiles[1]);
    }
    // DeleteColorTransform on a null handle returns false, so a failed construction destroys
    // cleanly.
    ~STransform() { DeleteColorTransform(h); }
};

// The profile bytes are built on first call and shared by every later test; CreatedProfileHeader
// checks that building them again yields identical bytes.
const std::vector<uint8_t>& GetSRGBBytes()
{
    static const std::vector<uint8_t> bytes = CreateRGBProfileData(kSRGB, "sRGB test");
    return bytes;
}

const std::vector<uint8_t>& GetWideBytes()
{
    static const std::vector<uint8_t> bytes = CreateRGBProfileData(kWideD65, "wide test");
    return bytes;
}

// A bitmap whose pixel bytes vary with x and y (value = x + 10 y scaled into the format) and whose row padding
// holds a marker byte.
std::vector<uint8_t> MakeBitmap(uint32_t nWidth, uint32_t nHeight, uint32_t uStride, uint32_t nBytesPerPixel)
{
    // Every byte starts as the 0xA5 marker, and only the first nWidth * nBytesPerPixel bytes of
    // each row are overwritten, so the padding keeps the marker.
    std::vector<uint8_t> bits(size_t(uStride) * nHeight, 0xA5);
    // Values vary by byte index, not by pixel: for row 1, byte 8 gets 37*1 + 11*1 + 10 + 3 = 61,
    // truncated to 8 bits.
    for (uint32_t y = 0; y < nHeight; ++y)
        for (uint32_t i = 0; i < nWidth * nBytesPerPixel; ++i)
            bits[size_t(y) * uStride + i] = uint8_t(37 * (i % 7) + 11 * (i / 7) + 10 * y + 3);
    return bits;
}

double SRGBToLinear(double v)
{
    // This is the standard sRGB decode, for example v = 0.5 gives (0.555 / 1.055)^2.4, about
    // 0.214.
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

} // namespace

TEST(ColorManagement, StandardProfilesAreSRGB)
{
    HPROFILE hSRGB = OpenStandardColorSpaceProfile(LCS_sRGB);
    HPROFILE hWindows = OpenStandardColorSpaceProfile(LCS_WINDOWS_COLOR_SPACE);
    ASSERT_NE(hSRGB, nullptr);
    ASSERT_NE(hWindows, nullptr);
    // An id that is neither known colour space gives no profile.
    EXPECT_EQ(OpenStandardColorSpaceProfile(0x41424344), nullptr);

    const HPROFILE profiles[2] = { hSRGB, hWindows };
    const uint32_t intents[2] = { INTENT_PERCEPTUAL, INTENT_PERCEPTUAL };
    HTRANSFORM h = CreateMultiProfileTransform(profiles, 2, intents, 2, BEST_MODE);
    EXPECT_TRUE(CloseColorProfile(hSRGB));
    EXPECT_TRUE(CloseColorProfile(hWindows));
    ASSERT_NE(h, nullptr);

    // sRGB to sRGB leaves 16-bit colours where they are.
    std::vector<uint16_t> px;
    // Steps of 4369 reach 65535 exactly after 15 steps, so there are 16 pixels including both
    // ends. The third channel wraps, e.g. 13107 * 7 = 91749 becomes 26213.
    for (uint32_t v = 0; v <= 65535; v += 4369)
        px.insert(px.end(), { uint16_t(v), uint16_t(65535 - v), uint16_t((v * 7) & 0xFFFF) });
    std::vector<uint16_t> out(px.size());
    // 16 pixels of 6 bytes give a 96-byte stride with no padding.
    const uint32_t nWidth = uint32_t(px.size() / 3);
    ASSERT_TRUE(TranslateBitmapBits(
        h, px.data(), BM_16b_RGB, nWidth, 1, nWidth * 6, out.data(), BM_16b_RGB, nWidth * 6, nullptr, nullptr));
    // One unit of tolerance allows for rounding through the identity transform.
    for (size_t i = 0; i < px.size(); ++i)
        EXPECT_NEAR(out[i], px[i], 1) << i;
    EXPECT_TRUE(DeleteColorTransform(h));
    EXPECT_FALSE(DeleteColorTransform(nullptr));
    EXPECT_FALSE(CloseColorProfile(nullptr));
}

TEST(ColorManagement, CreateTransformRejectsBadArguments)
{
    HPROFILE h = OpenColorProfileFromMemory(GetSRGBBytes().data(), uint32_t(GetSRGBBytes().size()));
    ASSERT_NE(h, nullptr);
    const HPROFILE profiles[2] = { h, nullptr };
    const uint32_t intents[2] = { INTENT_PERCEPTUAL, INTENT_PERCEPTUAL };
    const uint32_t badIntent = 7;
    // The second profile here is null, so the pair is refused.
    EXPECT_EQ(CreateMultiProfileTransform(profiles, 2, intents, 2, BEST_MODE), nullptr); // null profile
    EXPECT_EQ(CreateMultiProfileTransform(profiles, 1, intents, 0, BEST_MODE), nullptr); // no intents
    EXPECT_EQ(CreateMultiProfileTransform(profiles, 1, nullptr, 1, BEST_MODE), nullptr);
    // An intent value outside the known constants is refused.
    EXPECT_EQ(CreateMultiProfileTransform(profiles, 1, &badIntent, 1, BEST_MODE), nullptr);
    EXPECT_EQ(CreateMultiProfileTransform(nullptr, 2, intents, 2, BEST_MODE), nullptr);
    CloseColorProfile(h);
}

TEST(ColorManagement, TruncatedOrCorruptProfilesGiveNoTransform)
{
    const std::vector<uint8_t>& good = GetSRGBBytes();
    // The damage loop below changes only bytes from offset 128 on, so the profile needs room past
    // that.
    ASSERT_GT(good.size(), 300u);
    HPROFILE hTarget = OpenStandardColorSpaceProfile(LCS_sRGB);
    ASSERT_NE(hTarget, nullptr);
    const uint32_t intent = INTENT_PERCEPTUAL;

    // Every cut-off length, and garbage of the right size.
    for (size_t n = 0; n < good.size(); ++n) {
        // Every shorter length is tried. Opening may succeed, but no transform may come out; when
        // opening fails the transform is simply null.
        HPROFILE h = OpenColorProfileFromMemory(good.data(), uint32_t(n));
        const HPROFILE profiles[2] = { h, hTarget };
        HTRANSFORM t = h != nullptr ? CreateMultiProfileTransform(profiles, 2, &intent, 1, BEST_MODE) : nullptr;
        EXPECT_EQ(t, nullptr) << n;
        DeleteColorTransform(t);
        CloseColorProfile(h);
    }
    // A buffer of one repeated byte of full length must not open.
    const std::vector<uint8_t> garbage(good.size(), 0x5C);
    EXPECT_EQ(OpenColorProfileFromMemory(garbage.data(), uint32_t(garbage.size())), nullptr);

    // Damaged bytes (deterministic flips, tag offsets and sizes among them) must never crash; whatever transform
    // comes out must translate.
    uint32_t seed = 12345;
    for (int i = 0; i < 400; ++i) {
        std::vector<uint8_t> bad = good;
        for (int k = 0; k < 1 + i % 4; ++k) {
            // A fixed-seed linear congruential step, wrapping modulo 2^32 as unsigned arithmetic,
            // makes the same damage on every run. Each round changes 1 to 4 bytes.
            seed = seed * 1664525u + 1013904223u;
            const size_t pos = 128 + (seed >> 8) % (bad.size() - 128);
            // Positions fall in [128, size) and take the seed's top byte as the new value.
            bad[pos] = uint8_t(seed >> 24);
        }
        HPROFILE h = OpenColorProfileFromMemory(bad.data(), uint32_t(bad.size()));
        if (h == nullptr)
            continue;
        const HPROFILE profiles[2] = { h, hTarget };
        HTRANSFORM t = CreateMultiProfileTransform(profiles, 2, &intent, 1, BEST_MODE);
        // The damaged profile is closed before the transform is used, so the transform must stand
        // alone.
        CloseColorProfile(h);
        if (t != nullptr) {
            uint8_t px[12] = { 1, 2, 3, 200, 100, 50, 0, 0, 0, 255, 255, 255 };
            // Only six values are set; the rest are zero. Width 2 at 6 bytes fills the 12-byte
            // stride.
            uint16_t px16[12] = { 100, 2000, 30000, 65535, 0, 40000 };
            EXPECT_TRUE(TranslateBitmapBits(t, px, BM_RGBTRIPLETS, 4, 1, 12, px, BM_RGBTRIPLETS, 12, nullptr, nullptr));
            EXPECT_TRUE(TranslateBitmapBits(t, px16, BM_16b_RGB, 2, 1, 12, px16, BM_16b_RGB, 12, nullptr, nullptr));
            DeleteColorTransform(t);
        }
    }
    CloseColorProfile(hTarget);
}

TEST(ColorManagement, ProfileFromFile)
{
    // The name carries the test run's random seed.
    const std::filesystem::path path = std::filesystem::temp_directory_path()
        / ("vx_cm_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".icc");
    {
        std::ofstream file(path, std::ios::binary);
        file.write(reinterpret_cast<const char*>(GetWideBytes().data()), std::streamsize(GetWideBytes().size()));
    }
    HPROFILE h = OpenColorProfileFromFile(path);
    EXPECT_NE(h, nullptr);
    CloseColorProfile(h);
    // One byte short of the declared size must fail, as with memory.
    std::filesystem::resize_file(path, GetWideBytes().size() - 1);
    EXPECT_EQ(OpenColorProfileFromFile(path), nullptr);
    std::filesystem::remove(path);
    EXPECT_EQ(OpenColorProfileFromFile(path), nullptr);
    // A directory path gives no profile.
    EXPECT_EQ(OpenColorProfileFromFile(std::filesystem::temp_directory_path()), nullptr);
}

TEST(ColorManagement, UnsupportedFormatsAndArgumentsFail)
{
    STransform t(GetSRGBBytes(), GetWideBytes());
    ASSERT_NE(t.h, nullptr);
    // Four 16-bit RGB pixels use 24 of each 32-byte row.
    std::vector<uint8_t> src = MakeBitmap(4, 2, 32, 6);
    std::vector<uint8_t> dst(src.size());
    struct SCase {
        uint32_t nSrcFormat, nDstFormat, uStrideSrc, uStrideDst;
        bool bOk;
    };
    const SCase cases[] = {
        { BM_16b_RGB, BM_16b_RGB, 32, 32, true },
        { BM_x555RGB, BM_16b_RGB, 32, 32, false },
        { BM_16b_RGB, BM_x555RGB, 32, 32, false },
        { 0x1234, BM_16b_RGB, 32, 32, false },
        { BM_16b_RGB, BM_16b_RGB, 23, 32, false }, // 4 pixels of 6 bytes need 24
        { BM_16b_RGB, BM_16b_RGB, 32, 23, false },
        { BM_16b_RGB, BM_16b_RGB, 24, 24, true },
    };
    for (const SCase& c : cases)
        EXPECT_EQ(TranslateBitmapBits(t.h, src.data(), c.nSrcFormat, 4, 2, c.uStrideSrc, dst.data(), c.nDstFormat,
                      c.uStrideDst, nullptr, nullptr),
            c.bOk)
            << c.nSrcFormat << " " << c.nDstFormat << " " << c.uStrideSrc << " " << c.uStrideDst;
    // A null transform or a null source is refused before any work.
    EXPECT_FALSE(
        TranslateBitmapBits(nullptr, src.data(), BM_16b_RGB, 4, 2, 32, dst.data(), BM_16b_RGB, 32, nullptr, nullptr));
    EXPECT_FALSE(TranslateBitmapBits(t.h, nullptr, BM_16b_RGB, 4, 2, 32, dst.data(), BM_16b_RGB, 32, nullptr, nullptr));
    // One buffer used with two layouts would overwrite rows before they are read.
    EXPECT_FALSE(
        TranslateBitmapBits(t.h, src.data(), BM_RGBTRIPLETS, 4, 2, 16, src.data(), BM_16b_RGB, 32, nullptr, nullptr));
    // These ranges overlap with different start addresses, bytes 16-39 against 32-55, and are
    // refused even with one layout and one row.
    EXPECT_FALSE(TranslateBitmapBits(
        t.h, src.data() + 32, BM_16b_RGB, 4, 1, 32, src.data() + 16, BM_16b_RGB, 32, nullptr, nullptr));
}

// Odd widths leave padding after every row; the translation must neither write it nor depend on it, and in place
// must give the very pixels of a translation into another buffer. Covers every supported pair of formats.
TEST(ColorManagement, PaddingKeptAndInPlaceMatchesOutOfPlace)
{
    STransform t(GetSRGBBytes(), GetWideBytes());
    ASSERT_NE(t.h, nullptr);
    const uint32_t nWidth = 7;
    const uint32_t nHeight = 70; // three chunks, the last one short
    for (const SFormatCase& src : kFormats) {
        for (const SFormatCase& dst : kFormats) {
            SCOPED_TRACE(::testing::Message() << "formats " << src.nFormat << " -> " << dst.nFormat);
            // Padding of 5 and 9 bytes makes the source and destination strides differ; e.g. RGB16
            // gives 7*6 + 5 = 47.
            const uint32_t uStrideSrc = nWidth * src.nBytesPerPixel + 5;
            const uint32_t uStrideDst = nWidth * dst.nBytesPerPixel + 9;
            const std::vector<uint8_t> original = MakeBitmap(nWidth, nHeight, uStrideSrc, src.nBytesPerPixel);
            std::vector<uint8_t> in = original;
            // The destination is prefilled with 0x5A so any write into its padding shows up.
            std::vector<uint8_t> out(size_t(uStrideDst) * nHeight, 0x5A);
            ASSERT_TRUE(TranslateBitmapBits(t.h, in.data(), src.nFormat, nWidth, nHeight, uStrideSrc, out.data(),
                dst.nFormat, uStrideDst, nullptr, nullptr));
            // Out of place, the source must stay unchanged; this also keeps in equal to original
            // for the in-place pass below.
            EXPECT_EQ(in, original);
            bool bChanged = false;
            for (uint32_t y = 0; y < nHeight; ++y) {
                for (uint32_t i = nWidth * dst.nBytesPerPixel; i < uStrideDst; ++i)
                    ASSERT_EQ(out[size_t(y) * uStrideDst + i], 0x5A) << "row " << y;
                // Bytes can be compared with the input only when both sides share a format.
                if (src.nFormat == dst.nFormat)
                    bChanged |= std::memcmp(&out[size_t(y) * uStrideDst], &original[size_t(y) * uStrideSrc],
                                    nWidth * dst.nBytesPerPixel)
                        != 0;
            }
            if (src.nFormat != dst.nFormat)
                continue;
            EXPECT_TRUE(bChanged); // sRGB to a wider gamma-2.2 space moves these colours

            // The in-place pass runs on the unchanged input, so its rows must equal the
            // out-of-place result and its padding must keep 0xA5.
            ASSERT_TRUE(TranslateBitmapBits(t.h, in.data(), src.nFormat, nWidth, nHeight, uStrideSrc, in.data(),
                src.nFormat, uStrideSrc, nullptr, nullptr));
            for (uint32_t y = 0; y < nHeight; ++y) {
                ASSERT_EQ(
                    std::memcmp(&in[size_t(y) * uStrideSrc], &out[size_t(y) * uStrideDst], nWidth * src.nBytesPerPixel),
                    0)
                    << "row " << y;
                for (uint32_t i = nWidth * src.nBytesPerPixel; i < uStrideSrc; ++i)
                    ASSERT_EQ(in[size_t(y) * uStrideSrc + i], 0xA5) << "row " << y;
            }
        }
    }
}

namespace {

struct SCallbackLog {
    std::vector<std::pair<uint32_t, uint32_t>> calls;
    // This holds the number of calls still answered with 1 (go on). With 0, the very first call
    // stops the work.
    int nGoOnCalls; // answer 0 after this many calls
};

int RecordProgress(uint32_t nMax, uint32_t nCurrent, void* pData)
{
    SCallbackLog* pLog = static_cast<SCallbackLog*>(pData);
    pLog->calls.emplace_back(nMax, nCurrent);
    // For example with nGoOnCalls 0, the first call makes size 1, 1 > 0 returns 0.
    return int(pLog->calls.size()) <= pLog->nGoOnCalls ? 1 : 0;
}

} // namespace

TEST(ColorManagement, CallbackReportsRowsAndStops)
{
    STransform t(GetSRGBBytes(), GetWideBytes());
    ASSERT_NE(t.h, nullptr);
    const uint32_t nWidth = 5;
    const uint32_t nHeight = 100;
    const uint32_t uStride = 32;
    for (const uint32_t nFormat : { BM_RGBTRIPLETS, BM_16b_RGB }) {
        SCOPED_TRACE(nFormat);
        // The bitmap is filled for 6 bytes per pixel for both formats; for RGB triplets only 15
        // bytes per row are pixels, and the rest counts as padding.
        const std::vector<uint8_t> original = MakeBitmap(nWidth, nHeight, uStride, 6);
        std::vector<uint8_t> full = original;
        SCallbackLog goOn { {}, 1000 };
        ASSERT_TRUE(TranslateBitmapBits(
            t.h, full.data(), nFormat, nWidth, nHeight, uStride, full.data(), nFormat, uStride, RecordProgress, &goOn));
        ASSERT_FALSE(goOn.calls.empty());
        for (size_t i = 0; i < goOn.calls.size(); ++i) {
            EXPECT_EQ(goOn.calls[i].first, nHeight);
            // Reported rows rise strictly, start above 0 and stay below nHeight, so no call
            // reports the start or the end.
            EXPECT_GT(goOn.calls[i].second, i == 0 ? 0u : goOn.calls[i - 1].second);
            EXPECT_LT(goOn.calls[i].second, nHeight);
        }

        std::vector<uint8_t> part = original;
        SCallbackLog stop { {}, 0 };
        EXPECT_FALSE(TranslateBitmapBits(
            t.h, part.data(), nFormat, nWidth, nHeight, uStride, part.data(), nFormat, uStride, RecordProgress, &stop));
        // Answering 0 on the first call ends the translation after exactly that call, and the
        // result is false.
        ASSERT_EQ(stop.calls.size(), 1u);
        // Rows before the reported count are translated and the rest are untouched; e.g. 30
        // reported rows make bytes 0-959 match full and the rest match original.
        const size_t nDoneBytes = size_t(stop.calls[0].second) * uStride;
        EXPECT_TRUE(std::equal(part.begin(), part.begin() + nDoneBytes, full.begin()));
        EXPECT_TRUE(std::equal(part.begin() + nDoneBytes, part.end(), original.begin() + nDoneBytes));
    }
}

// Gray pixels go through an RGB transform as R = G = B; an RGB result stored as gray is its luminance. With the
// same white point on both sides a neutral stays neutral, and only the tone curve changes.
TEST(ColorManagement, GrayFormats)
{
    STransform t(GetSRGBBytes(), GetWideBytes());
    ASSERT_NE(t.h, nullptr);
    // Five 16-bit values fill a 10-byte row with no padding.
    const uint16_t gray16[5] = { 0, 9000, 32768, 50000, 65535 };
    uint16_t out16[5] = {};
    ASSERT_TRUE(TranslateBitmapBits(t.h, gray16, BM_16b_GRAY, 5, 1, 10, out16, BM_16b_GRAY, 10, nullptr, nullptr));
    for (int i = 0; i < 5; ++i) {
        // Decode sRGB, then encode with the wide profile's power 563/256. For example 32768 gives
        // about 0.214 linear, then about 0.496, then about 32512.
        const double expected = std::pow(SRGBToLinear(gray16[i] / 65535.0), 256.0 / 563.0) * 65535.0;
        EXPECT_NEAR(out16[i], expected, 20.0) << gray16[i];
    }

    const uint8_t gray8[5] = { 0, 35, 128, 195, 255 };
    uint8_t out8[5] = {};
    ASSERT_TRUE(TranslateBitmapBits(t.h, gray8, BM_GRAY, 5, 1, 8, out8, BM_GRAY, 8, nullptr, nullptr));
    for (int i = 0; i < 5; ++i) {
        const double expected = std::pow(SRGBToLinear(gray8[i] / 255.0), 256.0 / 563.0) * 255.0;
        EXPECT_NEAR(out8[i], expected, 1.0) << int(gray8[i]);
    }

    // Gray to RGB triplets, and neutral triplets to gray, agree with gray to gray.
    uint8_t rgb8[15] = {};
    // Five RGB triplets use 15 bytes of the 16-byte stride.
    ASSERT_TRUE(TranslateBitmapBits(t.h, gray8, BM_GRAY, 5, 1, 8, rgb8, BM_RGBTRIPLETS, 16, nullptr, nullptr));
    for (int i = 0; i < 5; ++i) {
        EXPECT_NEAR(rgb8[3 * i], out8[i], 1);
        EXPECT_NEAR(rgb8[3 * i + 1], out8[i], 1);
        EXPECT_NEAR(rgb8[3 * i + 2], out8[i], 1);
    }
    uint16_t neutral16[15];
    for (int i = 0; i < 5; ++i)
        neutral16[3 * i] = neutral16[3 * i + 1] = neutral16[3 * i + 2] = gray16[i];
    uint16_t back16[5] = {};
    // Five neutral 16-bit triplets fill 30 bytes, and the gray result must match the gray-to-gray
    // values within 2.
    ASSERT_TRUE(TranslateBitmapBits(t.h, neutral16, BM_16b_RGB, 5, 1, 30, back16, BM_16b_GRAY, 10, nullptr, nullptr));
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(back16[i], out16[i], 2);
}

TEST(ColorManagement, DisplayProfilePath)
{
    // This expects no path set before this test in the process; the test clears it again at its
    // end.
    EXPECT_TRUE(GetDisplayProfilePath().empty());
    SetDisplayProfilePath("/some/where/display.icc");
    EXPECT_EQ(GetDisplayProfilePath(), std::filesystem::path("/some/where/display.icc"));
    SetDisplayProfilePath({});
    EXPECT_TRUE(GetDisplayProfilePath().empty());
}

TEST(ColorManagement, CreatedProfileHeader)
{
    const std::vector<uint8_t>& bytes = GetWideBytes();
    ASSERT_GE(bytes.size(), 128u);
    // The first four bytes hold the profile size, big-endian, and must equal the buffer length.
    const uint32_t nDeclared = (uint32_t(bytes[0]) << 24) | (bytes[1] << 16) | (bytes[2] << 8) | bytes[3];
    EXPECT_EQ(nDeclared, bytes.size());
    // ICC header fields at offsets 12, 16 and 20 give the device class, colour space and
    // connection space.
    EXPECT_EQ(std::memcmp(&bytes[12], "mntrRGB XYZ ", 12), 0);
    // Offset 36 holds the ICC file signature.
    EXPECT_EQ(std::memcmp(&bytes[36], "acsp", 4), 0);
    // Made twice, the bytes are the same (no creation time in them).
    EXPECT_EQ(CreateRGBProfileData(kWideD65, "wide test"), bytes);
}
