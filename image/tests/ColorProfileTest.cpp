/*
 * Tests CColorProfile, which holds ICC profile bytes and builds colour transforms from them. The
 * tests cover byte ownership (copies, moves, emptying), the built-in profiles 350 to 353,
 * transforms applied with TranslateBitmapBits to 16-bit B, G, R pixels, corrupt or truncated data,
 * loading from files and the display profile path. The helpers in the anonymous namespace compute
 * the expected colours independently: chromaticities give an RGB-to-XYZ matrix, which is adapted
 * to D50 with Bradford and paired with each space's tone curve. Translate16 takes ownership of
 * each transform handle and deletes it.
 */
#include "image/colour/CColorProfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Byte sizes of the built-in profiles 350 to 353.
constexpr uint32_t kBuiltInSizes[4] = { 596, 576, 568, 572 };

using Mat3 = std::array<std::array<double, 3>, 3>;
using Vec3 = std::array<double, 3>;

// Row i of the result is the dot product of row i of m with v.
Vec3 Mul(const Mat3& m, const Vec3& v)
{
    Vec3 r {};
    for (int i = 0; i < 3; ++i)
        r[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
    return r;
}

Mat3 Mul(const Mat3& a, const Mat3& b)
{
    Mat3 r {};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
    return r;
}

// Adjugate divided by the determinant: taking rows from j and columns from i yields the transposed
// cofactor matrix directly, so no separate transpose is needed.
Mat3 Inverse(const Mat3& m)
{
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1])
        - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) + m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    Mat3 r {};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const int i1 = (j + 1) % 3, i2 = (j + 2) % 3, j1 = (i + 1) % 3, j2 = (i + 2) % 3;
            r[i][j] = (m[i1][j1] * m[i2][j2] - m[i1][j2] * m[i2][j1]) / det;
        }
    return r;
}

Vec3 WhiteXYZ(double x, double y)
{
    return { x / y, 1.0, (1.0 - x - y) / y };
}

// A colour space written out from its definition: linear RGB to XYZ adapted to D50 with the Bradford transform.
struct SSpace {
    uint32_t nId;
    double xy[4][2]; // white, red, green, blue
    double fGamma; // 0: the sRGB curve

    // Places each primary's XYZ in a column, then solves for per-channel scales s so that RGB (1,
    // 1, 1) maps to the white point. Bradford moves the result into cone space, scales by the
    // D50/source ratio and moves back. For the two D50-white spaces that ratio is only close to 1,
    // because their white (0.9643, 0.8251) differs slightly from the D50 constant used here.
    Mat3 ToD50() const
    {
        const Vec3 white = WhiteXYZ(xy[0][0], xy[0][1]);
        Mat3 primaries {};
        for (int c = 0; c < 3; ++c) {
            const Vec3 p = WhiteXYZ(xy[c + 1][0], xy[c + 1][1]);
            for (int i = 0; i < 3; ++i)
                primaries[i][c] = p[i];
        }
        const Vec3 s = Mul(Inverse(primaries), white);
        Mat3 rgbToXyz {};
        for (int i = 0; i < 3; ++i)
            for (int c = 0; c < 3; ++c)
                rgbToXyz[i][c] = primaries[i][c] * s[c];
        const Mat3 bradford
            = { { { 0.8951, 0.2664, -0.1614 }, { -0.7502, 1.7135, 0.0367 }, { 0.0389, -0.0685, 1.0296 } } };
        const Vec3 coneSrc = Mul(bradford, white);
        const Vec3 coneDst = Mul(bradford, Vec3 { 0.9642, 1.0, 0.8249 });
        Mat3 scale {};
        for (int i = 0; i < 3; ++i)
            scale[i][i] = coneDst[i] / coneSrc[i];
        return Mul(Mul(Inverse(bradford), Mul(scale, bradford)), rgbToXyz);
    }
    // A positive fGamma is a pure power curve; zero selects the piecewise sRGB curve, with a
    // linear segment below 0.04045.
    double Decode(double v) const
    {
        if (fGamma > 0)
            return std::pow(v, fGamma);
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    }
    double Encode(double v) const
    {
        // Clamping first matters because a wider space can produce negative linear values, and pow
        // of a negative base with a fractional exponent is NaN.
        v = std::clamp(v, 0.0, 1.0);
        if (fGamma > 0)
            return std::pow(v, 1.0 / fGamma);
        return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
    }
};

// 563 / 256 = 2.19921875 is the power used for the Adobe and Wide Gamut entries.
const SSpace kSRGB = { 350, { { 0.3127, 0.3290 }, { 0.64, 0.33 }, { 0.30, 0.60 }, { 0.15, 0.06 } }, 0.0 };
const SSpace kSpaces[] = {
    kSRGB,
    { 351, { { 0.3127, 0.3290 }, { 0.64, 0.33 }, { 0.21, 0.71 }, { 0.15, 0.06 } }, 563.0 / 256.0 },
    { 352, { { 0.3457, 0.3585 }, { 0.7347, 0.2653 }, { 0.1596, 0.8404 }, { 0.0366, 0.0001 } }, 1.8 },
    { 353, { { 0.3457, 0.3585 }, { 0.7347, 0.2653 }, { 0.1152, 0.8264 }, { 0.1566, 0.0177 } }, 563.0 / 256.0 },
};

// EXPECT rather than ASSERT records the failing id but still returns the profile, which may then
// be empty.
CColorProfile LoadBuiltIn(uint32_t nId)
{
    CColorProfile profile;
    EXPECT_TRUE(profile.LoadFromResource(nId)) << nId;
    return profile;
}

// Translates 16-bit B, G, R pixels in place; false when the transform is null or the translation fails.
bool Translate16(HTRANSFORM h, std::vector<uint16_t>& bgr)
{
    // All pixels form one row: the stride is nWidth * 6 bytes (three 16-bit channels), and the
    // same buffer is both source and destination.
    const uint32_t nWidth = uint32_t(bgr.size() / 3);
    const bool bOk = h != nullptr
        && TranslateBitmapBits(
            h, bgr.data(), BM_16b_RGB, nWidth, 1, nWidth * 6, bgr.data(), BM_16b_RGB, nWidth * 6, nullptr, nullptr);
    // The handle is released on every path, including failure, so each call needs a freshly
    // created transform.
    DeleteColorTransform(h);
    return bOk;
}

// Moderately saturated colours: every channel between 20 % and 80 %, B, G, R order.
std::vector<uint16_t> MakeColourGrid()
{
    std::vector<uint16_t> bgr;
    // 13 levels per channel: level 0 gives 13107 (20 %) and level 12 gives 13107 + 39321 = 52428
    // (80 %), so the grid has 2197 pixels.
    for (int b = 0; b <= 12; ++b)
        for (int g = 0; g <= 12; ++g)
            for (int r = 0; r <= 12; ++r)
                bgr.insert(bgr.end(),
                    { uint16_t(13107 + b * 39321 / 12), uint16_t(13107 + g * 39321 / 12),
                        uint16_t(13107 + r * 39321 / 12) });
    return bgr;
}

std::string Utf16BE(const std::string& ascii)
{
    std::string s;
    // Each ASCII character gets a zero high byte first, matching big-endian UTF-16 description
    // text inside the profile.
    for (char c : ascii)
        s += { '\0', c };
    return s;
}

std::filesystem::path TempFile(const char* pszName)
{
    // Including gtest's random seed in the name means runs with different seeds do not share
    // files.
    return std::filesystem::temp_directory_path()
        / ("vx_profile_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" + pszName);
}

void WriteFile(const std::filesystem::path& path, const uint8_t* pData, size_t nSize)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(pData), std::streamsize(nSize));
}

} // namespace

TEST(ColorProfile, SetDataCopiesAndSizeZeroEmpties)
{
    // SetData must copy rather than alias: the stored pointer differs from the source array while
    // the bytes match.
    const uint8_t bytes[5] = { 1, 2, 3, 4, 5 };
    CColorProfile profile;
    EXPECT_TRUE(profile.IsEmpty());
    EXPECT_EQ(profile.GetData(), nullptr);
    ASSERT_TRUE(profile.SetData(bytes, 5));
    EXPECT_EQ(profile.GetSize(), 5u);
    EXPECT_NE(profile.GetData(), bytes);
    EXPECT_EQ(std::memcmp(profile.GetData(), bytes, 5), 0);

    // Its own bytes may be given back to it.
    ASSERT_TRUE(profile.SetData(profile.GetData() + 1, 3));
    EXPECT_EQ(profile.GetSize(), 3u);
    EXPECT_EQ(std::memcmp(profile.GetData(), bytes + 1, 3), 0);

    // A zero size or null pointer both return false and also clear bytes that were already held.
    EXPECT_FALSE(profile.SetData(bytes, 0));
    EXPECT_TRUE(profile.IsEmpty());
    EXPECT_EQ(profile.GetSize(), 0u);
    EXPECT_EQ(profile.GetData(), nullptr);

    ASSERT_TRUE(profile.SetData(bytes, 5));
    EXPECT_FALSE(profile.SetData(nullptr, 5));
    EXPECT_TRUE(profile.IsEmpty());
}

TEST(ColorProfile, CopyAndMove)
{
    CColorProfile adobe = LoadBuiltIn(351);
    CColorProfile copy(adobe);
    ASSERT_EQ(copy.GetSize(), adobe.GetSize());
    EXPECT_NE(copy.GetData(), adobe.GetData());
    EXPECT_EQ(std::memcmp(copy.GetData(), adobe.GetData(), adobe.GetSize()), 0);

    CColorProfile assigned = LoadBuiltIn(352);
    assigned = adobe;
    EXPECT_EQ(assigned.GetSize(), adobe.GetSize());
    assigned = CColorProfile();
    EXPECT_TRUE(assigned.IsEmpty());

    // Moving hands over the same buffer pointer instead of copying it.
    const uint8_t* pBytes = copy.GetData();
    CColorProfile moved(std::move(copy));
    EXPECT_EQ(moved.GetData(), pBytes);
    EXPECT_TRUE(copy.IsEmpty()); // NOLINT(bugprone-use-after-move): a moved-from profile is empty
    EXPECT_EQ(copy.GetSize(), 0u);
}

// Each built-in profile is a display-class RGB profile with its name in the description, and converts colours
// as its colour space's primaries, white point and tone curve say (checked against a direct computation).
TEST(ColorProfile, BuiltInProfilesMatchTheirColourSpaces)
{
    const char* names[4] = { "sRGB IEC61966-2.1", "Adobe RGB (1998)", "ProPhoto RGB", "Wide Gamut RGB" };
    // An empty profile stands for sRGB, so each transform here goes from sRGB to the built-in
    // space.
    const CColorProfile source; // empty: sRGB
    for (const SSpace& space : kSpaces) {
        SCOPED_TRACE(space.nId);
        const CColorProfile profile = LoadBuiltIn(space.nId);
        const uint32_t nSize = profile.GetSize();
        ASSERT_EQ(nSize, kBuiltInSizes[space.nId - 350]);
        const uint8_t* p = profile.GetData();
        // ICC headers start with the big-endian total size; offset 12 holds class, colour space
        // and connection space, and offset 36 holds the 'acsp' signature.
        EXPECT_EQ((uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3], nSize);
        EXPECT_EQ(std::memcmp(p + 12, "mntrRGB XYZ ", 12), 0);
        EXPECT_EQ(std::memcmp(p + 36, "acsp", 4), 0);
        const std::string bytes(reinterpret_cast<const char*>(p), nSize);
        EXPECT_NE(bytes.find(Utf16BE(names[space.nId - 350])), std::string::npos);

        std::vector<uint16_t> bgr = { 13107, 32768, 52428, 45000, 20000, 30000, 32768, 32768, 32768, 65535, 65535,
            65535, 26000, 52000, 39000 };
        const std::vector<uint16_t> input = bgr;
        ASSERT_TRUE(Translate16(source.CreateTransformTo(&profile), bgr));
        // Maps linear sRGB to linear target RGB through D50 XYZ: forward with sRGB's matrix, back
        // with the inverse of the target's.
        const Mat3 m = Mul(Inverse(space.ToD50()), kSRGB.ToD50());
        for (size_t i = 0; i < input.size(); i += 3) {
            // Pixels are stored B, G, R, so the vector is built in reverse to get R, G, B.
            const Vec3 linear = { kSRGB.Decode(input[i + 2] / 65535.0), kSRGB.Decode(input[i + 1] / 65535.0),
                kSRGB.Decode(input[i] / 65535.0) };
            const Vec3 out = Mul(m, linear);
            // The tolerance of 16 out of 65535 allows for the transform engine's internal
            // precision.
            EXPECT_NEAR(bgr[i + 2], space.Encode(out[0]) * 65535.0, 16.0) << "pixel " << i / 3;
            EXPECT_NEAR(bgr[i + 1], space.Encode(out[1]) * 65535.0, 16.0) << "pixel " << i / 3;
            EXPECT_NEAR(bgr[i], space.Encode(out[2]) * 65535.0, 16.0) << "pixel " << i / 3;
        }
    }
}

TEST(ColorProfile, LoadFromResourceKeepsBytesForUnknownIds)
{
    CColorProfile profile;
    ASSERT_TRUE(profile.LoadFromResource(351));
    EXPECT_EQ(profile.GetSize(), kBuiltInSizes[1]);
    const std::vector<uint8_t> adobe(profile.GetData(), profile.GetData() + profile.GetSize());
    // Unknown ids return false and leave the previously loaded Adobe bytes unchanged.
    for (const uint32_t nId : { 0u, 349u, 354u, 0xFFFFFFFFu }) {
        EXPECT_FALSE(profile.LoadFromResource(nId)) << nId;
        ASSERT_EQ(profile.GetSize(), adobe.size());
        EXPECT_EQ(std::memcmp(profile.GetData(), adobe.data(), adobe.size()), 0);
    }
    // The same bytes every time.
    CColorProfile again;
    ASSERT_TRUE(again.LoadFromResource(351));
    EXPECT_EQ(std::memcmp(again.GetData(), adobe.data(), adobe.size()), 0);
}

// Without a profile (or with an empty target) the transform is sRGB to the standard Windows space, which is sRGB:
// colours stay where they are.
TEST(ColorProfile, EmptyProfileTransformsSRGBToDefaultSpace)
{
    const CColorProfile empty;
    const CColorProfile emptyTarget;
    // A null target and an empty target must both select the default space.
    for (const CColorProfile* pTarget : { static_cast<const CColorProfile*>(nullptr), &emptyTarget }) {
        std::vector<uint16_t> bgr = MakeColourGrid();
        bgr.insert(bgr.end(), { 0, 0, 0, 65535, 65535, 65535, 0, 100, 65535 });
        const std::vector<uint16_t> input = bgr;
        ASSERT_TRUE(Translate16(empty.CreateTransformTo(pTarget), bgr));
        for (size_t i = 0; i < bgr.size(); ++i)
            ASSERT_NEAR(bgr[i], input[i], 1) << i;
    }
    // An empty source has no transform to sRGB at all, unlike CreateTransformTo.
    EXPECT_EQ(empty.CreateTransformToSRGB(), nullptr);
}

TEST(ColorProfile, AdobeRGBRoundTripWithinTwoCodeValues)
{
    const CColorProfile srgb; // empty: sRGB
    const CColorProfile adobe = LoadBuiltIn(351);
    std::vector<uint16_t> bgr = MakeColourGrid();
    const std::vector<uint16_t> input = bgr;
    ASSERT_TRUE(Translate16(srgb.CreateTransformTo(&adobe), bgr));
    // Makes sure the forward pass really changed the values, so the round trip does not pass
    // trivially.
    EXPECT_NE(bgr, input);
    ASSERT_TRUE(Translate16(adobe.CreateTransformToSRGB(), bgr));
    int nMaxError = 0;
    for (size_t i = 0; i < bgr.size(); ++i)
        nMaxError = std::max(nMaxError, std::abs(int(bgr[i]) - int(input[i])));
    EXPECT_LE(nMaxError, 2);
}

TEST(ColorProfile, CorruptProfilesGiveNoTransform)
{
    const CColorProfile adobe = LoadBuiltIn(351);
    const CColorProfile srgb = LoadBuiltIn(350);
    const std::vector<uint8_t> bytes(adobe.GetData(), adobe.GetData() + adobe.GetSize());
    const std::vector<uint8_t> junk(600, 0x33);
    // The cuts are: 1 byte, just short of the 128-byte ICC header, exactly the header, partway
    // into the tag data, and one byte short of the full profile.
    for (const uint32_t nSize : { 1u, 127u, 128u, 300u, uint32_t(bytes.size() - 1) }) {
        CColorProfile cut;
        ASSERT_TRUE(cut.SetData(bytes.data(), nSize));
        EXPECT_EQ(cut.CreateTransformToSRGB(), nullptr) << nSize;
        EXPECT_EQ(cut.CreateTransformTo(&srgb), nullptr) << nSize;
    }
    CColorProfile garbage;
    ASSERT_TRUE(garbage.SetData(junk.data(), uint32_t(junk.size())));
    EXPECT_EQ(garbage.CreateTransformToSRGB(), nullptr);
    EXPECT_EQ(garbage.CreateTransformTo(nullptr), nullptr);

    // A target that cannot be opened falls back to the standard space.
    std::vector<uint16_t> bgr = { 20000, 30000, 40000 };
    // Unlike a broken source, a garbage target still produces a usable transform.
    EXPECT_TRUE(Translate16(srgb.CreateTransformTo(&garbage), bgr));
}

TEST(ColorProfile, LoadFromFile)
{
    const CColorProfile prophoto = LoadBuiltIn(352);
    const std::filesystem::path path = TempFile("prophoto.icc");
    WriteFile(path, prophoto.GetData(), prophoto.GetSize());

    CColorProfile profile = LoadBuiltIn(351);
    ASSERT_TRUE(profile.LoadFromFile(path));
    ASSERT_EQ(profile.GetSize(), prophoto.GetSize());
    EXPECT_EQ(std::memcmp(profile.GetData(), prophoto.GetData(), prophoto.GetSize()), 0);

    // Missing files, folders and empty files give false and keep the bytes.
    const std::filesystem::path emptyPath = TempFile("empty.icc");
    WriteFile(emptyPath, nullptr, 0);
    // A missing path, a directory and an empty file must all fail without disturbing the ProPhoto
    // bytes already held.
    for (const std::filesystem::path& bad :
        { TempFile("missing.icc"), std::filesystem::temp_directory_path(), emptyPath }) {
        EXPECT_FALSE(profile.LoadFromFile(bad)) << bad;
        EXPECT_EQ(profile.GetSize(), prophoto.GetSize());
    }
    std::filesystem::remove(emptyPath);
    std::filesystem::remove(path);
}

TEST(ColorProfile, DisplayProfile)
{
    // A display without a profile: false, and the profile stays empty.
    ASSERT_TRUE(GetDisplayProfilePath().empty());
    // This relies on no display profile path being set yet, which the assert above checks.
    CColorProfile display;
    EXPECT_FALSE(display.LoadDisplayProfile());
    EXPECT_TRUE(display.IsEmpty());

    const CColorProfile wide = LoadBuiltIn(353);
    const std::filesystem::path path = TempFile("display.icc");
    WriteFile(path, wide.GetData(), wide.GetSize());
    // Once the path points at the written file, loading succeeds. After the file is removed the
    // same path fails, so the load reads the file each time.
    SetDisplayProfilePath(path);
    EXPECT_TRUE(display.LoadDisplayProfile());
    EXPECT_EQ(display.GetSize(), wide.GetSize());
    std::filesystem::remove(path);
    EXPECT_FALSE(display.LoadDisplayProfile());
    // Resetting to an empty path restores the no-profile state that the start of this test
    // requires.
    SetDisplayProfilePath({});
}
