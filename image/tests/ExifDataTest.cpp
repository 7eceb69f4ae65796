/*
 * Tests the EXIF reader CExifData on EXIF blocks and JPEG streams built in memory.
 * CExifBlockBuilder lays out a TIFF structure in either byte order. Segment, Jpeg, Sof0 and Sos
 * wrap payloads into marker segments. SExactBuffer copies each input into a heap buffer of exactly
 * its size before ParseExif or ReadSections reads it, so any overread falls outside the
 * allocation. The tests check decoded fields, the entry tree, GPS arrays, where thumbnail pointers
 * lie and the section list. They also check that malformed or hostile input is refused or
 * tolerated while the defaulted fields stay untouched.
 */
#include "image/formats/CExifData.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// TIFF field type codes used for entries; Block never looks at them and decides inline or
// out-of-line placement from the value's byte size alone.
enum : uint16_t { kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kUndefined = 7, kSRational = 10 };

// Builds an EXIF block ("Exif", 0, 0, TIFF structure) in either byte order:
// directories follow the header from TIFF offset 8 on, longer values follow
// the directories.
class CExifBlockBuilder {
public:
    // bMM selects big-endian "MM" output over little-endian "II" for the header and for every
    // value built through Put, U16 and U32. Directory 0 (IFD0) exists from the start with a next
    // link of 0.
    explicit CExifBlockBuilder(bool bMM)
        : m_bMM(bMM)
    {
        m_ifds.emplace_back();
        m_next.push_back({ false, 0 });
    }

    // Returns the new directory's index, which is also its place in Block's layout order; a
    // directory is only reached by the parser if some Link or Next names it, otherwise it just
    // occupies bytes.
    int AddIfd()
    {
        m_ifds.emplace_back();
        m_next.push_back({ false, 0 });
        return static_cast<int>(m_ifds.size()) - 1;
    }

    // The next-directory link of nIfd: another directory, or a raw offset.
    void Next(int nIfd, int nTarget) { m_next[nIfd] = { true, static_cast<uint32_t>(nTarget) }; }
    // Writes nOffset verbatim as the link, so tests can point IFD1 past the end, at a wrapping
    // offset or into the middle of another directory.
    void NextRaw(int nIfd, uint32_t nOffset) { m_next[nIfd] = { false, nOffset }; }

    // Encodes each value in the builder's byte order; Put keeps only the low bytes, so U16 of
    // 0x12345 writes 0x2345.
    Bytes U16(std::initializer_list<uint32_t> values) const
    {
        Bytes b;
        for (uint32_t v : values)
            Put(b, v, 2);
        return b;
    }
    Bytes U32(std::initializer_list<uint32_t> values) const
    {
        Bytes b;
        for (uint32_t v : values)
            Put(b, v, 4);
        return b;
    }

    // The count is written as given and need not match value.size(); placement depends only on the
    // byte size. TextFieldsAreCutToTheirLimits relies on this to write count 3 with four bytes.
    void Add(int nIfd, uint16_t nTag, uint16_t nFormat, uint32_t nCount, Bytes value)
    {
        m_ifds[nIfd].push_back({ nTag, nFormat, nCount, std::move(value), Kind::Value, 0 });
    }
    // The terminator is counted, so "N" gives count 2 and stays inline, while "Orvella" gives 8
    // bytes and goes out-of-line.
    void Ascii(int nIfd, uint16_t nTag, const std::string& s)
    {
        Bytes b(s.begin(), s.end());
        b.push_back(0);
        Add(nIfd, nTag, kAscii, static_cast<uint32_t>(b.size()), b);
    }
    // SHORT and LONG values are at most 4 bytes, so both always land in the entry's own field,
    // left-justified and zero-padded.
    void Short(int nIfd, uint16_t nTag, uint32_t v) { Add(nIfd, nTag, kShort, 1, U16({ v })); }
    void Long(int nIfd, uint16_t nTag, uint32_t v) { Add(nIfd, nTag, kLong, 1, U32({ v })); }
    // Two LONGs make 8 bytes, so rationals always go to the data area; nFormat allows SRATIONAL,
    // whose negative numerators are passed as their two's-complement uint32 (CameraBlock passes
    // static_cast<uint32_t>(-1)).
    void Rational(int nIfd, uint16_t nTag, uint32_t nNum, uint32_t nDen, uint16_t nFormat = kRational)
    {
        Add(nIfd, nTag, nFormat, 1, U32({ nNum, nDen }));
    }
    // A LONG entry holding the TIFF offset of another directory.
    void Link(int nIfd, uint16_t nTag, int nTarget)
    {
        // nExtra holds the target directory's index; Block turns it into that directory's TIFF
        // offset once all positions are known.
        m_ifds[nIfd].push_back({ nTag, kLong, 1, {}, Kind::Link, static_cast<uint32_t>(nTarget) });
    }
    // An entry whose 4-byte field is written as given, whatever the count says.
    void Raw(int nIfd, uint16_t nTag, uint16_t nFormat, uint32_t nCount, uint32_t nField)
    {
        // nExtra is emitted unchanged as the 4-byte field, bypassing any size or placement logic.
        m_ifds[nIfd].push_back({ nTag, nFormat, nCount, {}, Kind::Raw, nField });
    }
    // JPEGInterchangeFormat (placed bytes) and JPEGInterchangeFormatLength.
    void Thumbnail(int nIfd, Bytes bytes)
    {
        // The size is taken before the bytes are moved into the entry; BlobOffset forces the bytes
        // into the data area even when they would fit in four, and tag 514 then records their
        // length.
        uint32_t nSize = static_cast<uint32_t>(bytes.size());
        m_ifds[nIfd].push_back({ 513, kLong, 1, std::move(bytes), Kind::BlobOffset, 0 });
        Long(nIfd, 514, nSize);
    }

    // nFirstIfd only changes the header's first-directory field; directory 0 is laid out at TIFF
    // offset 8 regardless, which HeaderChecks uses to move the header field away from the real
    // directory.
    Bytes Block(uint32_t nFirstIfd = 8) const
    {
        std::vector<uint32_t> ifdPos;
        // First pass: each directory takes 2 count bytes, 12 per entry and 4 link bytes, so an
        // IFD0 with one entry spans 8 to 25 and the next starts at 26. After the loop nPos is
        // where the data area begins.
        uint32_t nPos = 8;
        for (const auto& ifd : m_ifds) {
            ifdPos.push_back(nPos);
            nPos += 2 + 12 * static_cast<uint32_t>(ifd.size()) + 4;
        }
        Bytes tiff;
        tiff.push_back(m_bMM ? 'M' : 'I');
        tiff.push_back(m_bMM ? 'M' : 'I');
        Put(tiff, 42, 2);
        // Header: byte order mark, magic 42 and the first-directory offset, 8 bytes in all,
        // matching the starting nPos.
        Put(tiff, nFirstIfd, 4);
        Bytes data;
        for (size_t nIfd = 0; nIfd < m_ifds.size(); ++nIfd) {
            const auto& ifd = m_ifds[nIfd];
            Put(tiff, static_cast<uint32_t>(ifd.size()), 2);
            for (const auto& e : ifd) {
                Put(tiff, e.nTag, 2);
                Put(tiff, e.nFormat, 2);
                Put(tiff, e.nCount, 4);
                if (e.kind == Kind::Link || e.kind == Kind::Raw) {
                    // Link entries get the resolved directory position; Raw entries get their
                    // value unchecked.
                    Put(tiff, e.kind == Kind::Link ? ifdPos[e.nExtra] : e.nExtra, 4);
                } else if (e.kind == Kind::BlobOffset || e.value.size() > 4) {
                    // Offsets count from the start of the TIFF header, not the block. Each
                    // out-of-line value is padded to an even length so the next one starts on an
                    // even offset.
                    Put(tiff, nPos + static_cast<uint32_t>(data.size()), 4);
                    data.insert(data.end(), e.value.begin(), e.value.end());
                    if (data.size() % 2)
                        data.push_back(0);
                } else {
                    // Inline values are left-justified and zero-padded to four bytes in either
                    // byte order, as the bytes were already ordered when built.
                    Bytes field = e.value;
                    field.resize(4, 0);
                    tiff.insert(tiff.end(), field.begin(), field.end());
                }
            }
            const SNext& next = m_next[nIfd];
            // A directory link resolves its index to a position; otherwise the raw value is
            // written, 0 by default.
            Put(tiff, next.bIfd ? ifdPos[next.nValue] : next.nValue, 4);
        }
        tiff.insert(tiff.end(), data.begin(), data.end());
        // The six-byte "Exif" prefix precedes the TIFF data, so TIFF offset t sits at block index
        // t + 6.
        Bytes block = { 'E', 'x', 'i', 'f', 0, 0 };
        block.insert(block.end(), tiff.begin(), tiff.end());
        return block;
    }

private:
    // Value places its bytes inline or out-of-line by size; Link writes a directory's offset; Raw
    // writes nExtra as is; BlobOffset always places its bytes out-of-line and writes their offset.
    enum class Kind { Value, Link, Raw, BlobOffset };
    struct SEntry {
        uint16_t nTag, nFormat;
        uint32_t nCount;
        Bytes value;
        Kind kind;
        uint32_t nExtra;
    };
    // bIfd true means nValue is a directory index to resolve; false means nValue is written as a
    // raw offset.
    struct SNext {
        bool bIfd;
        uint32_t nValue;
    };

    // MM writes the most significant byte first: v = 0x0102 over 2 bytes gives 01 02 in MM and 02
    // 01 in II.
    void Put(Bytes& b, uint32_t v, int nBytes) const
    {
        for (int i = 0; i < nBytes; ++i) {
            int nShift = m_bMM ? 8 * (nBytes - 1 - i) : 8 * i;
            b.push_back(static_cast<uint8_t>(v >> nShift));
        }
    }

    bool m_bMM;
    std::vector<std::vector<SEntry>> m_ifds;
    std::vector<SNext> m_next;
};

// Marker code, then a big-endian length that counts its own two bytes plus the payload but not the
// marker: a 3-byte payload gives length 5. The field is 16 bits, so payloads must stay below 65534
// bytes.
Bytes Segment(uint8_t nMarker, const Bytes& payload)
{
    Bytes b = { 0xFF, nMarker, static_cast<uint8_t>((payload.size() + 2) >> 8),
        static_cast<uint8_t>((payload.size() + 2) & 0xFF) };
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

Bytes Text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// Starts with the SOI marker and concatenates the segments; no EOI is appended, so callers add FF
// D9 themselves where they want one.
Bytes Jpeg(std::initializer_list<Bytes> segments)
{
    Bytes b = { 0xFF, 0xD8 };
    for (const auto& s : segments)
        b.insert(b.end(), s.begin(), s.end());
    return b;
}

// Frame header payload: precision 8, big-endian height and width, component count, then per
// component an id from 1, sampling 0x11 and table 0. Three components give 6 + 9 = 15 bytes, so a
// segment length of 17.
Bytes Sof0(uint32_t nHeight, uint32_t nWidth, uint8_t nComponents)
{
    Bytes p = { 8, static_cast<uint8_t>(nHeight >> 8), static_cast<uint8_t>(nHeight), static_cast<uint8_t>(nWidth >> 8),
        static_cast<uint8_t>(nWidth), nComponents };
    for (uint8_t c = 0; c < nComponents; ++c) {
        p.push_back(c + 1);
        p.push_back(0x11);
        p.push_back(0);
    }
    return Segment(0xC0, p);
}

// A one-component start-of-scan header; the section walk ends at this segment, as the expected
// section lists ending in 0xDA show.
Bytes Sos()
{
    return Segment(0xDA, { 1, 1, 0, 0, 63, 0 });
}

// Holds bytes in a heap buffer of exactly their size, so that the address
// sanitizer reports any read past the end.
struct SExactBuffer {
    // At least one byte is allocated so empty input still has a non-null pointer, while n stays 0
    // and nothing is copied.
    explicit SExactBuffer(const Bytes& b)
        : p(new uint8_t[b.size() ? b.size() : 1])
        , n(b.size())
    {
        if (n)
            std::memcpy(p.get(), b.data(), n);
    }
    std::unique_ptr<uint8_t[]> p;
    size_t n;
};

// The buffer is freed on return, so any thumbnail pointer left in exif may afterwards only be
// compared, never read. Tests that read the thumbnail build their own SExactBuffer.
bool ParseBlock(CExifData& exif, const Bytes& block)
{
    SExactBuffer buffer(block);
    return exif.ParseExif(buffer.p.get(), buffer.n);
}

// ReadSections keeps its own copies of the sections, so the thumbnail pointer it sets points into
// a kept APP1 section and stays readable after this buffer is freed.
bool WalkJpeg(CExifData& exif, const Bytes& jpeg)
{
    SExactBuffer buffer(jpeg);
    CExifMemoryStream stream(buffer.p.get(), buffer.n);
    return exif.ReadSections(stream);
}

const Bytes kThumbnail = { 0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x04, 0x01, 0x02, 0xFF, 0xD9 };

// A camera-shaped block: IFD0 with an EXIF, a GPS and an interoperability
// directory below it.
Bytes CameraBlock(bool bMM)
{
    // Directory order fixes the layout: IFD0, EXIF, GPS, then interoperability. The
    // interoperability directory is reached from the EXIF directory through tag 40965, not from
    // IFD0.
    CExifBlockBuilder b(bMM);
    int nExif = b.AddIfd();
    int nGps = b.AddIfd();
    int nInterop = b.AddIfd();
    b.Ascii(0, 271, "Orvella");
    b.Ascii(0, 272, "OR-5 Mark II");
    b.Short(0, 274, 6);
    b.Rational(0, 282, 300, 1);
    b.Rational(0, 283, 240, 1);
    b.Short(0, 296, 2);
    // Space-padded without a terminator, as some cameras write it.
    b.Add(0, 315, kAscii, 10, Text("Ada Pix   "));
    b.Ascii(0, 33432, "(c) 2023 Ada Pix");
    b.Link(0, 34665, nExif);
    b.Link(0, 34853, nGps);
    b.Thumbnail(0, kThumbnail);

    // EXIF directory fields: exposure 1/250, f-number 28/10, program 3, ISO 400, version, date,
    // bias, metering 5, flash 0x19, focal length 50.
    b.Rational(nExif, 33434, 1, 250);
    b.Rational(nExif, 33437, 28, 10);
    b.Short(nExif, 34850, 3);
    b.Short(nExif, 34855, 400);
    b.Add(nExif, 36864, kUndefined, 4, Text("0231"));
    b.Ascii(nExif, 36867, "2023:07:14 18:22:05");
    // SRATIONAL with numerator 0xFFFFFFFF read as -1, giving fExposureBias -1/3.
    b.Rational(nExif, 37380, static_cast<uint32_t>(-1), 3, kSRational);
    b.Short(nExif, 37383, 5);
    b.Short(nExif, 37385, 0x19);
    b.Rational(nExif, 37386, 50, 1);
    // The user comment starts with an 8-byte character-code prefix, "ASCII" plus three zeros, then
    // 19 bytes of text: 27 in all, with no terminator.
    Bytes comment = Text(std::string("ASCII\0\0\0Sunset over the bay", 27));
    b.Add(nExif, 37510, kUndefined, static_cast<uint32_t>(comment.size()), comment);
    b.Long(nExif, 40962, 6000);
    b.Long(nExif, 40963, 4000);
    b.Link(nExif, 40965, nInterop);
    // Focal-plane X resolution 2000 with unit 3 (centimetre); together with pixel width 6000 this
    // gives the sensor width checked below.
    b.Rational(nExif, 41486, 2000, 1);
    b.Short(nExif, 41488, 3);
    b.Ascii(nExif, 65002, "50mm f/1.8 Prime");

    // "R98" plus its terminator is four bytes, so it stays in the entry's own field, which the
    // test reads through m_inline.
    b.Ascii(nInterop, 1, "R98");

    // GPS version four bytes inline; latitude and longitude are three rationals each (24 bytes,
    // out-of-line); altitude ref 1 and altitude 351.2 as 3512/10.
    b.Add(nGps, 0, kByte, 4, { 2, 3, 0, 0 });
    b.Ascii(nGps, 1, "N");
    b.Add(nGps, 2, kRational, 3, b.U32({ 48, 1, 51, 1, 3012, 100 }));
    b.Ascii(nGps, 3, "E");
    b.Add(nGps, 4, kRational, 3, b.U32({ 2, 1, 17, 1, 4000, 100 }));
    b.Add(nGps, 5, kByte, 1, { 1 });
    b.Add(nGps, 6, kRational, 1, b.U32({ 3512, 10 }));
    return b.Block();
}

Bytes CameraJpeg(bool bMM)
{
    // APP0, APP1 with the camera block, a 65-byte table segment, a 3-component frame, a comment,
    // SOS, then two scan bytes and EOI. The truncation test treats the last four bytes as lying
    // past SOS.
    return Jpeg({ Segment(0xE0, Text(std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14))), Segment(0xE1, CameraBlock(bMM)),
        Segment(0xDB, Bytes(65, 1)), Sof0(4000, 6000, 3), Segment(0xFE, Text("Shot at dusk")), Sos(),
        Bytes { 0x12, 0x34, 0xFF, 0xD9 } });
}

// Little-endian read; the top byte is widened to uint32_t before the 24-bit shift so it does not
// shift into an int's sign bit.
uint32_t Le32(const uint8_t* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
}

// The parameter is the byte order: false writes Intel (II) blocks, true Motorola (MM).
class ExifCameraBlock : public ::testing::TestWithParam<bool> { };

TEST_P(ExifCameraBlock, ParsesFieldsTreeAndGps)
{
    const bool bMM = GetParam();
    CExifData exif;
    // The block is kept in a local buffer because pThumbnail and the resolution offsets must point
    // into, or be relative to, the very bytes parsed.
    SExactBuffer block(CameraBlock(bMM));
    ASSERT_TRUE(exif.ParseExif(block.p.get(), block.n));
    const SExifInfo& info = *exif.m_pInfo;

    EXPECT_STREQ(info.szMake, "Orvella");
    EXPECT_STREQ(info.szModel, "OR-5 Mark II");
    EXPECT_EQ(info.nOrientation, 6);
    EXPECT_FLOAT_EQ(info.fXResolution, 300.0f);
    EXPECT_FLOAT_EQ(info.fYResolution, 240.0f);
    EXPECT_EQ(info.nResolutionUnit, 2);
    EXPECT_STREQ(info.szArtist, "Ada Pix");
    EXPECT_STREQ(info.szCopyright, "(c) 2023 Ada Pix");
    EXPECT_FLOAT_EQ(info.fExposureTime, 1.0f / 250);
    EXPECT_FLOAT_EQ(info.fFNumber, 2.8f);
    EXPECT_EQ(info.nExposureProgram, 3);
    EXPECT_EQ(info.nISO, 400);
    EXPECT_STREQ(info.szExifVersion, "0231");
    EXPECT_STREQ(info.szDateTimeOriginal, "2023:07:14 18:22:05");
    EXPECT_FLOAT_EQ(info.fExposureBias, -1.0f / 3);
    EXPECT_EQ(info.nMeteringMode, 5);
    EXPECT_EQ(info.bFlash, 1);
    EXPECT_FLOAT_EQ(info.fFocalLength, 50.0f);
    // The 8-byte "ASCII" code prefix is stripped from the user comment.
    EXPECT_STREQ(info.szComment, "Sunset over the bay");
    // The larger of pixel width 6000 and height 4000.
    EXPECT_EQ(exif.m_nMaxPixelDimension, 6000);
    EXPECT_STREQ(info.szLens, "50mm f/1.8 Prime");
    // 6000 pixels at 2000 per centimetre: 3 cm = 1.1811 inch.
    EXPECT_NEAR(info.fSensorWidth, 1.1811023f, 1e-6f);

    // The thumbnail must be a pointer into the parsed buffer, bounded by it, not a copy.
    ASSERT_NE(info.pThumbnail, nullptr);
    ASSERT_EQ(info.nThumbnailSize, kThumbnail.size());
    EXPECT_GE(info.pThumbnail, block.p.get());
    EXPECT_LE(info.pThumbnail + info.nThumbnailSize, block.p.get() + block.n);
    EXPECT_EQ(Bytes(info.pThumbnail, info.pThumbnail + info.nThumbnailSize), kThumbnail);

    const uint8_t kGpsVersion[4] = { 2, 3, 0, 0 };
    EXPECT_EQ(std::memcmp(exif.m_gpsVersion, kGpsVersion, 4), 0);
    EXPECT_STREQ(exif.m_gpsLatitudeRef, "N");
    EXPECT_STREQ(exif.m_gpsLongitudeRef, "E");
    EXPECT_EQ(std::vector<uint32_t>(exif.m_gpsLatitude, exif.m_gpsLatitude + 6),
        (std::vector<uint32_t> { 48, 1, 51, 1, 3012, 100 }));
    EXPECT_EQ(std::vector<uint32_t>(exif.m_gpsLongitude, exif.m_gpsLongitude + 6),
        (std::vector<uint32_t> { 2, 1, 17, 1, 4000, 100 }));
    EXPECT_EQ(exif.m_gpsAltitudeRef, 1);
    EXPECT_EQ(exif.m_gpsAltitude[0], 3512u);
    EXPECT_EQ(exif.m_gpsAltitude[1], 10u);

    // Resolution value positions: the unit in either byte order, the
    // rationals only in little-endian blocks (they are patched as such).
    ASSERT_GT(info.nResUnitOffset, 0);
    // Offsets are relative to the block start, including the "Exif" prefix, as they are added to
    // block.p.get().
    EXPECT_EQ(exif.Get16(block.p.get() + info.nResUnitOffset), 2);
    if (bMM) {
        EXPECT_EQ(info.nXResOffset, 0);
        EXPECT_EQ(info.nYResOffset, 0);
    } else {
        ASSERT_GT(info.nXResOffset, 0);
        ASSERT_GT(info.nYResOffset, 0);
        // The rational's numerator sits at the offset and its denominator four bytes later.
        EXPECT_EQ(Le32(block.p.get() + info.nXResOffset), 300u);
        EXPECT_EQ(Le32(block.p.get() + info.nXResOffset + 4), 1u);
        EXPECT_EQ(Le32(block.p.get() + info.nYResOffset), 240u);
    }

    // Entry tree: IFD0's entries under the root, each sub-directory's under
    // the entry that points to it; GPS entries are not kept.
    ASSERT_EQ(exif.m_root.m_children.size(), 12u);
    const CExifEntry& make = *exif.m_root.m_children[0];
    EXPECT_EQ(make.m_nTag, 271);
    EXPECT_EQ(make.m_nFormat, kAscii);
    // Seven characters plus terminator; values over four bytes are copied into m_pData rather than
    // kept in m_inline.
    EXPECT_EQ(make.m_nByteCount, 8);
    ASSERT_NE(make.m_pData, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(make.m_pData.get()), "Orvella");
    const CExifEntry& orientation = *exif.m_root.m_children[2];
    EXPECT_EQ(exif.Get16(orientation.m_inline), 6);
    const CExifEntry& exifIfd = *exif.m_root.m_children[8];
    EXPECT_EQ(exifIfd.m_nTag, 34665);
    // The EXIF directory's 17 entries in file order, where index 13 is the interoperability link
    // 40965.
    ASSERT_EQ(exifIfd.m_children.size(), 17u);
    const CExifEntry& interop = *exifIfd.m_children[13];
    EXPECT_EQ(interop.m_nTag, 40965);
    ASSERT_EQ(interop.m_children.size(), 1u);
    EXPECT_STREQ(reinterpret_cast<const char*>(interop.m_children[0]->m_inline), "R98");
    // The GPS link entry at index 9 has no children, though the GPS values were decoded above.
    EXPECT_TRUE(exif.m_root.m_children[9]->m_children.empty());
}

TEST_P(ExifCameraBlock, WalksJpegSections)
{
    CExifData exif;
    ASSERT_TRUE(WalkJpeg(exif, CameraJpeg(GetParam())));
    const SExifInfo& info = *exif.m_pInfo;
    EXPECT_TRUE(info.bIsExif);
    // Height and width come from the frame header, bIsColor from its three components and nProcess
    // from its marker code 0xC0.
    EXPECT_EQ(info.nHeight, 4000);
    EXPECT_EQ(info.nWidth, 6000);
    EXPECT_EQ(info.bIsColor, 1);
    EXPECT_EQ(info.nProcess, 0xC0);
    EXPECT_STREQ(info.szMake, "Orvella");
    // The comment marker comes after the EXIF block and replaces its comment.
    EXPECT_STREQ(info.szComment, "Shot at dusk");

    // APP0 is dropped; the thumbnail points into the kept APP1 section.
    std::vector<int32_t> types;
    // The kept section types in order: APP0 is absent, while APP1, tables, frame, comment and SOS
    // are kept.
    for (int32_t i = 0; i < exif.m_nSections; ++i)
        types.push_back(exif.m_sections[i].nType);
    EXPECT_EQ(types, (std::vector<int32_t> { 0xE1, 0xDB, 0xC0, 0xFE, 0xDA }));
    const SJpegSection& app1 = exif.m_sections[0];
    // A section's size counts the two length bytes as well as the payload.
    EXPECT_EQ(app1.nSize, static_cast<int32_t>(CameraBlock(GetParam()).size() + 2));
    ASSERT_NE(info.pThumbnail, nullptr);
    // Strictly greater, since the section data starts with the length bytes and the "Exif" prefix
    // before any thumbnail.
    EXPECT_GT(info.pThumbnail, app1.pData.get());
    EXPECT_LE(info.pThumbnail + info.nThumbnailSize, app1.pData.get() + app1.nSize);
    EXPECT_EQ(Bytes(info.pThumbnail, info.pThumbnail + info.nThumbnailSize), kThumbnail);
}

// Every proper prefix of the block is parsed in an exact buffer; the result is not checked, only
// that no read leaves the buffer.
TEST_P(ExifCameraBlock, EveryTruncationFailsWithoutOverrun)
{
    const Bytes block = CameraBlock(GetParam());
    for (size_t n = 0; n < block.size(); ++n) {
        CExifData exif;
        ParseBlock(exif, Bytes(block.begin(), block.begin() + n));
    }
    const Bytes jpeg = CameraJpeg(GetParam());
    // Prefixes shorter than size - 4 end before the SOS segment is complete, and every one of them
    // must make the walk fail.
    const size_t nThroughSos = jpeg.size() - 4;
    for (size_t n = 0; n < nThroughSos; ++n) {
        CExifData exif;
        EXPECT_FALSE(WalkJpeg(exif, Bytes(jpeg.begin(), jpeg.begin() + n))) << n;
    }
}

// Names the instances Intel and Motorola, after the byte order each parameter value selects.
INSTANTIATE_TEST_SUITE_P(ByteOrder, ExifCameraBlock, ::testing::Values(false, true),
    [](const auto& info) { return info.param ? "Motorola" : "Intel"; });

// mkstemp replaces the XXXXXX with a unique name and creates the file; its descriptor is closed
// and the bytes are rewritten through ofstream, and the destructor removes the file.
class ScopedTempFile {
public:
    explicit ScopedTempFile(const Bytes& bytes)
    {
        char name[] = "/tmp/vx_exif_XXXXXX";
        int fd = mkstemp(name);
        m_path = name;
        if (fd >= 0)
            close(fd);
        std::ofstream(m_path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    ~ScopedTempFile() { std::filesystem::remove(m_path); }
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// ReadFile's result follows how far the walk got, while fields found before a failure stay filled.
TEST(ExifData, ReadFileReturnsTheFlagReached)
{
    {
        ScopedTempFile file(CameraJpeg(false));
        CExifData exif;
        EXPECT_TRUE(exif.ReadFile(file.Path()));
        EXPECT_STREQ(exif.m_pInfo->szModel, "OR-5 Mark II");
        EXPECT_EQ(exif.m_pInfo->nWidth, 6000);
    }
    {
        // The file ends after a marker code that follows the EXIF block.
        ScopedTempFile file(Jpeg({ Segment(0xE1, CameraBlock(true)), Bytes { 0xFF, 0xDB } }));
        CExifData exif;
        EXPECT_TRUE(exif.ReadFile(file.Path()));
        EXPECT_STREQ(exif.m_pInfo->szMake, "Orvella");
    }
    {
        // A grayscale frame followed by a lone FF: the result is false, but width 20 and bIsColor
        // 0 from the frame are kept.
        ScopedTempFile file(Jpeg({ Sof0(10, 20, 1), Bytes { 0xFF } }));
        CExifData exif;
        EXPECT_FALSE(exif.ReadFile(file.Path()));
        EXPECT_EQ(exif.m_pInfo->nWidth, 20);
        EXPECT_EQ(exif.m_pInfo->bIsColor, 0);
    }
    CExifData exif;
    EXPECT_FALSE(exif.ReadFile("/nonexistent/vx_exif_missing.jpg"));
}

// Defaults before any parse: 72 by 72 resolution, unit 2, empty strings, no sections, no block and
// a root entry with tag -1.
TEST(ExifData, ConstructedDefaults)
{
    CExifData exif;
    EXPECT_FLOAT_EQ(exif.m_pInfo->fXResolution, 72.0f);
    EXPECT_FLOAT_EQ(exif.m_pInfo->fYResolution, 72.0f);
    EXPECT_EQ(exif.m_pInfo->nResolutionUnit, 2);
    EXPECT_EQ(exif.m_pInfo->szMake[0], 0);
    EXPECT_FALSE(exif.m_pInfo->bIsExif);
    EXPECT_EQ(exif.m_nSections, 0);
    EXPECT_EQ(exif.m_pBlock, nullptr);
    EXPECT_TRUE(exif.m_root.m_children.empty());
    EXPECT_EQ(exif.m_root.m_nTag, -1);
}

// nCount APP2 segments, each with a 2-byte payload starting with its index, used to reach the
// section limit.
Bytes App2Run(int nCount)
{
    Bytes b;
    for (int i = 0; i < nCount; ++i) {
        Bytes s = Segment(0xE2, { static_cast<uint8_t>(i), 0 });
        b.insert(b.end(), s.begin(), s.end());
    }
    return b;
}

TEST(ExifData, SectionWalkResults)
{
    struct SCase {
        const char* szName;
        Bytes jpeg;
        bool bResult;
        int32_t nSections;
    };
    // Rules shown by the table: up to six FF fill bytes before a marker code are skipped and seven
    // are refused. A marker byte without any FF is accepted. A length below 2 fails. Without SOS
    // the result is false even when sections were kept. At most 100 sections are kept, and
    // reaching the limit before SOS fails. APP0 is neither kept nor counted, and an APP1 not
    // starting with "Exif" is dropped.
    const SCase cases[] = {
        { "empty", {}, false, 0 },
        { "not SOI", { 0xFF, 0xD9, 0xFF, 0xDA, 0x00, 0x02 }, false, 0 },
        { "six fill bytes", { 0xFF, 0xD8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xDA, 0x00, 0x02 }, true, 1 },
        { "seven fill bytes", { 0xFF, 0xD8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xDA, 0x00, 0x02 }, false, 0 },
        { "marker without fill byte", { 0xFF, 0xD8, 0xDA, 0x00, 0x02 }, true, 1 },
        { "ends after marker code", { 0xFF, 0xD8, 0xFF, 0xE2 }, false, 0 },
        { "ends inside length", { 0xFF, 0xD8, 0xFF, 0xE2, 0x00 }, false, 0 },
        { "ends inside section", { 0xFF, 0xD8, 0xFF, 0xE2, 0x00, 0x08, 1, 2 }, false, 0 },
        { "length below 2", { 0xFF, 0xD8, 0xFF, 0xE2, 0x00, 0x01, 0xFF, 0xDA, 0x00, 0x02 }, false, 0 },
        { "tables only", Jpeg({ Segment(0xDB, Bytes(65, 1)), Bytes { 0xFF, 0xD9 } }), false, 1 },
        { "99 APP2 then SOS", Jpeg({ App2Run(99), Sos() }), true, 100 },
        { "100 APP2 then SOS", Jpeg({ App2Run(100), Sos() }), false, 100 },
        { "101 APP2 then SOS", Jpeg({ App2Run(101), Sos() }), false, 100 },
        { "APP0 not counted", Jpeg({ Segment(0xE0, Bytes(14, 0)), App2Run(99), Sos() }), true, 100 },
        { "APP1 without Exif dropped", Jpeg({ Segment(0xE1, Text("http://ns")), Sos() }), true, 1 },
    };
    for (const auto& c : cases) {
        CExifData exif;
        // None of these inputs holds an EXIF block, so bIsExif stays false in every case.
        EXPECT_EQ(WalkJpeg(exif, c.jpeg), c.bResult) << c.szName;
        EXPECT_EQ(exif.m_nSections, c.nSections) << c.szName;
        EXPECT_FALSE(exif.m_pInfo->bIsExif) << c.szName;
    }
}

TEST(ExifData, ShortFrameAndApp1SectionsAreSkipped)
{
    // A frame header needs 8 bytes (length, precision, height, width,
    // component count) before its size is taken.
    for (int nLength = 2; nLength <= 8; ++nLength) {
        // Marker C2, length, precision 8, height 0x0102, width 0x0304, 3 components; the resize
        // keeps only the bytes the length claims, so lengths below 8 cut off part of the header.
        Bytes sof = { 0xFF, 0xC2, 0, static_cast<uint8_t>(nLength), 8, 0x01, 0x02, 0x03, 0x04, 3 };
        sof.resize(2 + nLength);
        CExifData exif;
        EXPECT_TRUE(WalkJpeg(exif, Jpeg({ sof, Sos() }))) << nLength;
        EXPECT_EQ(exif.m_nSections, 2);
        // Even short frames are kept as sections, but their size and process are read only with
        // all 8 bytes: length 8 gives height 0x0102 and width 0x0304.
        EXPECT_EQ(exif.m_pInfo->nHeight, nLength == 8 ? 0x0102 : 0) << nLength;
        EXPECT_EQ(exif.m_pInfo->nWidth, nLength == 8 ? 0x0304 : 0) << nLength;
        EXPECT_EQ(exif.m_pInfo->nProcess, nLength == 8 ? 0xC2 : 0) << nLength;
    }
    // EXIF payloads too short for their header: kept when they begin with
    // "Exif", never parsed past their end.
    const Bytes block = CameraBlock(false);
    // 14 bytes is the "Exif" prefix plus the 8-byte TIFF header, so no prefix up to n = 14 holds a
    // directory; prefixes of 4 or more start with "Exif" and are kept as a second section.
    for (size_t n = 0; n <= 14; ++n) {
        CExifData exif;
        EXPECT_TRUE(WalkJpeg(exif, Jpeg({ Segment(0xE1, Bytes(block.begin(), block.begin() + n)), Sos() }))) << n;
        EXPECT_FALSE(exif.m_pInfo->bIsExif) << n;
        EXPECT_EQ(exif.m_nSections, n >= 4 ? 2 : 1) << n;
    }
}

TEST(ExifData, OnlyTheFirstCommentMarkerIsKept)
{
    CExifData exif;
    ASSERT_TRUE(WalkJpeg(exif, Jpeg({ Segment(0xFE, Text("first")), Segment(0xFE, Text("second")), Sos() })));
    EXPECT_STREQ(exif.m_pInfo->szComment, "first");
    // Two sections, APP... rather the first comment and SOS: the second comment is neither read
    // nor kept.
    EXPECT_EQ(exif.m_nSections, 2);
}

TEST(ExifData, CommentMarkerText)
{
    struct SCase {
        std::string text;
        std::string expected;
    };
    // CR LF becomes LF; a lone CR and other control bytes except tab become '?'; 0x7F and bytes
    // above it are kept; text is cut to 998 characters; an empty comment clears the earlier "old".
    const SCase cases[] = {
        { "line one\r\nline two\x01", "line one\nline two?" },
        { "tab\there\rlone\x7F\xE9\x1B", "tab\there?lone\x7F\xE9?" },
        { std::string(1200, 'c'), std::string(998, 'c') },
        { "", "" },
    };
    for (const auto& c : cases) {
        CExifData exif;
        std::strcpy(exif.m_pInfo->szComment, "old");
        ASSERT_TRUE(WalkJpeg(exif, Jpeg({ Segment(0xFE, Text(c.text)), Sos() })));
        EXPECT_EQ(std::string(exif.m_pInfo->szComment), c.expected);
    }
}

TEST(ExifData, HeaderChecks)
{
    CExifBlockBuilder le(false);
    le.Ascii(0, 271, "Orvella");
    struct SCase {
        const char* szName;
        Bytes block;
        bool bResult;
    };
    // Index 4 is the first zero after "Exif", index 7 the second byte-order byte and index 8 the
    // first magic byte, which holds 42 in little-endian.
    Bytes badSignature = le.Block();
    badSignature[4] = 1;
    Bytes badOrder = le.Block();
    badOrder[7] = 'M';
    Bytes badMagic = le.Block();
    badMagic[8] = 43;
    const Bytes valid = le.Block();
    // With one entry, IFD0 spans TIFF 8 to 25 and its data follows; header offsets 10 and 16 are
    // accepted and 7, 17 and 20 refused, while 14 bytes stops right after the TIFF header.
    const SCase cases[] = {
        { "valid", le.Block(), true },
        { "first IFD at 10", le.Block(10), true },
        { "first IFD at 16", le.Block(16), true },
        { "first IFD at 7", le.Block(7), false },
        { "first IFD at 17", le.Block(17), false },
        { "first IFD at 20", le.Block(20), false },
        { "signature", badSignature, false },
        { "byte order", badOrder, false },
        { "magic", badMagic, false },
        { "header only", Bytes(valid.begin(), valid.begin() + 14), false },
    };
    for (const auto& c : cases) {
        CExifData exif;
        EXPECT_EQ(ParseBlock(exif, c.block), c.bResult) << c.szName;
        // IFD0 is read at offset 8 whatever the header says.
        EXPECT_STREQ(exif.m_pInfo->szMake, c.bResult ? "Orvella" : "") << c.szName;
    }
}

TEST(ExifData, NumericFieldRules)
{
    struct SCase {
        const char* szName;
        uint16_t nTag;
        uint16_t nFormat;
        Bytes value;
        int32_t SExifInfo::*pInt;
        int32_t nExpected;
    };
    CExifBlockBuilder le(false);
    // Cases shown: ISO values from 4 up are kept, including as LONG; orientation 9 and 0 give 0;
    // flash 0x01 and 0x06 give 1 and 0x18 gives 0; a rational bits-per-pixel of 9/2 becomes 4; an
    // ISO entry with count 0 leaves 0.
    const SCase cases[] = {
        // Low speeds are real (phones, base-ISO cameras): kept as read.
        { "ISO 4", 34855, kShort, le.U16({ 4 }), &SExifInfo::nISO, 4 },
        { "ISO 25", 34855, kShort, le.U16({ 25 }), &SExifInfo::nISO, 25 },
        { "ISO 32", 34855, kShort, le.U16({ 32 }), &SExifInfo::nISO, 32 },
        { "ISO 49", 34855, kShort, le.U16({ 49 }), &SExifInfo::nISO, 49 },
        { "ISO 50", 34855, kShort, le.U16({ 50 }), &SExifInfo::nISO, 50 },
        { "ISO 100", 34855, kShort, le.U16({ 100 }), &SExifInfo::nISO, 100 },
        { "ISO as LONG", 34855, kLong, le.U32({ 3200 }), &SExifInfo::nISO, 3200 },
        { "orientation 8", 274, kShort, le.U16({ 8 }), &SExifInfo::nOrientation, 8 },
        { "orientation 9", 274, kShort, le.U16({ 9 }), &SExifInfo::nOrientation, 0 },
        { "orientation 0", 274, kShort, le.U16({ 0 }), &SExifInfo::nOrientation, 0 },
        { "flash fired", 37385, kShort, le.U16({ 0x01 }), &SExifInfo::bFlash, 1 },
        { "flash off, auto", 37385, kShort, le.U16({ 0x18 }), &SExifInfo::bFlash, 0 },
        { "flash return bits", 37385, kShort, le.U16({ 0x06 }), &SExifInfo::bFlash, 1 },
        { "light source", 37384, kShort, le.U16({ 10 }), &SExifInfo::nLightSource, 10 },
        { "compressed bpp", 37122, kRational, le.U32({ 9, 2 }), &SExifInfo::nCompressedBpp, 4 },
        { "ISO with no items", 34855, kShort, {}, &SExifInfo::nISO, 0 },
    };
    for (const auto& c : cases) {
        CExifBlockBuilder b(false);
        // Item size by format, 8 for the rationals, so the count follows from the value bytes: 9/2
        // as two LONGs is 8 bytes and count 1, and an empty value gives count 0.
        const size_t nItem = c.nFormat == kShort ? 2 : c.nFormat == kLong ? 4 : 8;
        b.Add(0, c.nTag, c.nFormat, static_cast<uint32_t>(c.value.size() / nItem), c.value);
        CExifData exif;
        ASSERT_TRUE(ParseBlock(exif, b.Block())) << c.szName;
        EXPECT_EQ(exif.m_pInfo->*c.pInt, c.nExpected) << c.szName;
    }
}

TEST(ExifData, ApexValuesFillOnlyMissingExposureAndAperture)
{
    CExifBlockBuilder b(true);
    // Shutter speed as APEX 8 gives 2^-8 = 1/256 s; aperture as APEX 4 gives f/sqrt(2)^4 = f/4.
    b.Rational(0, 37377, 8, 1, kSRational); // 2^-8 s
    b.Rational(0, 37378, 4, 1); // f/4
    CExifData exif;
    ASSERT_TRUE(ParseBlock(exif, b.Block()));
    EXPECT_FLOAT_EQ(exif.m_pInfo->fExposureTime, 1.0f / 256);
    EXPECT_FLOAT_EQ(exif.m_pInfo->fFNumber, 4.0f);

    // When exposure time and f-number are present they win over the APEX shutter value, and the
    // max-aperture tag 37381 does not change the f-number.
    CExifBlockBuilder given(true);
    given.Rational(0, 33434, 1, 60);
    given.Rational(0, 33437, 56, 10);
    given.Rational(0, 37377, 8, 1, kSRational);
    given.Rational(0, 37381, 4, 1);
    CExifData exif2;
    ASSERT_TRUE(ParseBlock(exif2, given.Block()));
    EXPECT_FLOAT_EQ(exif2.m_pInfo->fExposureTime, 1.0f / 60);
    EXPECT_FLOAT_EQ(exif2.m_pInfo->fFNumber, 5.6f);
}

TEST(ExifData, TextFieldsAreCutToTheirLimits)
{
    struct SField {
        const char* szName;
        uint16_t nTag;
        size_t nOffered;
        size_t nKept;
        const char* (*get)(const SExifInfo&);
    };
    // Each text is offered longer than its field and must come back cut to nKept characters: 31,
    // 39, 63, 19 or 511.
    const SField fields[] = {
        { "make", 271, 40, 31, [](const SExifInfo& i) -> const char* { return i.szMake; } },
        { "model", 272, 50, 39, [](const SExifInfo& i) -> const char* { return i.szModel; } },
        { "lens", 65002, 100, 63, [](const SExifInfo& i) -> const char* { return i.szLens; } },
        { "date", 36867, 25, 19, [](const SExifInfo& i) -> const char* { return i.szDateTimeOriginal; } },
        { "artist", 315, 600, 511, [](const SExifInfo& i) -> const char* { return i.szArtist; } },
        { "copyright", 33432, 600, 511, [](const SExifInfo& i) -> const char* { return i.szCopyright; } },
        { "user comment", 37510, 900, 511, [](const SExifInfo& i) -> const char* { return i.szComment; } },
    };
    for (const auto& f : fields) {
        for (bool bMM : { false, true }) {
            CExifBlockBuilder b(bMM);
            std::string text;
            for (size_t i = 0; i < f.nOffered; ++i)
                text.push_back(static_cast<char>('a' + i % 26));
            b.Ascii(0, f.nTag, text);
            CExifData exif;
            ASSERT_TRUE(ParseBlock(exif, b.Block())) << f.szName;
            EXPECT_EQ(std::string(f.get(*exif.m_pInfo)), text.substr(0, f.nKept)) << f.szName;
        }
    }
    // Values without a terminator end with their byte count, inline or not.
    CExifBlockBuilder b(false);
    // "ABCD" is four bytes and stays inline, and "Model7XYZ" is nine and goes out-of-line; in both
    // the count, not the bytes, ends the text.
    b.Add(0, 271, kAscii, 3, Text("ABCD"));
    b.Add(0, 272, kAscii, 6, Text("Model7XYZ"));
    CExifData exif;
    ASSERT_TRUE(ParseBlock(exif, b.Block()));
    EXPECT_STREQ(exif.m_pInfo->szMake, "ABC");
    EXPECT_STREQ(exif.m_pInfo->szModel, "Model7");
}

TEST(ExifData, UserCommentPrefixes)
{
    struct SCase {
        const char* szName;
        std::string value;
        std::string expected;
    };
    // An ASCII prefix is stripped, and text may also begin at byte 5 after it. Trailing spaces are
    // trimmed. A UNICODE-prefixed value yields only "UNICODE", since the text stops at the first
    // zero. A plain value is trimmed as is, and a 3-byte value sits inline.
    const SCase cases[] = {
        { "ASCII prefix, trailing spaces", std::string("ASCII\0\0\0word   ", 15), "word" },
        { "ASCII prefix only zeros", std::string("ASCII\0\0\0\0\0", 10), "" },
        { "ASCII prefix, all spaces", std::string("ASCII\0\0\0    ", 12), "" },
        { "ASCII prefix, text at byte 5", "ASCIIword", "word" },
        { "UNICODE prefix", std::string("UNICODE\0W\0o\0", 12), "UNICODE" },
        { "no prefix", "Plain words  ", "Plain words" },
        { "inline", "Hi ", "Hi" },
    };
    for (const auto& c : cases) {
        CExifBlockBuilder b(false);
        b.Add(0, 37510, kUndefined, static_cast<uint32_t>(c.value.size()), Text(c.value));
        CExifData exif;
        ASSERT_TRUE(ParseBlock(exif, b.Block())) << c.szName;
        EXPECT_EQ(std::string(exif.m_pInfo->szComment), c.expected) << c.szName;
    }
}

TEST(ExifData, MakerNoteIsScannedOnlyForCanon)
{
    for (bool bMM : { false, true }) {
        for (const char* szMake : { "Canon", "Canon Inc.", "canon" }) {
            CExifBlockBuilder b(bMM);
            b.Ascii(0, 271, szMake);
            // A one-entry maker-note directory in the block's byte order: count 1, tag 0x95,
            // ASCII, count 4, then "EF5" with its terminator inline, 14 bytes in all.
            Bytes note = b.U16({ 1, 0x95, kAscii });
            Bytes rest = b.U32({ 4 });
            note.insert(note.end(), rest.begin(), rest.end());
            for (char c : std::string("EF5", 4))
                note.push_back(static_cast<uint8_t>(c));
            b.Add(0, 37500, kUndefined, static_cast<uint32_t>(note.size()), note);
            CExifData exif;
            ASSERT_TRUE(ParseBlock(exif, b.Block()));
            // Only the exact make "Canon" leads to the maker note being read; "Canon Inc." and
            // "canon" leave the lens empty.
            EXPECT_STREQ(exif.m_pInfo->szLens, std::strcmp(szMake, "Canon") == 0 ? "EF5" : "") << szMake;
        }
    }
}

// Depth of the entry tree below (and including) an entry.
int TreeDepth(const CExifEntry& e)
{
    // A lone entry has depth 1; each level of children adds one, bounding how far linked
    // directories were followed.
    int nDepth = 0;
    for (const auto& c : e.m_children)
        nDepth = std::max(nDepth, TreeDepth(*c));
    return nDepth + 1;
}

TEST(ExifData, HostileBlocksAreRefusedWithinTheBuffer)
{
    struct SCase {
        const char* szName;
        void (*build)(CExifBlockBuilder&);
        bool bResult;
    };
    // Broken values, unknown formats, format 0 and EXIF or GPS links past the end refuse the whole
    // block. Loops, long chains and bad GPS, maker-note, thumbnail or IFD1 data are tolerated. In
    // every case the tree stays within depth 10 and no thumbnail, resolution, latitude or lens is
    // set.
    const SCase cases[] = {
        { "value offset past end", [](CExifBlockBuilder& b) { b.Raw(0, 271, kAscii, 10, 0xFFFF); }, false },
        { "value end wraps 32 bits", [](CExifBlockBuilder& b) { b.Raw(0, 271, kAscii, 0x20, 0xFFFFFFF0); }, false },
        // 0x20000001 rationals are 8 bytes modulo 2^32.
        { "byte count wraps 32 bits", [](CExifBlockBuilder& b) { b.Raw(0, 282, kRational, 0x20000001, 8); }, false },
        { "unknown format", [](CExifBlockBuilder& b) { b.Raw(0, 271, 13, 1, 0); }, false },
        { "format 0", [](CExifBlockBuilder& b) { b.Raw(0, 271, 0, 1, 0); }, false },
        { "EXIF directory past end", [](CExifBlockBuilder& b) { b.Raw(0, 34665, kLong, 1, 0x7FFF); }, false },
        { "EXIF directory at the very end", [](CExifBlockBuilder& b) { b.Raw(0, 34665, kLong, 1, 8 + 2 + 12 + 4 - 1); },
            true },
        { "GPS directory past end", [](CExifBlockBuilder& b) { b.Raw(0, 34853, kLong, 1, 0xFFFFFFFF); }, false },
        { "EXIF directory is IFD0",
            [](CExifBlockBuilder& b) {
                b.Ascii(0, 271, "Loop");
                b.Link(0, 34665, 0);
            },
            true },
        { "EXIF directory links to itself",
            [](CExifBlockBuilder& b) {
                // The EXIF directory links to itself and back to IFD0 through the interoperability
                // tag; the depth limit must stop the loop.
                int n = b.AddIfd();
                b.Link(0, 34665, n);
                b.Link(n, 34665, n);
                b.Link(n, 40965, 0);
            },
            true },
        { "long chain of directories",
            [](CExifBlockBuilder& b) {
                // Forty nested EXIF links, deeper than the depth check allows, so the walk must
                // stop following them.
                int nPrev = 0;
                for (int i = 0; i < 40; ++i) {
                    int n = b.AddIfd();
                    b.Link(nPrev, 34665, n);
                    nPrev = n;
                }
            },
            true },
        { "GPS value past end",
            [](CExifBlockBuilder& b) {
                int n = b.AddIfd();
                b.Link(0, 34853, n);
                b.Raw(n, 0, kByte, 4, 0x00000302);
                // Latitude points at 0xFFFFFFF8, where its 24 bytes cannot fit, so it stays zero
                // while the block is still accepted.
                b.Raw(n, 2, kRational, 3, 0xFFFFFFF8);
            },
            true },
        { "Canon maker note with a huge count",
            [](CExifBlockBuilder& b) {
                b.Ascii(0, 271, "Canon");
                // The 6-byte note claims 0xFFFF entries; none fit, so the lens stays empty.
                b.Add(0, 37500, kUndefined, 6, b.U16({ 0xFFFF, 0x95, kAscii }));
            },
            true },
        { "rational with no items", [](CExifBlockBuilder& b) { b.Raw(0, 282, kRational, 0, 0); }, true },
        { "thumbnail past end",
            [](CExifBlockBuilder& b) {
                // Offset 8 with a length of 0xFFFFFFFF cannot fit in the buffer, so no thumbnail
                // is set.
                b.Long(0, 513, 8);
                b.Long(0, 514, 0xFFFFFFFF);
            },
            true },
        // The second directory (IFD1) is read for its thumbnail only; a bad
        // link or entry there costs the thumbnail, not the fields of IFD0.
        { "IFD1 link past end", [](CExifBlockBuilder& b) { b.NextRaw(0, 0x7FFF); }, true },
        { "IFD1 link wraps 32 bits", [](CExifBlockBuilder& b) { b.NextRaw(0, 0xFFFFFFFE); }, true },
        { "IFD1 link back to IFD0",
            [](CExifBlockBuilder& b) {
                // IFD0 has an offset but no length entry, and IFD1 is IFD0 again, so the thumbnail
                // stays unset.
                b.Long(0, 513, 8);
                b.Next(0, 0);
            },
            true },
        { "IFD1 entry count past end",
            [](CExifBlockBuilder& b) {
                // The first entry's value field (TIFF offset 18) reads 0xFFFF
                // as a count in either byte order.
                b.Raw(0, 0x9999, kLong, 1, 0xFFFFFFFF);
                b.NextRaw(0, 18);
            },
            true },
        { "IFD1 thumbnail past end",
            [](CExifBlockBuilder& b) {
                // IFD1 is well formed, but its thumbnail length runs past the buffer.
                int n = b.AddIfd();
                b.Next(0, n);
                b.Long(n, 513, 8);
                b.Long(n, 514, 0xFFFFFFFF);
            },
            true },
        { "IFD1 thumbnail offset wraps 32 bits",
            [](CExifBlockBuilder& b) {
                int n = b.AddIfd();
                b.Next(0, n);
                // 0xFFFFFFF0 + 0x20 wraps to 0x10 in 32 bits, which must not pass as in range.
                b.Long(n, 513, 0xFFFFFFF0);
                b.Long(n, 514, 0x20);
            },
            true },
        { "IFD1 thumbnail offset as an out-of-line array",
            [](CExifBlockBuilder& b) {
                int n = b.AddIfd();
                b.Next(0, n);
                // Two LONGs are 8 bytes, so the field is taken as the array's offset, 0xFFFFFFF0,
                // past the end.
                b.Raw(n, 513, kLong, 2, 0xFFFFFFF0);
                b.Long(n, 514, 4);
            },
            true },
    };
    for (const auto& c : cases) {
        // Each case is built and checked in both byte orders.
        for (bool bMM : { false, true }) {
            CExifBlockBuilder b(bMM);
            c.build(b);
            CExifData exif;
            EXPECT_EQ(ParseBlock(exif, b.Block()), c.bResult) << c.szName;
            EXPECT_LE(TreeDepth(exif.m_root), 10) << c.szName;
            EXPECT_EQ(exif.m_pInfo->pThumbnail, nullptr) << c.szName;
            EXPECT_FLOAT_EQ(exif.m_pInfo->fXResolution, 72.0f) << c.szName;
            EXPECT_EQ(exif.m_gpsLatitude[0], 0u) << c.szName;
            EXPECT_STREQ(exif.m_pInfo->szLens, "") << c.szName;
        }
    }
}

// Camera files keep the thumbnail in the second directory (IFD1), named by
// IFD0's next-directory link; a thumbnail in IFD0 is still read, and wins.
// IFD1's own entries (its resolution, compression) change no field.
TEST(ExifData, ThumbnailInTheSecondDirectory)
{
    const Bytes kOther = { 0xFF, 0xD8, 0xFF, 0xD9 };
    struct SCase {
        const char* szName;
        bool bIfd0Thumbnail;
        bool bIfd1Thumbnail;
        bool bIfd0Empty;
    };
    const SCase cases[] = {
        { "IFD1 only", false, true, false },
        { "IFD0 and IFD1", true, true, false },
        { "IFD0 only", true, false, false },
        { "IFD0 without entries", false, true, true },
    };
    for (const SCase& c : cases) {
        for (bool bMM : { false, true }) {
            SCOPED_TRACE(std::string(c.szName) + (bMM ? ", Motorola" : ", Intel"));
            CExifBlockBuilder b(bMM);
            // No EXIF directory is made when IFD0 stays empty, so -1 is never used; otherwise the
            // EXIF directory comes before IFD1 in the layout.
            const int nExif = c.bIfd0Empty ? -1 : b.AddIfd();
            const int nIfd1 = b.AddIfd();
            size_t nIfd0Entries = 0;
            if (!c.bIfd0Empty) {
                b.Ascii(0, 271, "Orvella");
                b.Rational(0, 282, 300, 1);
                b.Link(0, 34665, nExif);
                b.Short(nExif, 34855, 32);
                // IFD0 holds make, X resolution and the EXIF link, plus tags 513 and 514 when it
                // carries a thumbnail; IFD1's entries are never added to the tree.
                nIfd0Entries = 3;
                if (c.bIfd0Thumbnail) {
                    b.Thumbnail(0, kOther);
                    nIfd0Entries += 2;
                }
            }
            b.Next(0, nIfd1);
            // Compression 6 and X resolution 72 in IFD1 must not replace IFD0's 300.
            b.Short(nIfd1, 259, 6);
            b.Rational(nIfd1, 282, 72, 1);
            if (c.bIfd1Thumbnail)
                b.Thumbnail(nIfd1, kThumbnail);
            const Bytes block = b.Block();

            CExifData exif;
            SExactBuffer parsed(block);
            ASSERT_TRUE(exif.ParseExif(parsed.p.get(), parsed.n));
            const SExifInfo& info = *exif.m_pInfo;
            const Bytes expected = c.bIfd0Thumbnail ? kOther : kThumbnail;
            ASSERT_NE(info.pThumbnail, nullptr);
            EXPECT_EQ(Bytes(info.pThumbnail, info.pThumbnail + info.nThumbnailSize), expected);
            // The root holds only IFD0's entries, none from IFD1.
            EXPECT_EQ(exif.m_root.m_children.size(), nIfd0Entries);
            if (!c.bIfd0Empty) {
                EXPECT_FLOAT_EQ(info.fXResolution, 300.0f);
                EXPECT_EQ(info.nISO, 32);
            }

            // The same block in a JPEG file: the thumbnail lies inside the
            // kept APP1 section.
            CExifData walked;
            // The same block inside a JPEG file, with a frame and SOS, so the walk succeeds.
            ASSERT_TRUE(WalkJpeg(walked, Jpeg({ Segment(0xE1, block), Sof0(48, 64, 3), Sos() })));
            const SExifInfo& walkedInfo = *walked.m_pInfo;
            ASSERT_NE(walkedInfo.pThumbnail, nullptr);
            const SJpegSection& app1 = walked.m_sections[0];
            EXPECT_GT(walkedInfo.pThumbnail, app1.pData.get());
            EXPECT_LE(walkedInfo.pThumbnail + walkedInfo.nThumbnailSize, app1.pData.get() + app1.nSize);
            EXPECT_EQ(Bytes(walkedInfo.pThumbnail, walkedInfo.pThumbnail + walkedInfo.nThumbnailSize), expected);
        }
    }
}

TEST(ExifData, GpsRationalsNeedTheirFullCount)
{
    CExifBlockBuilder b(true);
    int n = b.AddIfd();
    b.Link(0, 34853, n);
    b.Add(n, 0, kByte, 4, { 2, 2, 0, 0 });
    // Latitude with two rationals instead of three is ignored, longitude with all three is read
    // (index 4 holds 5), and altitude with none stays zero; the version bytes are still read.
    b.Add(n, 2, kRational, 2, b.U32({ 1, 1, 2, 1 }));
    b.Add(n, 4, kRational, 3, b.U32({ 3, 1, 4, 1, 5, 1 }));
    b.Add(n, 6, kRational, 0, {});
    CExifData exif;
    ASSERT_TRUE(ParseBlock(exif, b.Block()));
    EXPECT_EQ(exif.m_gpsVersion[1], 2);
    EXPECT_EQ(exif.m_gpsLatitude[0], 0u);
    EXPECT_EQ(exif.m_gpsLongitude[4], 5u);
    EXPECT_EQ(exif.m_gpsAltitude[0], 0u);
}

} // namespace
