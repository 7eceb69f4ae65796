// The kept EXIF block rebuilt from the parsed fields: byte layout, values,
// optional entries, the resolution patch and the round trip through the
// parser.
#include "image/formats/CExifData.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Reads a 16-bit value lowest byte first; the blocks the writer builds are little-endian ("II"),
// so these two readers decode them directly.
uint16_t Le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t Le32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// One 12-byte directory entry as found in a written block: tag, TIFF format code, component count,
// and two block positions, both counted from the block start including the 6-byte prefix.
struct SEntry {
    uint16_t nTag;
    uint16_t nFormat;
    uint32_t nCount;
    uint32_t nField; // block position of the 4-byte value field
    uint32_t nValue; // block position of the value (inline: the field)
};

// Bytes per component for TIFF formats 1 to 12; format 0 and any code of 13 or more give 0, so
// such an entry counts as inline. Example: format 5 (rational) gives 8, so a count of 1 needs 8
// bytes and sits behind an offset.
uint32_t FormatBytes(uint16_t nFormat)
{
    static const uint32_t sizes[] = { 0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8 };
    return nFormat < 13 ? sizes[nFormat] : 0;
}

// The entries of the directory at TIFF offset nDir of a written block.
std::vector<SEntry> ReadDir(const CExifData& exif, uint32_t nDir)
{
    // The block starts with the 6-byte "Exif\0\0" prefix, so TIFF offset nDir sits at block
    // position 6 + nDir, and every position kept in SEntry is counted from the block start.
    const uint8_t* p = exif.m_pBlock.get();
    std::vector<SEntry> entries;
    // On a directory that starts past the end the failure is recorded and an empty list comes
    // back, so the caller's Find just sees no entries.
    EXPECT_LE(6 + nDir + 2, exif.m_nBlockSize);
    if (6 + nDir + 2 > exif.m_nBlockSize)
        return entries;
    const uint32_t nCount = Le16(p + 6 + nDir);
    // A directory is a 2-byte count, 12 bytes per entry and a 4-byte next link. Example: IFD0 at
    // TIFF offset 8 with 11 entries ends at block position 6 + 8 + 2 + 132 + 4 = 152.
    EXPECT_LE(6 + nDir + 2 + 12 * nCount + 4, exif.m_nBlockSize);
    for (uint32_t i = 0; i < nCount; ++i) {
        const uint8_t* e = p + 6 + nDir + 2 + 12 * i;
        // nField is the position of bytes 8 to 11 of the entry, the field that holds either the
        // value or its offset.
        SEntry entry { Le16(e), Le16(e + 2), Le32(e + 4), static_cast<uint32_t>(e + 8 - p), 0 };
        // The product is taken in 64 bits so a large count cannot wrap before the bounds check.
        const uint64_t nBytes = uint64_t(entry.nCount) * FormatBytes(entry.nFormat);
        // Values of up to 4 bytes sit in the field itself; longer ones lie at the TIFF offset
        // stored there, moved by the 6-byte prefix. Example: an ASCII count of 5 needs 5 bytes and
        // so is read through the offset.
        entry.nValue = nBytes <= 4 ? entry.nField : 6 + Le32(e + 8);
        EXPECT_LE(entry.nValue + nBytes, exif.m_nBlockSize) << "tag " << entry.nTag;
        entries.push_back(entry);
    }
    // Every directory read must end the chain with a zero link, so IFD0 is followed by no second
    // image directory.
    EXPECT_EQ(Le32(p + 6 + nDir + 2 + 12 * nCount), 0u) << "next-directory link";
    return entries;
}

// Gives the first entry with the tag, pointing into the vector, so it stays valid only while that
// vector lives; nullptr when the tag is absent.
const SEntry* Find(const std::vector<SEntry>& entries, uint16_t nTag)
{
    for (const SEntry& e : entries) {
        if (e.nTag == nTag)
            return &e;
    }
    return nullptr;
}

// The tags in directory order, so comparing with a sorted list checks both presence and ascending
// order.
std::vector<uint16_t> Tags(const std::vector<SEntry>& entries)
{
    std::vector<uint16_t> tags;
    for (const SEntry& e : entries)
        tags.push_back(e.nTag);
    return tags;
}

// IFD0 is taken at TIFF offset 8, the value the header's link is checked to hold in the layout
// test, not read from the header.
std::vector<SEntry> Ifd0(const CExifData& exif)
{
    return ReadDir(exif, 8);
}

// The link entry's field holds the TIFF offset of the sub-directory (34665 for EXIF, 34853 for
// GPS); without the link the result is empty.
std::vector<SEntry> SubDir(const CExifData& exif, uint16_t nLinkTag)
{
    const std::vector<SEntry> ifd0 = Ifd0(exif);
    const SEntry* pLink = Find(ifd0, nLinkTag);
    if (pLink == nullptr)
        return {};
    return ReadDir(exif, Le32(exif.m_pBlock.get() + pLink->nField));
}

// nIndex picks one of several consecutive 8-byte rationals, such as the degrees, minutes and
// seconds of a GPS coordinate. A missing entry gives an all-ones pair, which no expected value
// matches, instead of reading the block.
std::pair<uint32_t, uint32_t> Rational(const CExifData& exif, const SEntry* pEntry, uint32_t nIndex = 0)
{
    if (pEntry == nullptr)
        return { 0xFFFFFFFFu, 0xFFFFFFFFu };
    const uint8_t* p = exif.m_pBlock.get() + pEntry->nValue + 8 * nIndex;
    return { Le32(p), Le32(p + 4) };
}

// Clears the whole buffer first so no old bytes follow the text, and copies at most nSize - 1
// bytes so the last byte always stays 0.
void SetText(char* pDest, size_t nSize, const char* pszText)
{
    std::memset(pDest, 0, nSize);
    std::strncpy(pDest, pszText, nSize - 1);
}

// A full position: version, both references, three rationals each for latitude and longitude
// stored as flat numerator/denominator pairs (47/1, 29/1, 3123/100), and an altitude of 1234/10
// with reference 1.
void SetGps(CExifData& exif)
{
    const uint8_t version[4] = { 2, 3, 0, 0 };
    std::memcpy(exif.m_gpsVersion, version, 4);
    SetText(exif.m_gpsLatitudeRef, sizeof exif.m_gpsLatitudeRef, "N");
    SetText(exif.m_gpsLongitudeRef, sizeof exif.m_gpsLongitudeRef, "W");
    const uint32_t lat[6] = { 47, 1, 29, 1, 3123, 100 };
    const uint32_t lon[6] = { 122, 1, 18, 1, 4567, 100 };
    std::memcpy(exif.m_gpsLatitude, lat, sizeof lat);
    std::memcpy(exif.m_gpsLongitude, lon, sizeof lon);
    exif.m_gpsAltitudeRef = 1;
    exif.m_gpsAltitude[0] = 1234;
    exif.m_gpsAltitude[1] = 10;
}

// A record with every written field set.
void SetAllFields(CExifData& exif)
{
    // With every text and number set, the writer emits all its optional entries; the layout and
    // round-trip tests start from this record.
    SExifInfo& info = *exif.m_pInfo;
    SetText(info.szMake, sizeof info.szMake, "Quorvex");
    SetText(info.szModel, sizeof info.szModel, "QX-9 Mark II");
    SetText(info.szCopyright, sizeof info.szCopyright, "(c) A. Photographer");
    SetText(info.szArtist, sizeof info.szArtist, "A. Photographer");
    SetText(info.szDateTimeOriginal, sizeof info.szDateTimeOriginal, "2024:05:17 18:42:07");
    // 0.004 is 1/250 and comes out of the writer as that reciprocal.
    info.fExposureTime = 0.004f;
    info.fFNumber = 5.6f;
    info.fFocalLength = 50.0f;
    info.nISO = 400;
    info.bFlash = 1;
    info.fXResolution = 300.0f;
    info.fYResolution = 300.0f;
    info.nResolutionUnit = 2;
    SetGps(exif);
}

// A TIFF-structured block with the given directory entries in IFD0, each
// value of at most 4 bytes inline and larger ones appended after the
// directory. Values are given as they should appear in the block.
struct SRawEntry {
    // The value bytes go into the block exactly as given, so the caller encodes them in the
    // block's byte order, as with { 0, 2 } for a big-endian short of 2.
    uint16_t nTag, nFormat;
    uint32_t nCount;
    std::vector<uint8_t> value;
};

// Builds prefix, byte-order mark, 42, an IFD0 link of 8, the entries in the given order without
// sorting, a zero next link, then the long values packed with no padding.
std::vector<uint8_t> MakeBlock(bool bBigEndian, const std::vector<SRawEntry>& entries)
{
    auto put16 = [&](std::vector<uint8_t>& b, uint32_t v) {
        if (bBigEndian) {
            b.push_back(uint8_t(v >> 8));
            b.push_back(uint8_t(v));
        } else {
            b.push_back(uint8_t(v));
            b.push_back(uint8_t(v >> 8));
        }
    };
    auto put32 = [&](std::vector<uint8_t>& b, uint32_t v) {
        if (bBigEndian) {
            put16(b, v >> 16);
            put16(b, v & 0xFFFF);
        } else {
            put16(b, v & 0xFFFF);
            put16(b, v >> 16);
        }
    };
    std::vector<uint8_t> b = { 'E', 'x', 'i', 'f', 0, 0 };
    b.push_back(bBigEndian ? 'M' : 'I');
    b.push_back(bBigEndian ? 'M' : 'I');
    put16(b, 42);
    put32(b, 8);
    put16(b, static_cast<uint32_t>(entries.size()));
    // TIFF offset of the value area: 8 header bytes, the 2-byte count, 12 bytes per entry and the
    // 4-byte link. Example: four entries give 8 + 2 + 48 + 4 = 62.
    uint32_t nData = 8 + 2 + 12 * static_cast<uint32_t>(entries.size()) + 4;
    std::vector<uint8_t> data;
    for (const SRawEntry& e : entries) {
        put16(b, e.nTag);
        put16(b, e.nFormat);
        put32(b, e.nCount);
        // A short value is zero-padded after its bytes, so it starts at the field's first byte
        // whatever the byte order.
        if (e.value.size() <= 4) {
            std::vector<uint8_t> field = e.value;
            field.resize(4, 0);
            b.insert(b.end(), field.begin(), field.end());
        } else {
            // Offsets are TIFF offsets without the prefix, matching how ReadDir adds 6 back.
            put32(b, nData + static_cast<uint32_t>(data.size()));
            data.insert(data.end(), e.value.begin(), e.value.end());
        }
    }
    put32(b, 0);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// Each value becomes 4 bytes in the chosen order. Example: 240 big-endian gives 0, 0, 0, 240.
std::vector<uint8_t> Bytes32(bool bBigEndian, std::initializer_list<uint32_t> values)
{
    std::vector<uint8_t> out;
    for (uint32_t v : values) {
        for (int i = 0; i < 4; ++i)
            out.push_back(uint8_t(bBigEndian ? v >> (24 - 8 * i) : v >> (8 * i)));
    }
    return out;
}

// Installs a copy of the bytes as the record's kept block, sized exactly to them, so parsing and
// patching work on m_pBlock as for a block taken from a file.
void KeepBlock(CExifData& exif, const std::vector<uint8_t>& bytes)
{
    exif.m_pBlock.reset(new uint8_t[bytes.size()]);
    std::memcpy(exif.m_pBlock.get(), bytes.data(), bytes.size());
    exif.m_nBlockSize = bytes.size();
}

} // namespace

TEST(ExifWriter, HeaderAndEntryOrder)
{
    CExifData exif;
    SetAllFields(exif);
    // These reach the pixel-dimension entries 40962 and 40963, checked inline below as A0 0F
    // (4000) and B8 0B (3000).
    exif.m_pInfo->nWidth = 4000;
    exif.m_pInfo->nHeight = 3000;
    ASSERT_TRUE(exif.WriteExifBlock());
    const uint8_t* p = exif.m_pBlock.get();
    // 14 bytes hold the 6-byte prefix and the 8-byte TIFF header read next.
    ASSERT_GE(exif.m_nBlockSize, 14u);
    EXPECT_EQ(std::memcmp(p, "Exif\0\0II", 8), 0);
    EXPECT_EQ(Le16(p + 8), 42);
    EXPECT_EQ(Le32(p + 10), 8u);

    // Every directory in ascending tag order, with the tags EXIF asks of a
    // JPEG file (YCbCrPositioning, ExifVersion, ComponentsConfiguration,
    // FlashpixVersion, ColorSpace, the pixel dimensions).
    const std::vector<SEntry> ifd0 = Ifd0(exif);
    // Eleven IFD0 entries; the counts 11, 12 and 7 set the directory sizes used for the positions
    // below.
    EXPECT_EQ(Tags(ifd0), (std::vector<uint16_t> { 271, 272, 282, 283, 296, 305, 315, 531, 33432, 34665, 34853 }));
    const std::vector<SEntry> sub = SubDir(exif, 34665);
    EXPECT_EQ(Tags(sub),
        (std::vector<uint16_t> { 33434, 33437, 34855, 36864, 36867, 37121, 37385, 37386, 40960, 40961, 40962, 40963 }));
    const std::vector<SEntry> gps = SubDir(exif, 34853);
    EXPECT_EQ(Tags(gps), (std::vector<uint16_t> { 0, 1, 2, 3, 4, 5, 6 }));

    // The directories follow IFD0 directly: EXIF, then GPS.
    const uint32_t nExifDir = 6 + Le32(p + Find(ifd0, 34665)->nField);
    const uint32_t nGpsDir = 6 + Le32(p + Find(ifd0, 34853)->nField);
    // IFD0 ends at 14 + 2 + 12 * 11 + 4 = 152 and the EXIF directory starts there; its 12 entries
    // end at 302, where the GPS directory starts.
    EXPECT_EQ(nExifDir, 14u + 2 + 12 * 11 + 4);
    EXPECT_EQ(nGpsDir, nExifDir + 2 + 12 * 12 + 4);

    // The value area: the values of more than 4 bytes in directory order,
    // each on an even offset (a pad byte after an odd-sized one), right
    // after the GPS directory, ending the block.
    struct SValue {
        const std::vector<SEntry>* pDir;
        uint16_t nTag;
        uint32_t nBytes;
    };
    const SValue order[] = { { &ifd0, 271, 8 }, { &ifd0, 272, 13 }, { &ifd0, 282, 8 }, { &ifd0, 283, 8 },
        { &ifd0, 305, 24 }, { &ifd0, 315, 16 }, { &ifd0, 33432, 20 }, { &sub, 33434, 8 }, { &sub, 33437, 8 },
        { &sub, 36867, 20 }, { &sub, 37386, 8 }, { &gps, 2, 24 }, { &gps, 4, 24 }, { &gps, 6, 8 } };
    // The value area starts right after the 7-entry GPS directory: 302 + 2 + 84 + 4 = 392.
    uint32_t nExpected = nGpsDir + 2 + 12 * 7 + 4;
    for (const SValue& v : order) {
        const SEntry* e = Find(*v.pDir, v.nTag);
        ASSERT_NE(e, nullptr) << v.nTag;
        // Rounds up to even. Example: the make takes 392 to 400, the 13-byte model ends at 413, so
        // the X resolution starts at 414.
        nExpected += nExpected % 2;
        EXPECT_EQ(e->nValue, nExpected) << "tag " << v.nTag;
        EXPECT_EQ(e->nCount * FormatBytes(e->nFormat), v.nBytes) << "tag " << v.nTag;
        nExpected += v.nBytes;
    }
    // The block ends exactly after the last GPS value, with no trailing bytes.
    EXPECT_EQ(exif.m_nBlockSize, nExpected);

    // The software entry (305) holds this fixed text written as ASCII, 24 bytes including its
    // terminator.
    EXPECT_EQ(std::memcmp(p + Find(ifd0, 305)->nValue, "Velantrix RAZ Uzuzoru 2", 24), 0);
    EXPECT_EQ(Find(ifd0, 305)->nFormat, 2);
    // Inline values: (directory, tag, format, count, bytes of the field).
    struct SInline {
        const std::vector<SEntry>* pDir;
        uint16_t nTag, nFormat;
        uint32_t nCount;
        std::vector<uint8_t> field;
    };
    // Each field's bytes as they must appear. Example: ISO 400 is 0x0190, so 90 01 0 0; colour
    // space is written as the short 0xFFFF.
    const SInline inlines[] = {
        { &ifd0, 296, 3, 1, { 2, 0, 0, 0 } },
        { &ifd0, 531, 3, 1, { 1, 0, 0, 0 } },
        { &sub, 34855, 3, 1, { 0x90, 0x01, 0, 0 } },
        { &sub, 36864, 7, 4, { '0', '2', '3', '0' } },
        { &sub, 37121, 7, 4, { 1, 2, 3, 0 } },
        { &sub, 37385, 3, 1, { 1, 0, 0, 0 } },
        { &sub, 40960, 7, 4, { '0', '1', '0', '0' } },
        { &sub, 40961, 3, 1, { 0xFF, 0xFF, 0, 0 } },
        { &sub, 40962, 4, 1, { 0xA0, 0x0F, 0, 0 } },
        { &sub, 40963, 4, 1, { 0xB8, 0x0B, 0, 0 } },
        { &gps, 0, 1, 4, { 2, 3, 0, 0 } },
        { &gps, 1, 2, 2, { 'N', 0, 0, 0 } },
        { &gps, 3, 2, 2, { 'W', 0, 0, 0 } },
        { &gps, 5, 1, 1, { 1, 0, 0, 0 } },
    };
    for (const SInline& c : inlines) {
        const SEntry* e = Find(*c.pDir, c.nTag);
        ASSERT_NE(e, nullptr) << c.nTag;
        EXPECT_EQ(e->nFormat, c.nFormat) << c.nTag;
        EXPECT_EQ(e->nCount, c.nCount) << c.nTag;
        EXPECT_EQ(std::vector<uint8_t>(p + e->nField, p + e->nField + 4), c.field) << c.nTag;
    }
    // Index 2 is the third latitude rational, 3123/100 as set in SetGps.
    EXPECT_EQ(Rational(exif, Find(gps, 2), 2), std::make_pair(3123u, 100u));
    EXPECT_EQ(Rational(exif, Find(gps, 6)), std::make_pair(1234u, 10u));

    // The recorded positions are those of the two resolution values and of
    // the unit's value field.
    EXPECT_EQ(static_cast<uint32_t>(exif.m_pInfo->nXResOffset), Find(ifd0, 282)->nValue);
    EXPECT_EQ(static_cast<uint32_t>(exif.m_pInfo->nYResOffset), Find(ifd0, 283)->nValue);
    EXPECT_EQ(static_cast<uint32_t>(exif.m_pInfo->nResUnitOffset), Find(ifd0, 296)->nField);

    // The saver's copy takes the saved frame's size.
    std::vector<uint8_t> copy(p, p + exif.m_nBlockSize);
    // Only the two inline pixel-dimension fields of the copy change; 1234 is 0x04D2, so D2 04 0 0.
    ASSERT_TRUE(CExifData::SetBlockPixelDimensions(copy.data(), copy.size(), 1234, 56));
    std::vector<uint8_t> expected(p, p + exif.m_nBlockSize);
    const uint8_t width[4] = { 0xD2, 0x04, 0, 0 }, height[4] = { 56, 0, 0, 0 };
    std::memcpy(expected.data() + Find(sub, 40962)->nField, width, 4);
    std::memcpy(expected.data() + Find(sub, 40963)->nField, height, 4);
    EXPECT_EQ(copy, expected);
    // A 14-byte block holds only the header, with no IFD0 to patch, so the call fails.
    EXPECT_FALSE(CExifData::SetBlockPixelDimensions(copy.data(), 14, 1, 1));
}

// Every rational the record holds exactly (to float precision) is written
// exactly: no value is cut to whole units.
TEST(ExifWriter, RationalValues)
{
    // The expected pairs show the forms written: exposures below 1 as 1/N where the value is a
    // reciprocal, otherwise tenths or hundredths; f-numbers keep a denominator of at least 10
    // (22.0 gives 220/10); whole focal lengths and resolutions go over 1.
    struct SCase {
        float fExposure, fFNumber, fFocal, fRes;
        std::pair<uint32_t, uint32_t> exposure, fnumber, focal, res;
    };
    const SCase cases[] = {
        { 0.125f, 2.8f, 35.7f, 72.0f, { 1, 8 }, { 28, 10 }, { 357, 10 }, { 72, 1 } },
        { 2.5f, 5.6f, 50.0f, 300.0f, { 25, 10 }, { 56, 10 }, { 50, 1 }, { 300, 1 } },
        { 0.3f, 11.0f, 200.9f, 96.7f, { 3, 10 }, { 110, 10 }, { 2009, 10 }, { 967, 10 } },
        { 1.0f, 1.4f, 4.4f, 1.0f, { 1, 1 }, { 14, 10 }, { 44, 10 }, { 1, 1 } },
        { 1.0f / 3, 1.25f, 18.25f, 299.99f, { 1, 3 }, { 125, 100 }, { 1825, 100 }, { 29999, 100 } },
        { 30.0f, 0.95f, 4.15f, 72.0f, { 30, 1 }, { 95, 100 }, { 415, 100 }, { 72, 1 } },
        // Reciprocals that fall just below their integer as floats.
        { 1.0f / 4000, 22.0f, 600.0f, 72.0f, { 1, 4000 }, { 220, 10 }, { 600, 1 }, { 72, 1 } },
        { 1.0f / 250, 8.0f, 24.0f, 72.0f, { 1, 250 }, { 80, 10 }, { 24, 1 }, { 72, 1 } },
        { 1.0f / 60, 4.0f, 24.0f, 72.0f, { 1, 60 }, { 40, 10 }, { 24, 1 }, { 72, 1 } },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.fExposure);
        CExifData exif;
        exif.m_pInfo->fExposureTime = c.fExposure;
        exif.m_pInfo->fFNumber = c.fFNumber;
        exif.m_pInfo->fFocalLength = c.fFocal;
        exif.m_pInfo->fXResolution = c.fRes;
        exif.m_pInfo->fYResolution = c.fRes;
        ASSERT_TRUE(exif.WriteExifBlock());
        const std::vector<SEntry> ifd0 = Ifd0(exif);
        const std::vector<SEntry> sub = SubDir(exif, 34665);
        EXPECT_EQ(Rational(exif, Find(sub, 33434)), c.exposure);
        EXPECT_EQ(Rational(exif, Find(sub, 33437)), c.fnumber);
        EXPECT_EQ(Rational(exif, Find(sub, 37386)), c.focal);
        EXPECT_EQ(Rational(exif, Find(ifd0, 282)), c.res);
        EXPECT_EQ(Rational(exif, Find(ifd0, 283)), c.res);
        // Patching writes the same form.
        ASSERT_TRUE(exif.PatchResolution());
        EXPECT_EQ(Rational(exif, Find(ifd0, 282)), c.res);
    }
}

// The record is reused: each WriteExifBlock builds a new block from the fields alone, and the
// first failing N stops the test.
TEST(ExifWriter, EveryWholeReciprocalExposureSurvives)
{
    // Exposure times parsed from 1/N come back as 1/N.
    CExifData exif;
    // N = 1 is left out; 1.0 as exposure is written 1/1, as RationalValues checks.
    for (uint32_t n = 2; n <= 8000; ++n) {
        exif.m_pInfo->fExposureTime = static_cast<float>(1.0 / n);
        ASSERT_TRUE(exif.WriteExifBlock());
        ASSERT_EQ(Rational(exif, Find(SubDir(exif, 34665), 33434)), std::make_pair(1u, n));
    }
}

TEST(ExifWriter, OptionalEntries)
{
    // (copyright, artist, GPS) -> IFD0 count; the GPS link and directory only
    // with GPS data.
    struct SCase {
        bool bCopyright, bArtist, bGps;
        uint32_t nIfd0;
    };
    const SCase cases[] = {
        { false, false, false, 8 },
        { false, false, true, 9 },
        { true, false, false, 9 },
        { false, true, false, 9 },
        { true, true, false, 10 },
        { true, true, true, 11 },
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bCopyright << c.bArtist << c.bGps);
        CExifData exif;
        if (c.bCopyright)
            SetText(exif.m_pInfo->szCopyright, sizeof exif.m_pInfo->szCopyright, "Someone");
        if (c.bArtist)
            SetText(exif.m_pInfo->szArtist, sizeof exif.m_pInfo->szArtist, "Someone Else");
        if (c.bGps)
            SetGps(exif);
        ASSERT_TRUE(exif.WriteExifBlock());
        const std::vector<SEntry> ifd0 = Ifd0(exif);
        EXPECT_EQ(ifd0.size(), c.nIfd0);
        EXPECT_EQ(Find(ifd0, 33432) != nullptr, c.bCopyright);
        EXPECT_EQ(Find(ifd0, 315) != nullptr, c.bArtist);
        EXPECT_EQ(Find(ifd0, 34853) != nullptr, c.bGps);
        if (c.bGps) {
            EXPECT_EQ(SubDir(exif, 34853).size(), 7u);
        }
        // No exposure data and no date: the EXIF directory holds the tags
        // every EXIF directory carries.
        EXPECT_EQ(Tags(SubDir(exif, 34665)), (std::vector<uint16_t> { 36864, 37121, 40960, 40961, 40962, 40963 }));
    }
}

TEST(ExifWriter, GpsVersionWithoutPositionWritesNoGpsDirectory)
{
    // Camera raw files without GPS come with a version but all-zero
    // rationals; writing them would give 0/0 values.
    CExifData exif;
    // A version alone, with the rationals still zero, is not taken as GPS data, so IFD0 keeps its
    // 8 entries.
    const uint8_t version[4] = { 2, 2, 0, 0 };
    std::memcpy(exif.m_gpsVersion, version, 4);
    EXPECT_FALSE(exif.HasGpsData());
    ASSERT_TRUE(exif.WriteExifBlock());
    EXPECT_EQ(Ifd0(exif).size(), 8u);
    EXPECT_EQ(Find(Ifd0(exif), 34853), nullptr);
}

// Phones and compact cameras often write a position without GPSVersionID:
// latitude and longitude make the position, and the block gets a version.
// Without an altitude none is written.
TEST(ExifWriter, PositionWithoutVersionOrAltitudeIsKept)
{
    CExifData exif;
    SetGps(exif);
    // No version and an altitude of 0/0: the writer adds version 2, 2, 0, 0, unlike the 2, 3 that
    // SetGps sets, and leaves out tags 5 and 6.
    std::memset(exif.m_gpsVersion, 0, 4);
    exif.m_gpsAltitude[0] = 0;
    exif.m_gpsAltitude[1] = 0;
    EXPECT_TRUE(exif.HasGpsData());
    ASSERT_TRUE(exif.WriteExifBlock());
    const std::vector<SEntry> gps = SubDir(exif, 34853);
    EXPECT_EQ(Tags(gps), (std::vector<uint16_t> { 0, 1, 2, 3, 4 }));
    ASSERT_NE(Find(gps, 0), nullptr);
    EXPECT_EQ(std::memcmp(exif.m_pBlock.get() + Find(gps, 0)->nField, "\x02\x02\x00\x00", 4), 0);
    EXPECT_EQ(Rational(exif, Find(gps, 4), 2), std::make_pair(4567u, 100u));

    // Only latitude, or only longitude, is no position.
    for (uint32_t* pDen : { &exif.m_gpsLatitude[1], &exif.m_gpsLongitude[1] }) {
        // Zeroing one degrees denominator drops the position; it is restored after each round so
        // latitude and longitude are tested apart.
        const uint32_t nDen = *pDen;
        *pDen = 0;
        EXPECT_FALSE(exif.HasGpsData());
        *pDen = nDen;
    }
}

TEST(ExifWriter, ShortTextsArePaddedToFiveBytes)
{
    CExifData exif;
    SExifInfo& info = *exif.m_pInfo;
    SetText(info.szMake, sizeof info.szMake, "AB");
    SetText(info.szModel, sizeof info.szModel, "");
    SetText(info.szArtist, sizeof info.szArtist, "Abcd");
    // Bytes behind the terminator; the check below on szMake shows the writer clears them in the
    // record as well.
    std::memset(info.szMake + 3, 'x', 5); // stale bytes behind the terminator
    ASSERT_TRUE(exif.WriteExifBlock());
    const std::vector<SEntry> ifd0 = Ifd0(exif);
    const uint8_t* p = exif.m_pBlock.get();
    const SEntry* pMake = Find(ifd0, 271);
    ASSERT_NE(pMake, nullptr);
    // "AB" plus its terminator is 3 bytes, padded to a count of 5, which puts it in the value
    // area; "Abcd" with its terminator is exactly 5.
    EXPECT_EQ(pMake->nCount, 5u);
    EXPECT_NE(pMake->nValue, pMake->nField); // in the value area, not inline
    EXPECT_EQ(std::memcmp(p + pMake->nValue, "AB\0\0\0", 5), 0);
    EXPECT_EQ(std::memcmp(info.szMake, "AB\0\0\0", 5), 0);
    EXPECT_EQ(Find(ifd0, 272)->nCount, 5u);
    EXPECT_EQ(std::memcmp(p + Find(ifd0, 272)->nValue, "\0\0\0\0\0", 5), 0);
    EXPECT_EQ(Find(ifd0, 315)->nCount, 5u);
    EXPECT_EQ(std::memcmp(p + Find(ifd0, 315)->nValue, "Abcd", 5), 0);

    char szLong[16] = "Quorvex";
    // The length counts the terminator: 7 characters give 8.
    EXPECT_EQ(CExifData::GetExifTextLength(szLong, sizeof szLong), 8u);
    // A text that fills its buffer is cut before the last byte.
    char szFull[6] = { 'a', 'b', 'c', 'd', 'e', 'f' };
    EXPECT_EQ(CExifData::GetExifTextLength(szFull, sizeof szFull), 6u);
    EXPECT_EQ(szFull[5], 0);
}

TEST(ExifWriter, RoundTripThroughParser)
{
    CExifData exif;
    SetAllFields(exif);
    ASSERT_TRUE(exif.WriteExifBlock());

    CExifData parsed;
    // The parser gets its own copy of the written block, so nothing is shared between the two
    // records.
    KeepBlock(parsed, std::vector<uint8_t>(exif.m_pBlock.get(), exif.m_pBlock.get() + exif.m_nBlockSize));
    ASSERT_TRUE(parsed.ParseExif(parsed.m_pBlock.get(), parsed.m_nBlockSize));
    const SExifInfo& a = *exif.m_pInfo;
    const SExifInfo& b = *parsed.m_pInfo;
    EXPECT_STREQ(b.szMake, a.szMake);
    EXPECT_STREQ(b.szModel, a.szModel);
    EXPECT_STREQ(b.szCopyright, a.szCopyright);
    EXPECT_STREQ(b.szArtist, a.szArtist);
    EXPECT_STREQ(b.szDateTimeOriginal, a.szDateTimeOriginal);
    EXPECT_FLOAT_EQ(b.fExposureTime, a.fExposureTime);
    EXPECT_FLOAT_EQ(b.fFNumber, a.fFNumber);
    EXPECT_FLOAT_EQ(b.fFocalLength, a.fFocalLength);
    EXPECT_EQ(b.nISO, a.nISO);
    EXPECT_EQ(b.bFlash, a.bFlash);
    EXPECT_FLOAT_EQ(b.fXResolution, a.fXResolution);
    EXPECT_FLOAT_EQ(b.fYResolution, a.fYResolution);
    EXPECT_EQ(b.nResolutionUnit, a.nResolutionUnit);
    // The parser records the same resolution positions the writer did, so patching works on a
    // parsed block as on a written one.
    EXPECT_EQ(b.nXResOffset, a.nXResOffset);
    EXPECT_EQ(b.nYResOffset, a.nYResOffset);
    EXPECT_EQ(b.nResUnitOffset, a.nResUnitOffset);
    EXPECT_EQ(std::memcmp(parsed.m_gpsVersion, exif.m_gpsVersion, 4), 0);
    EXPECT_STREQ(parsed.m_gpsLatitudeRef, exif.m_gpsLatitudeRef);
    EXPECT_STREQ(parsed.m_gpsLongitudeRef, exif.m_gpsLongitudeRef);
    EXPECT_EQ(std::memcmp(parsed.m_gpsLatitude, exif.m_gpsLatitude, sizeof exif.m_gpsLatitude), 0);
    EXPECT_EQ(std::memcmp(parsed.m_gpsLongitude, exif.m_gpsLongitude, sizeof exif.m_gpsLongitude), 0);
    EXPECT_EQ(parsed.m_gpsAltitudeRef, exif.m_gpsAltitudeRef);
    EXPECT_EQ(std::memcmp(parsed.m_gpsAltitude, exif.m_gpsAltitude, sizeof exif.m_gpsAltitude), 0);

    // Rebuilding from the parsed record gives the same block.
    ASSERT_TRUE(parsed.WriteExifBlock());
    ASSERT_EQ(parsed.m_nBlockSize, exif.m_nBlockSize);
    EXPECT_EQ(std::memcmp(parsed.m_pBlock.get(), exif.m_pBlock.get(), exif.m_nBlockSize), 0);
}

TEST(ExifWriter, PatchResolution)
{
    CExifData exif;
    // Before any block is written there is nothing to patch.
    EXPECT_FALSE(exif.PatchResolution()); // no block

    ASSERT_TRUE(exif.WriteExifBlock());
    const uint64_t nSize = exif.m_nBlockSize;
    const std::vector<uint8_t> before(exif.m_pBlock.get(), exif.m_pBlock.get() + nSize);
    exif.m_pInfo->fXResolution = 300.0f;
    exif.m_pInfo->fYResolution = 150.0f; // the X value is written for both
    exif.m_pInfo->nResolutionUnit = 2;
    ASSERT_TRUE(exif.PatchResolution());
    EXPECT_EQ(exif.m_nBlockSize, nSize);
    const std::vector<SEntry> ifd0 = Ifd0(exif);
    EXPECT_EQ(Rational(exif, Find(ifd0, 282)), std::make_pair(300u, 1u));
    EXPECT_EQ(Rational(exif, Find(ifd0, 283)), std::make_pair(300u, 1u));
    EXPECT_EQ(Le16(exif.m_pBlock.get() + Find(ifd0, 296)->nField), 2);
    // Nothing but the 18 bytes of the three values changed.
    uint32_t nChanged = 0;
    for (uint64_t i = 0; i < nSize; ++i)
        nChanged += before[i] != exif.m_pBlock[i];
    EXPECT_LE(nChanged, 18u);
    EXPECT_GT(nChanged, 0u);

    // Without all three positions, or with positions outside the block,
    // nothing is written.
    const std::vector<uint8_t> patched(exif.m_pBlock.get(), exif.m_pBlock.get() + nSize);
    exif.m_pInfo->fXResolution = 600.0f;
    const int32_t nUnit = exif.m_pInfo->nResUnitOffset;
    // A zero unit position counts as missing, and the call fails.
    exif.m_pInfo->nResUnitOffset = 0;
    EXPECT_FALSE(exif.PatchResolution());
    exif.m_pInfo->nResUnitOffset = nUnit;
    // Only 4 bytes remain after this Y position, too few for an 8-byte rational, so the call
    // fails.
    exif.m_pInfo->nYResOffset = static_cast<int32_t>(nSize) - 4;
    EXPECT_FALSE(exif.PatchResolution());
    // Both failed calls left every byte alone, the X value included, so the checks come before any
    // write.
    EXPECT_EQ(std::memcmp(exif.m_pBlock.get(), patched.data(), nSize), 0);
}

TEST(ExifWriter, BlockParsedBigEndianGetsNewPositions)
{
    const bool be = true;
    // Big-endian resolutions of 240/1, a unit field of 0, 2 (2 as a big-endian short), and a
    // 6-byte make that goes to the value area at TIFF offset 62.
    const std::vector<uint8_t> block = MakeBlock(be,
        { { 282, 5, 1, Bytes32(be, { 240, 1 }) }, { 283, 5, 1, Bytes32(be, { 240, 1 }) }, { 296, 3, 1, { 0, 2 } },
            { 271, 2, 6, { 'M', 'o', 't', 'o', 'r', 0 } } });
    CExifData exif;
    KeepBlock(exif, block);
    ASSERT_TRUE(exif.ParseExif(exif.m_pBlock.get(), exif.m_nBlockSize));
    EXPECT_FLOAT_EQ(exif.m_pInfo->fXResolution, 240.0f);
    // The little-endian patch cannot go into a big-endian block.
    EXPECT_FALSE(exif.PatchResolution());

    ASSERT_TRUE(exif.WriteExifBlock());
    // The rewrite gives a little-endian block with new positions, after which the patch succeeds
    // and the make text is carried over.
    EXPECT_EQ(exif.m_pBlock[6], 'I');
    exif.m_pInfo->fXResolution = 300.0f;
    ASSERT_TRUE(exif.PatchResolution());
    const std::vector<SEntry> ifd0 = Ifd0(exif);
    EXPECT_EQ(Rational(exif, Find(ifd0, 282)), std::make_pair(300u, 1u));
    EXPECT_EQ(Rational(exif, Find(ifd0, 283)), std::make_pair(300u, 1u));
    EXPECT_EQ(std::memcmp(exif.m_pBlock.get() + Find(ifd0, 271)->nValue, "Motor", 6), 0);
}

TEST(ExifWriter, ThumbnailOfTheOldBlockDoesNotDangle)
{
    const bool le = false;
    // With two entries the value area starts at TIFF offset 8 + 2 + 24 + 4 = 38, where the four
    // appended bytes land; 513 points there and 514 gives their length, 4.
    std::vector<uint8_t> block
        = MakeBlock(le, { { 513, 4, 1, Bytes32(le, { 38 }) }, { 514, 4, 1, Bytes32(le, { 4 }) } });
    block.insert(block.end(), { 0xFF, 0xD8, 0xFF, 0xD9 });
    CExifData exif;
    KeepBlock(exif, block);
    ASSERT_TRUE(exif.ParseExif(exif.m_pBlock.get(), exif.m_nBlockSize));
    ASSERT_NE(exif.m_pInfo->pThumbnail, nullptr);
    // The parsed thumbnail is read from the kept block, starting with the 0xFF appended above.
    EXPECT_EQ(exif.m_pInfo->pThumbnail[0], 0xFF);

    ASSERT_TRUE(exif.WriteExifBlock());
    // The rewrite replaces the block the thumbnail was read from, and the writer clears both
    // pointer and size.
    EXPECT_EQ(exif.m_pInfo->pThumbnail, nullptr);
    EXPECT_EQ(exif.m_pInfo->nThumbnailSize, 0u);

    // A thumbnail held elsewhere is left alone.
    const uint8_t thumb[4] = { 0xFF, 0xD8, 0xFF, 0xD9 };
    // A pointer to bytes outside the kept block survives the rewrite unchanged.
    exif.m_pInfo->pThumbnail = thumb;
    exif.m_pInfo->nThumbnailSize = 4;
    ASSERT_TRUE(exif.WriteExifBlock());
    EXPECT_EQ(exif.m_pInfo->pThumbnail, thumb);
}
