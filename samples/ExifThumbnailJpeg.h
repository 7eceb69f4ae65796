#pragma once
// Camera-like JPEG files for thumbnail tests and benchmarks: a JPEG with an
// APP1 EXIF block laid out as cameras write it, the embedded thumbnail
// described by the second directory (IFD1).

#include <cstdint>
#include <string>

// The JPEG file mainJpeg with an EXIF block holding thumbJpeg and the
// orientation nOrientation inserted right after its start marker; empty when
// the block would not fit one segment (64 KiB).
std::string JpegWithExifThumbnail(const std::string& mainJpeg, const std::string& thumbJpeg, uint16_t nOrientation = 1);
