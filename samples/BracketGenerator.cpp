/*
 * Renders the bracket in three layers. SceneRadiance decides each point's linear colour by testing
 * shapes in a fixed priority order, and the first hit returns. RenderExposure maps each output
 * pixel back through the inverse camera motion, averages four point samples, applies the exposure
 * gain and camera response, and quantises to 16 bits. It then fills the EXIF record. WriteBracket
 * renders and saves each exposure in index order. The wall texture comes from hashed integer
 * lattice points, so every pixel depends only on the spec.
 */
#include "samples/BracketGenerator.h"

#include "image/core/ImageKind.h"
#include "image/core/SafeConvert.h"
#include "image/formats/CExifData.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Integer hash of a lattice point (a 32-bit avalanche mix); the same on every
// platform.
uint32_t HashLattice(int64_t ix, int64_t iy, uint32_t nSeed, uint32_t nOctave)
{
    uint32_t h = static_cast<uint32_t>(ix) * 0x8DA6B343u;
    h ^= static_cast<uint32_t>(iy) * 0xD8163841u;
    h ^= nSeed * 0xCB1AB31Fu + nOctave * 0x165667B1u;
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return h;
}

double LatticeValue(int64_t ix, int64_t iy, uint32_t nSeed, uint32_t nOctave)
{
    // The top 24 bits of the hash, scaled by 2^-24, give a value in [0, 1); the largest is (2^24 -
    // 1) / 2^24.
    return static_cast<double>(HashLattice(ix, iy, nSeed, nOctave) >> 8) * (1.0 / 16777216.0);
}

double SmoothStep(double t)
{
    // Maps 0..1 onto 0..1 with zero slope at both ends, so the noise has no creases at cell
    // borders; t = 0.5 gives 0.5.
    return t * t * (3.0 - 2.0 * t);
}

// Value noise in 0..1 with lattice spacing fCell pixels: smooth interpolation
// of hashed lattice values, continuous everywhere.
double ValueNoise(double x, double y, double fCell, uint32_t nSeed, uint32_t nOctave)
{
    const double gx = x / fCell, gy = y / fCell;
    // Uses floor rather than truncation so negative coordinates, which rotated or shifted samples
    // can reach, fall into the right cell: gx = -0.3 gives cell -1 with fraction 0.7.
    const double fx = std::floor(gx), fy = std::floor(gy);
    const auto ix = static_cast<int64_t>(fx), iy = static_cast<int64_t>(fy);
    const double tx = SmoothStep(gx - fx), ty = SmoothStep(gy - fy);
    const double v00 = LatticeValue(ix, iy, nSeed, nOctave);
    const double v10 = LatticeValue(ix + 1, iy, nSeed, nOctave);
    const double v01 = LatticeValue(ix, iy + 1, nSeed, nOctave);
    const double v11 = LatticeValue(ix + 1, iy + 1, nSeed, nOctave);
    // A bilinear blend with smoothed weights stays between the smallest and largest corner value,
    // so the result stays in 0..1.
    const double top = v00 + (v10 - v00) * tx;
    const double bottom = v01 + (v11 - v01) * tx;
    return top + (bottom - top) * ty;
}

void SetRgb(float rgb[3], double r, double g, double b)
{
    rgb[0] = static_cast<float>(r);
    rgb[1] = static_cast<float>(g);
    rgb[2] = static_cast<float>(b);
}

bool Inside(double u, double v, double u0, double v0, double u1, double v1)
{
    return u >= u0 && u < u1 && v >= v0 && v < v1;
}

// Copies a text into a fixed EXIF field, cut to its width.
template <size_t N> void CopyField(char (&field)[N], const char* pszText)
{
    // snprintf cuts at N - 1 characters and always terminates the field.
    std::snprintf(field, N, "%s", pszText);
}

} // namespace

float BracketEv(const SBracketSpec& spec, int32_t nIndex)
{
    // Centres the bracket on its middle: 3 exposures with step 2 give -2, 0, 2; 4 exposures with
    // step 1 give -1.5, -0.5, 0.5, 1.5.
    return (static_cast<float>(nIndex) - static_cast<float>(spec.nExposures - 1) * 0.5f) * spec.fEvStep;
}

float CameraResponse(float fLinear)
{
    // The negated comparison also sends NaN to 0.
    if (!(fLinear > 0.0f))
        return 0.0f;
    if (fLinear >= 1.0f)
        return 1.0f;
    // Linear toe of the sRGB curve; its end value, 0.0031308 * 12.92, is about 0.04045, the
    // breakpoint of the inverse.
    if (fLinear <= 0.0031308f)
        return fLinear * 12.92f;
    return 1.055f * std::pow(fLinear, 1.0f / 2.4f) - 0.055f;
}

float InverseCameraResponse(float fValue)
{
    if (!(fValue > 0.0f))
        return 0.0f;
    if (fValue >= 1.0f)
        return 1.0f;
    if (fValue <= 0.04045f)
        return fValue / 12.92f;
    return std::pow((fValue + 0.055f) / 1.055f, 2.4f);
}

void SceneRadiance(const SBracketSpec& spec, double x, double y, bool bMovingObject, float rgb[3])
{
    const double W = spec.nWidth, H = spec.nHeight;
    const double u = x / W, v = y / H;

    // Moving object: drawn over everything else.
    if (bMovingObject) {
        // Tested before every other shape, so the disc covers whatever lies under it.
        const double dx = x - 0.45 * W, dy = y - 0.36 * H, r = 0.09 * H;
        if (dx * dx + dy * dy < r * r) {
            const double k = spec.fObjectScale;
            SetRgb(rgb, 0.90 * k, 0.35 * k, 0.05 * k);
            return;
        }
    }

    // Window: sky with a sun, split by a dark cross bar.
    if (Inside(u, v, 0.60, 0.08, 0.92, 0.46)) {
        // The bar is tested before the sun and the sky, so it wins where they overlap.
        if (std::fabs(u - 0.76) < 0.012 || std::fabs(v - 0.27) < 0.012) {
            SetRgb(rgb, 0.030, 0.026, 0.022);
            return;
        }
        const double sx = x - 0.84 * W, sy = y - 0.15 * H, sr = 0.035 * H;
        if (sx * sx + sy * sy < sr * sr) {
            // Far above 1, so the sun clips even in the darkest exposure of the default bracket:
            // 60 * 2^-2 = 15.
            SetRgb(rgb, 60.0, 58.0, 52.0);
            return;
        }
        const double t = (v - 0.08) / 0.38; // 0 at the top of the window
        // The sky fades from factor 1 at the window's top to 0.6 at its bottom.
        const double k = 1.0 - 0.4 * t;
        SetRgb(rgb, 1.6 * k, 2.2 * k, 3.2 * k);
        return;
    }

    // Shaded disc, lit from the upper right.
    {
        const double r = 0.14 * H;
        const double dx = (x - 0.22 * W) / r, dy = (y - 0.30 * H) / r;
        const double d2 = dx * dx + dy * dy;
        if (d2 < 1.0) {
            const double nz = std::sqrt(1.0 - d2);
            // Light direction (0.5, -0.5, 0.7071), with y pointing down; -dy lights the upper
            // part.
            const double lambert = std::max(0.0, 0.5 * dx - 0.5 * dy + 0.7071 * nz);
            // The 0.01 floor keeps the side turned away from the light above zero.
            const double shade = 0.01 + 0.9 * lambert;
            SetRgb(rgb, 0.85 * shade, 0.55 * shade, 0.30 * shade);
            return;
        }
    }

    // Gray step chart: eleven patches, each one EV darker than the one before.
    if (Inside(u, v, 0.36, 0.84, 0.96, 0.95)) {
        // u = 0.36 gives patch 0, and u just under 0.96 gives 10.99, so patch 10. The clamp guards
        // against rounding at the edges.
        const int32_t k = std::clamp(static_cast<int32_t>((u - 0.36) * 11.0 / 0.6), 0, 10);
        // Patch 0 is 1.8 and patch 10 is 1.8 / 1024, about 0.00176: ten halvings across the chart.
        const double g = 1.8 / static_cast<double>(1 << k);
        SetRgb(rgb, g, g, g);
        return;
    }

    // Colour patches.
    if (Inside(u, v, 0.40, 0.55, 0.48, 0.68)) {
        SetRgb(rgb, 0.50, 0.05, 0.04);
        return;
    }
    if (Inside(u, v, 0.50, 0.55, 0.58, 0.68)) {
        SetRgb(rgb, 0.06, 0.40, 0.08);
        return;
    }
    if (Inside(u, v, 0.60, 0.55, 0.68, 0.68)) {
        SetRgb(rgb, 0.05, 0.08, 0.45);
        return;
    }

    // Textured wall, brighter towards the window, with a deep shadow corner
    // and a patch of slanted stripes.
    const double uc = std::clamp(u, 0.0, 1.0);
    // Runs from 0.04 at the left edge to 0.34 at the right; the clamp keeps samples outside the
    // frame from going past either end.
    const double light = 0.04 + 0.30 * uc;
    // The two noise octaves keep the factor within 0.70..1.30.
    const double tex
        = 0.70 + 0.35 * ValueNoise(x, y, 9.0, spec.nSeed, 0) + 0.25 * ValueNoise(x, y, 31.0, spec.nSeed, 1);
    double level = light * tex;
    if (Inside(u, v, 0.05, 0.50, 0.30, 0.62)) {
        // Projects onto the 30-degree direction (cos 30, sin 30). The period is 9 pixels: half at
        // 0.25 and half at 0.06, replacing the wall's level.
        const double s = x * 0.8660254037844386 + y * 0.5;
        const double phase = s / 9.0 - std::floor(s / 9.0);
        level = phase < 0.5 ? 0.25 : 0.06;
    }
    // Applied after the stripes. The stripe patch ends at v = 0.62, so it never overlaps the
    // corner's v > 0.68.
    if (u < 0.32 && v > 0.68)
        level *= 0.02;
    SetRgb(rgb, level, level * 0.92, level * 0.80);
}

std::unique_ptr<CAImageRGB16> RenderExposure(const SBracketSpec& spec, int32_t nIndex)
{
    // Rejects bad input before any allocation.
    if (nIndex < 0 || nIndex >= spec.nExposures || spec.nWidth == 0 || spec.nHeight == 0)
        return nullptr;
    // A bad_alloc from the image or the row buffer ends in a null result.
    try {
        auto pImage = std::make_unique<CAImageRGB16>();
        if (!pImage->Allocate(spec.nWidth, spec.nHeight))
            return nullptr;

        const float fEv = BracketEv(spec, nIndex);
        const double gain = std::exp2(static_cast<double>(fEv));
        // Angle and shift grow with the index, so exposure 0 always has no motion.
        const double angle = static_cast<double>(nIndex) * static_cast<double>(spec.fRotationDeg) * kPi / 180.0;
        const double cosA = std::cos(angle), sinA = std::sin(angle);
        const double cx = spec.nWidth * 0.5, cy = spec.nHeight * 0.5;
        const double shiftX = static_cast<double>(nIndex) * static_cast<double>(spec.fShiftX);
        const double shiftY = static_cast<double>(nIndex) * static_cast<double>(spec.fShiftY);
        const bool bObject = spec.bMovingObject && nIndex == spec.nExposures - 1;
        // Quarter offsets place the 2 x 2 samples evenly inside each pixel.
        static constexpr double kSub[2] = { 0.25, 0.75 };

        std::vector<uint16_t> row(static_cast<size_t>(spec.nWidth) * 3);
        for (uint32_t py = 0; py < spec.nHeight; ++py) {
            for (uint32_t px = 0; px < spec.nWidth; ++px) {
                double sum[3] = { 0, 0, 0 };
                for (double oy : kSub) {
                    for (double ox : kSub) {
                        // Undo the camera motion: shift back, then rotate
                        // back about the centre.
                        const double dx = px + ox - cx - shiftX;
                        const double dy = py + oy - cy - shiftY;
                        const double sx = cx + dx * cosA + dy * sinA;
                        const double sy = cy - dx * sinA + dy * cosA;
                        float rgb[3];
                        SceneRadiance(spec, sx, sy, bObject, rgb);
                        for (int c = 0; c < 3; ++c)
                            sum[c] += rgb[c];
                    }
                }
                for (int c = 0; c < 3; ++c) {
                    // The mean of four samples times 2^ev; CameraResponse clips anything above 1.
                    const auto fLinear = static_cast<float>(sum[c] * 0.25 * gain);
                    const float fValue = CameraResponse(fLinear);
                    // Adding 0.5 rounds to nearest before truncation: 1.0 gives 65535.5, stored as
                    // 65535.
                    row[static_cast<size_t>(px) * 3 + c] = TruncToUint16(fValue * 65535.0f + 0.5f);
                }
            }
            // One row buffer is reused for every line.
            pImage->PutRowRGB16(row.data(), 0, py, spec.nWidth);
        }

        SExifInfo& info = *pImage->m_exif.m_pInfo;
        CopyField(info.szMake, "Velantrix");
        CopyField(info.szModel, "Bracket");
        CopyField(info.szDateTimeOriginal, "2024:06:01 12:00:00");
        // With ev = -2 this gives 1/64 * 1/4 = 1/256 s.
        info.fExposureTime = kBracketBaseExposure * std::exp2(fEv);
        info.fFNumber = kBracketFNumber;
        info.nISO = kBracketIso;
        info.fFocalLength = 35.0f;
        info.nWidth = static_cast<int32_t>(spec.nWidth);
        info.nHeight = static_cast<int32_t>(spec.nHeight);
        info.nOrientation = 1;
        info.bIsColor = 1;
        info.bIsExif = true;
        // A failed EXIF block write gives a null image instead of one without metadata.
        if (!pImage->m_exif.WriteExifBlock())
            return nullptr;
        return pImage;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::vector<std::filesystem::path> WriteBracket(
    const SBracketSpec& spec, const std::filesystem::path& folder, EBracketFormat nFormat)
{
    std::vector<std::filesystem::path> paths;
    std::error_code ec;
    // An existing folder is not an error here; only a real failure sets ec.
    std::filesystem::create_directories(folder, ec);
    if (ec)
        return {};
    // Any failure returns an empty list at once, but files written before it stay on disk.
    for (int32_t i = 0; i < spec.nExposures; ++i) {
        std::unique_ptr<CAImageRGB16> pImage = RenderExposure(spec, i);
        if (!pImage)
            return {};
        char name[32];
        // Names count from 1 with two digits: exposure 0 becomes bracket_01.
        std::snprintf(name, sizeof name, "bracket_%02d.%s", i + 1, nFormat == EBracketFormat::Jpeg8 ? "jpg" : "tif");
        std::filesystem::path path = folder / name;
        const int32_t nResult = nFormat == EBracketFormat::Jpeg8
            ? pImage->SaveJpeg(path, 95, nullptr, nullptr, nullptr)
            : pImage->SaveTiff(path, IMAGE_KIND_RGB16, nullptr, nullptr, nullptr, true);
        // Only a result of 1 counts as success.
        if (nResult != 1)
            return {};
        paths.push_back(std::move(path));
    }
    return paths;
}
