#pragma once
// The thumbnail item of one file or folder: the path and its parts, the
// file's times and size, its EXIF record and the texts made from them (the
// caption shown in tooltips and the short texts of the shooting-data
// overlay), sorting by nine keys, drawing with the overlay or the file's icon,
// and loading through the file decoders (ThumbDecode.cpp).
//
// Paths use '/' as separator. Texts and EXIF data are written by the thread
// that loads the item and read by the window thread; texts are guarded by the
// item's text mutex, bitmaps by their slot locks.

#include "thumbs/CThumbItem.h"

#include "image/colour/CColorProfile.h"
#include "image/formats/CExifData.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class IThumbIconList;

// Thumbnail stage.
enum ThumbStage : int32_t {
    THUMB_STAGE_NONE = 0,
    THUMB_STAGE_EXIF = 1,
    THUMB_STAGE_DECODED = 2,
};

// Format code: which decoder recognised the file.
enum ThumbFormat : int32_t {
    THUMB_FORMAT_NONE = 0,
    THUMB_FORMAT_JPEG = 1,
    THUMB_FORMAT_TIFF = 2,
    THUMB_FORMAT_RAW = 3,
    THUMB_FORMAT_PICTURE = 4,
};

// The status of a path as the items read it.
struct SThumbFileStatus {
    int64_t nModified = 0;
    int64_t nCreated = 0;
    uint64_t nSize = 0;
    bool bFolder = false;
};
// Reads the status of a path; false when it cannot be read. The creation
// time is the file's birth time where the file system keeps one, else its
// status-change time.
bool ReadThumbFileStatus(const std::string& strPath, SThumbFileStatus& status);
// "%Y-%m-%d %H:%M:%S" in local time; empty when the time cannot be converted.
std::string FormatThumbTime(int64_t nTime);

// The short texts of the shooting-data chips; empty when the value is absent
// (zero, or not a finite number). The f-number with one decimal ("f/2.8");
// an exposure of at most half a second as a fraction of a second ("1/250s"),
// a longer one in seconds with two decimals ("15.00s"); the ISO speed
// ("iso200"); the focal length in whole millimetres when it rounds to a whole
// number, else with one decimal ("24mm", "6.9mm").
std::string ShootingFNumberText(float fFNumber);
std::string ShootingExposureText(float fSeconds);
std::string ShootingIsoText(int32_t nIso);
std::string ShootingFocalLengthText(float fMillimetres);

// Where the chips of the shooting data go in a cell, given each chip's text
// width (0: no chip): one rectangle per text, empty for a text that is left
// out. Chips run leftwards from the cell's bottom-right corner on a row
// kShootingChipHeight high, each kShootingChipPad wider than its text on
// either side and kShootingChipGap apart, so that neighbouring texts read
// apart; the first chip that does not fit starts a second row at the top-right
// corner (once), and chips that fit on neither row are left out.
inline constexpr int kShootingChipHeight = 12;
inline constexpr int kShootingChipPad = 3;
inline constexpr int kShootingChipGap = 3;
std::vector<QRect> LayoutShootingChips(const std::vector<int>& textWidths, const QRect& cell);

// The mark a file item without a picture shows in place of its file icon once
// its picture could not be made: a page torn across, scaled to the box, so
// that a failed file never looks like one still loading.
void DrawBrokenFileMark(QPainter& painter, const QRect& box);

class CThumbItemFile : public CThumbItem {
public:
    CThumbItemFile();
    // An item bound to the file at strPath (SetFile without a fallback
    // folder): path, name, extension and file status filled, failed when
    // the file cannot be read.
    CThumbItemFile(const std::string& strPath, IThumbIconList* pIcons);
    ~CThumbItemFile() override;

    void Reset() override;
    std::unique_ptr<CThumbItem> CreateInstance() const override;
    void CopyFrom(const CThumbItem& other) override;
    std::string GetToolTipText() const override;
    int32_t Draw(QPainter& painter, QRect& cell, uint32_t nFrameColor, uint64_t nPackedBox, bool bOverlay,
        bool bSelected, int32_t nSlot) override;
    int32_t LoadThumbnail(uint64_t nPackedBox, int32_t nSlot, CEvent* pStop, bool bQuality,
        const CColorProfile* pDisplayProfile) override;
    int32_t Compare(const CThumbItem& other, int32_t nSortKey) const override;
    bool MakeSortKey(int32_t nSortKey, SThumbSortKey& key) const override;
    QSize GetIconSize() const override;
    bool IsPreviewable() const override;

    // A path written on Windows ("D:/x/a.jpg") gets the letter; any other
    // path has none and stays. True when the path changed.
    virtual bool ChangeDriveLetter(const std::string& strLetter);
    virtual void Rename(const std::string& strNewPath);
    virtual void Refresh();
    virtual std::string GetPath() const;
    virtual std::string GetFolder() const;
    // Rebuilds the caption and short texts from the file status and, when
    // given, the EXIF record.
    virtual void UpdateInfoText(const CExifData* pExif);

    // Binds the item to a file; returns the failed flag. A status that cannot
    // be read with a non-empty fallback folder tries fallback folder + file
    // name.
    bool SetFile(const std::string& strPath, const std::string& strFallbackFolder, IThumbIconList* pIcons);
    bool UpdateFileStatus();
    static bool IsRegularFile(const std::string& strPath);

    std::string GetFileName() const;
    std::string GetExtension() const;
    std::string GetBadgeText() const;
    void SetBadgeText(const std::string& strText);
    // Short overlay texts: exposure, f-number, focal length, ISO.
    std::string GetExposureText() const;
    std::string GetFNumberText() const;
    std::string GetFocalLengthText() const;
    std::string GetIsoText() const;

    // The loader's view of the decoding state.
    int32_t GetStage() const { return m_nStage.load(std::memory_order_acquire); }
    int32_t GetFormat() const { return m_nFormat.load(std::memory_order_acquire); }
    bool IsFolder() const { return m_bFolder; }
    uint64_t GetSize() const { return m_nSize; }
    int64_t GetModifiedTime() const { return m_nModified; }
    int64_t GetCreatedTime() const { return m_nCreated; }
    int32_t GetRecordedWidth() const { return m_nRecordedWidth.load(std::memory_order_acquire); }
    int32_t GetRecordedHeight() const { return m_nRecordedHeight.load(std::memory_order_acquire); }

    // The file's EXIF record, used by the thread that loads the item (one at
    // a time); replaced whole when the file is read again. Never null.
    std::unique_ptr<CExifData> m_pExif;
    // The file's embedded colour profile, set by the decoders.
    CColorProfile m_iccProfile;
    // A copy of the EXIF information the texts were last made from (the
    // embedded-thumbnail fields cleared), for other threads (sorting, cache).
    SExifInfo GetInfo() const;
    // Kind tag of subclasses (-1 for plain files).
    int32_t m_nKind = -1;
    IThumbIconList* m_pIcons = nullptr;
    int32_t m_nIconIndex = -2;

    void SetStage(int32_t nStage) { m_nStage.store(nStage, std::memory_order_release); }
    void SetFormat(int32_t nFormat) { m_nFormat.store(nFormat, std::memory_order_release); }
    void SetRecordedSize(int32_t nWidth, int32_t nHeight);

protected:
    void SplitPath(const std::string& strPath);
    // The shooting-data overlay of a list cell and the information box of
    // the full-screen preview.
    void DrawShootingData(QPainter& painter, const QRect& cell);
    void DrawInfoBox(QPainter& painter, const QRect& cell, uint64_t nPackedBox);
    void ClearInfoBlock();

    std::string m_strBadge;
    std::string m_strPath;
    std::string m_strFileName;
    std::string m_strExtension;
    std::string m_strFolder;
    std::string m_strModified;
    std::string m_strCreated;
    int64_t m_nModified = 0;
    int64_t m_nCreated = 0;
    uint64_t m_nSize = 0;
    std::string m_strFNumber;
    std::string m_strExposure;
    std::string m_strIso;
    std::string m_strFocalLength;
    bool m_bFolder = false;
    // Guarded by m_textMutex.
    SExifInfo m_info {};

private:
    std::atomic<int32_t> m_nStage { 0 };
    std::atomic<int32_t> m_nFormat { 0 };
    std::atomic<int32_t> m_nRecordedWidth { 0 };
    std::atomic<int32_t> m_nRecordedHeight { 0 };

    friend class CThumbCacheEntry;
};

// The record of a loaded thumbnail per path, restored instead of decoded when
// the file's size and both times are unchanged.
class CThumbCacheEntry {
public:
    CThumbCacheEntry();
    CThumbCacheEntry(const CThumbCacheEntry&) = delete;
    CThumbCacheEntry& operator=(const CThumbCacheEntry&) = delete;
    ~CThumbCacheEntry();

    // Takes over what the item learned (with a copy of its list bitmap when
    // bWithBitmap). False when a bitmap was asked for and the item has none.
    bool Store(CThumbItemFile& item, bool bWithBitmap);
    // Puts the entry's bitmap, recorded size, EXIF information and format
    // into the item; stage 2. False when the bitmap could not be copied.
    bool Restore(CThumbItemFile& item);
    // True when the item's size and both times equal the entry's.
    bool Matches(const CThumbItemFile& item) const;

    std::unique_ptr<QImage> m_pBitmap;
    int32_t m_nEdge = 0;
    int32_t m_nWidth = 0;
    int32_t m_nHeight = 0;
    std::string m_strPath;
    int64_t m_nModified = 0;
    int64_t m_nCreated = 0;
    uint64_t m_nSize = 0;
    int32_t m_nFormat = 0;
    // The item's EXIF information (embedded-thumbnail fields cleared).
    SExifInfo m_info {};
    CMutex m_mutex;
};
