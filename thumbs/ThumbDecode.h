#pragma once
// The decoders of file thumbnails. Every picture comes out as a QImage in
// kThumbFormat (B, G, R bytes), as the file stores it; the sizes they record
// are those of the upright picture, and CThumbItemFile::LoadThumbnail turns
// the picture upright by the recorded orientation. Results: 1 picture made, 0 stopped, -1 the
// file is of this type but broken or unusable, -2 not decodable here (the
// caller then tries the generic picture reader).
//
// Only file reads hold g_CodecSemaphore (each chunk of a JPEG file, and in
// the browser of a TIFF file, read whole through the throttled reader; each
// read of a TIFF file the editor decodes from the file; the raw unpack
// steps, the generic picture load); decoding from memory (JPEG and TIFF
// files once read, EXIF thumbnails, raw previews) and raw processing run
// without it. Only regular files are opened or handed to a decoder: a FIFO
// or a device named like a picture fails as a file that cannot be read,
// without blocking the loader.

#include "thumbs/CThumbItem.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class CColorProfile;
class CEvent;
class CExifData;
class CJpegReader;
struct SExifInfo;

// True when the event is set (zero time-out test); false for null.
bool IsStopSignalled(CEvent* pStop);

// JPEG from memory, at the smallest scale of 1/8, 1/4, 1/2, 1/1 that covers
// the box; bFast selects the fast integer transform without fancy
// upsampling. pIcc (may be null) receives an embedded profile.
int32_t LoadJpegFromMemory(const uint8_t* pData, size_t nSize, std::unique_ptr<QImage>& pBitmap, CEvent* pStop,
    bool bFast, uint64_t nPackedBox, CColorProfile* pIcc = nullptr);
// JPEG file, read whole through the throttled reader and decoded from
// memory after it (a file too large for memory is decoded from the file
// under the codec semaphore); records the full size (upright by the
// orientation pInfo holds) in pInfo (may be null)
// and an embedded profile in pIcc (may be null).
int32_t LoadJpegThumbnail(const std::string& strPath, std::unique_ptr<QImage>& pBitmap, SExifInfo* pInfo,
    CColorProfile* pIcc, CEvent* pStop, bool bFast, uint64_t nPackedBox);
// The common JPEG decode over a reader whose source is set.
int32_t DecodeJpeg(CJpegReader& reader, std::unique_ptr<QImage>& pBitmap, SExifInfo* pInfo, CColorProfile* pIcc,
    CEvent* pStop, bool bFast, uint64_t nPackedBox);
// TIFF file: camera and shooting data into exif (with the orientation and
// the upright full size), the
// embedded profile into pIcc (may be null), the picture shrunk while it is
// read by the largest whole factor that leaves it at least four times the
// size of the thumbnail fitting the box (full size when no such factor above
// 1 exists). The browser reads the file whole through the throttled reader
// and decodes it from memory; the editor (and the browser for a file too
// large for memory) decodes it from the file, each read under the codec
// semaphore.
int32_t LoadTiffThumbnail(const std::string& strPath, std::unique_ptr<QImage>& pBitmap, CExifData& exif,
    CColorProfile* pIcc, CEvent* pStop, uint64_t nPackedBox);
// Camera raw file: metadata into exif (with the orientation and the upright
// size), then the embedded preview, else a half-size linear demosaic at 8
// bits, both as the sensor lies, decoded by the raw decoder program
// (RawDecoderProgram.h). The stop event kills the decoder; a decoder that
// dies or runs out of its time or memory gives -1 (damaged).
int32_t LoadRawThumbnail(const std::string& strPath, std::unique_ptr<QImage>& pBitmap, CExifData& exif, CEvent* pStop,
    bool bFast, uint64_t nPackedBox);
// Any picture the generic reader knows (PNG, BMP, GIF and the rest, and TIFF
// layouts the TIFF decoder leaves: tiles, palettes, YCbCr), under the codec
// semaphore, without colour management; the alpha is dropped. A PNG or a
// JPEG, whatever its name, goes through this program's own reader, bounded
// as the editor's. An embedded RGB profile goes to pIcc (may be null). 1 or
// -2.
int32_t LoadPictureFile(const std::string& strPath, std::unique_ptr<QImage>& pBitmap, CColorProfile* pIcc = nullptr);

// Converts the bitmap in place from the source profile (sRGB when empty) to
// the display profile (sRGB when null or empty). False, leaving the bitmap
// unchanged, when a profile or the transform cannot be made.
bool ConvertToDisplayProfile(QImage& bitmap, const CColorProfile& source, const CColorProfile* pDisplay);
