/*
 * Each SKind pairs a writer closure, which makes its file through png_test::WritePng or
 * tiff_test::WriteTiff, with the colour a reader must give at each pixel and a tolerance. AllKinds
 * builds the list from small lambdas that fix the layout and the samples. Writers and expected
 * colours draw on the same sample functions (KindSample, SmoothSample, the palettes), so the two
 * stay in step when a formula changes. The CMYK profile is generated with lcms2 from
 * TestProfileLab, and CmykThroughTestProfile derives the expected sRGB from that same Lab formula
 * rather than from the profile bytes. ConvertRgb8 is a separate helper that converts packed 8-bit
 * RGB from one profile to another.
 */
#pragma once
// Small pictures of the kinds beside plain grey and RGB that cameras,
// scanners and editors write (PNG palettes, grey with alpha, low depths,
// interlacing; TIFF in CMYK with and without a profile, with alpha, in YCbCr,
// with a palette), each with the 8-bit RGB a reader must make of it, and
// the colour profiles they need (a CMYK profile made here, Adobe RGB).

#include "image/tests/PngTestFiles.h"
#include "image/tests/TiffTestFiles.h"

#include <lcms2.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kinds_test {

using Rgb8 = std::array<int32_t, 3>;

// A CMYK profile whose colours are an affine function of C, M, Y, K in Lab,
// so that any interpolation of its table is exact, and far from the plain
// R = (1 - C)(1 - K) conversion.
inline std::array<double, 3> TestProfileLab(double c, double m, double y, double k)
{
    // Each output is linear in the inputs, starting from Lab (80, 0, 0) for no ink; full K alone
    // gives L 60, full C alone a = 40.
    return { 80.0 - 30.0 * m - 20.0 * k, 40.0 * c - 30.0 * y, 35.0 * y - 25.0 * m };
}

// lcms2 calls this once per grid node with 16-bit inputs; they are scaled to 0..1, run through
// TestProfileLab and encoded as 16-bit Lab. Returning 1 lets the sampling go on.
inline int TestProfileSampler(const cmsUInt16Number in[], cmsUInt16Number out[], void*)
{
    const auto lab = TestProfileLab(in[0] / 65535.0, in[1] / 65535.0, in[2] / 65535.0, in[3] / 65535.0);
    const cmsCIELab value { lab[0], lab[1], lab[2] };
    cmsFloat2LabEncoded(out, &value);
    return 1;
}

// Built as a version 4.3 output profile from CMYK to a Lab connection space with a D50 white
// point, then serialised to bytes.
inline std::vector<uint8_t> MakeCmykTestProfile()
{
    cmsHPROFILE hProfile = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(hProfile, 4.3);
    cmsSetDeviceClass(hProfile, cmsSigOutputClass);
    cmsSetColorSpace(hProfile, cmsSigCmykData);
    cmsSetPCS(hProfile, cmsSigLabData);
    cmsWriteTag(hProfile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    cmsPipeline* pLut = cmsPipelineAlloc(nullptr, 4, 3);
    // Two grid points per input give 16 nodes, the corners of the CMYK cube, each with 3 Lab
    // outputs.
    cmsStage* pClut = cmsStageAllocCLut16bit(nullptr, 2, 4, 3, nullptr);
    cmsStageSampleCLut16bit(pClut, TestProfileSampler, nullptr, 0);
    // The table between identity curves, the layout the profile format has.
    cmsPipelineInsertStage(pLut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 4, nullptr));
    cmsPipelineInsertStage(pLut, cmsAT_END, pClut);
    cmsPipelineInsertStage(pLut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    cmsWriteTag(hProfile, cmsSigAToB0Tag, pLut);
    cmsPipelineFree(pLut);
    cmsUInt32Number nSize = 0;
    // The first call, without a buffer, only reports the size; the second writes the profile into
    // a buffer of that size.
    cmsSaveProfileToMem(hProfile, nullptr, &nSize);
    std::vector<uint8_t> bytes(nSize);
    cmsSaveProfileToMem(hProfile, bytes.data(), &nSize);
    cmsCloseProfile(hProfile);
    return bytes;
}

// The sRGB colour of 8-bit C, M, Y, K through the test profile.
inline Rgb8 CmykThroughTestProfile(uint32_t c, uint32_t m, uint32_t y, uint32_t k)
{
    // The expected colour comes from the Lab formula itself, not from the profile bytes, so a
    // reader that ignores or misreads the embedded profile shows up.
    const auto lab = TestProfileLab(c / 255.0, m / 255.0, y / 255.0, k / 255.0);
    cmsHPROFILE hLab = cmsCreateLab4Profile(nullptr);
    cmsHPROFILE hSRGB = cmsCreate_sRGBProfile();
    // Lab D50 to sRGB, perceptual, unoptimised, in doubles; the result is clamped to 0..1 before
    // rounding to 0..255, so colours outside sRGB saturate.
    cmsHTRANSFORM h
        = cmsCreateTransform(hLab, TYPE_Lab_DBL, hSRGB, TYPE_RGB_DBL, INTENT_PERCEPTUAL, cmsFLAGS_NOOPTIMIZE);
    const cmsCIELab in { lab[0], lab[1], lab[2] };
    double out[3] = {};
    cmsDoTransform(h, &in, out, 1);
    cmsDeleteTransform(h);
    cmsCloseProfile(hLab);
    cmsCloseProfile(hSRGB);
    Rgb8 rgb {};
    for (int i = 0; i < 3; ++i)
        rgb[i] = static_cast<int32_t>(std::lround(std::clamp(out[i], 0.0, 1.0) * 255.0));
    return rgb;
}

// Pixels of 8-bit RGB from one profile to another (both as bytes).
inline std::vector<uint8_t> ConvertRgb8(
    const std::vector<uint8_t>& pixels, const uint8_t* pFrom, size_t nFrom, const uint8_t* pTo, size_t nTo)
{
    // A null pointer on either side means sRGB. Pixels are packed R, G, B bytes, and the pixel
    // count is pixels.size() / 3.
    cmsHPROFILE hFrom = pFrom != nullptr ? cmsOpenProfileFromMem(pFrom, static_cast<cmsUInt32Number>(nFrom))
                                         : cmsCreate_sRGBProfile();
    cmsHPROFILE hTo
        = pTo != nullptr ? cmsOpenProfileFromMem(pTo, static_cast<cmsUInt32Number>(nTo)) : cmsCreate_sRGBProfile();
    cmsHTRANSFORM h = cmsCreateTransform(hFrom, TYPE_RGB_8, hTo, TYPE_RGB_8, INTENT_PERCEPTUAL, cmsFLAGS_NOOPTIMIZE);
    std::vector<uint8_t> out(pixels.size());
    cmsDoTransform(h, pixels.data(), out.data(), static_cast<cmsUInt32Number>(pixels.size() / 3));
    cmsDeleteTransform(h);
    cmsCloseProfile(hFrom);
    cmsCloseProfile(hTo);
    return out;
}

// One kind: the file's name, how it is written, the colour a reader must
// make of pixel (x, y) and how far (of 255) it may be off.
struct SKind {
    std::string strName;
    uint32_t nWidth, nHeight;
    std::function<bool(const std::filesystem::path&)> write;
    std::function<Rgb8(uint32_t x, uint32_t y)> expected;
    int32_t nTolerance;
};

inline uint32_t KindSample(uint32_t x, uint32_t y, uint32_t c)
{
    // The & 0xFF keeps the value in 0..255; e.g. KindSample(1, 0, 0) = 48.
    return (x * 37 + y * 59 + c * 101 + 11) & 0xFF;
}

// A smooth picture for the lossy kinds.
inline uint32_t SmoothSample(uint32_t x, uint32_t y, uint32_t c)
{
    // Grows by 5 per column, 4 per row and 40 per channel without wrapping: the largest value in a
    // 17 x 16 picture is 30 + 80 + 60 + 80 = 250.
    return 30 + x * 5 + y * 4 + c * 40;
}

// The palette of the PNG fixtures (png_test::WritePng).
inline Rgb8 PngPaletteEntry(uint32_t i)
{
    // For index 5 this gives (80, 250, 7).
    return { int32_t(i * 16), int32_t(255 - i), 7 };
}

inline Rgb8 Gray(int32_t v)
{
    return { v, v, v };
}

inline Rgb8 NaiveCmyk(uint32_t c, uint32_t m, uint32_t y, uint32_t k)
{
    // Each channel is (255 - v)(255 - K) / 255, rounded: C = 100 with K = 50 gives 155 * 205 / 255
    // = 124.6, so R = 125.
    auto one = [k](uint32_t v) { return int32_t(std::lround((255.0 - v) * (255.0 - k) / 255.0)); };
    return { one(c), one(m), one(y) };
}

// Every kind; PNG pictures are 7 x 5, TIFF ones 17 x 16 (the TIFF reader's
// smallest).
inline std::vector<SKind> AllKinds()
{
    using png_test::WritePng;
    using tiff_test::STiffLayout;
    using tiff_test::WriteTiff;
    // pw and ph size the PNG kinds, tw and th the TIFF kinds.
    constexpr uint32_t pw = 7, ph = 5, tw = 17, th = 16;
    // Returns a writer that captures layout and sample function by value, so it can run after
    // AllKinds has returned.
    auto png = [](int nType, int nDepth, bool bInterlaced, std::function<uint32_t(uint32_t, uint32_t, uint32_t)> f,
                   std::function<void(png_structp, png_infop)> extra = nullptr) {
        return [=](const std::filesystem::path& path) {
            return WritePng(path, pw, ph, nType, nDepth, bInterlaced, f, extra);
        };
    };
    auto index = [](uint32_t nBits) {
        // Indices are taken modulo at most 16, also for 8-bit palettes, so only the 16 entries
        // whose colours PngPaletteEntry gives are used.
        return [nBits](uint32_t x, uint32_t y, uint32_t) { return KindSample(x, y, 0) % (1u << std::min(nBits, 4u)); };
    };
    auto low = [](uint32_t nBits) {
        // Keeps the low nBits of the sample; lowGray scales such a value to 0..255, e.g. with 2
        // bits the value 1 gives 1 * 255 / 3 = 85.
        return [nBits](uint32_t x, uint32_t y, uint32_t) { return KindSample(x, y, 0) & ((1u << nBits) - 1); };
    };
    auto lowGray = [](uint32_t nBits) {
        return [nBits](uint32_t x, uint32_t y) {
            const uint32_t nMax = (1u << nBits) - 1;
            return Gray(int32_t((KindSample(x, y, 0) & nMax) * 255 / nMax));
        };
    };
    auto transparent = [](png_structp pPng, png_infop pInfo) {
        // Only the first 4 entries get an alpha; expected colours ignore alpha, so transparency
        // must not change the RGB a reader gives.
        png_byte alpha[4] = { 0, 80, 160, 255 };
        png_set_tRNS(pPng, pInfo, alpha, 4, nullptr);
    };
    // Both bytes of each 16-bit sample hold the 8-bit value, so the high byte read back is the
    // sample itself.
    auto grayAlpha16 = [](uint32_t x, uint32_t y, uint32_t c) { return KindSample(x, y, c) * 257; };
    // The low byte holds the channel index, which must not change the 8-bit result.
    auto rgba16 = [](uint32_t x, uint32_t y, uint32_t c) { return KindSample(x, y, c) * 256 + c; };

    // Defaults are LZW and 4 rows per strip, so 16 rows make 4 strips; every file uses the layout
    // name "kind" and unsigned samples.
    auto tiff = [](uint16_t nSamples, uint16_t nBits, uint16_t nPlanar, uint16_t nPhotometric,
                    std::function<double(uint32_t, uint32_t, uint32_t)> f, std::function<void(TIFF*)> extra = nullptr,
                    uint16_t nCompression = COMPRESSION_LZW, uint32_t nRowsPerStrip = 4) {
        return [=](const std::filesystem::path& path) {
            const STiffLayout layout { "kind", nSamples, nBits, nPlanar, nCompression, false, nRowsPerStrip,
                nPhotometric, SAMPLEFORMAT_UINT };
            return WriteTiff(path, layout, tw, th, f, extra);
        };
    };
    auto tiff8 = [](uint32_t x, uint32_t y, uint32_t c) { return double(KindSample(x, y, c)); };
    // Scaled by 257 so the high byte of each 16-bit sample equals the 8-bit sample.
    auto tiff16 = [](uint32_t x, uint32_t y, uint32_t c) { return double(KindSample(x, y, c) * 257); };
    auto rgb8 = [](uint32_t x, uint32_t y) {
        return Rgb8 { int32_t(KindSample(x, y, 0)), int32_t(KindSample(x, y, 1)), int32_t(KindSample(x, y, 2)) };
    };
    auto naive = [](uint32_t x, uint32_t y) {
        return NaiveCmyk(KindSample(x, y, 0), KindSample(x, y, 1), KindSample(x, y, 2), KindSample(x, y, 3));
    };
    // The profile is built once and copied into the closure that embeds it in the cmyk8-profile
    // file.
    const std::vector<uint8_t> cmykProfile = MakeCmykTestProfile();
    auto withProfile = [cmykProfile](TIFF* tif) {
        TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(cmykProfile.size()), cmykProfile.data());
    };
    auto palette = [](TIFF* tif) {
        // A 256-entry colour map in 16-bit values, each the 8-bit colour times 257; the expected
        // colour of palette8.tif is that 8-bit colour.
        std::vector<uint16_t> r(256), g(256), b(256);
        for (uint32_t i = 0; i < 256; ++i) {
            r[i] = static_cast<uint16_t>(i * 257);
            g[i] = static_cast<uint16_t>((255 - i) * 257);
            b[i] = static_cast<uint16_t>((i * 7 & 0xFF) * 257);
        }
        TIFFSetField(tif, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
    };
    auto ycbcr = [](TIFF* tif) {
        // JPEGCOLORMODE_RGB has libtiff take RGB samples and convert them to YCbCr itself; quality
        // 100 keeps the loss small.
        TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 100);
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    };
    auto smooth = [](uint32_t x, uint32_t y, uint32_t c) { return double(SmoothSample(x, y, c)); };

    // Tolerances are 0 where a reader must be exact, 1 for the plain CMYK formula, 2 through the
    // profile and 6 for the JPEG-compressed YCbCr file, whose single 16-row strip holds the whole
    // picture.
    return {
        { "palette8.png", pw, ph, png(PNG_COLOR_TYPE_PALETTE, 8, false, index(8)),
            [](uint32_t x, uint32_t y) { return PngPaletteEntry(KindSample(x, y, 0) % 16); }, 0 },
        { "palette4-transparent.png", pw, ph, png(PNG_COLOR_TYPE_PALETTE, 4, false, index(4), transparent),
            [](uint32_t x, uint32_t y) { return PngPaletteEntry(KindSample(x, y, 0) % 16); }, 0 },
        { "palette4-interlaced.png", pw, ph, png(PNG_COLOR_TYPE_PALETTE, 4, true, index(4)),
            [](uint32_t x, uint32_t y) { return PngPaletteEntry(KindSample(x, y, 0) % 16); }, 0 },
        { "gray1.png", pw, ph, png(PNG_COLOR_TYPE_GRAY, 1, false, low(1)), lowGray(1), 0 },
        { "gray2.png", pw, ph, png(PNG_COLOR_TYPE_GRAY, 2, false, low(2)), lowGray(2), 0 },
        { "gray4.png", pw, ph, png(PNG_COLOR_TYPE_GRAY, 4, false, low(4)), lowGray(4), 0 },
        { "grayalpha8.png", pw, ph,
            png(PNG_COLOR_TYPE_GRAY_ALPHA, 8, false,
                [](uint32_t x, uint32_t y, uint32_t c) { return KindSample(x, y, c); }),
            [](uint32_t x, uint32_t y) { return Gray(int32_t(KindSample(x, y, 0))); }, 0 },
        { "grayalpha16.png", pw, ph, png(PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, grayAlpha16),
            [](uint32_t x, uint32_t y) { return Gray(int32_t(KindSample(x, y, 0))); }, 0 },
        { "rgb8-interlaced.png", pw, ph,
            png(PNG_COLOR_TYPE_RGB, 8, true, [](uint32_t x, uint32_t y, uint32_t c) { return KindSample(x, y, c); }),
            rgb8, 0 },
        { "rgba16-interlaced.png", pw, ph, png(PNG_COLOR_TYPE_RGBA, 16, true, rgba16), rgb8, 0 },
        { "cmyk8.tif", tw, th, tiff(4, 8, PLANARCONFIG_CONTIG, PHOTOMETRIC_SEPARATED, tiff8), naive, 1 },
        { "cmyk16.tif", tw, th, tiff(4, 16, PLANARCONFIG_CONTIG, PHOTOMETRIC_SEPARATED, tiff16), naive, 1 },
        { "cmyk8-profile.tif", tw, th, tiff(4, 8, PLANARCONFIG_CONTIG, PHOTOMETRIC_SEPARATED, tiff8, withProfile),
            [](uint32_t x, uint32_t y) {
                return CmykThroughTestProfile(
                    KindSample(x, y, 0), KindSample(x, y, 1), KindSample(x, y, 2), KindSample(x, y, 3));
            },
            2 },
        { "rgba8.tif", tw, th, tiff(4, 8, PLANARCONFIG_CONTIG, PHOTOMETRIC_RGB, tiff8), rgb8, 0 },
        { "rgba16.tif", tw, th, tiff(4, 16, PLANARCONFIG_CONTIG, PHOTOMETRIC_RGB, tiff16), rgb8, 0 },
        { "rgba8-planar.tif", tw, th, tiff(4, 8, PLANARCONFIG_SEPARATE, PHOTOMETRIC_RGB, tiff8), rgb8, 0 },
        { "grayalpha8.tif", tw, th, tiff(2, 8, PLANARCONFIG_CONTIG, PHOTOMETRIC_MINISBLACK, tiff8),
            [](uint32_t x, uint32_t y) { return Gray(int32_t(KindSample(x, y, 0))); }, 0 },
        { "ycbcr-jpeg.tif", tw, th,
            tiff(3, 8, PLANARCONFIG_CONTIG, PHOTOMETRIC_YCBCR, smooth, ycbcr, COMPRESSION_JPEG, 16),
            [](uint32_t x, uint32_t y) {
                return Rgb8 { int32_t(SmoothSample(x, y, 0)), int32_t(SmoothSample(x, y, 1)),
                    int32_t(SmoothSample(x, y, 2)) };
            },
            6 },
        { "palette8.tif", tw, th, tiff(1, 8, PLANARCONFIG_CONTIG, PHOTOMETRIC_PALETTE, tiff8, palette),
            [](uint32_t x, uint32_t y) {
                const uint32_t i = KindSample(x, y, 0);
                return Rgb8 { int32_t(i), int32_t(255 - i), int32_t(i * 7 & 0xFF) };
            },
            0 },
    };
}

} // namespace kinds_test
