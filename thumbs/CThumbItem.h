#pragma once
// The base of every object a thumbnail list shows: up to three bitmaps made
// from one source at three sizes (slot 0 the list cell, slot 1 the tooltip
// preview, slot 2 the full-screen preview), the failed flag, drawing into a
// cell and comparison for sorting.
//
// Bitmaps are QImages in Format_BGR888 (three bytes per pixel, B, G, R in
// memory, the order the decoders deliver). Loader threads make them with
// LoadThumbnail; the window thread draws them with Draw. Each slot has its own
// mutex; a load builds its bitmap outside the slot lock and only stores it
// under it (SetBitmap).
//
// Load results: 1 stored, 0 stopped (the caller queues the item again), -1 or
// -2 failed. Draw results: 1 the right bitmap was drawn; 0, -1 or -2 a
// substitute was drawn and the slot should be loaded at the box size; -9 load
// nothing.

#include "common/ColorRef.h"
#include "common/CommonFileName.h"
#include "platform/Sync.h"

#include <QImage>
#include <QRect>
#include <QSize>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class CEvent;
class CColorProfile;
class QPainter;

// Draw and load results.
enum ThumbResult : int32_t {
    THUMB_DONE = 1,
    THUMB_STOPPED = 0,
    THUMB_FAILED = -1,
    THUMB_FAILED_OTHER = -2,
    THUMB_SMALLER = -1,
    THUMB_LARGER = -2,
    THUMB_DO_NOT_LOAD = -9,
};

// Bitmap slots.
enum ThumbSlot : int32_t {
    THUMB_SLOT_LIST = 0,
    THUMB_SLOT_TOOLTIP = 1,
    THUMB_SLOT_FULLSCREEN = 2,
};

// The format of every bitmap of this library.
inline constexpr QImage::Format kThumbFormat = QImage::Format_BGR888;

// A packed size: width in the low 32 bits, height in the high 32 bits.
inline constexpr uint64_t PackSize(uint32_t nWidth, uint32_t nHeight)
{
    return static_cast<uint64_t>(nWidth) | (static_cast<uint64_t>(nHeight) << 32);
}
inline constexpr uint32_t PackedWidth(uint64_t nPacked)
{
    return static_cast<uint32_t>(nPacked & 0xFFFFFFFFu);
}
inline constexpr uint32_t PackedHeight(uint64_t nPacked)
{
    return static_cast<uint32_t>(nPacked >> 32);
}

// Fit within: the reference size shrunk (never grown) to fit the box, aspect
// kept, both sides truncated. A reference with a zero side gives 0 x 0.
QSize FitWithin(int64_t nRefWidth, int64_t nRefHeight, int64_t nBoxWidth, int64_t nBoxHeight);
// Fit the square: the reference aspect scaled to fill a square of nEdge, small
// pictures grow. A reference with a zero side gives 0 x 0.
QSize FitSquare(int64_t nRefWidth, int64_t nRefHeight, int64_t nEdge);
// Top-left corner of a picture of size centred in the box at (nLeft, nTop);
// halves rounded towards zero.
QPoint CentreInBox(int nLeft, int nTop, int nBoxWidth, int nBoxHeight, QSize size);

// Draws a one-pixel frame just inside the rectangle, as a frame brush does
// (nothing for kNoFrameColor or an empty rectangle).
void FrameCell(QPainter& painter, const QRect& rect, uint32_t nFrameColor);
// The frame colour that means "no frame".
inline constexpr uint32_t kNoFrameColor = 0xFFFFFFFFu;

// What a file item is sorted by (CThumbItem::MakeSortKey).
struct SThumbSortKey {
    std::string strName;
    std::string strExtension;
    bool bFolder = false;
    uint64_t nSize = 0;
    int64_t nCreated = 0;
    int64_t nModified = 0;
    // The picture's value of a key of its shooting data, a missing one
    // placed as Compare places it.
    double fValue = 0.0;
};

class CThumbItem {
public:
    CThumbItem() = default;
    CThumbItem(const CThumbItem&) = delete;
    CThumbItem& operator=(const CThumbItem&) = delete;
    virtual ~CThumbItem();

    // Frees the three bitmaps, empties the caption, clears the failed flag.
    virtual void Reset();
    // A new default-constructed object of the item's own class.
    virtual std::unique_ptr<CThumbItem> CreateInstance() const;
    // Copies name and caption (subclasses copy more).
    virtual void CopyFrom(const CThumbItem& other);
    // CreateInstance, then CopyFrom(*this); bitmaps are never copied.
    std::unique_ptr<CThumbItem> Clone() const;
    virtual std::string GetName() const;
    virtual std::string GetToolTipText() const;

    // Draws into the cell (shrunk in place while drawing). The base ignores
    // bOverlay. nSlot: 0 list cell, 1 tooltip, 2 full screen.
    virtual int32_t Draw(QPainter& painter, QRect& cell, uint32_t nFrameColor, uint64_t nPackedBox, bool bOverlay,
        bool bSelected, int32_t nSlot);
    // Makes the slot's bitmap for the box. The base scales its source bitmap;
    // the display profile is not used by the base.
    virtual int32_t LoadThumbnail(
        uint64_t nPackedBox, int32_t nSlot, CEvent* pStop, bool bQuality, const CColorProfile* pDisplayProfile);
    virtual void FreeThumbnail();
    virtual void FreePreview();
    virtual void FreeFullScreenImage();
    // Whether the item's picture could not be made (a group answers for its
    // first member).
    virtual bool IsFailed() const { return m_bFailed.load(std::memory_order_acquire); }
    void SetFailed(bool bFailed) { m_bFailed.store(bFailed, std::memory_order_release); }
    virtual bool HasThumbnail() const;
    // Sort key 1 compares names case-insensitively (A-Z folded), -1 negates
    // it, any other key gives 0.
    virtual int32_t Compare(const CThumbItem& other, int32_t nSortKey) const;
    // What Compare orders the item by under the key, read once per sort
    // (CompareThumbSortKeys then orders two keys as Compare orders their
    // items); false for an item whose Compare has no such key.
    virtual bool MakeSortKey(int32_t /*nSortKey*/, SThumbSortKey& /*key*/) const { return false; }
    virtual QSize GetIconSize() const;
    virtual bool IsPreviewable() const;

    void SetName(const std::string& strName);
    std::string GetCaption() const;
    void SetCaption(const std::string& strCaption);

    // Edges and box the slots were made for (read under the slot's lock, or
    // by the thread that loads the item).
    int32_t GetListEdge() const;
    int32_t GetTooltipEdge() const;
    uint64_t GetFullScreenSize() const;

    // The picture the base's LoadThumbnail scales, not owned; null means
    // there is nothing to load. Guarded by m_sourceLock.
    const QImage* m_pSourceBitmap = nullptr;

    std::unique_ptr<QImage> m_pListBitmap;
    std::unique_ptr<QImage> m_pTooltipBitmap;
    std::unique_ptr<QImage> m_pFullScreenBitmap;
    int32_t m_nListEdge = 0;
    int32_t m_nTooltipEdge = 0;
    uint64_t m_nFullScreenSize = 0;

    CMutex m_sourceLock;
    CMutex m_tooltipLock;
    CMutex m_listLock;
    CMutex m_fullScreenLock;

protected:
    // Draws the tooltip (slot 1) and full-screen (slot 2) pictures as the
    // base does, after the caller framed and filled the cell; aspect of the
    // list bitmap's fitting from refSize.
    int32_t DrawPreviewSlots(QPainter& painter, const QRect& cell, uint64_t nPackedBox, int32_t nSlot, QSize refSize);

    // Guards the texts: loader threads rewrite them while the window thread
    // reads them.
    mutable std::mutex m_textMutex;
    std::string m_strName;
    std::string m_strCaption;

private:
    std::atomic<bool> m_bFailed { false };
};

// Stores bitmap into slot 0, 1 or 2 under the slot's lock, replacing the old
// one. Slots 0 and 1 keep the box width as their edge, slot 2 the whole box.
// Any other slot changes nothing (the bitmap is dropped).
void SetBitmap(CThumbItem& item, std::unique_ptr<QImage> pBitmap, int32_t nSlot, uint64_t nPackedBox);

// Makes a bitmap that fits the box (fit within the reference size). 1 with
// the new bitmap in pResult, 0 stopped, -1 failed (the item's failed flag is
// then set). A 24-bit source that must shrink in both directions goes through
// ResampleBitmap; anything else is drawn with smooth (bicubic-class) scaling.
int32_t ScaleToThumbnail(CThumbItem& item, const QImage& source, int32_t nRefWidth, int32_t nRefHeight,
    uint64_t nPackedBox, CEvent* pStop, bool bQuality, std::unique_ptr<QImage>& pResult);

// Orders two keys of MakeSortKey as Compare orders their items.
int32_t CompareThumbSortKeys(const SThumbSortKey& a, const SThumbSortKey& b, int32_t nSortKey);

// The list view's comparison callback: a's Compare with b and the key.
int32_t CompareThumbItemsThunk(const CThumbItem* pA, const CThumbItem* pB, int32_t nSortKey);
// Strict ordering for sorting item arrays with a key passed per sort (no
// process-wide key).
struct CompareThumbItemsBySortKey {
    int32_t nSortKey;
    bool operator()(const CThumbItem* pA, const CThumbItem* pB) const { return pA->Compare(*pB, nSortKey) < 0; }
};
