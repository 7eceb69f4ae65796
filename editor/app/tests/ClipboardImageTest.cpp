// The clipboard's copy of the processed image: the bitmap block (header,
// profile or sRGB marking, bottom-up rows at a 4-byte stride from the high
// bytes), and the PNG and BMP forms made from it, read back by independent
// decoders.
#include "editor/app/views/ClipboardImage.h"
#include "editor/app/tests/TestQtApp.h"
#include "image/colour/CColorProfile.h"
#include "image/pixels/CAImageRGB16.h"
#include "image/pixels/CAImageRGB8.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Reads four bytes at off as a little-endian unsigned value, lowest byte first, so 7C 00 00 00
// gives 124. The caller keeps off + 3 inside b; the tests do this by asserting the block's size
// before reading fields.
uint32_t Le32(const std::vector<uint8_t>& b, size_t off)
{
    return uint32_t { b[off] } | (uint32_t { b[off + 1] } << 8) | (uint32_t { b[off + 2] } << 16)
        | (uint32_t { b[off + 3] } << 24);
}

// The two-byte form of Le32, widened to 32 bits so it compares with unsigned literals; bytes 18 00
// give 24.
uint32_t Le16(const std::vector<uint8_t>& b, size_t off)
{
    return uint32_t { b[off] } | (uint32_t { b[off + 1] } << 8);
}

// The 8-bit value of channel c (0 R, 1 G, 2 B) of pixel (x, y).
uint8_t High(uint32_t x, uint32_t y, int c)
{
    // The cast keeps the sum modulo 256. Each of x, y and c moves it by a different step, so a
    // swapped channel, column or row changes the value; for example High(1, 0, 2) is 40 + 180 + 1
    // = 221.
    return static_cast<uint8_t>(40 * x + 7 * y + 90 * c + 1);
}

// A 16-bit image whose low bytes differ from the high bytes, so that a copy
// of the wrong byte shows.
std::unique_ptr<CAImage> MakeRgb16(uint32_t w, uint32_t h)
{
    auto p = std::make_unique<CAImageRGB16>();
    EXPECT_TRUE(p->Allocate(w, h));
    std::vector<uint16_t> row(size_t { w } * 3);
    // Each 16-bit sample holds High in its upper byte and 0xA5 XOR (x + c) in its lower byte, so
    // sample (0, 0, red) is 0x01A5. The expected block bytes are only the upper bytes.
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                row[3 * x + c] = static_cast<uint16_t>((High(x, y, c) << 8) | (0xA5 ^ (x + c)));
        // Each pass writes one whole interleaved row starting at column 0. The same buffer is then
        // refilled for the next row.
        p->PutRowRGB16(row.data(), 0, y, w);
    }
    return p;
}

// Stores the same High values directly as 8-bit samples, so the 8-bit case expects exactly the
// same block bytes as the 16-bit cases.
std::unique_ptr<CAImage> MakeRgb8(uint32_t w, uint32_t h)
{
    auto p = std::make_unique<CAImageRGB8>();
    EXPECT_TRUE(p->Allocate(w, h));
    std::vector<uint8_t> row(size_t { w } * 3);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                row[3 * x + c] = High(x, y, c);
        p->PutRowRGB8(row.data(), 0, y, w);
    }
    return p;
}

// Copies the bytes of the profile loaded from resource 351. The fixture attaches them to the
// image, and the tests compare the block's embedded profile with them byte for byte.
std::vector<uint8_t> AdobeProfile()
{
    CColorProfile profile;
    EXPECT_TRUE(profile.LoadFromResource(351));
    return std::vector<uint8_t>(profile.GetData(), profile.GetData() + profile.GetSize());
}

// A PNG decoded by libpng: its RGB pixels top row first, its iCCP bytes and
// whether it has an sRGB chunk.
struct SDecodedPng {
    // Set only after the whole image was read as 8-bit RGB. On a libpng error every field keeps
    // its default; for another bit depth or colour type, w and h are filled but nothing else is.
    bool bOk = false;
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> rgb;
    std::vector<uint8_t> icc;
    bool bSRGB = false;
};

// Feeds libpng from the vector through a read callback, reads the header and accepts only 8-bit
// RGB. It then collects the iCCP and sRGB chunks and reads the rows with no transformations set,
// so the compared bytes are exactly the stored ones.
SDecodedPng DecodePng(const std::vector<uint8_t>& png)
{
    SDecodedPng out;
    png_structp pPng = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop pInfo = png_create_info_struct(pPng);
    struct SSource {
        const std::vector<uint8_t>* p;
        size_t off;
    } src { &png, 0 };
    // Must be set before the first libpng call that can fail. png_read_info, the callback's
    // png_error and png_read_end all long-jump here, and the empty result carries bOk false.
    if (setjmp(png_jmpbuf(pPng))) {
        png_destroy_read_struct(&pPng, &pInfo, nullptr);
        return SDecodedPng {};
    }
    png_set_read_fn(pPng, &src, [](png_structp p, png_bytep pData, png_size_t n) {
        auto* s = static_cast<SSource*>(png_get_io_ptr(p));
        // Asking for more bytes than remain raises a libpng error, so a truncated PNG ends in the
        // setjmp branch instead of reading past the vector.
        if (s->off + n > s->p->size())
            png_error(p, "short");
        std::memcpy(pData, s->p->data() + s->off, n);
        s->off += n;
    });
    png_read_info(pPng, pInfo);
    out.w = png_get_image_width(pPng, pInfo);
    out.h = png_get_image_height(pPng, pInfo);
    if (png_get_bit_depth(pPng, pInfo) != 8 || png_get_color_type(pPng, pInfo) != PNG_COLOR_TYPE_RGB) {
        png_destroy_read_struct(&pPng, &pInfo, nullptr);
        return out;
    }
    png_charp pName = nullptr;
    int nCompression = 0;
    png_bytep pProfile = nullptr;
    png_uint_32 nProfile = 0;
    // png_get_iCCP returns nonzero only when the file had an iCCP chunk. Otherwise icc stays
    // empty, which matches the empty m_adobe of the sRGB cases.
    if (png_get_iCCP(pPng, pInfo, &pName, &nCompression, &pProfile, &nProfile) != 0)
        out.icc.assign(pProfile, pProfile + nProfile);
    int nIntent = 0;
    out.bSRGB = png_get_sRGB(pPng, pInfo, &nIntent) != 0;
    out.rgb.resize(size_t { out.w } * 3 * out.h);
    // The PNG stores the top row first, so row y lands at offset y * w * 3, the same order High(x,
    // y, c) indexes.
    for (uint32_t y = 0; y < out.h; ++y)
        png_read_row(pPng, out.rgb.data() + size_t { y } * out.w * 3, nullptr);
    // Reads the chunks after the image data, so an error there also reaches the setjmp branch.
    png_read_end(pPng, nullptr);
    png_destroy_read_struct(&pPng, &pInfo, nullptr);
    out.bOk = true;
    return out;
}

// One parameter set: bEightBit picks the 8-bit or 16-bit source image, w and h give its size, and
// bProfile says whether the Adobe profile is attached. pszName becomes the test's name.
struct SCase {
    const char* pszName;
    bool bEightBit;
    uint32_t w, h;
    bool bProfile;
};

// The block of the case's image, with the Adobe profile when the case has one.
class ClipboardBlock : public ::testing::TestWithParam<SCase> {
protected:
    // A fatal failure here keeps the test body from running. Without bProfile, the profile stays
    // default-constructed and m_adobe stays empty, so the expected profile size P is 0 in those
    // cases.
    void SetUp() override
    {
        const SCase& t = GetParam();
        std::unique_ptr<CAImage> pImage = t.bEightBit ? MakeRgb8(t.w, t.h) : MakeRgb16(t.w, t.h);
        CColorProfile profile;
        if (t.bProfile) {
            m_adobe = AdobeProfile();
            ASSERT_TRUE(profile.SetData(m_adobe.data(), static_cast<uint32_t>(m_adobe.size())));
        }
        m_dib = BuildClipboardDib(*pImage, &profile);
    }

    std::vector<uint8_t> m_adobe;
    std::vector<uint8_t> m_dib;
};

} // namespace

// Widths 1 to 5 reach every amount of row padding (3, 2, 1, 0 bytes).
INSTANTIATE_TEST_SUITE_P(Images, ClipboardBlock,
    ::testing::Values(SCase { "w1_sRGB", false, 1, 3, false }, SCase { "w2_profile", false, 2, 2, true },
        SCase { "w3_sRGB", false, 3, 4, false }, SCase { "w4_profile", false, 4, 1, true },
        SCase { "w5_profile", false, 5, 3, true }, SCase { "eightBit_w5_sRGB", true, 5, 2, false }),
    [](const auto& info) { return std::string(info.param.pszName); });

TEST_P(ClipboardBlock, HeaderProfileAndBottomUpRowsOfHighBytes)
{
    const SCase& t = GetParam();
    const std::vector<uint8_t>& adobe = m_adobe;
    const std::vector<uint8_t>& dib = m_dib;
    const size_t P = adobe.size();
    // Each stored row is w * 3 bytes rounded up to a multiple of 4. Width 5 gives 15 bytes and a
    // stride of 16; width 1 gives 3 bytes and a stride of 4.
    const size_t stride = (t.w * 3 + 3) / 4 * 4;
    // The block is the 124-byte BITMAPV5HEADER, then P profile bytes, then h rows; for w2_profile
    // that is 124 + P + 2 * 8 bytes.
    ASSERT_EQ(dib.size(), 124 + P + t.h * stride);

    EXPECT_EQ(Le32(dib, 0), 124u);
    EXPECT_EQ(Le32(dib, 4), t.w);
    EXPECT_EQ(Le32(dib, 8), t.h); // positive: bottom-up
    EXPECT_EQ(Le16(dib, 12), 1u);
    EXPECT_EQ(Le16(dib, 14), 24u);
    EXPECT_EQ(Le32(dib, 16), 0u); // BI_RGB
    EXPECT_EQ(Le32(dib, 20), 0u);
    EXPECT_EQ(Le32(dib, 108), 4u); // LCS_GM_IMAGES
    // The profile offset at 112 counts from the start of the header, so the value 124 places the
    // profile directly after it.
    if (t.bProfile) {
        EXPECT_EQ(Le32(dib, 56), 0x4D424544u); // PROFILE_EMBEDDED
        EXPECT_EQ(Le32(dib, 112), 124u);
        EXPECT_EQ(Le32(dib, 116), P);
        EXPECT_TRUE(std::equal(adobe.begin(), adobe.end(), dib.begin() + 124));
    } else {
        EXPECT_EQ(Le32(dib, 56), 0x73524742u); // LCS_sRGB
        EXPECT_EQ(Le32(dib, 112), 0u);
        EXPECT_EQ(Le32(dib, 116), 0u);
    }
    // Every other header field is zero.
    for (size_t off : { 24, 28, 32, 36, 40, 44, 48, 52, 96, 100, 104, 120 })
        EXPECT_EQ(Le32(dib, off), 0u) << "offset " << off;
    // Offsets 60 to 92 are nine 32-bit values.
    for (size_t off = 60; off < 96; off += 4)
        EXPECT_EQ(Le32(dib, off), 0u) << "endpoint offset " << off;

    // Stored row r is image row h - 1 - r, so with h = 3 the first stored row holds y = 2. Each
    // pixel is written blue, green, red, and only the upper bytes of the 16-bit source may appear.
    for (uint32_t r = 0; r < t.h; ++r) {
        const uint32_t y = t.h - 1 - r;
        const size_t row = 124 + P + r * stride;
        for (uint32_t x = 0; x < t.w; ++x) {
            ASSERT_EQ(dib[row + 3 * x + 0], High(x, y, 2)) << "blue at " << x << "," << y;
            ASSERT_EQ(dib[row + 3 * x + 1], High(x, y, 1)) << "green at " << x << "," << y;
            ASSERT_EQ(dib[row + 3 * x + 2], High(x, y, 0)) << "red at " << x << "," << y;
        }
        // The bytes from w * 3 up to the stride must be zero: one byte for width 5, three for
        // width 1.
        for (size_t i = t.w * 3; i < stride; ++i)
            EXPECT_EQ(dib[row + i], 0) << "padding of stored row " << r;
    }
}

// Round-trips the block through both converters and independent decoders: libpng reads the PNG and
// Qt's BMP reader reads the file form.
TEST_P(ClipboardBlock, PngAndBmpFormsCarryThePixelsAndTheProfile)
{
    const SCase& t = GetParam();
    const std::vector<uint8_t>& adobe = m_adobe;
    const std::vector<uint8_t>& dib = m_dib;
    ASSERT_FALSE(dib.empty());

    const SDecodedPng png = DecodePng(ClipboardDibToPng(dib));
    ASSERT_TRUE(png.bOk);
    ASSERT_EQ(png.w, t.w);
    ASSERT_EQ(png.h, t.h);
    // icc must equal m_adobe, so the sRGB cases require the PNG to have no iCCP chunk. The sRGB
    // chunk must appear exactly when no profile was attached.
    EXPECT_EQ(png.icc, adobe);
    EXPECT_EQ(png.bSRGB, !t.bProfile);
    for (uint32_t y = 0; y < t.h; ++y)
        for (uint32_t x = 0; x < t.w; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(png.rgb[(size_t { y } * t.w + x) * 3 + c], High(x, y, c)) << x << "," << y << " c" << c;

    const std::vector<uint8_t> bmp = ClipboardDibToBmpFile(dib);
    // The BMP file is the block behind a 14-byte file header. Offset 2 holds the whole file's
    // size, and offset 10 holds where the pixels start, after both headers and the profile.
    ASSERT_EQ(bmp.size(), dib.size() + 14);
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    EXPECT_EQ(Le32(bmp, 2), bmp.size());
    EXPECT_EQ(Le32(bmp, 10), 14 + 124 + adobe.size());
    EXPECT_TRUE(std::equal(dib.begin(), dib.end(), bmp.begin() + 14));
    CTestQtApp app;
    QImage decoded = QImage::fromData(bmp.data(), static_cast<int>(bmp.size()), "BMP");
    ASSERT_FALSE(decoded.isNull());
    ASSERT_EQ(decoded.width(), static_cast<int>(t.w));
    ASSERT_EQ(decoded.height(), static_cast<int>(t.h));
    // QImage rows are top first, so matching High(x, y) directly shows that the bottom-up stored
    // order was undone and blue and red were swapped back.
    for (uint32_t y = 0; y < t.h; ++y)
        for (uint32_t x = 0; x < t.w; ++x) {
            const QRgb c = decoded.pixel(static_cast<int>(x), static_cast<int>(y));
            ASSERT_EQ(qRed(c), High(x, y, 0));
            ASSERT_EQ(qGreen(c), High(x, y, 1));
            ASSERT_EQ(qBlue(c), High(x, y, 2));
        }
}

TEST(ClipboardImage, NoBlockOfAnEmptyImageAndNoFormsOfADamagedBlock)
{
    CAImageRGB16 empty;
    // An image with no pixels gives an empty block rather than a header with zero size.
    EXPECT_TRUE(BuildClipboardDib(empty, nullptr).empty());

    auto pImage = MakeRgb16(3, 2);
    const std::vector<uint8_t> good = BuildClipboardDib(*pImage, nullptr);
    ASSERT_FALSE(good.empty());
    SClipboardDibInfo info;
    // The undamaged block must read, so each failure below comes only from the single change made
    // to its copy.
    ASSERT_TRUE(ReadClipboardDibInfo(good, info));

    struct SDamage {
        const char* pszWhat;
        size_t nOffset; // where a 32-bit value is written (SIZE_MAX: cut one byte)
        uint32_t nValue;
    };
    // The block was built without a profile, so marking it PROFILE_EMBEDDED leaves the profile
    // offset and size at 0. A height of 0x7FFFFFFF asks for far more row bytes than the block
    // holds.
    const SDamage damages[] = {
        { "one byte short", SIZE_MAX, 0 },
        { "header size", 0, 40 },
        { "zero height", 8, 0 },
        { "negative width", 4, 0xFFFFFFFF },
        { "32 bits per pixel", 14, 32 },
        { "unknown colour space", 56, 0x57696E20 },
        { "profile claimed but missing", 56, 0x4D424544 },
        { "huge height", 8, 0x7FFFFFFF },
    };
    for (const SDamage& d : damages) {
        std::vector<uint8_t> bad = good;
        // SIZE_MAX drops the last byte. Offset 14 gets only one byte because the bit count there
        // is a 16-bit field. Every other damage writes four little-endian bytes.
        if (d.nOffset == SIZE_MAX) {
            bad.pop_back();
        } else if (d.nOffset == 14) {
            bad[14] = static_cast<uint8_t>(d.nValue);
        } else {
            for (int i = 0; i < 4; ++i)
                bad[d.nOffset + i] = static_cast<uint8_t>(d.nValue >> (8 * i));
        }
        // Each damaged copy must be refused by the reader, and both converters must return an
        // empty vector rather than a partial PNG or file.
        EXPECT_FALSE(ReadClipboardDibInfo(bad, info)) << d.pszWhat;
        EXPECT_TRUE(ClipboardDibToPng(bad).empty()) << d.pszWhat;
        EXPECT_TRUE(ClipboardDibToBmpFile(bad).empty()) << d.pszWhat;
    }
}
