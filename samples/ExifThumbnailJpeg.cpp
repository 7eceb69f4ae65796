#include "samples/ExifThumbnailJpeg.h"

#include <cstdint>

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

} // namespace

std::string JpegWithExifThumbnail(const std::string& mainJpeg, const std::string& thumbJpeg)
{
    // "Exif", a little-endian TIFF header and one directory with the
    // thumbnail's offset and length; the thumbnail follows it.
    std::string exif("Exif\0\0", 6);
    exif += "II";
    Put16(exif, 42);
    Put32(exif, 8);
    Put16(exif, 2);
    for (const uint32_t tag : { 513u, 514u }) {
        Put16(exif, static_cast<uint16_t>(tag));
        Put16(exif, 4);
        Put32(exif, 1);
        Put32(exif, tag == 513 ? 38u : static_cast<uint32_t>(thumbJpeg.size()));
    }
    Put32(exif, 0);
    exif += thumbJpeg;
    if (exif.size() + 2 > 65535 || mainJpeg.size() < 2)
        return {};
    const uint16_t nLength = static_cast<uint16_t>(exif.size() + 2);
    const std::string marker = { '\xFF', '\xE1', static_cast<char>(nLength >> 8), static_cast<char>(nLength & 0xFF) };
    return mainJpeg.substr(0, 2) + marker + exif + mainJpeg.substr(2);
}
