#include "image/formats/ImageWriter.h"

#include "image/colour/CColorProfile.h"
#include "image/core/AppServices.h"
#include "image/core/CTaskProgress.h"
#include "image/core/ImageKind.h"
#include "image/core/Results.h"
#include "image/core/Strings.h"
#include "image/formats/CExifData.h"
#include "image/formats/CJpegWriter.h"
#include "image/kernels/SampleRows.h"
#include "image/pixels/CAImageGrayScale16.h"
#include "image/pixels/CAImageGrayScale8.h"
#include "image/pixels/CAImageRGB16_MT.h"
#include "image/pixels/CAImageRGB8.h"
#include "image/pixels/CAImageRGB8_MT.h"
#include "platform/AtomicFile.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <tiffio.h>

namespace fs = std::filesystem;

namespace {

// The GPS directory as this program writes it: libtiff has no definitions of
// its own for these tags in every version, so they are merged into the
// directory before it is filled. Rationals pass through libtiff as floats.
const TIFFFieldInfo g_GpsFields[] = {
    { 0, 4, 4, TIFF_BYTE, FIELD_CUSTOM, 1, 0, const_cast<char*>("GPSVersionID") },
    { 1, 2, 2, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char*>("GPSLatitudeRef") },
    { 2, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_RATIONAL, FIELD_CUSTOM, 1, 1, const_cast<char*>("GPSLatitude") },
    { 3, 2, 2, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char*>("GPSLongitudeRef") },
    { 4, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_RATIONAL, FIELD_CUSTOM, 1, 1, const_cast<char*>("GPSLongitude") },
    { 5, 1, 1, TIFF_BYTE, FIELD_CUSTOM, 1, 0, const_cast<char*>("GPSAltitudeRef") },
    { 6, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_RATIONAL, FIELD_CUSTOM, 1, 1, const_cast<char*>("GPSAltitude") },
};
constexpr uint32_t kGpsFieldCount = sizeof g_GpsFields / sizeof g_GpsFields[0];

void SetErrorText(CTaskProgress* pTask, const char* pszText)
{
    if (pTask != nullptr)
        pTask->SetErrorText(pszText);
}

// The system's text for a failed file operation, "Saving error" when the
// system has none.
void SetFileErrorText(CTaskProgress* pTask, int nError)
{
    if (pTask == nullptr)
        return;
    const std::string strText = FormatSystemError(nError);
    pTask->SetErrorText(strText.empty() ? std::string(vxstr::kSavingError) : strText);
}

bool IsStopRequested(const CTaskProgress* pTask)
{
    return pTask != nullptr && pTask->IsStopRequested();
}

int IgnoreTiffMessage(
    TIFF* /*pTiff*/, void* /*pUser*/, const char* /*pszModule*/, const char* /*pszFormat*/, va_list /*args*/)
{
    return 1;
}

// Smaller JPEG images are coded on the calling thread alone: threads would
// cost more than they save.
constexpr uint64_t kMinStripedJpegPixels = uint64_t(1) << 16;

// The temporary's descriptor as a saver's library writes it, with the
// first error a write met: the reason a failed save gives. A short write is
// continued, so a disk that fills up shows as ENOSPC, never as a count that
// fell short without a reason.
struct SOutputFile {
    int fd = -1;
    int nWriteError = 0;

    // All n bytes or -1 (the error kept).
    ssize_t WriteAll(const void* pData, size_t n)
    {
        const auto* p = static_cast<const char*>(pData);
        size_t nLeft = n;
        while (nLeft > 0) {
            const ssize_t nDone = ::write(fd, p, nLeft);
            if (nDone < 0 && errno == EINTR)
                continue;
            if (nDone <= 0) {
                if (nWriteError == 0)
                    nWriteError = nDone == 0 ? EIO : errno;
                return -1;
            }
            p += nDone;
            nLeft -= static_cast<size_t>(nDone);
        }
        return static_cast<ssize_t>(n);
    }
};

// The reason of a failed write when one was met, else "Saving error".
void SetWriteErrorText(CTaskProgress* pTask, const SOutputFile& output)
{
    if (output.nWriteError != 0)
        SetFileErrorText(pTask, output.nWriteError);
    else
        SetErrorText(pTask, vxstr::kSavingError);
}

// A stream over an output file (which it closes with itself).
FILE* OpenStream(SOutputFile& output)
{
    cookie_io_functions_t functions {};
    functions.write = [](void* pCookie, const char* pData, size_t n) -> ssize_t {
        // The stream takes 0 for an error.
        return std::max<ssize_t>(static_cast<SOutputFile*>(pCookie)->WriteAll(pData, n), 0);
    };
    functions.close = [](void* pCookie) { return ::close(static_cast<SOutputFile*>(pCookie)->fd); };
    return ::fopencookie(&output, "wb", functions);
}

struct SFileCloser {
    void operator()(FILE* pFile) const { std::fclose(pFile); }
};

struct STiffCloser {
    void operator()(TIFF* pTiff) const { TIFFClose(pTiff); }
};
using TiffPtr = std::unique_ptr<TIFF, STiffCloser>;

// Opens a TIFF for writing on the output file's descriptor (libtiff closes
// it) with libtiff's messages silenced for this handle only. The file is
// never mapped. On failure the descriptor is closed and null returned.
TiffPtr OpenTiff(SOutputFile& output, const fs::path& path)
{
    TIFFOpenOptions* pOptions = TIFFOpenOptionsAlloc();
    if (pOptions == nullptr) {
        ::close(output.fd);
        return nullptr;
    }
    TIFFOpenOptionsSetErrorHandlerExtR(pOptions, IgnoreTiffMessage, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(pOptions, IgnoreTiffMessage, nullptr);
    const auto read = [](thandle_t h, void* pData, tmsize_t n) -> tmsize_t {
        return ::read(static_cast<SOutputFile*>(h)->fd, pData, static_cast<size_t>(n));
    };
    const auto write = [](thandle_t h, void* pData, tmsize_t n) -> tmsize_t {
        return static_cast<SOutputFile*>(h)->WriteAll(pData, static_cast<size_t>(n));
    };
    const auto seek = [](thandle_t h, toff_t nOffset, int nWhence) -> toff_t {
        return static_cast<toff_t>(::lseek(static_cast<SOutputFile*>(h)->fd, static_cast<off_t>(nOffset), nWhence));
    };
    const auto close = [](thandle_t h) { return ::close(static_cast<SOutputFile*>(h)->fd); };
    const auto size = [](thandle_t h) -> toff_t {
        struct stat st { };
        return ::fstat(static_cast<SOutputFile*>(h)->fd, &st) == 0 ? static_cast<toff_t>(st.st_size) : 0;
    };
    const auto map = [](thandle_t, void**, toff_t*) { return 0; };
    const auto unmap = [](thandle_t, void*, toff_t) {};
    TIFF* pTiff = TIFFClientOpenExt(path.c_str(), "wm", &output, read, write, seek, close, size, map, unmap, pOptions);
    TIFFOpenOptionsFree(pOptions);
    if (pTiff == nullptr)
        ::close(output.fd);
    return TiffPtr(pTiff);
}

// A zero-terminated copy of a fixed-width text field.
template <size_t N> std::string FieldText(const char (&szField)[N])
{
    return std::string(szField, strnlen(szField, N));
}

// numerator / denominator in single precision; a zero denominator gives 0.
float RationalValue(const uint32_t* pPair)
{
    if (pPair[1] == 0)
        return 0.0f;
    return static_cast<float>(pPair[0]) / static_cast<float>(pPair[1]);
}

// Writes the EXIF directory of the record and returns its offset (0 on failure).
uint64_t WriteExifDirectory(TIFF* pTiff, const SExifInfo& info)
{
    // The previous directory's values are freed first: not every libtiff 4
    // version does it when a custom directory is created.
    TIFFFreeDirectory(pTiff);
    if (TIFFCreateEXIFDirectory(pTiff) != 0)
        return 0;
    const uint16_t nISO = static_cast<uint16_t>(info.nISO);
    bool bOk = true;
    // A field the source did not have (a value of 0, a date that is not
    // whole; a source without exposure data has none of them) is left out,
    // as the JPEG block leaves it out, rather than written as a value the
    // picture never had.
    if (CExifData::HasShootingDate(info))
        bOk = TIFFSetField(pTiff, EXIFTAG_DATETIMEORIGINAL, FieldText(info.szDateTimeOriginal).c_str()) != 0;
    if (info.fFocalLength != 0)
        bOk = bOk && TIFFSetField(pTiff, EXIFTAG_FOCALLENGTH, static_cast<double>(info.fFocalLength)) != 0;
    if (info.nISO != 0)
        bOk = bOk && TIFFSetField(pTiff, EXIFTAG_ISOSPEEDRATINGS, 1, &nISO) != 0;
    if (info.fFNumber != 0)
        bOk = bOk && TIFFSetField(pTiff, EXIFTAG_FNUMBER, static_cast<double>(info.fFNumber)) != 0;
    if (info.fExposureTime != 0)
        bOk = bOk && TIFFSetField(pTiff, EXIFTAG_EXPOSURETIME, static_cast<double>(info.fExposureTime)) != 0;
    // The tags EXIF asks of every EXIF directory; the colour space is the
    // embedded profile's.
    static const uint8_t kExifVersion[4] = { '0', '2', '3', '0' };
    static const uint8_t kFlashpixVersion[4] = { '0', '1', '0', '0' };
    bOk = bOk && TIFFSetField(pTiff, EXIFTAG_EXIFVERSION, kExifVersion) != 0;
    bOk = bOk && TIFFSetField(pTiff, EXIFTAG_FLASHPIXVERSION, kFlashpixVersion) != 0;
    bOk = bOk && TIFFSetField(pTiff, EXIFTAG_COLORSPACE, uint16_t { 0xFFFF }) != 0;
    uint64_t nOffset = 0;
    if (!bOk || !TIFFWriteCustomDirectory(pTiff, &nOffset))
        return 0;
    return nOffset;
}

// Writes the GPS directory (seven tags, five without an altitude; this
// program's field definitions) and returns its offset (0 on failure).
uint64_t WriteGpsDirectory(TIFF* pTiff, const CExifData& exif)
{
    // A custom directory whose field set is replaced by ours: the EXIF field
    // set holds no tag below 254, so the GPS tags 0..6 come only from
    // g_GpsFields.
    TIFFFreeDirectory(pTiff);
    if (TIFFCreateEXIFDirectory(pTiff) != 0 || TIFFMergeFieldInfo(pTiff, g_GpsFields, kGpsFieldCount) != 0)
        return 0;
    const char szLatitudeRef[2] = { exif.m_gpsLatitudeRef[0], 0 };
    const char szLongitudeRef[2] = { exif.m_gpsLongitudeRef[0], 0 };
    float latitude[3], longitude[3];
    for (int i = 0; i < 3; ++i) {
        latitude[i] = RationalValue(&exif.m_gpsLatitude[2 * i]);
        longitude[i] = RationalValue(&exif.m_gpsLongitude[2 * i]);
    }
    const float altitude = RationalValue(exif.m_gpsAltitude);
    // A position read without a version gets the version of the tags written.
    static const uint8_t kGpsVersion[4] = { 2, 2, 0, 0 };
    const bool bVersion = std::any_of(exif.m_gpsVersion, exif.m_gpsVersion + 4, [](uint8_t b) { return b != 0; });
    bool bOk = TIFFSetField(pTiff, 0, bVersion ? exif.m_gpsVersion : kGpsVersion) != 0;
    // An altitude of 0/0 is none: a position without one gets no altitude
    // tags (not 0 m above sea level).
    const bool bAltitude = exif.m_gpsAltitude[1] != 0;
    if (bAltitude)
        bOk = bOk && TIFFSetField(pTiff, 5, static_cast<int>(exif.m_gpsAltitudeRef)) != 0;
    bOk = bOk && TIFFSetField(pTiff, 1, szLatitudeRef) != 0;
    bOk = bOk && TIFFSetField(pTiff, 3, szLongitudeRef) != 0;
    if (bAltitude)
        bOk = bOk && TIFFSetField(pTiff, 6, uint32_t(1), &altitude) != 0;
    bOk = bOk && TIFFSetField(pTiff, 4, uint32_t(3), longitude) != 0;
    bOk = bOk && TIFFSetField(pTiff, 2, uint32_t(3), latitude) != 0;
    uint64_t nOffset = 0;
    if (!bOk || !TIFFWriteCustomDirectory(pTiff, &nOffset))
        return 0;
    return nOffset;
}

// Resolution values libtiff accepts: a finite value above 0 (else 72), a unit
// of 1 to 3 (else inch).
double ResolutionValue(float f)
{
    return std::isfinite(f) && f > 0.0f ? static_cast<double>(f) : 72.0;
}

uint16_t ResolutionUnit(int32_t nUnit)
{
    return nUnit >= RESUNIT_NONE && nUnit <= RESUNIT_CENTIMETER ? static_cast<uint16_t>(nUnit) : RESUNIT_INCH;
}

struct STiffLayout {
    std::unique_ptr<CAImage> pLine;
    uint16_t nSamples = 0;
    uint16_t nPhotometric = 0;
    uint16_t nBits = 0;
};

bool ChooseLayout(uint32_t nKind, STiffLayout& layout)
{
    switch (nKind) {
    case IMAGE_KIND_RGB8:
        layout = { std::make_unique<CAImageRGB8_MT>(), 3, PHOTOMETRIC_RGB, 8 };
        return true;
    case IMAGE_KIND_RGB16:
        layout = { std::make_unique<CAImageRGB16_MT>(), 3, PHOTOMETRIC_RGB, 16 };
        return true;
    case IMAGE_KIND_GRAY8:
        layout = { std::make_unique<CAImageGrayScale8>(), 1, PHOTOMETRIC_MINISBLACK, 8 };
        return true;
    case IMAGE_KIND_GRAY16:
        layout = { std::make_unique<CAImageGrayScale16>(), 1, PHOTOMETRIC_MINISBLACK, 16 };
        return true;
    default:
        return false;
    }
}

// The tags of the image directory. False when libtiff refuses one.
bool SetImageTags(TIFF* pTiff, uint32_t nWidth, uint32_t nHeight, const STiffLayout& layout, bool bLzw,
    const CExifData& exif, const CColorProfile& profile, uint64_t nExifOffset, uint64_t nGpsOffset)
{
    const SExifInfo& info = *exif.m_pInfo;
    bool bOk = TIFFSetField(pTiff, TIFFTAG_IMAGEWIDTH, nWidth) != 0;
    bOk = bOk && TIFFSetField(pTiff, TIFFTAG_IMAGELENGTH, nHeight) != 0;
    bOk = bOk && TIFFSetField(pTiff, TIFFTAG_BITSPERSAMPLE, layout.nBits) != 0;
    bOk = bOk && TIFFSetField(pTiff, TIFFTAG_SAMPLESPERPIXEL, layout.nSamples) != 0;
    bOk = bOk && TIFFSetField(pTiff, TIFFTAG_PHOTOMETRIC, layout.nPhotometric) != 0;
    bOk = bOk && TIFFSetField(pTiff, TIFFTAG_COMPRESSION, bLzw ? COMPRESSION_LZW : COMPRESSION_NONE) != 0;
    bOk = bOk && TIFFSetField(pTiff, TIFFTAG_ROWSPERSTRIP, uint32_t(1)) != 0;
    bOk = bOk && TIFFSetField(pTiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) != 0;
    bOk = bOk && TIFFSetField(pTiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) != 0;
    bOk = bOk && TIFFSetField(pTiff, TIFFTAG_RESOLUTIONUNIT, ResolutionUnit(info.nResolutionUnit)) != 0;
    bOk = bOk && TIFFSetField(pTiff, TIFFTAG_XRESOLUTION, ResolutionValue(info.fXResolution)) != 0;
    bOk = bOk && TIFFSetField(pTiff, TIFFTAG_YRESOLUTION, ResolutionValue(info.fYResolution)) != 0;
    if (bOk && !profile.IsEmpty())
        bOk = TIFFSetField(pTiff, TIFFTAG_ICCPROFILE, profile.GetSize(), profile.GetData()) != 0;
    if (bOk && exif.m_pBlock != nullptr) {
        bOk = TIFFSetField(pTiff, TIFFTAG_SOFTWARE, kSavedSoftware) != 0;
        bOk = bOk && TIFFSetField(pTiff, TIFFTAG_MAKE, FieldText(info.szMake).c_str()) != 0;
        bOk = bOk && TIFFSetField(pTiff, TIFFTAG_MODEL, FieldText(info.szModel).c_str()) != 0;
        bOk = bOk && TIFFSetField(pTiff, TIFFTAG_COPYRIGHT, FieldText(info.szCopyright).c_str()) != 0;
        bOk = bOk && TIFFSetField(pTiff, TIFFTAG_ARTIST, FieldText(info.szArtist).c_str()) != 0;
        bOk = bOk && TIFFSetField(pTiff, TIFFTAG_EXIFIFD, nExifOffset) != 0;
    }
    if (bOk && nGpsOffset != 0)
        bOk = TIFFSetField(pTiff, TIFFTAG_GPSIFD, nGpsOffset) != 0;
    return bOk;
}

// The JPEG saver of any image whose rows CopyRowsTo turns into 8-bit RGB;
// with bThrough16 they become 16-bit RGB first.
int32_t SaveRowsJpeg(CAImage& image, bool bThrough16, const fs::path& strPath, int32_t nQuality, CTaskProgress* pTask,
    const CExifData* pExif, const CColorProfile* pProfile)
{
    try {
        const uint32_t nWidth = image.GetWidth(true);
        const uint32_t nHeight = image.GetHeight(true);
        CAImageRGB8 line;
        CAImageRGB16 through;
        if (!line.Allocate(nWidth, 1) || (bThrough16 && !through.Allocate(nWidth, 1))) {
            SetErrorText(pTask, vxstr::kNotEnoughMemory);
            return LOAD_FAILED;
        }
        if (pExif == nullptr)
            pExif = &image.m_exif;
        if (pProfile == nullptr)
            pProfile = &image.m_profile;

        CAtomicFile output;
        if (!output.Open(strPath)) {
            SetFileErrorText(pTask, errno);
            return LOAD_FAILED;
        }
        // The stream writes through a descriptor of its own; the output
        // keeps the temporary's for the flush and the rename.
        SOutputFile stream;
        stream.fd = ::dup(output.GetFd());
        std::unique_ptr<FILE, SFileCloser> pStream(stream.fd >= 0 ? OpenStream(stream) : nullptr);
        if (!pStream) {
            SetFileErrorText(pTask, errno);
            if (stream.fd >= 0)
                ::close(stream.fd);
            return LOAD_FAILED;
        }

        SImageRowReader rows;
        rows.pImage = &image;
        rows.pLine = &line;
        rows.pTask = pTask;
        rows.nRow = 0;
        rows.pVia = bThrough16 ? &through : nullptr;
        SImageRowReader::CopyRows(&image, rows.pVia, &line, 0, 1, nWidth);

        // The block travels with the saved frame's own size.
        std::vector<uint8_t> block(pExif->m_pBlock.get(), pExif->m_pBlock.get() + pExif->m_nBlockSize);
        CExifData::SetBlockPixelDimensions(block.data(), block.size(), nWidth, nHeight);
        CJpegWriter writer;
        writer.SetImage(nWidth, nHeight, block.empty() ? nullptr : block.data(), static_cast<uint32_t>(block.size()),
            pProfile->IsEmpty() ? nullptr : pProfile->GetData(), pProfile->GetSize(), "");
        writer.SetFloatDct();
        writer.SetQuality(nQuality);
        if (uint64_t(nWidth) * nHeight >= kMinStripedJpegPixels)
            writer.SetThreads(g_app.nWorkerThreads);
        try {
            writer.WriteStream(pStream.get(), rows);
        } catch (const std::bad_alloc&) {
            throw;
        } catch (...) {
            // A stop leaves rows missing, which the writer reports as an error.
            if (IsStopRequested(pTask))
                return LOAD_STOPPED;
            SetWriteErrorText(pTask, stream);
            return LOAD_FAILED;
        }
        if (std::fclose(pStream.release()) != 0) {
            SetWriteErrorText(pTask, stream);
            return LOAD_FAILED;
        }
        if (!output.Commit()) {
            SetFileErrorText(pTask, errno);
            return LOAD_FAILED;
        }
        return LOAD_OK;
    } catch (const std::bad_alloc&) {
        SetErrorText(pTask, vxstr::kNotEnoughMemory);
    } catch (...) {
        SetErrorText(pTask, vxstr::kSavingError);
    }
    return LOAD_FAILED;
}

} // namespace

int32_t CAImageRGB16::SaveJpeg(const fs::path& strPath, int32_t nQuality, CTaskProgress* pTask, const CExifData* pExif,
    const CColorProfile* pProfile)
{
    return SaveRowsJpeg(*this, false, strPath, nQuality, pTask, pExif, pProfile);
}

int32_t SaveJpegThrough16(CAImage& image, const fs::path& strPath, int32_t nQuality, CTaskProgress* pTask,
    const CExifData* pExif, const CColorProfile* pProfile)
{
    return SaveRowsJpeg(image, image.m_nImageKind != IMAGE_KIND_RGB16, strPath, nQuality, pTask, pExif, pProfile);
}

int32_t CAImageRGB16::SaveTiff(const fs::path& strPath, uint32_t nKind, CTaskProgress* pTask, const CExifData* pExif,
    const CColorProfile* pProfile, bool bLzw)
{
    CAImageRGB16& image = *this;
    try {
        if (pExif == nullptr)
            pExif = &image.m_exif;
        if (pProfile == nullptr)
            pProfile = &image.m_profile;
        const uint32_t nWidth = image.GetWidth(true);
        const uint32_t nHeight = image.GetHeight(true);

        STiffLayout layout;
        if (!ChooseLayout(nKind, layout) || nWidth == 0 || nHeight == 0) {
            SetErrorText(pTask, vxstr::kSavingError);
            return LOAD_FAILED;
        }
        if (!layout.pLine->Allocate(nWidth, 1)) {
            SetErrorText(pTask, vxstr::kNotEnoughMemory);
            return LOAD_FAILED;
        }

        CAtomicFile output;
        if (!output.Open(strPath)) {
            SetFileErrorText(pTask, errno);
            return LOAD_FAILED;
        }
        // libtiff closes the descriptor it is given: it gets one of its own.
        SOutputFile tiffFile;
        tiffFile.fd = ::dup(output.GetFd());
        if (tiffFile.fd < 0) {
            SetFileErrorText(pTask, errno);
            return LOAD_FAILED;
        }
        TiffPtr pTiff = OpenTiff(tiffFile, output.GetTempPath());
        if (!pTiff) {
            SetFileErrorText(pTask, errno);
            return LOAD_FAILED;
        }

        // The EXIF and GPS directories are written first, so that the image
        // directory can point to them from the start and is written once.
        uint64_t nExifOffset = 0, nGpsOffset = 0;
        bool bOk = true;
        if (pExif->m_pBlock != nullptr) {
            nExifOffset = WriteExifDirectory(pTiff.get(), *pExif->m_pInfo);
            bOk = nExifOffset != 0;
        }
        if (bOk && pExif->HasGpsData()) {
            nGpsOffset = WriteGpsDirectory(pTiff.get(), *pExif);
            bOk = nGpsOffset != 0;
        }
        if (bOk && (nExifOffset != 0 || nGpsOffset != 0)) {
            TIFFFreeDirectory(pTiff.get());
            TIFFCreateDirectory(pTiff.get());
        }
        bOk = bOk
            && SetImageTags(pTiff.get(), nWidth, nHeight, layout, bLzw, *pExif, *pProfile, nExifOffset, nGpsOffset);
        if (!bOk) {
            SetWriteErrorText(pTask, tiffFile);
            return LOAD_FAILED;
        }

        CAImage& line = *layout.pLine;
        // The 16-bit file rows (R, G, B) are the rows of a B, G, R image with
        // red and blue exchanged: no trip through the line image's writer.
        const bool bSwapRows = nKind == IMAGE_KIND_RGB16 && image.m_nImageKind == IMAGE_KIND_RGB16;
        for (uint32_t y = 0; y < nHeight; ++y) {
            if (bSwapRows) {
                sample_rows::SwapOuter16(image.Pixel16(0, y), reinterpret_cast<uint16_t*>(line.GetRow(0)), nWidth);
            } else {
                image.CopyRowsTo(&line, y, 0, 1, nWidth);
            }
            if (TIFFWriteScanline(pTiff.get(), line.GetRow(0), y, 0) < 0) {
                SetWriteErrorText(pTask, tiffFile);
                return LOAD_FAILED;
            }
            if (pTask != nullptr) {
                pTask->SetStepProgress(y, nHeight);
                if (pTask->IsStopRequested())
                    return LOAD_STOPPED;
            }
        }
        // Writes the image directory; a full disk shows here at the latest.
        if (!TIFFFlush(pTiff.get())) {
            SetWriteErrorText(pTask, tiffFile);
            return LOAD_FAILED;
        }
        pTiff.reset();
        if (!output.Commit()) {
            SetFileErrorText(pTask, errno);
            return LOAD_FAILED;
        }
        return LOAD_OK;
    } catch (const std::bad_alloc&) {
        SetErrorText(pTask, vxstr::kNotEnoughMemory);
    } catch (...) {
        SetErrorText(pTask, vxstr::kSavingError);
    }
    return LOAD_FAILED;
}
