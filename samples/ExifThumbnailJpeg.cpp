#include "samples/ExifThumbnailJpeg.h"

#include <cstdint>
#include <vector>

namespace {

void Put16(std::string& s, uint16_t v)
{
    s.append({ static_cast<char>(v & 0xFF), static_cast<char>(v >> 8) });
}

void Put32(std::string& s, uint32_t v)
{
    Put16(s, static_cast<uint16_t>(v & 0xFFFF));
    Put16(s, static_cast<uint16_t>(v >> 16));
}

// One directory entry before layout: a value of up to 4 bytes sits in the
// entry, a longer one after the directories.
struct SEntry {
    uint16_t nTag;
    uint16_t nFormat;
    uint32_t nCount;
    std::string value;
};

enum : uint16_t { kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kUndefined = 7 };

SEntry Short(uint16_t nTag, uint16_t v)
{
    std::string s;
    Put16(s, v);
    return { nTag, kShort, 1, s };
}

SEntry Long(uint16_t nTag, uint32_t v)
{
    std::string s;
    Put32(s, v);
    return { nTag, kLong, 1, s };
}

SEntry Rational(uint16_t nTag, uint32_t nNum, uint32_t nDen)
{
    std::string s;
    Put32(s, nNum);
    Put32(s, nDen);
    return { nTag, kRational, 1, s };
}

SEntry Text(uint16_t nTag, const std::string& str)
{
    return { nTag, kAscii, static_cast<uint32_t>(str.size() + 1), str + '\0' };
}

uint32_t DirectorySize(const std::vector<SEntry>& dir)
{
    return 2 + 12 * static_cast<uint32_t>(dir.size()) + 4;
}

// Bytes of the values that follow the directories, each on an even offset.
uint32_t ValueBytes(const std::vector<SEntry>& dir)
{
    uint32_t n = 0;
    for (const SEntry& e : dir)
        n += e.value.size() > 4 ? static_cast<uint32_t>(e.value.size() + e.value.size() % 2) : 0;
    return n;
}

// The frame size from the first SOF marker of a JPEG file; 0 x 0 when none
// is found before the scan.
void FrameSize(const std::string& jpeg, uint32_t& nWidth, uint32_t& nHeight)
{
    nWidth = nHeight = 0;
    auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(jpeg[i])); };
    for (size_t i = 2; i + 9 <= jpeg.size() && byte(i) == 0xFF;) {
        const uint32_t nMarker = byte(i + 1);
        if (nMarker == 0xDA)
            return;
        if (nMarker >= 0xC0 && nMarker <= 0xCF && nMarker != 0xC4 && nMarker != 0xC8 && nMarker != 0xCC) {
            nHeight = (byte(i + 5) << 8) | byte(i + 6);
            nWidth = (byte(i + 7) << 8) | byte(i + 8);
            return;
        }
        i += 2 + ((byte(i + 2) << 8) | byte(i + 3));
    }
}

} // namespace

std::string JpegWithExifThumbnail(const std::string& mainJpeg, const std::string& thumbJpeg, uint16_t nOrientation)
{
    // The layout cameras write: IFD0 (camera, resolution, the link to the
    // EXIF directory), the EXIF directory (exposure), then IFD1, named by
    // IFD0's next-directory link, which describes the thumbnail; the
    // thumbnail follows the longer values. Offsets count from the TIFF header.
    std::vector<SEntry> ifd0
        = { Text(271, "Orvella"), Text(272, "OR-5 Mark II"), Short(274, nOrientation), Rational(282, 300, 1),
              Rational(283, 300, 1), Short(296, 2), Text(306, "2024:05:17 18:42:07"), Short(531, 2), Long(34665, 0) };
    uint32_t nWidth = 0, nHeight = 0;
    FrameSize(mainJpeg, nWidth, nHeight);
    const std::vector<SEntry> exifIfd = { Rational(33434, 1, 125), Rational(33437, 56, 10), Short(34855, 100),
        { 36864, kUndefined, 4, "0230" }, Text(36867, "2024:05:17 18:42:07"),
        { 37121, kUndefined, 4, std::string("\1\2\3\0", 4) }, Rational(37386, 50, 1), { 40960, kUndefined, 4, "0100" },
        Short(40961, 1), Long(40962, nWidth), Long(40963, nHeight) };
    std::vector<SEntry> ifd1 = { Short(259, 6), Rational(282, 72, 1), Rational(283, 72, 1), Short(296, 2), Long(513, 0),
        Long(514, static_cast<uint32_t>(thumbJpeg.size())) };

    const uint32_t nIfd0 = 8;
    const uint32_t nExif = nIfd0 + DirectorySize(ifd0);
    const uint32_t nIfd1 = nExif + DirectorySize(exifIfd);
    const uint32_t nData = nIfd1 + DirectorySize(ifd1);
    const uint32_t nThumbnail = nData + ValueBytes(ifd0) + ValueBytes(exifIfd) + ValueBytes(ifd1);
    ifd0.back() = Long(34665, nExif);
    ifd1[4] = Long(513, nThumbnail);

    std::string tiff = "II";
    Put16(tiff, 42);
    Put32(tiff, nIfd0);
    std::string values;
    auto writeDir = [&](const std::vector<SEntry>& dir, uint32_t nNext) {
        Put16(tiff, static_cast<uint16_t>(dir.size()));
        for (const SEntry& e : dir) {
            Put16(tiff, e.nTag);
            Put16(tiff, e.nFormat);
            Put32(tiff, e.nCount);
            if (e.value.size() <= 4) {
                std::string field = e.value;
                field.resize(4, '\0');
                tiff += field;
            } else {
                Put32(tiff, nData + static_cast<uint32_t>(values.size()));
                values += e.value;
                if (values.size() % 2 != 0)
                    values += '\0';
            }
        }
        Put32(tiff, nNext);
    };
    writeDir(ifd0, nIfd1);
    writeDir(exifIfd, 0);
    writeDir(ifd1, 0);
    tiff += values;
    tiff += thumbJpeg;

    const std::string exif = std::string("Exif\0\0", 6) + tiff;
    if (exif.size() + 2 > 65535 || mainJpeg.size() < 2)
        return {};
    const uint16_t nLength = static_cast<uint16_t>(exif.size() + 2);
    const std::string marker = { '\xFF', '\xE1', static_cast<char>(nLength >> 8), static_cast<char>(nLength & 0xFF) };
    return mainJpeg.substr(0, 2) + marker + exif + mainJpeg.substr(2);
}
