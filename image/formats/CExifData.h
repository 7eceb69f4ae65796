#pragma once

// The EXIF record of one photograph: the fields the program shows and writes
// back, the tree of raw directory entries, the JPEG sections walked through
// and the kept EXIF block (the APP1 payload the JPEG saver embeds).

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <vector>

// The parsed fields. Texts are zero-terminated; every copy into a text field
// is cut to the field's width minus one (some fields keep fewer characters).
struct SExifInfo {
    char szExifVersion[5];
    char szMake[64];
    char szModel[64];
    char szLens[128];
    char szDateTimeOriginal[20];
    int32_t nHeight;
    int32_t nWidth;
    int32_t nOrientation;
    int32_t bIsColor;
    int32_t nProcess;
    int32_t bFlash;
    float fFocalLength;
    float fExposureTime;
    float fFNumber;
    float fSubjectDistance;
    float fSensorWidth;
    float fExposureBias;
    int32_t nLightSource;
    int32_t nMeteringMode;
    int32_t nExposureProgram;
    int32_t nISO;
    int32_t nCompressedBpp;
    float fFocalPlaneXRes;
    float fFocalPlaneYRes;
    int32_t nFocalPlaneUnit;
    float fXResolution;
    float fYResolution;
    int32_t nResolutionUnit;
    float fBrightness;
    char szComment[1000];
    char szArtist[512];
    char szCopyright[512];
    // The embedded JPEG thumbnail inside the parsed block (not owned), or null.
    const uint8_t* pThumbnail;
    uint32_t nThumbnailSize;
    // Positions, from the start of the kept block, of the XResolution value
    // (8 bytes), the YResolution value and the ResolutionUnit value (2 bytes);
    // 0 when none was recorded.
    int32_t nXResOffset;
    int32_t nYResOffset;
    int32_t nResUnitOffset;
    bool bIsExif;
};

// One JPEG section as read: pData begins with the two length bytes and holds
// nSize bytes.
struct SJpegSection {
    std::unique_ptr<uint8_t[]> pData;
    int32_t nType = 0;
    int32_t nSize = 0;
};

// One directory entry; owns its value and the entries of the sub-directory it
// points to.
class CExifEntry {
public:
    CExifEntry() = default;
    CExifEntry(const CExifEntry&) = delete;
    CExifEntry& operator=(const CExifEntry&) = delete;
    virtual ~CExifEntry();

    // Appends a child holding a copy of the value (at most 4 bytes inline).
    // Returns the new entry, or null when memory runs out.
    CExifEntry* AddChild(int32_t nTag, int32_t nFormat, const uint8_t* pValue, int32_t nByteCount);

    int32_t m_nTag = -1;
    int32_t m_nFormat = 0;
    uint8_t m_inline[4] = {};
    std::unique_ptr<uint8_t[]> m_pData;
    int32_t m_nByteCount = 0;
    std::vector<std::unique_ptr<CExifEntry>> m_children;
};

// Byte source of the section walk: single bytes come from a 128-byte window
// refilled through ReadMore.
class CExifStream {
public:
    static constexpr int32_t kWindowSize = 128;

    CExifStream() = default;
    CExifStream(const CExifStream&) = delete;
    CExifStream& operator=(const CExifStream&) = delete;
    virtual ~CExifStream() = default;

    // Delivers up to nCount bytes into pBuffer (window first, then the source);
    // returns how many were delivered, fewer only at the end of the data.
    uint32_t Read(uint8_t* pBuffer, uint32_t nCount);
    // Next byte (0..255), or -1 at the end of the data.
    int32_t ReadByte();

protected:
    // Reads up to nCount bytes of the source into pBuffer; 0 at the end.
    virtual uint32_t ReadMore(uint8_t* pBuffer, uint32_t nCount) = 0;

    std::array<uint8_t, kWindowSize> m_window = {};
    uint8_t* m_pWindow = m_window.data();
    uint32_t m_nPos = 0;
    int32_t m_nLen = 0;
};

// Reads the file at a path; the destructor closes it.
class CExifFileStream : public CExifStream {
public:
    explicit CExifFileStream(const std::filesystem::path& path);
    ~CExifFileStream() override;
    bool IsOpen() const { return m_file != nullptr; }

protected:
    uint32_t ReadMore(uint8_t* pBuffer, uint32_t nCount) override;

private:
    FILE* m_file = nullptr;
};

// Reads a caller's byte buffer, which must outlive the stream.
class CExifMemoryStream : public CExifStream {
public:
    CExifMemoryStream(const uint8_t* pData, size_t nSize)
        : m_pData(pData)
        , m_nSize(nSize)
    {
    }

protected:
    uint32_t ReadMore(uint8_t* pBuffer, uint32_t nCount) override;

private:
    const uint8_t* m_pData;
    size_t m_nSize;
    size_t m_nOffset = 0;
};

class CExifData {
public:
    static constexpr int32_t kMaxSections = 100;

    CExifData();
    CExifData(const CExifData&) = delete;
    CExifData& operator=(const CExifData&) = delete;
    ~CExifData();

    // Walks the sections of the JPEG file at strPath; returns bIsExif. Never
    // throws; a file that cannot be opened or ends early yields the flag reached.
    bool ReadFile(const std::filesystem::path& strPath);
    // Walks JPEG sections up to the start of scan. True when SOS is reached;
    // false on a malformed stream, an early end, EOI or a full section table.
    bool ReadSections(CExifStream& stream);
    // Parses an EXIF block ("Exif", 0, 0, TIFF structure) of nLength bytes.
    // Text values with trailing spaces are trimmed in the block itself. False
    // when the block is malformed; fields read so far stay.
    bool ParseExif(uint8_t* pBlock, size_t nLength);

    // Number in the value at pValue, read as the EXIF format nFormat in the
    // block's byte order; 0 for texts and unknown formats. The caller makes
    // sure the value holds at least one item of the format.
    double ConvertValue(const uint8_t* pValue, int32_t nFormat) const;
    uint32_t Get32(const uint8_t* p) const;
    uint16_t Get16(const uint8_t* p) const;

    // Copies a text value of nByteCount bytes into a destination of at least
    // 512 bytes: trailing spaces are cleared in the value, an "ASCII" prefix
    // is skipped, at most 511 characters are kept.
    static void CopyUserComment(uint8_t* pValue, char* pDest, uint32_t nByteCount);
    // Replaces szComment with the text of a COM section (pData begins with the
    // two length bytes, nLength counts them).
    void CopyComment(const uint8_t* pData, uint32_t nLength);

    // Rebuilds the kept block from the parsed fields: a small little-endian
    // block with resolution, camera, Software, copyright, artist, date,
    // exposure, ISO, aperture, focal length, flash, frame size and (when
    // HasGpsData) the GPS position, with the tags EXIF asks of a JPEG file;
    // every directory in ascending tag order, every value on an even offset,
    // rationals exact to float precision. Records the positions of the
    // resolution values. A thumbnail pointer into the old block is cleared.
    // False when memory runs out; the old block then stays.
    bool WriteExifBlock();
    // Writes the frame size into the PixelXDimension and PixelYDimension
    // entries of a block that WriteExifBlock built (the saver's copy of it).
    // False, changing nothing else, when the block has no such entries.
    static bool SetBlockPixelDimensions(uint8_t* pBlock, uint64_t nSize, uint32_t nWidth, uint32_t nHeight);
    // Writes fXResolution (as both X and Y value) and nResolutionUnit into
    // the kept block at the recorded positions. False, changing nothing,
    // without a block or without all three positions inside it.
    bool PatchResolution();
    // Count written for an ASCII value held in a buffer of nCapacity (at
    // least 5) bytes: length + 1, at least 5; a shorter text is zero-filled
    // up to byte 4 so that ASCII values never sit inline.
    static uint32_t GetExifTextLength(char* pszText, size_t nCapacity);
    // True when the record holds a whole shooting date: the 19 characters
    // "YYYY:MM:DD HH:MM:SS" that fill an ASCII date tag of count 20. Saved
    // files carry no date tag for a record without one.
    static bool HasShootingDate(const SExifInfo& info);
    // True when the record holds a GPS position: latitude and longitude
    // degrees with non-zero denominators (with or without a version).
    bool HasGpsData() const;

    SExifInfo* m_pInfo = nullptr;
    int32_t m_nMaxPixelDimension = 0;
    int32_t m_bMotorola = 0;
    std::array<SJpegSection, kMaxSections> m_sections;
    int32_t m_nSections = 0;
    bool m_bOwnsInfo = true;
    CExifEntry m_root;
    std::unique_ptr<uint8_t[]> m_pBlock;
    uint64_t m_nBlockSize = 0;

    uint8_t m_gpsVersion[4] = {};
    char m_gpsLatitudeRef[4] = {};
    uint32_t m_gpsLatitude[6] = {};
    char m_gpsLongitudeRef[4] = {};
    uint32_t m_gpsLongitude[6] = {};
    uint8_t m_gpsAltitudeRef = 0;
    uint32_t m_gpsAltitude[2] = {};

private:
    // Where one parse stands: the TIFF data, the deepest byte reached, and the
    // directories already entered (a directory is walked at most once, and
    // nesting is limited, so hostile links cannot loop).
    struct SParseState {
        uint8_t* pBlock;
        uint8_t* pTiff;
        uint64_t nTiffLength;
        uint64_t nFurthest;
        std::set<uint64_t> visited;
        // A directory of this parse gave the thumbnail.
        bool bThumbnail;
    };

    bool ParseIfd(CExifEntry& parent, SParseState& state, uint64_t nDir, int32_t nDepth);
    // Reads only the thumbnail's offset and length from the directory at
    // nDir (the second one, IFD1, in camera files); its other entries go
    // neither into the fields nor into the tree. True when it gave one.
    bool FindThumbnail(SParseState& state, uint64_t nDir);
    // Points pThumbnail at the nLength bytes at TIFF offset nOffset when
    // both are non-zero and they lie within the TIFF data.
    void TakeThumbnail(SParseState& state, uint64_t nOffset, uint64_t nLength);
    bool ScanIfd(SParseState& state, uint64_t nDir);
    bool ParseGpsIfd(SParseState& state, uint64_t nDir);
};
