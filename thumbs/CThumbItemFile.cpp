/*
 * Represents a file as a thumbnail item. It keeps the file's path parts and stat data, builds the
 * caption and the shooting-data chip texts from a camera info record, orders items for sorting,
 * and draws either a slot bitmap with overlays or the file's icon or a broken-file mark. SetFile,
 * Reset and Rename re-read the file through ReadThumbFileStatus, which rebuilds the texts through
 * UpdateInfoText. UpdateInfoText builds every text locally and swaps them in under m_textMutex, so
 * the window thread's getters never see a half-written set. Sorting runs MakeSortKey and then
 * CompareThumbSortKeys, so a key built once per sort orders items exactly as Compare does.
 * CThumbCacheEntry copies an item's list bitmap and file data out with Store and back with
 * Restore.
 */
#include "thumbs/CThumbItemFile.h"

#include "thumbs/ResampleBitmap.h"
#include "thumbs/ThumbIconList.h"
#include "thumbs/ThumbTexts.h"

#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QPolygonF>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <iterator>
#include <limits>
#include <sys/stat.h>

namespace {

// Process-wide switch between two text choices in the caption and in the failed-picture text;
// relaxed ordering is enough because it only selects texts.
std::atomic<bool> g_bBrowserBuild { false };

std::string Format(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));

// Tries a 512-byte stack buffer first; vsnprintf returns the full length it needed, so on overflow
// the text is formatted again into n + 1 bytes (room for the terminator) and trimmed to n. The
// list is restarted with va_start because the first vsnprintf consumed it. A negative return gives
// an empty string.
std::string Format(const char* pszFormat, ...)
{
    char buffer[512];
    va_list args;
    va_start(args, pszFormat);
    const int n = std::vsnprintf(buffer, sizeof(buffer), pszFormat, args);
    va_end(args);
    if (n < 0) {
        return std::string();
    }
    if (static_cast<size_t>(n) < sizeof(buffer)) {
        return std::string(buffer, static_cast<size_t>(n));
    }
    std::string str(static_cast<size_t>(n) + 1, '\0');
    va_start(args, pszFormat);
    std::vsnprintf(str.data(), str.size(), pszFormat, args);
    va_end(args);
    str.resize(static_cast<size_t>(n));
    return str;
}

// A zero-terminated text field of at most nCapacity bytes as a string.
std::string FieldText(const char* pszField, size_t nCapacity)
{
    // strnlen stops at nCapacity, so a field filled to its end without a terminator still gives at
    // most nCapacity bytes.
    return std::string(pszField, strnlen(pszField, nCapacity));
}

// Texts from camera tags: kept when they are UTF-8, else read as Latin-1.
std::string CameraText(const char* pszField, size_t nCapacity)
{
    const std::string str = FieldText(pszField, nCapacity);
    const QByteArray bytes(str.data(), static_cast<qsizetype>(str.size()));
    const QString text = QString::fromUtf8(bytes);
    // fromUtf8 replaces invalid sequences, so re-encoding gives back the same bytes only when they
    // were valid UTF-8. Otherwise each byte is read as one Latin-1 character and the result is
    // re-encoded as UTF-8.
    if (text.toUtf8() == bytes) {
        return str;
    }
    return QString::fromLatin1(bytes).toStdString();
}

std::string LeftTrim(const std::string& str)
{
    // Only spaces are trimmed; an all-space string gives an empty one.
    const size_t n = str.find_first_not_of(' ');
    return n == std::string::npos ? std::string() : str.substr(n);
}

bool IsPresent(float f)
{
    // In the camera record, zero and non-finite values both mean the value is absent.
    return f != 0.0f && std::isfinite(f);
}

// Whole part of a double, clamped to the 32-bit range.
int32_t ClampToInt(double d)
{
    // The comparisons are negated so that NaN also takes this branch and gives the minimum. For
    // example, 3e9 gives the maximum, and -7.9 truncates to -7.
    if (!(d > -2147483648.0)) {
        return std::numeric_limits<int32_t>::min();
    }
    if (!(d < 2147483647.0)) {
        return std::numeric_limits<int32_t>::max();
    }
    return static_cast<int32_t>(d);
}

int32_t Sign(int64_t a, int64_t b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}
int32_t SignF(double a, double b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Colour channels lightened or darkened by 80, as the selection gradient uses.
QColor Lighten80(uint32_t nColorRef)
{
    // Each channel moves 80/255 of the way to 255: 100 becomes 100 + round(155 * 80 / 255) = 149.
    // Darken80 scales by 175/255, so 255 becomes 175 and 100 becomes 69.
    auto f = [](int v) { return v + static_cast<int>(std::lround((255 - v) * 80 / 255.0)); };
    const QColor c = ColorFromRef(nColorRef);
    return QColor(f(c.red()), f(c.green()), f(c.blue()));
}

QColor Darken80(uint32_t nColorRef)
{
    auto f = [](int v) { return static_cast<int>(std::lround(v * 175 / 255.0)); };
    const QColor c = ColorFromRef(nColorRef);
    return QColor(f(c.red()), f(c.green()), f(c.blue()));
}

QFont OverlayFont(bool bPoints, int nSize)
{
    QFont font(QStringLiteral("Liberation Sans"));
    // The style hint lets a missing family fall back to a sans-serif font; bPoints chooses point
    // or pixel sizing.
    font.setStyleHint(QFont::SansSerif);
    if (bPoints) {
        font.setPointSize(nSize);
    } else {
        font.setPixelSize(nSize);
    }
    return font;
}

} // namespace

std::string ShootingFNumberText(float fFNumber)
{
    // One decimal, so 2.8 gives "f/2.8"; an absent value gives an empty string.
    return IsPresent(fFNumber) ? Format("f/%3.1f", static_cast<double>(fFNumber)) : std::string();
}

std::string ShootingExposureText(float fSeconds)
{
    if (!IsPresent(fSeconds)) {
        return std::string();
    }
    // At half a second or less, the reciprocal is rounded: 0.004 gives 1/250 = "1/250s", and 0.3
    // gives 3.83, truncated to "1/3s". Longer times are padded to width 6 and then trimmed, so 2
    // gives "2.00s".
    if (fSeconds <= 0.5f) {
        return Format("1/%ds", ClampToInt(1.0 / static_cast<double>(fSeconds) + 0.5));
    }
    return LeftTrim(Format("%6.2fs", static_cast<double>(fSeconds)));
}

std::string ShootingIsoText(int32_t nIso)
{
    // Zero means absent; 100 gives "iso100".
    return nIso != 0 ? Format("iso%d", nIso) : std::string();
}

std::string ShootingFocalLengthText(float fMillimetres)
{
    if (!IsPresent(fMillimetres)) {
        return std::string();
    }
    // Rounding to tenths first makes 49.96 give 500 tenths and print as "50mm", while 5.6 gives 56
    // tenths and prints as "5.6mm".
    const double fTenths = std::round(static_cast<double>(fMillimetres) * 10.0);
    // Whole millimetres (and values beyond any lens, which only a corrupt
    // record holds) without a decimal.
    if (std::fmod(fTenths, 10.0) == 0.0 || !(std::fabs(fTenths) < 1.0e9)) {
        return Format("%dmm", ClampToInt(fTenths / 10.0));
    }
    return Format("%.1fmm", fTenths / 10.0);
}

// Lays chips out right to left in the order of the widths, starting on the bottom row. The first
// chip that does not fit moves the layout once to a top row that starts again at the right edge. A
// later, narrower chip can still fit after a skipped one. Zero widths and chips that fit neither
// row stay empty QRects. For example, in a 100-pixel cell, a 70-pixel chip leaves too little room
// for a 40-pixel one, so the second chip starts the top row.
std::vector<QRect> LayoutShootingChips(const std::vector<int>& textWidths, const QRect& cell)
{
    std::vector<QRect> chips(textWidths.size());
    // QRect::right is left + width - 1, so adding 1 gives the first x past the cell.
    int nRight = cell.right() + 1;
    int nTop = cell.bottom() + 1 - kShootingChipHeight;
    bool bSecondRow = false;
    for (size_t i = 0; i < textWidths.size(); ++i) {
        if (textWidths[i] <= 0) {
            continue;
        }
        const int nWidth = textWidths[i] + 2 * kShootingChipPad;
        if (nRight - nWidth < cell.left() && !bSecondRow) {
            bSecondRow = true;
            nRight = cell.right() + 1;
            nTop = cell.top();
        }
        if (nRight - nWidth < cell.left()) {
            continue;
        }
        chips[i] = QRect(nRight - nWidth, nTop, nWidth, kShootingChipHeight);
        nRight = chips[i].left() - kShootingChipGap;
    }
    return chips;
}

// Draws the upper page outline (top edge, the diagonal of the folded corner, then the tear from
// right to left) and the lower outline (the tear from left to right, then the bottom corners)
// moved by (2, 5).
void DrawBrokenFileMark(QPainter& painter, const QRect& box)
{
    if (box.width() <= 0 || box.height() <= 0) {
        return;
    }
    // Drawn on a 32 x 32 grid: the page's upper part, and its lower part
    // shifted down and right along a zigzag tear, the torn edges in red.
    static const QPointF kTear[]
        = { { 25, 12 }, { 22, 15 }, { 19, 11 }, { 16, 15 }, { 13, 11 }, { 10, 15 }, { 7, 11 }, { 5, 13 } };
    QPolygonF upper { { QPointF(5, 2), QPointF(19, 2), QPointF(25, 8) } };
    QPolygonF lower;
    QPolygonF tear;
    for (const QPointF& point : kTear) {
        upper << point;
        tear << point;
    }
    // Reversing the tear makes the lower polygon continue from the tear's left end around to the
    // bottom corners, giving one closed outline.
    for (auto it = std::rbegin(kTear); it != std::rend(kTear); ++it) {
        lower << *it;
    }
    lower << QPointF(25, 25) << QPointF(5, 25);
    const QPointF shift(2.0, 5.0);
    lower.translate(shift);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.translate(box.topLeft());
    // The x and y scales are separate, so a box that is not square stretches the mark.
    painter.scale(box.width() / 32.0, box.height() / 32.0);
    painter.setPen(QPen(QColor(90, 90, 90), 1.0));
    painter.setBrush(QColor(232, 232, 232));
    painter.drawPolygon(upper);
    painter.drawPolygon(lower);
    // The folded corner.
    painter.setBrush(QColor(180, 180, 180));
    painter.drawPolygon(QPolygonF { { QPointF(19, 2), QPointF(19, 8), QPointF(25, 8) } });
    painter.setPen(QPen(QColor(210, 40, 40), 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPolyline(tear);
    // The tear is drawn twice, in place and shifted, so both torn edges are outlined in red.
    painter.drawPolyline(tear.translated(shift));
    painter.restore();
}

void SetThumbBrowserBuild(bool bBrowser)
{
    // Also sets the stop base that goes with the chosen build.
    g_bBrowserBuild.store(bBrowser, std::memory_order_relaxed);
    SetThumbStopBase(bBrowser ? 4000 : 2000);
}

bool IsThumbBrowserBuild()
{
    return g_bBrowserBuild.load(std::memory_order_relaxed);
}

// Fails on an empty path without a system call, and on any statx error it fails with status left
// untouched. Folders report size 0.
bool ReadThumbFileStatus(const std::string& strPath, SThumbFileStatus& status)
{
    if (strPath.empty()) {
        return false;
    }
    struct statx stx { };
    if (statx(AT_FDCWD, strPath.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0) {
        return false;
    }
    status.bFolder = S_ISDIR(stx.stx_mode);
    status.nModified = stx.stx_mtime.tv_sec;
    // A filesystem that cannot report birth time leaves STATX_BTIME out of stx_mask, and the
    // status-change time stands in for it.
    status.nCreated = (stx.stx_mask & STATX_BTIME) ? stx.stx_btime.tv_sec : stx.stx_ctime.tv_sec;
    status.nSize = status.bFolder ? 0 : stx.stx_size;
    return true;
}

// localtime_r keeps loader threads from sharing static time storage. A time that cannot be
// converted gives an empty string, and so does a strftime overflow, which returns 0.
std::string FormatThumbTime(int64_t nTime)
{
    const time_t t = static_cast<time_t>(nTime);
    struct tm local { };
    if (localtime_r(&t, &local) == nullptr) {
        return std::string();
    }
    char buffer[64];
    const size_t n = std::strftime(buffer, sizeof(buffer), "%Y-%m-%d %H:%M:%S", &local);
    return std::string(buffer, n);
}

CThumbItemFile::CThumbItemFile()
    : m_pExif(std::make_unique<CExifData>())
{
}

// The failed flag ends up showing whether the path could be read with stat.
CThumbItemFile::CThumbItemFile(const std::string& strPath, IThumbIconList* pIcons)
    : CThumbItemFile()
{
    SetFile(strPath, std::string(), pIcons);
}

CThumbItemFile::~CThumbItemFile() = default;

// "/a/b.JPG" gives folder "/a", name "b.JPG" and extension "jpg". A name without a dot has no
// extension, ".bashrc" has the extension "bashrc", and "/x" has an empty folder. Only ASCII A-Z
// are lower-cased.
void CThumbItemFile::SplitPath(const std::string& strPath)
{
    const size_t nSlash = strPath.find_last_of('/');
    if (nSlash == std::string::npos) {
        m_strFileName = strPath;
        m_strFolder.clear();
    } else {
        m_strFileName = strPath.substr(nSlash + 1);
        m_strFolder = strPath.substr(0, nSlash);
    }
    const size_t nDot = m_strFileName.find_last_of('.');
    m_strExtension = nDot == std::string::npos ? std::string() : m_strFileName.substr(nDot + 1);
    for (char& c : m_strExtension) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    SetName(m_strFileName);
}

void CThumbItemFile::ClearInfoBlock()
{
    // The holder is replaced before its blank record is copied into m_info under the text lock, so
    // getters see either the old record or the blank one.
    m_pExif = std::make_unique<CExifData>();
    std::lock_guard<std::mutex> lock(m_textMutex);
    m_info = *m_pExif->m_pInfo;
}

void CThumbItemFile::SetRecordedSize(int32_t nWidth, int32_t nHeight)
{
    // These are two separate stores, so a reader between them can pair the new width with the old
    // height.
    m_nRecordedWidth.store(nWidth, std::memory_order_release);
    m_nRecordedHeight.store(nHeight, std::memory_order_release);
}

// Returns the failed flag: true when neither the path nor the fallback could be read.
bool CThumbItemFile::SetFile(const std::string& strPath, const std::string& strFallbackFolder, IThumbIconList* pIcons)
{
    m_strPath = strPath;
    m_pIcons = pIcons;
    m_nIconIndex = -2;
    m_bFolder = false;
    SetStage(THUMB_STAGE_NONE);
    m_nSize = 0;
    SetRecordedSize(0, 0);
    SplitPath(strPath);
    bool bOk = UpdateFileStatus();
    // When the path cannot be read, the same file name is tried in the fallback folder with one
    // trailing slash dropped. "/old/a.jpg" with "/new/" tries "/new/a.jpg". If that also fails,
    // the original path and folder are restored.
    if (!bOk && !strFallbackFolder.empty()) {
        const std::string strOldPath = m_strPath;
        const std::string strOldFolder = m_strFolder;
        std::string strFolder = strFallbackFolder;
        if (strFolder.back() == '/') {
            strFolder.pop_back();
        }
        m_strFolder = strFolder;
        m_strPath = strFolder + "/" + m_strFileName;
        bOk = UpdateFileStatus();
        if (!bOk) {
            m_strPath = strOldPath;
            m_strFolder = strOldFolder;
        }
    }
    SetFailed(!bOk);
    return IsFailed();
}

// On failure every field keeps its old value. On success the caption is rebuilt without camera
// data, which empties the shooting texts but leaves m_info as it was.
bool CThumbItemFile::UpdateFileStatus()
{
    SThumbFileStatus status;
    if (!ReadThumbFileStatus(m_strPath, status)) {
        return false;
    }
    m_nCreated = status.nCreated;
    m_nModified = status.nModified;
    m_strCreated = FormatThumbTime(status.nCreated);
    m_strModified = FormatThumbTime(status.nModified);
    m_bFolder = status.bFolder;
    m_nSize = status.nSize;
    UpdateInfoText(nullptr);
    return true;
}

bool CThumbItemFile::IsRegularFile(const std::string& strPath)
{
    SThumbFileStatus status;
    // False both for folders and for paths that cannot be read.
    return ReadThumbFileStatus(strPath, status) && !status.bFolder;
}

void CThumbItemFile::Reset()
{
    CThumbItem::Reset();
    // -2 means the icon has not been looked up yet; Draw looks it up on first use.
    m_nIconIndex = -2;
    m_bFolder = false;
    SetStage(THUMB_STAGE_NONE);
    SetFormat(THUMB_FORMAT_NONE);
    m_nSize = 0;
    SetRecordedSize(0, 0);
    ClearInfoBlock();
    m_iccProfile.Clear();
    // Re-splitting makes the folder, name and extension match m_strPath again before the file is
    // read with stat.
    SplitPath(m_strPath);
    SetFailed(!UpdateFileStatus());
}

void CThumbItemFile::Refresh()
{
    Reset();
}

void CThumbItemFile::Rename(const std::string& strNewPath)
{
    const std::string strOldExtension = m_strExtension;
    m_strPath = strNewPath;
    SplitPath(strNewPath);
    // The extension is compared lower-cased, so renaming "a.JPG" to "a.jpg" keeps the bitmaps and
    // camera data and only re-reads the status. A different extension goes through Refresh, which
    // frees them.
    if (m_strExtension != strOldExtension) {
        Refresh();
        return;
    }
    SetFailed(!UpdateFileStatus());
}

bool CThumbItemFile::ChangeDriveLetter(const std::string& strLetter)
{
    // Only a drive letter is replaced: the first character of a Linux path
    // is its root.
    const bool bDrivePath = m_strPath.size() >= 3 && std::isalpha(static_cast<unsigned char>(m_strPath[0]))
        && m_strPath[1] == ':' && (m_strPath[2] == '/' || m_strPath[2] == '\\');
    // Returns false with nothing changed when the letter is not exactly one character or equals
    // the first character of the folder (case-sensitive).
    if (!bDrivePath || strLetter.size() != 1 || strLetter == m_strFolder.substr(0, 1)) {
        return false;
    }
    // The path has at least three characters here, so "d:/pics/a.jpg" with "e" becomes
    // "e:/pics/a.jpg"; Refresh then re-splits it.
    m_strPath = strLetter + (m_strPath.empty() ? std::string() : m_strPath.substr(1));
    Refresh();
    UpdateFileStatus();
    return true;
}

std::string CThumbItemFile::GetPath() const
{
    return m_strPath;
}
std::string CThumbItemFile::GetFolder() const
{
    return m_strFolder;
}
std::string CThumbItemFile::GetFileName() const
{
    return m_strFileName;
}
std::string CThumbItemFile::GetExtension() const
{
    return m_strExtension;
}

std::string CThumbItemFile::GetBadgeText() const
{
    // Each text getter returns a copy taken under m_textMutex, because UpdateInfoText may replace
    // the texts on a loader thread.
    std::lock_guard<std::mutex> lock(m_textMutex);
    return m_strBadge;
}

void CThumbItemFile::SetBadgeText(const std::string& strText)
{
    std::lock_guard<std::mutex> lock(m_textMutex);
    m_strBadge = strText;
}

std::string CThumbItemFile::GetExposureText() const
{
    std::lock_guard<std::mutex> lock(m_textMutex);
    return m_strExposure;
}

std::string CThumbItemFile::GetFNumberText() const
{
    std::lock_guard<std::mutex> lock(m_textMutex);
    return m_strFNumber;
}

std::string CThumbItemFile::GetFocalLengthText() const
{
    std::lock_guard<std::mutex> lock(m_textMutex);
    return m_strFocalLength;
}

std::string CThumbItemFile::GetIsoText() const
{
    std::lock_guard<std::mutex> lock(m_textMutex);
    return m_strIso;
}

SExifInfo CThumbItemFile::GetInfo() const
{
    std::lock_guard<std::mutex> lock(m_textMutex);
    return m_info;
}

// The path, then a blank line, then the caption; only the path when the caption is empty.
std::string CThumbItemFile::GetToolTipText() const
{
    const std::string strCaption = GetCaption();
    if (strCaption.empty()) {
        return m_strPath;
    }
    return m_strPath + "\n\n" + strCaption;
}

bool CThumbItemFile::IsPreviewable() const
{
    // Needs a recognised format, so an item is not previewable until its format is set.
    return !m_bFolder && GetFormat() != THUMB_FORMAT_NONE;
}

QSize CThumbItemFile::GetIconSize() const
{
    // The icon list's size is used only while there is no thumbnail and after the icon index has
    // been looked up; otherwise the size is 32 x 32.
    if (!HasThumbnail() && m_nIconIndex >= 0 && m_pIcons != nullptr) {
        return m_pIcons->GetIconSize(m_nIconIndex);
    }
    return QSize(32, 32);
}

std::unique_ptr<CThumbItem> CThumbItemFile::CreateInstance() const
{
    return std::make_unique<CThumbItemFile>();
}

void CThumbItemFile::CopyFrom(const CThumbItem& other)
{
    CThumbItem::CopyFrom(other);
    const auto* pOther = dynamic_cast<const CThumbItemFile*>(&other);
    // Only another file item adds the path, file name, extension, times, size, folder flag and
    // icon. Bitmaps, camera data, format and stage stay as they were.
    if (pOther == nullptr || pOther == this) {
        return;
    }
    m_pIcons = pOther->m_pIcons;
    m_nIconIndex = pOther->m_nIconIndex;
    m_strPath = pOther->m_strPath;
    m_strFileName = pOther->m_strFileName;
    m_strExtension = pOther->m_strExtension;
    m_nModified = pOther->m_nModified;
    m_nCreated = pOther->m_nCreated;
    m_strModified = pOther->m_strModified;
    m_strCreated = pOther->m_strCreated;
    m_bFolder = pOther->m_bFolder;
    m_nSize = pOther->m_nSize;
}

void CThumbItemFile::UpdateInfoText(const CExifData* pExif)
{
    std::string strCaption;
    if (!m_bFolder) {
        // Sizes up to 1023 bytes print as whole bytes; below 1 MiB as KB (1536 gives 1.5); above
        // that as MB (3145728 gives 3.0).
        if (m_nSize <= 1023) {
            strCaption = Format(thumbtext::kFileSizeBytes, static_cast<int>(m_nSize));
        } else if (m_nSize < 1048576) {
            strCaption = Format(thumbtext::kFileSizeKB, static_cast<double>(static_cast<float>(m_nSize) / 1024.0f));
        } else {
            strCaption = Format(thumbtext::kFileSizeMB, static_cast<double>(static_cast<float>(m_nSize) / 1048576.0f));
        }
    }
    if (!strCaption.empty()) {
        strCaption += "\n";
    }
    strCaption += Format(thumbtext::kCreated, m_strCreated.c_str());
    strCaption += Format(thumbtext::kModified, m_strModified.c_str());

    std::string strFNumber;
    std::string strExposure;
    std::string strIso;
    std::string strFocal;
    SExifInfo info {};
    bool bHaveInfo = false;
    // The stored copy drops the embedded-thumbnail pointer and size, so m_info never refers into
    // pExif's buffer.
    if (pExif != nullptr && pExif->m_pInfo != nullptr) {
        info = *pExif->m_pInfo;
        info.pThumbnail = nullptr;
        info.nThumbnailSize = 0;
        bHaveInfo = true;
    }
    // The camera block is added only for an EXIF record or one that has a width.
    if (bHaveInfo && (info.bIsExif || info.nWidth != 0)) {
        strCaption += "\n";
        const std::string strModel = CameraText(info.szModel, sizeof(info.szModel));
        const std::string strLens = CameraText(info.szLens, sizeof(info.szLens));
        const std::string strDate = CameraText(info.szDateTimeOriginal, sizeof(info.szDateTimeOriginal));
        if (!strModel.empty()) {
            strCaption += Format(thumbtext::kCameraModel, strModel.c_str());
        }
        if (!strLens.empty()) {
            strCaption += Format(thumbtext::kLens, strLens.c_str());
        }
        if (!strDate.empty()) {
            strCaption
                += Format(IsThumbBrowserBuild() ? thumbtext::kShootDate : thumbtext::kShootingDate, strDate.c_str());
        }
        if (info.nWidth != 0 || info.nHeight != 0) {
            strCaption += Format(thumbtext::kSize, info.nWidth, info.nHeight);
            // Also updates the recorded size, which Draw uses as the reference aspect when fitting
            // bitmaps.
            SetRecordedSize(info.nWidth, info.nHeight);
        }
        if (IsPresent(info.fFNumber)) {
            strCaption += Format(thumbtext::kAperture, static_cast<double>(info.fFNumber));
        }
        if (IsPresent(info.fExposureTime)) {
            const float t = info.fExposureTime;
            // Uses the same half-second rule as ShootingExposureText.
            if (t <= 0.5f) {
                strCaption += Format(thumbtext::kExposureFraction, ClampToInt(1.0 / static_cast<double>(t) + 0.5));
            } else {
                strCaption += Format(thumbtext::kExposureSeconds, static_cast<double>(t));
            }
        }
        if (info.nISO != 0) {
            strCaption += Format(thumbtext::kIso, info.nISO);
        }
        if (IsPresent(info.fFocalLength)) {
            strCaption += Format(thumbtext::kFocalLength, static_cast<double>(info.fFocalLength));
        }
        strFNumber = ShootingFNumberText(info.fFNumber);
        strExposure = ShootingExposureText(info.fExposureTime);
        strIso = ShootingIsoText(info.nISO);
        strFocal = ShootingFocalLengthText(info.fFocalLength);
        const std::string strArtist = FieldText(info.szArtist, sizeof(info.szArtist));
        // An artist tag that is a single space counts as absent.
        const bool bArtist = !strArtist.empty() && strArtist != " ";
        if (bArtist) {
            strCaption += "\n";
            strCaption += Format(thumbtext::kArtist, strArtist.c_str());
        }
        std::string strComment = FieldText(info.szComment, sizeof(info.szComment));
        if (!strComment.empty()) {
            if (strComment.size() > 8191) {
                strComment.resize(8191);
            }
            // The comment follows the artist line after one newline, and otherwise after a blank
            // line.
            strCaption += bArtist ? "\n" : "\n\n";
            strCaption += strComment;
        }
    }
    std::lock_guard<std::mutex> lock(m_textMutex);
    m_strCaption = std::move(strCaption);
    m_strFNumber = std::move(strFNumber);
    m_strExposure = std::move(strExposure);
    m_strIso = std::move(strIso);
    m_strFocalLength = std::move(strFocal);
    // Without a record, m_info keeps its previous value while the shooting texts are cleared.
    if (bHaveInfo) {
        m_info = info;
    }
}

bool CThumbItemFile::MakeSortKey(int32_t nSortKey, SThumbSortKey& key) const
{
    // Fills the common fields for every key, so any key that CompareThumbSortKeys knows can be
    // answered, and always returns true.
    key.strName = GetName();
    key.strExtension = m_strExtension;
    key.bFolder = m_bFolder;
    key.nSize = m_nSize;
    key.nCreated = m_nCreated;
    key.nModified = m_nModified;
    const int32_t nKey = nSortKey < 0 ? -nSortKey : nSortKey;
    if (nKey >= 6 && nKey <= 9) {
        const SExifInfo info = GetInfo();
        double v = 0.0;
        switch (nKey) {
        case 6:
            v = info.fFNumber;
            break;
        case 7:
            v = info.fExposureTime;
            break;
        case 8:
            v = info.fFocalLength;
            break;
        default:
            v = info.nISO;
            break;
        }
        // A picture without the value goes last, in either direction.
        const double fMissing = (nKey == 6 ? 9999.0 : 999999.0) * (nSortKey < 0 ? -1.0 : 1.0);
        key.fValue = (v == 0.0 || std::isnan(v)) ? fMissing : v;
    }
    return true;
}

int32_t CompareThumbSortKeys(const SThumbSortKey& a, const SThumbSortKey& b, int32_t nSortKey)
{
    // Folders come before files in both directions and for every key, even an unknown one.
    if (a.bFolder != b.bFolder) {
        return a.bFolder ? -1 : 1;
    }
    const int32_t nKey = nSortKey < 0 ? -nSortKey : nSortKey;
    const bool bDown = nSortKey < 0;
    // The texts are compared only as far as the order needs them: a sort
    // by a number reads them for equal numbers alone.
    if (nKey == 1 || nKey == 2) {
        const std::string& strFirstA = nKey == 1 ? a.strName : a.strExtension;
        const std::string& strFirstB = nKey == 1 ? b.strName : b.strExtension;
        int32_t n = CompareNoCase(strFirstA, strFirstB);
        if (n == 0) {
            n = nKey == 1 ? CompareNoCase(a.strExtension, b.strExtension) : CompareNoCase(a.strName, b.strName);
        }
        return bDown ? -n : n;
    }
    // For keys 3 to 9 the direction applies only to the number. Ties fall back to name and then
    // extension, always ascending: under -3, sizes 10 and 20 give 1, while equal sizes with names
    // "a" and "b" give -1.
    int32_t nPrimary = 0;
    switch (nKey) {
    case 3:
        nPrimary = (a.bFolder && b.bFolder) ? 0 : (a.nSize < b.nSize ? -1 : (a.nSize > b.nSize ? 1 : 0));
        break;
    case 4:
        nPrimary = Sign(a.nCreated, b.nCreated);
        break;
    case 5:
        nPrimary = Sign(a.nModified, b.nModified);
        break;
    case 6:
    case 7:
    case 8:
    case 9:
        nPrimary = SignF(a.fValue, b.fValue);
        break;
    default:
        return 0;
    }
    if (nPrimary != 0) {
        return bDown ? -nPrimary : nPrimary;
    }
    const int32_t nName = CompareNoCase(a.strName, b.strName);
    return nName != 0 ? nName : CompareNoCase(a.strExtension, b.strExtension);
}

int32_t CThumbItemFile::Compare(const CThumbItem& otherBase, int32_t nSortKey) const
{
    const auto* pOther = dynamic_cast<const CThumbItemFile*>(&otherBase);
    if (pOther == nullptr) {
        return CThumbItem::Compare(otherBase, nSortKey);
    }
    SThumbSortKey a;
    SThumbSortKey b;
    // The qualified calls bypass overrides, so a subclass's MakeSortKey does not change this
    // comparison. A non-file item falls back to the base Compare.
    CThumbItemFile::MakeSortKey(nSortKey, a);
    pOther->CThumbItemFile::MakeSortKey(nSortKey, b);
    return CompareThumbSortKeys(a, b, nSortKey);
}

int32_t CThumbItemFile::Draw(QPainter& painter, QRect& cell, uint32_t nFrameColor, uint64_t nPackedBox, bool bOverlay,
    bool bSelected, int32_t nSlot)
{
    bool bHasBitmap;
    {
        // scoped_lock takes both locks without deadlock. The result is only a snapshot, and each
        // slot is checked again under its own lock before drawing.
        std::scoped_lock lock(m_listLock.Native(), m_fullScreenLock.Native());
        bHasBitmap = m_pListBitmap != nullptr || m_pFullScreenBitmap != nullptr;
    }
    // An unknown recorded size gives an empty QSize, and the bitmap's own size is then used
    // instead.
    const QSize refSize(GetRecordedWidth(), GetRecordedHeight());
    if (bHasBitmap) {
        if (bSelected && nFrameColor != kNoFrameColor) {
            QLinearGradient gradient(cell.topLeft(), cell.bottomLeft());
            gradient.setColorAt(0.0, Lighten80(nFrameColor));
            gradient.setColorAt(1.0, Darken80(nFrameColor));
            painter.fillRect(cell, gradient);
        }
        if (nSlot == THUMB_SLOT_LIST || nSlot == THUMB_SLOT_TOOLTIP) {
            FrameCell(painter, cell, nFrameColor);
            // The caller's cell shrinks by the one-pixel frame, so later overlays and the caller
            // see the inner rectangle.
            cell.adjust(1, 1, -1, -1);
        }
        painter.save();
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        // Stays THUMB_DO_NOT_LOAD for slot 0 when only a full-screen bitmap exists.
        int32_t nResult = THUMB_DO_NOT_LOAD;
        if (nSlot == THUMB_SLOT_LIST) {
            std::lock_guard<std::recursive_timed_mutex> lock(m_listLock.Native());
            if (m_pListBitmap) {
                const int32_t nBoxEdge = static_cast<int32_t>(PackedWidth(nPackedBox));
                if (m_nListEdge != nBoxEdge) {
                    QSize ref = refSize.isEmpty() ? m_pListBitmap->size() : refSize;
                    const QSize size = FitSquare(ref.width(), ref.height(), cell.width());
                    painter.drawImage(
                        QRect(CentreInBox(cell.left(), cell.top(), cell.width(), cell.height(), size), size),
                        *m_pListBitmap);
                    // A bitmap made for another edge is scaled to fill the cell, and the result
                    // tells which way it was made: edge 96 in a 160 box gives THUMB_SMALLER.
                    nResult = m_nListEdge < nBoxEdge ? THUMB_SMALLER : THUMB_LARGER;
                } else {
                    painter.drawImage(
                        CentreInBox(cell.left(), cell.top(), cell.width(), cell.height(), m_pListBitmap->size()),
                        *m_pListBitmap);
                    // Even at the exact edge, a bitmap from the EXIF stage reports THUMB_LARGER,
                    // so the slot is loaded again.
                    nResult = GetStage() == THUMB_STAGE_EXIF ? THUMB_LARGER : THUMB_DONE;
                }
            }
        } else if (nSlot == THUMB_SLOT_TOOLTIP) {
            {
                std::scoped_lock lock(m_listLock.Native(), m_tooltipLock.Native());
                painter.fillRect(cell, QColor(20, 20, 20));
            }
            nResult = DrawPreviewSlots(painter, cell, nPackedBox, nSlot, refSize);
        } else if (nSlot == THUMB_SLOT_FULLSCREEN) {
            nResult = DrawPreviewSlots(painter, cell, nPackedBox, nSlot, refSize);
        }
        painter.restore();
        // Chips are drawn only over a drawn list bitmap; the info box is drawn on every
        // full-screen draw with a bitmap.
        if (bOverlay && nSlot == THUMB_SLOT_LIST && nResult != THUMB_DO_NOT_LOAD) {
            DrawShootingData(painter, cell);
        } else if (bOverlay && nSlot == THUMB_SLOT_FULLSCREEN) {
            DrawInfoBox(painter, cell, nPackedBox);
        }
        return nResult;
    }

    // No picture: the file's icon, or the broken-file mark when the picture
    // could not be made.
    QRect inner = cell.adjusted(1, 1, -1, -1);
    const bool bBroken = IsFailed() && !m_bFolder;
    QSize iconSize(32, 32);
    if (m_pIcons != nullptr) {
        // The lookup happens once, on the window thread. An index of -1 from the icon list is
        // replaced by a fixed index.
        if (m_nIconIndex == -2) {
            m_nIconIndex = m_pIcons->GetIconIndex(m_strPath);
            if (m_nIconIndex == -1) {
                m_nIconIndex = 3;
            }
        }
        iconSize = m_pIcons->GetIconSize(m_nIconIndex);
    }
    const QPoint at = CentreInBox(inner.left(), inner.top(), inner.width(), inner.height(), iconSize);
    if (bBroken) {
        DrawBrokenFileMark(painter, QRect(at, iconSize));
    } else if (m_pIcons != nullptr) {
        m_pIcons->DrawIcon(painter, m_nIconIndex, at, bSelected);
    }
    if (m_pIcons != nullptr && nSlot == THUMB_SLOT_FULLSCREEN) {
        // Runs from just below the icon to the inner bottom; a height of zero or less draws no
        // text.
        const QRect textRect(
            inner.left(), at.y() + iconSize.height(), inner.width(), inner.bottom() - (at.y() + iconSize.height()) + 1);
        std::string strText = GetName() + "\n\n";
        if (IsFailed()) {
            if (IsThumbBrowserBuild()) {
                strText += thumbtext::kUnrecognized;
            }
        } else {
            strText += thumbtext::kLoading;
        }
        if (textRect.height() > 0) {
            painter.fillRect(textRect, Qt::black);
            painter.setPen(QColor(225, 225, 225));
            const QFontMetrics metrics(painter.font());
            QStringList lines;
            for (const QString& line : QString::fromStdString(strText).split('\n')) {
                // Each line is elided to the width on its own.
                lines << metrics.elidedText(line, Qt::ElideRight, textRect.width());
            }
            painter.drawText(textRect, Qt::AlignHCenter | Qt::AlignTop, lines.join('\n'));
        }
    }
    if (nFrameColor != kNoFrameColor) {
        FrameCell(painter, cell, nFrameColor);
    }
    // Failed items and tooltips ask for no load; every other item, folders included, returns 0 so
    // a load is queued.
    return (IsFailed() || nSlot == THUMB_SLOT_TOOLTIP) ? THUMB_DO_NOT_LOAD : 0;
}

void CThumbItemFile::DrawShootingData(QPainter& painter, const QRect& cell)
{
    // The layout runs right to left, so exposure is the rightmost chip on the bottom row and the
    // badge the last placed.
    const std::string texts[]
        = { GetExposureText(), GetFNumberText(), GetFocalLengthText(), GetIsoText(), GetBadgeText() };
    painter.save();
    const QFont font = OverlayFont(false, 11);
    painter.setFont(font);
    const QFontMetrics metrics(font);
    std::vector<int> widths;
    for (const std::string& str : texts) {
        widths.push_back(str.empty() ? 0 : metrics.horizontalAdvance(QString::fromStdString(str)));
    }
    const std::vector<QRect> chips = LayoutShootingChips(widths, cell);
    for (size_t i = 0; i < chips.size(); ++i) {
        if (chips[i].isEmpty()) {
            continue;
        }
        painter.fillRect(chips[i], QColor::fromRgba(0xB43F3F3Fu));
        painter.setPen(QColor::fromRgba(0xFFC8C8C8u));
        painter.drawText(chips[i], Qt::AlignCenter | Qt::TextSingleLine, QString::fromStdString(texts[i]));
    }
    painter.restore();
}

void CThumbItemFile::DrawInfoBox(QPainter& painter, const QRect& cell, uint64_t nPackedBox)
{
    const QString text = QString::fromStdString(GetToolTipText());
    painter.save();
    const QFont font = OverlayFont(true, 7);
    painter.setFont(font);
    const QFontMetrics metrics(font);
    // Text wraps at a quarter of the box width (at least 1): a 1920-wide box wraps at 480. The
    // 100000 height leaves the measurement practically unbounded.
    const int nLayoutWidth = std::max(1, static_cast<int>(PackedWidth(nPackedBox) / 4));
    const QRect textBounds
        = metrics.boundingRect(QRect(0, 0, nLayoutWidth, 100000), Qt::AlignLeft | Qt::TextWordWrap, text);
    // The box is anchored at the cell's top-right and padded by 8 pixels on each side.
    const QRect box(
        cell.right() + 1 - (textBounds.width() + 16), cell.top(), textBounds.width() + 16, textBounds.height() + 16);
    painter.fillRect(box, QColor::fromRgba(0xB43F3F3Fu));
    painter.setPen(QColor::fromRgba(0xFFC8C8C8u));
    painter.drawText(box.adjusted(8, 8, -8, -8), Qt::AlignLeft | Qt::TextWordWrap, text);
    painter.restore();
}

CThumbCacheEntry::CThumbCacheEntry() = default;
CThumbCacheEntry::~CThumbCacheEntry() = default;

bool CThumbCacheEntry::Matches(const CThumbItemFile& item) const
{
    // The path is not compared, only size and both times.
    return item.GetSize() == m_nSize && item.GetModifiedTime() == m_nModified && item.GetCreatedTime() == m_nCreated;
}

bool CThumbCacheEntry::Store(CThumbItemFile& item, bool bWithBitmap)
{
    // The item's list lock is held throughout, so the bitmap and its edge are read as a pair. The
    // lock order is always the item first, then the entry.
    std::lock_guard<std::recursive_timed_mutex> itemLock(item.m_listLock.Native());
    {
        std::lock_guard<std::recursive_timed_mutex> lock(m_mutex.Native());
        // The entry is left alone when it already holds the same file data and edge.
        if (Matches(item) && m_nEdge == item.m_nListEdge) {
            return true;
        }
    }
    std::unique_ptr<QImage> pCopy;
    int32_t nEdge = 0;
    // Without a bitmap, the file data is stored with an empty bitmap and edge 0. When a bitmap is
    // wanted but missing, or the copy fails, it returns false with the entry unchanged.
    if (bWithBitmap) {
        if (!item.m_pListBitmap) {
            return false;
        }
        // The deep copy keeps the entry from sharing pixel data with the item's bitmap.
        pCopy = std::make_unique<QImage>(item.m_pListBitmap->copy());
        if (pCopy->isNull()) {
            return false;
        }
        nEdge = item.m_nListEdge;
    }
    const SExifInfo info = item.GetInfo();
    std::lock_guard<std::recursive_timed_mutex> lock(m_mutex.Native());
    m_pBitmap = std::move(pCopy);
    m_nEdge = nEdge;
    m_strPath = item.GetPath();
    m_nFormat = item.GetFormat();
    m_nModified = item.GetModifiedTime();
    m_nCreated = item.GetCreatedTime();
    m_nSize = item.GetSize();
    m_nWidth = item.GetRecordedWidth();
    m_nHeight = item.GetRecordedHeight();
    m_info = info;
    m_info.pThumbnail = nullptr;
    m_info.nThumbnailSize = 0;
    return true;
}

bool CThumbCacheEntry::Restore(CThumbItemFile& item)
{
    // Copied under the entry's mutex, given to the item after it (the item's
    // list lock is never taken while the entry's mutex is held here).
    std::unique_ptr<QImage> pClone;
    int32_t nEdge;
    int32_t nWidth;
    int32_t nHeight;
    int32_t nFormat;
    auto pExif = std::make_unique<CExifData>();
    {
        std::lock_guard<std::recursive_timed_mutex> lock(m_mutex.Native());
        if (m_pBitmap) {
            pClone = std::make_unique<QImage>(m_pBitmap->copy());
            if (pClone->isNull()) {
                return false;
            }
        }
        nEdge = m_nEdge;
        nWidth = m_nWidth;
        nHeight = m_nHeight;
        nFormat = m_nFormat;
        *pExif->m_pInfo = m_info;
    }
    // The entry is not compared with the item here. An entry without a bitmap leaves the item's
    // list slot as it is.
    if (pClone) {
        // Stored with a square box of the saved edge, so m_nListEdge becomes that edge and Draw
        // compares it with the current box.
        SetBitmap(item, std::move(pClone), THUMB_SLOT_LIST,
            PackSize(static_cast<uint32_t>(nEdge), static_cast<uint32_t>(nEdge)));
    }
    pExif->m_pInfo->pThumbnail = nullptr;
    pExif->m_pInfo->nThumbnailSize = 0;
    item.m_pExif = std::move(pExif);
    item.SetFormat(nFormat);
    // The caption and shooting texts are rebuilt from the restored record; the entry's saved size
    // is applied afterwards, so it wins over the record's width and height.
    item.UpdateInfoText(item.m_pExif.get());
    item.SetRecordedSize(nWidth, nHeight);
    item.SetStage(THUMB_STAGE_DECODED);
    return true;
}
