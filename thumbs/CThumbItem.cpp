/*
 * Makes, caches and draws an item's bitmaps in three slots (list, tooltip, full screen), each
 * guarded by its own recursive timed mutex, while name and caption share a plain mutex.
 * LoadThumbnail scales the source bitmap under the source lock through ScaleToThumbnail, then
 * SetBitmap stores the result with a key: the box's packed width for the list and tooltip slots,
 * the whole packed box for full screen. Draw and DrawPreviewSlots compare that key with the box
 * being drawn. On a match the bitmap is drawn centred at its own size and the call returns
 * THUMB_DONE; otherwise the nearest bitmap at hand is drawn stretched and the return value says
 * how it differs. FitWithin, FitSquare and CentreInBox do the layout arithmetic in double and
 * truncate to int.
 */
#include "thumbs/CThumbItem.h"

#include "thumbs/ResampleBitmap.h"

#include <QColor>
#include <QPainter>

#include <algorithm>
#include <mutex>

namespace {

// Draws image at its own size centred in the box.
void DrawCentred(QPainter& painter, const QImage& image, const QRect& box)
{
    // When the image is larger than the box the offsets go negative, so the image overhangs the
    // box on both sides.
    const QPoint at = CentreInBox(box.left(), box.top(), box.width(), box.height(), image.size());
    painter.drawImage(at, image);
}

// Draws image stretched to a size fitted from refSize (the image's own size
// when refSize is empty), centred in the box.
void DrawFitted(QPainter& painter, const QImage& image, const QRect& box, QSize refSize, bool bSquare)
{
    // An empty reference, such as the default QSize() that Draw passes, falls back to the bitmap's
    // own proportions.
    if (refSize.width() <= 0 || refSize.height() <= 0) {
        refSize = image.size();
    }
    // bSquare fits to the box width on both sides, so a square cell is assumed; otherwise the
    // whole box limits the size.
    const QSize size = bSquare ? FitSquare(refSize.width(), refSize.height(), box.width())
                               : FitWithin(refSize.width(), refSize.height(), box.width(), box.height());
    if (size.isEmpty()) {
        return;
    }
    const QPoint at = CentreInBox(box.left(), box.top(), box.width(), box.height(), size);
    painter.drawImage(QRect(at, size), image);
}

} // namespace

// Shrinks only, keeping the aspect. For example, 4000x3000 in 200x200 gives 200x150, and 1000x2000
// in 300x300 first gives 300x600, then 150x300. A reference that already fits comes back
// unchanged, and any non-positive input gives 0x0.
QSize FitWithin(int64_t nRefWidth, int64_t nRefHeight, int64_t nBoxWidth, int64_t nBoxHeight)
{
    if (nRefWidth <= 0 || nRefHeight <= 0 || nBoxWidth <= 0 || nBoxHeight <= 0) {
        return QSize(0, 0);
    }
    double w = static_cast<double>(nRefWidth);
    double h = static_cast<double>(nRefHeight);
    const double aspect = w / h;
    if (w > static_cast<double>(nBoxWidth)) {
        w = static_cast<double>(nBoxWidth);
        h = static_cast<double>(nBoxWidth) / aspect;
    }
    if (h > static_cast<double>(nBoxHeight)) {
        w = w / (h / static_cast<double>(nBoxHeight));
        h = static_cast<double>(nBoxHeight);
    }
    return QSize(static_cast<int>(w), static_cast<int>(h));
}

// Unlike FitWithin, this always starts at full edge width, so it also enlarges. For example,
// 100x50 at edge 200 gives 200x100, and 50x100 gives h = 400, cut back to 100x200.
QSize FitSquare(int64_t nRefWidth, int64_t nRefHeight, int64_t nEdge)
{
    if (nRefWidth <= 0 || nRefHeight <= 0 || nEdge <= 0) {
        return QSize(0, 0);
    }
    const double aspect = static_cast<double>(nRefWidth) / static_cast<double>(nRefHeight);
    const double edge = static_cast<double>(nEdge);
    double w = edge;
    double h = edge / aspect;
    if (h > edge) {
        w = edge / (h / edge);
        h = edge;
    }
    return QSize(static_cast<int>(w), static_cast<int>(h));
}

QPoint CentreInBox(int nLeft, int nTop, int nBoxWidth, int nBoxHeight, QSize size)
{
    // Uses integer division, so an odd leftover puts the extra pixel on the right or bottom; a
    // 150-wide image in a 200-wide box starts 25 pixels in.
    return QPoint(nLeft + (nBoxWidth - size.width()) / 2, nTop + (nBoxHeight - size.height()) / 2);
}

// Draws four one-pixel lines on the rect's own edges (Qt's right() and bottom() are the last pixel
// inside), so the frame covers the outermost ring of the cell.
void FrameCell(QPainter& painter, const QRect& rect, uint32_t nFrameColor)
{
    if (nFrameColor == kNoFrameColor || rect.width() <= 0 || rect.height() <= 0) {
        return;
    }
    const QColor color = ColorFromRef(nFrameColor);
    painter.fillRect(QRect(rect.left(), rect.top(), rect.width(), 1), color);
    painter.fillRect(QRect(rect.left(), rect.bottom(), rect.width(), 1), color);
    painter.fillRect(QRect(rect.left(), rect.top(), 1, rect.height()), color);
    painter.fillRect(QRect(rect.right(), rect.top(), 1, rect.height()), color);
}

CThumbItem::~CThumbItem()
{
    {
        // Each slot's bitmap is released while its own lock is held, so the release does not
        // overlap a draw that holds the same lock.
        std::lock_guard<std::recursive_timed_mutex> lock(m_listLock.Native());
        m_pListBitmap.reset();
    }
    {
        std::lock_guard<std::recursive_timed_mutex> lock(m_tooltipLock.Native());
        m_pTooltipBitmap.reset();
    }
    m_pFullScreenBitmap.reset();
}

// Clears every bitmap, the caption and the failed flag; the name is kept.
void CThumbItem::Reset()
{
    FreeThumbnail();
    FreePreview();
    FreeFullScreenImage();
    SetCaption(std::string());
    SetFailed(false);
}

std::unique_ptr<CThumbItem> CThumbItem::CreateInstance() const
{
    return std::make_unique<CThumbItem>();
}

void CThumbItem::CopyFrom(const CThumbItem& other)
{
    // A self-copy returns at once.
    if (&other == this) {
        return;
    }
    std::string strName;
    std::string strCaption;
    {
        // Other's text is copied to locals and its lock released before this item's lock is taken,
        // so the two text mutexes are never held together.
        std::lock_guard<std::mutex> lock(other.m_textMutex);
        strName = other.m_strName;
        strCaption = other.m_strCaption;
    }
    std::lock_guard<std::mutex> lock(m_textMutex);
    m_strName = std::move(strName);
    m_strCaption = std::move(strCaption);
}

std::unique_ptr<CThumbItem> CThumbItem::Clone() const
{
    // Only name and caption reach the clone; it starts with no bitmaps.
    std::unique_ptr<CThumbItem> pClone = CreateInstance();
    pClone->CopyFrom(*this);
    return pClone;
}

std::string CThumbItem::GetName() const
{
    std::lock_guard<std::mutex> lock(m_textMutex);
    return m_strName;
}

std::string CThumbItem::GetToolTipText() const
{
    return GetCaption();
}

void CThumbItem::SetName(const std::string& strName)
{
    std::lock_guard<std::mutex> lock(m_textMutex);
    m_strName = strName;
}

std::string CThumbItem::GetCaption() const
{
    std::lock_guard<std::mutex> lock(m_textMutex);
    return m_strCaption;
}

void CThumbItem::SetCaption(const std::string& strCaption)
{
    std::lock_guard<std::mutex> lock(m_textMutex);
    m_strCaption = strCaption;
}

int32_t CThumbItem::GetListEdge() const
{
    // const_cast is needed only because Native() is reached through a non-const CMutex; the edge
    // is only read.
    std::lock_guard<std::recursive_timed_mutex> lock(const_cast<CMutex&>(m_listLock).Native());
    return m_nListEdge;
}

int32_t CThumbItem::GetTooltipEdge() const
{
    std::lock_guard<std::recursive_timed_mutex> lock(const_cast<CMutex&>(m_tooltipLock).Native());
    return m_nTooltipEdge;
}

uint64_t CThumbItem::GetFullScreenSize() const
{
    std::lock_guard<std::recursive_timed_mutex> lock(const_cast<CMutex&>(m_fullScreenLock).Native());
    return m_nFullScreenSize;
}

void CThumbItem::FreeThumbnail()
{
    std::lock_guard<std::recursive_timed_mutex> lock(m_listLock.Native());
    m_pListBitmap.reset();
    m_nListEdge = 0;
}

void CThumbItem::FreePreview()
{
    std::lock_guard<std::recursive_timed_mutex> lock(m_tooltipLock.Native());
    m_pTooltipBitmap.reset();
    m_nTooltipEdge = 0;
}

void CThumbItem::FreeFullScreenImage()
{
    std::lock_guard<std::recursive_timed_mutex> lock(m_fullScreenLock.Native());
    m_pFullScreenBitmap.reset();
    m_nFullScreenSize = 0;
}

bool CThumbItem::HasThumbnail() const
{
    std::lock_guard<std::recursive_timed_mutex> lock(const_cast<CMutex&>(m_listLock).Native());
    return m_pListBitmap != nullptr;
}

int32_t CThumbItem::Compare(const CThumbItem& other, int32_t nSortKey) const
{
    // Only keys 1 and -1 order the items; any other key makes every pair compare equal.
    if (nSortKey != 1 && nSortKey != -1) {
        return 0;
    }
    // Names compare without regard to case; key -1 reverses the order.
    const int32_t n = CompareNoCase(GetName(), other.GetName());
    return nSortKey < 0 ? -n : n;
}

QSize CThumbItem::GetIconSize() const
{
    return QSize(32, 32);
}

bool CThumbItem::IsPreviewable() const
{
    return true;
}

int32_t CThumbItem::LoadThumbnail(
    uint64_t nPackedBox, int32_t nSlot, CEvent* pStop, bool bQuality, const CColorProfile* /*pDisplayProfile*/)
{
    std::unique_ptr<QImage> pBitmap;
    int32_t nResult;
    {
        std::lock_guard<std::recursive_timed_mutex> lock(m_sourceLock.Native());
        // A missing or null source marks the item failed, and Draw then paints it as a failure.
        if (m_pSourceBitmap == nullptr || m_pSourceBitmap->isNull()) {
            SetFailed(true);
            return -1;
        }
        // Scales at the source's own size while still holding the source lock; SetBitmap then runs
        // after that lock is released, so the source lock is never held while a slot lock is being
        // taken.
        nResult = ScaleToThumbnail(*this, *m_pSourceBitmap, m_pSourceBitmap->width(), m_pSourceBitmap->height(),
            nPackedBox, pStop, bQuality, pBitmap);
    }
    // A result of 0 leaves the slot as it was and is passed back unchanged.
    if (nResult == 1) {
        SetBitmap(*this, std::move(pBitmap), nSlot, nPackedBox);
    }
    return nResult;
}

int32_t CThumbItem::Draw(QPainter& painter, QRect& cell, uint32_t nFrameColor, uint64_t nPackedBox, bool /*bOverlay*/,
    bool bSelected, int32_t nSlot)
{
    if (IsFailed()) {
        FrameCell(painter, cell, nFrameColor);
        // The failure fill sits 2 pixels in, leaving the frame and a 1-pixel gap visible.
        cell.adjust(2, 2, -2, -2);
        painter.fillRect(cell, QColor(155, 0, 0));
        return THUMB_DO_NOT_LOAD;
    }
    if (!HasThumbnail()) {
        // With no list bitmap, the tooltip slot reports THUMB_DO_NOT_LOAD, while list and full
        // screen draw only the frame and return 0.
        if (nSlot == THUMB_SLOT_LIST || nSlot == THUMB_SLOT_FULLSCREEN) {
            FrameCell(painter, cell, nFrameColor);
            return 0;
        }
        return THUMB_DO_NOT_LOAD;
    }
    // This range test relies on the slot constants running from THUMB_SLOT_LIST to
    // THUMB_SLOT_FULLSCREEN.
    if (nSlot < THUMB_SLOT_LIST || nSlot > THUMB_SLOT_FULLSCREEN) {
        return THUMB_DO_NOT_LOAD;
    }
    if (bSelected && nFrameColor != kNoFrameColor) {
        painter.fillRect(cell, ColorFromRef(nFrameColor));
    }
    FrameCell(painter, cell, nFrameColor);
    cell.adjust(1, 1, -1, -1);
    // save and restore keep the smooth-transform hint local to this call.
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    int32_t nResult = THUMB_DO_NOT_LOAD;
    if (nSlot == THUMB_SLOT_LIST) {
        std::lock_guard<std::recursive_timed_mutex> lock(m_listLock.Native());
        if (m_pListBitmap) {
            const int32_t nBoxEdge = static_cast<int32_t>(PackedWidth(nPackedBox));
            // The list key is the packed width alone, matching how SetBitmap stores it.
            if (m_nListEdge == nBoxEdge) {
                DrawCentred(painter, *m_pListBitmap, cell);
                nResult = THUMB_DONE;
            } else {
                QSize ref;
                {
                    // The source lock is nested inside the list lock, so the list bitmap is
                    // stretched to the source's proportions rather than its own.
                    std::lock_guard<std::recursive_timed_mutex> sourceLock(m_sourceLock.Native());
                    if (m_pSourceBitmap != nullptr) {
                        ref = m_pSourceBitmap->size();
                    }
                }
                DrawFitted(painter, *m_pListBitmap, cell, ref, true);
                // Reports whether the stored bitmap was made for a smaller or a larger box than
                // this one.
                nResult = m_nListEdge < nBoxEdge ? THUMB_SMALLER : THUMB_LARGER;
            }
        } else {
            nResult = 0;
        }
    } else {
        nResult = DrawPreviewSlots(painter, cell, nPackedBox, nSlot, QSize());
    }
    painter.restore();
    return nResult;
}

int32_t CThumbItem::DrawPreviewSlots(
    QPainter& painter, const QRect& cell, uint64_t nPackedBox, int32_t nSlot, QSize refSize)
{
    if (nSlot == THUMB_SLOT_TOOLTIP) {
        // scoped_lock takes both mutexes together, avoiding lock-order deadlock with other paths
        // that lock them separately.
        std::scoped_lock lock(m_listLock.Native(), m_tooltipLock.Native());
        painter.fillRect(cell, QColor(50, 50, 50));
        const int32_t nBoxEdge = static_cast<int32_t>(PackedWidth(nPackedBox));
        if (!m_pTooltipBitmap) {
            // With no tooltip bitmap yet, the list bitmap stands in, stretched, and the call
            // returns 0.
            if (m_pListBitmap) {
                DrawFitted(painter, *m_pListBitmap, cell, refSize, true);
            }
            return 0;
        }
        if (m_nTooltipEdge == nBoxEdge) {
            DrawCentred(painter, *m_pTooltipBitmap, cell);
            return THUMB_DONE;
        }
        DrawFitted(painter, *m_pTooltipBitmap, cell, refSize, true);
        // A tooltip bitmap of any other width reports THUMB_SMALLER, whether it is smaller or
        // larger.
        return THUMB_SMALLER;
    }
    if (nSlot == THUMB_SLOT_FULLSCREEN) {
        std::scoped_lock lock(m_fullScreenLock.Native(), m_tooltipLock.Native());
        if (!m_pFullScreenBitmap) {
            // Both mutexes are recursive, so this is also safe when the calling thread already
            // holds the list lock.
            std::lock_guard<std::recursive_timed_mutex> listLock(m_listLock.Native());
            if (m_pListBitmap) {
                DrawFitted(painter, *m_pListBitmap, cell, refSize, false);
            }
            return 0;
        }
        // Full screen is keyed by the whole packed box, so a change in height alone also counts as
        // a mismatch.
        if (m_nFullScreenSize == nPackedBox) {
            DrawCentred(painter, *m_pFullScreenBitmap, cell);
            return THUMB_DONE;
        }
        // On a mismatch the tooltip bitmap, not the stale full-screen one, is drawn stretched.
        if (m_pTooltipBitmap) {
            DrawFitted(painter, *m_pTooltipBitmap, cell, refSize, false);
        }
        return THUMB_SMALLER;
    }
    return THUMB_DO_NOT_LOAD;
}

void SetBitmap(CThumbItem& item, std::unique_ptr<QImage> pBitmap, int32_t nSlot, uint64_t nPackedBox)
{
    // Any other slot value drops pBitmap when it goes out of scope.
    switch (nSlot) {
    case THUMB_SLOT_LIST: {
        std::lock_guard<std::recursive_timed_mutex> lock(item.m_listLock.Native());
        item.m_pListBitmap = std::move(pBitmap);
        item.m_nListEdge = static_cast<int32_t>(PackedWidth(nPackedBox));
        break;
    }
    case THUMB_SLOT_TOOLTIP: {
        std::lock_guard<std::recursive_timed_mutex> lock(item.m_tooltipLock.Native());
        item.m_pTooltipBitmap = std::move(pBitmap);
        item.m_nTooltipEdge = static_cast<int32_t>(PackedWidth(nPackedBox));
        break;
    }
    case THUMB_SLOT_FULLSCREEN: {
        std::lock_guard<std::recursive_timed_mutex> lock(item.m_fullScreenLock.Native());
        item.m_pFullScreenBitmap = std::move(pBitmap);
        item.m_nFullScreenSize = nPackedBox;
        break;
    }
    default:
        break;
    }
}

int32_t ScaleToThumbnail(CThumbItem& item, const QImage& source, int32_t nRefWidth, int32_t nRefHeight,
    uint64_t nPackedBox, CEvent* pStop, bool bQuality, std::unique_ptr<QImage>& pResult)
{
    pResult.reset();
    // The target keeps the reference aspect and never exceeds the box, so a source smaller than
    // the box keeps its reference size.
    const QSize size = FitWithin(nRefWidth, nRefHeight, PackedWidth(nPackedBox), PackedHeight(nPackedBox));
    if (size.isEmpty() || source.isNull()) {
        item.SetFailed(true);
        return -1;
    }
    auto pTarget = std::make_unique<QImage>(size, kThumbFormat);
    if (pTarget->isNull()) {
        item.SetFailed(true);
        return -1;
    }
    // ResampleBitmap is used only when the format already matches and the image shrinks on both
    // axes; every other case goes through Qt scaling.
    if (source.format() == kThumbFormat && size.width() < source.width() && size.height() < source.height()) {
        const int32_t nResult = ResampleBitmap(source.constBits(), pTarget->bits(), source.width(), source.height(),
            source.bytesPerLine(), size.width(), size.height(), pTarget->bytesPerLine(), pStop, bQuality);
        if (nResult == 1) {
            pResult = std::move(pTarget);
            return 1;
        }
        // A 0 from the resampler is passed on without marking the item failed, and pResult stays
        // empty.
        if (nResult == 0) {
            return 0;
        }
        item.SetFailed(true);
        return -1;
    }
    // IgnoreAspectRatio is used because size already carries the aspect from FitWithin.
    QImage scaled = source.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (scaled.format() != kThumbFormat) {
        scaled = scaled.convertToFormat(kThumbFormat);
    }
    if (scaled.isNull()) {
        item.SetFailed(true);
        return -1;
    }
    *pTarget = std::move(scaled);
    pResult = std::move(pTarget);
    return 1;
}

int32_t CompareThumbItemsThunk(const CThumbItem* pA, const CThumbItem* pB, int32_t nSortKey)
{
    // pA and pB must both point to items; their order follows CThumbItem::Compare.
    return pA->Compare(*pB, nSortKey);
}
