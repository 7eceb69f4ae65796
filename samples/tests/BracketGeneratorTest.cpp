/*
 * Checks the bracket generator's rendering and file writing: identical output for an identical
 * spec and a pinned pixel hash, refusal of bad input, the scene's dynamic range, the EV step
 * between neighbouring exposures, exact whole-pixel shifts, rotation plus shift, a moving object
 * that appears only in the last exposure, and written JPEG and TIFF files that load back with
 * their EXIF fields. The helpers read 16-bit samples, turn them into linear light through
 * InverseCameraResponse, hash the pixel bytes and give each written bracket its own temporary
 * folder, which is removed afterwards. Several tests set fEvStep to 0 so that exposures can be
 * compared pixel for pixel.
 */
#include "samples/BracketGenerator.h"
#include "image/core/ImageKind.h"
#include "image/formats/CExifData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

// Each byte of each row is xored into the hash and the hash is then multiplied, so byte order
// matters. Only the first width * bytes-per-pixel bytes of each row are read, so bytes that lie
// past them in a row never change the result.
uint64_t HashPixels(const CAImage& image)
{
    uint64_t h = 0xCBF29CE484222325ull;
    const size_t nRowBytes = static_cast<size_t>(image.GetWidth(true)) * image.GetBytesPerPixel();
    for (uint32_t y = 0; y < image.GetHeight(true); ++y) {
        const uint8_t* p = image.GetRow(y);
        for (size_t i = 0; i < nRowBytes; ++i)
            h = (h ^ p[i]) * 0x100000001B3ull;
    }
    return h;
}

// Sample c (0 red, 1 green, 2 blue) of a 16-bit RGB pixel.
uint16_t Sample(const CAImage& image, uint32_t x, uint32_t y, int c)
{
    // The three 16-bit samples of a pixel are stored blue, green, red, so index 2 - c maps c = 0
    // (red) to the third sample and c = 2 (blue) to the first.
    return reinterpret_cast<const uint16_t*>(image.GetPixelPtr(y, x))[2 - c];
}

// The sample is scaled into 0..1 by dividing by 65535 and then passed through
// InverseCameraResponse, giving a linear value in which the brightness ratio between two exposures
// can be measured.
float Linear(const CAImage& image, uint32_t x, uint32_t y, int c)
{
    return InverseCameraResponse(static_cast<float>(Sample(image, x, y, c)) / 65535.0f);
}

// The name joins the process id and a per-process counter, so folders made in one run differ from
// each other and from those of other test processes. The constructor creates nothing on disk; the
// destructor deletes whatever tree has been written there.
class TempFolder {
public:
    TempFolder()
    {
        m_path = std::filesystem::temp_directory_path()
            / ("vx_bracket_" + std::to_string(::getpid()) + "_" + std::to_string(s_nNext++));
    }
    ~TempFolder()
    {
        std::error_code ec;
        // The error_code overload keeps a missing folder or a failed removal from throwing out of
        // the destructor.
        std::filesystem::remove_all(m_path, ec);
    }
    const std::filesystem::path& Path() const { return m_path; }

private:
    static inline int s_nNext = 0;
    std::filesystem::path m_path;
};

// Only the size is set, to 96 x 64 so rendering stays fast. The tests rely on the other defaults:
// three exposures, since index 3 is refused and index 2 renders, and a 2 EV step, since
// neighbouring exposures are expected to differ by a factor of 4.
SBracketSpec SmallSpec()
{
    SBracketSpec spec;
    spec.nWidth = 96;
    spec.nHeight = 64;
    return spec;
}

} // namespace

TEST(BracketGenerator, SameSpecGivesSamePixelsAndTheSceneIsPinned)
{
    const SBracketSpec spec = SmallSpec();
    auto a = RenderExposure(spec, 1);
    auto b = RenderExposure(spec, 1);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->GetWidth(true), 96u);
    EXPECT_EQ(a->GetHeight(true), 64u);
    // Equal hashes for two renders of one spec show that nothing but the spec decides the pixels.
    EXPECT_EQ(HashPixels(*a), HashPixels(*b));
    // Tests and the bundled sample depend on this scene: a change of the
    // scene must be deliberate.
    EXPECT_EQ(HashPixels(*a), 0x79f30844dabc3d0ull);

    // Changing only nSeed must change the pixels, which shows that the seed reaches the scene.
    SBracketSpec other = spec;
    other.nSeed = 2;
    auto c = RenderExposure(other, 1);
    ASSERT_TRUE(c);
    EXPECT_NE(HashPixels(*a), HashPixels(*c));
}

TEST(BracketGenerator, RefusesIndexOutOfRangeAndEmptySize)
{
    SBracketSpec spec = SmallSpec();
    // Valid indices are 0 to nExposures - 1, so with three exposures both -1 and 3 give nullptr,
    // and so does a width of 0.
    EXPECT_EQ(RenderExposure(spec, -1), nullptr);
    EXPECT_EQ(RenderExposure(spec, 3), nullptr);
    spec.nWidth = 0;
    EXPECT_EQ(RenderExposure(spec, 0), nullptr);
}

TEST(BracketGenerator, SceneSpansMoreThanTenEv)
{
    const SBracketSpec spec = SmallSpec();
    // fMin starts huge and fMax starts at 0, so the first sample sets both of them.
    float fMin = 1e30f, fMax = 0;
    for (uint32_t y = 0; y < spec.nHeight; ++y)
        for (uint32_t x = 0; x < spec.nWidth; ++x) {
            float rgb[3];
            SceneRadiance(spec, x + 0.5, y + 0.5, false, rgb);
            fMin = std::min(fMin, rgb[1]);
            fMax = std::max(fMax, rgb[1]);
        }
    // A positive minimum keeps the ratio below finite; a log2 above 10 means the green radiance
    // spans more than 1024:1.
    ASSERT_GT(fMin, 0.0f);
    EXPECT_GT(std::log2(fMax / fMin), 10.0f);
}

// Neighbouring exposures of a bracket differ by fEvStep in linear light
// wherever neither is clipped or lost in the 16-bit quantisation.
TEST(BracketGenerator, NeighbouringExposuresDifferByTheEvStep)
{
    for (int32_t nExposures : { 3, 5 }) {
        SCOPED_TRACE(nExposures);
        SBracketSpec spec = SmallSpec();
        spec.nExposures = nExposures;
        // With a 2 EV step the darkest exposure lies at -(n - 1) EV, which is -2 for 3 exposures
        // and -4 for 5, and the middle index (1 or 2) lies at 0 EV.
        EXPECT_FLOAT_EQ(BracketEv(spec, 0), -2.0f * (nExposures - 1) / 2);
        EXPECT_FLOAT_EQ(BracketEv(spec, (nExposures - 1) / 2), 0.0f);
        for (int32_t i = 0; i + 1 < nExposures; ++i) {
            auto pDark = RenderExposure(spec, i);
            auto pBright = RenderExposure(spec, i + 1);
            ASSERT_TRUE(pDark && pBright);
            int nCompared = 0, nClipped = 0;
            for (uint32_t y = 0; y < spec.nHeight; ++y)
                for (uint32_t x = 0; x < spec.nWidth; ++x)
                    for (int c = 0; c < 3; ++c) {
                        // Clipped samples are counted before the range filter below, so every
                        // clipped sample of the brighter image counts.
                        if (Sample(*pBright, x, y, c) == 65535)
                            ++nClipped;
                        const float fBright = Linear(*pBright, x, y, c);
                        const float fDark = Linear(*pDark, x, y, c);
                        // Only samples between 5% and 95% in linear light are compared. Below that
                        // range quantisation dominates, and above it the sample may be clipped.
                        if (fBright < 0.05f || fBright > 0.95f)
                            continue;
                        ++nCompared;
                        // A 2 EV step is a linear ratio of 2^2 = 4, and it must hold to within 1%.
                        ASSERT_NEAR(fBright / fDark, 4.0f, 0.04f) << x << "," << y << " c" << c;
                    }
            // At least 500 of the 96 * 64 * 3 = 18432 samples must be compared, so the ratio check
            // cannot pass on almost no data.
            EXPECT_GT(nCompared, 500);
            // The brightest exposure clips the window.
            if (i + 1 == nExposures - 1) {
                EXPECT_GT(nClipped, 100);
            }
        }
    }
}

// Whole-pixel shifts are exact: exposure i is exposure 0 moved by i * shift.
TEST(BracketGenerator, WholePixelShiftsAreExact)
{
    SBracketSpec spec = SmallSpec();
    spec.fEvStep = 0; // same brightness, so pixels compare directly
    spec.fShiftX = 3;
    spec.fShiftY = -2;
    auto p0 = RenderExposure(spec, 0);
    auto p2 = RenderExposure(spec, 2);
    ASSERT_TRUE(p0 && p2);
    int nDiffer = 0;
    // Exposure 2 is exposure 0 moved by 2 * (3, -2) = (6, -4), so p0 at (x, y) must equal p2 at (x
    // + 6, y - 4). The loop bounds keep both reads inside the 96 x 64 frame.
    for (uint32_t y = 4; y < spec.nHeight; ++y)
        for (uint32_t x = 0; x + 6 < spec.nWidth; ++x)
            for (int c = 0; c < 3; ++c)
                nDiffer += Sample(*p0, x, y, c) != Sample(*p2, x + 6, y - 4, c);
    EXPECT_EQ(nDiffer, 0);
    // Different hashes prove that the shift really moved the picture.
    EXPECT_NE(HashPixels(*p0), HashPixels(*p2));
}

// A rotation turns the picture clockwise about the centre: the centroid of
// the window's sky (the only area of the upper part whose green clips at EV 0) lands where
// R(i * rot) (p - c) + c + i * shift puts it.
TEST(BracketGenerator, RotationAndShiftMoveFeaturesAsDocumented)
{
    // The larger 200 x 140 frame gives the sky area enough clipped samples for the n > 1000 check
    // in the centroid.
    SBracketSpec spec;
    spec.nWidth = 200;
    spec.nHeight = 140;
    spec.fEvStep = 0;
    spec.fShiftX = 1.5f;
    spec.fShiftY = 2.0f;
    spec.fRotationDeg = 3.0f;
    auto centroid = [&](const CAImage& image, double& cx, double& cy) {
        double sx = 0, sy = 0, n = 0;
        // Only the upper 6/10 of the rows are scanned, which is rows 0 to 83 of 140.
        for (uint32_t y = 0; y < spec.nHeight * 6 / 10; ++y)
            for (uint32_t x = 0; x < spec.nWidth; ++x)
                if (Sample(image, x, y, 1) == 65535) {
                    sx += x + 0.5;
                    sy += y + 0.5;
                    ++n;
                }
        ASSERT_GT(n, 1000);
        cx = sx / n;
        cy = sy / n;
    };
    auto p0 = RenderExposure(spec, 0);
    auto p2 = RenderExposure(spec, 2);
    ASSERT_TRUE(p0 && p2);
    double x0 = 0, y0 = 0, x2 = 0, y2 = 0;
    centroid(*p0, x0, y0);
    centroid(*p2, x2, y2);
    // The angle is 2 * 3 degrees in radians for exposure 2. The exposure-0 centroid is rotated
    // about the centre (100, 70), and then 2 * shift = (3, 4) is added to it.
    const double a = 2 * 3.0 * 3.14159265358979 / 180;
    const double cx = spec.nWidth / 2.0, cy = spec.nHeight / 2.0;
    const double ex = std::cos(a) * (x0 - cx) - std::sin(a) * (y0 - cy) + cx + 2 * 1.5;
    const double ey = std::sin(a) * (x0 - cx) + std::cos(a) * (y0 - cy) + cy + 2 * 2.0;
    EXPECT_NEAR(x2, ex, 0.3);
    EXPECT_NEAR(y2, ey, 0.3);
}

TEST(BracketGenerator, MovingObjectOnlyInTheLastExposure)
{
    SBracketSpec spec = SmallSpec();
    spec.fEvStep = 0;
    spec.bMovingObject = true;
    auto p0 = RenderExposure(spec, 0);
    auto p1 = RenderExposure(spec, 1);
    auto p2 = RenderExposure(spec, 2);
    ASSERT_TRUE(p0 && p1 && p2);
    // With fEvStep 0 and no shift, exposures 0 and 1 must be identical; only the last exposure
    // gets the object.
    EXPECT_EQ(HashPixels(*p0), HashPixels(*p1));
    int nDiffer = 0;
    for (uint32_t y = 0; y < spec.nHeight; ++y)
        for (uint32_t x = 0; x < spec.nWidth; ++x)
            nDiffer += Sample(*p0, x, y, 0) != Sample(*p2, x, y, 0);
    // A disc of radius 0.09 h: about 0.025 h^2 pixels.
    EXPECT_GT(nDiffer, 60);
    // Each differing pixel is counted once, by its red sample only. For h = 64 the disc covers
    // about 0.025 * 4096 ≈ 104 pixels, which lies between the two bounds.
    EXPECT_LT(nDiffer, 200);
}

// Files of 3 and 5 exposures in both formats load back with their sizes,
// pixels (exact in 16-bit TIFF, close in 8-bit JPEG) and EXIF fields.
TEST(BracketGenerator, WrittenBracketsLoadBackWithTheirExif)
{
    struct SCase {
        int32_t nExposures;
        EBracketFormat nFormat;
    };
    const SCase cases[] = { { 3, EBracketFormat::Jpeg8 }, { 3, EBracketFormat::Tiff16 }, { 5, EBracketFormat::Jpeg8 },
        { 5, EBracketFormat::Tiff16 } };
    for (const SCase& tc : cases) {
        const bool bJpeg = tc.nFormat == EBracketFormat::Jpeg8;
        SCOPED_TRACE(std::to_string(tc.nExposures) + (bJpeg ? " jpeg" : " tiff"));
        TempFolder folder;
        SBracketSpec spec = SmallSpec();
        spec.nExposures = tc.nExposures;
        // Neither the temporary folder nor "sub" exists before this call, so the test also
        // requires WriteBracket to create missing folders.
        const auto paths = WriteBracket(spec, folder.Path() / "sub", tc.nFormat);
        ASSERT_EQ(paths.size(), static_cast<size_t>(tc.nExposures));
        // File names are numbered from 01 with two digits, and the extension follows the format.
        EXPECT_EQ(paths[0].filename().string(), bJpeg ? "bracket_01.jpg" : "bracket_01.tif");
        for (int32_t i = 0; i < tc.nExposures; ++i) {
            SCOPED_TRACE(i);
            auto pRendered = RenderExposure(spec, i);
            ASSERT_TRUE(pRendered);
            // The expected time is the base exposure scaled by 2^EV; for example, -2 EV gives a
            // quarter of kBracketBaseExposure. Both the rendered image and the loaded file must
            // carry this time.
            const float fExpected = kBracketBaseExposure * std::exp2(BracketEv(spec, i));
            EXPECT_FLOAT_EQ(pRendered->m_exif.m_pInfo->fExposureTime, fExpected);

            CAImageRGB16 loaded;
            float wb[4] = {};
            // The check expects LoadFile to return 1 for a file that was read.
            ASSERT_EQ(loaded.LoadFile(paths[i], nullptr, false, 0, 0, false, 0, false, wb), 1);
            ASSERT_EQ(loaded.GetWidth(true), spec.nWidth);
            ASSERT_EQ(loaded.GetHeight(true), spec.nHeight);
            const SExifInfo& info = *loaded.m_exif.m_pInfo;
            EXPECT_FLOAT_EQ(info.fExposureTime, fExpected);
            EXPECT_FLOAT_EQ(info.fFNumber, kBracketFNumber);
            EXPECT_EQ(info.nISO, kBracketIso);
            EXPECT_STREQ(info.szMake, "Velantrix");
            EXPECT_STREQ(info.szModel, "Bracket");

            double fSumError = 0;
            int nMaxError = 0;
            for (uint32_t y = 0; y < spec.nHeight; ++y)
                for (uint32_t x = 0; x < spec.nWidth; ++x)
                    for (int c = 0; c < 3; ++c) {
                        // JPEG stores 8 bits per sample, so both sides are compared on their top 8
                        // bits; TIFF samples are compared at full 16 bits.
                        const int e = bJpeg
                            ? std::abs((Sample(loaded, x, y, c) >> 8) - (Sample(*pRendered, x, y, c) >> 8))
                            : std::abs(Sample(loaded, x, y, c) - Sample(*pRendered, x, y, c));
                        fSumError += e;
                        nMaxError = std::max(nMaxError, e);
                    }
            // JPEG must stay under a mean error of 3 levels out of 255 across all samples, while
            // TIFF must match exactly.
            if (bJpeg)
                EXPECT_LT(fSumError / (spec.nWidth * spec.nHeight * 3.0), 3.0);
            else
                EXPECT_EQ(nMaxError, 0);
        }
    }
}
