/*
 * A group item stands for several files shown as one cell. With no members it acts as the plain
 * file item it inherits from; with members, drawing, loading, freeing and the status queries go to
 * the first member (the display item), while Reset, Refresh and ChangeDriveLetter go to every
 * member. After members change, UpdateGroupInfo must run to rebuild the name, the path listing and
 * the caption. AddMember does not call it itself. The icon list used when a group is read from an
 * archive is one process-wide pointer set through SetIconList.
 */
#include "thumbs/CThumbItemGroup.h"

#include "platform/GroupRecord.h"
#include "platform/Utf.h"

#include <QPainter>

#include <algorithm>
#include <atomic>

namespace {

// Atomic because the list can be set on one thread and read by whichever thread reads an archive;
// Serialize has no icon list of its own to use.
std::atomic<IThumbIconList*> g_pGroupIcons { nullptr };

// Paths listed in a group's path field before "...".
constexpr size_t kMaxPathLines = 10;
// Cards drawn for a group, the front card included.
constexpr int kMaxCards = 7;

} // namespace

// Collects each item's name and defers to the string overload.
std::string BuildCommonFileName(const std::vector<const CThumbItem*>& items, bool bSingle)
{
    std::vector<std::string> names;
    names.reserve(items.size());
    for (const CThumbItem* pItem : items)
        names.push_back(pItem->GetName());
    return BuildCommonFileName(names, bSingle);
}

CThumbItemGroup::CThumbItemGroup() = default;

CThumbItemGroup::~CThumbItemGroup() = default;

void CThumbItemGroup::SetIconList(IThumbIconList* pIcons)
{
    g_pGroupIcons.store(pIcons);
}

IThumbIconList* CThumbItemGroup::GetIconList()
{
    return g_pGroupIcons.load();
}

void CThumbItemGroup::AddMember(std::unique_ptr<CThumbItemFile> pMember)
{
    if (pMember)
        m_members.push_back(std::move(pMember));
}

std::vector<std::unique_ptr<CThumbItemFile>> CThumbItemGroup::TakeMembers()
{
    // The moved-from vector is in a valid but unspecified state. Clearing it makes it certainly
    // empty, so the group falls back to acting as a plain file.
    std::vector<std::unique_ptr<CThumbItemFile>> members = std::move(m_members);
    m_members.clear();
    return members;
}

CThumbItemFile& CThumbItemGroup::GetDisplayItem()
{
    // An empty group is its own display item, so callers never get a null reference.
    return m_members.empty() ? static_cast<CThumbItemFile&>(*this) : *m_members.front();
}

const CThumbItemFile& CThumbItemGroup::GetDisplayItem() const
{
    return m_members.empty() ? static_cast<const CThumbItemFile&>(*this) : *m_members.front();
}

std::vector<std::string> CThumbItemGroup::GetFilePaths() const
{
    // An empty group lists its own path as its one file.
    if (m_members.empty())
        return { GetPath() };
    std::vector<std::string> paths;
    paths.reserve(m_members.size());
    for (const auto& pMember : m_members)
        paths.push_back(pMember->GetPath());
    return paths;
}

void CThumbItemGroup::UpdateGroupInfo()
{
    std::vector<const CThumbItem*> items;
    items.reserve(m_members.size());
    for (const auto& pMember : m_members)
        items.push_back(pMember.get());
    // The second argument is true, as every group caller here passes it.
    SetName(BuildCommonFileName(items, true));

    // m_strPath holds a newline-joined listing, not a real path. For 12 members it has 10 path
    // lines, then a line "...", and the caption reads "files: 12".
    std::string strLines;
    for (size_t i = 0; i < m_members.size() && i < kMaxPathLines; ++i) {
        if (i > 0)
            strLines += '\n';
        strLines += m_members[i]->GetPath();
    }
    if (m_members.size() > kMaxPathLines)
        strLines += "\n...";
    m_strPath = strLines;
    SetCaption("files: " + std::to_string(m_members.size()));
}

void CThumbItemGroup::Reset()
{
    if (m_members.empty()) {
        CThumbItemFile::Reset();
        return;
    }
    for (auto& pMember : m_members)
        pMember->Reset();
}

void CThumbItemGroup::Refresh()
{
    if (m_members.empty()) {
        CThumbItemFile::Refresh();
        return;
    }
    for (auto& pMember : m_members)
        pMember->Refresh();
}

std::unique_ptr<CThumbItem> CThumbItemGroup::CreateInstance() const
{
    return std::make_unique<CThumbItemGroup>();
}

void CThumbItemGroup::CopyFrom(const CThumbItem& other)
{
    // Copying into itself would clear the source's members before reading them.
    if (&other == this)
        return;
    const auto* pGroup = dynamic_cast<const CThumbItemGroup*>(&other);
    // A source that is not a group, or is an empty group, is copied as a plain file, and any
    // members of this group are dropped.
    if (pGroup == nullptr || pGroup->m_members.empty()) {
        m_members.clear();
        CThumbItemFile::CopyFrom(other);
        return;
    }
    // The former members are the group's own: they go with the list.
    m_members.clear();
    for (const auto& pSource : pGroup->m_members) {
        // Each member is copied deeply into a fresh CThumbItemFile, so the two groups share no
        // members.
        auto pCopy = std::make_unique<CThumbItemFile>();
        pCopy->CopyFrom(*pSource);
        m_members.push_back(std::move(pCopy));
    }
    m_pIcons = pGroup->m_pIcons;
    UpdateGroupInfo();
}

int32_t CThumbItemGroup::Draw(QPainter& painter, QRect& cell, uint32_t nFrameColor, uint64_t nPackedBox, bool bOverlay,
    bool bSelected, int32_t nSlot)
{
    if (m_members.empty())
        return CThumbItemFile::Draw(painter, cell, nFrameColor, nPackedBox, bOverlay, bSelected, nSlot);
    CThumbItemFile& first = *m_members.front();
    // Only the list slot draws the stack; previews and full-screen use the first member alone.
    if (nSlot != THUMB_SLOT_LIST)
        return first.Draw(painter, cell, nFrameColor, nPackedBox, bOverlay, bSelected, nSlot);

    const int W = cell.width();
    const int H = cell.height();
    if (W <= 0 || H <= 0)
        return THUMB_DO_NOT_LOAD;

    // The first member draws itself into a picture of the whole cell, which
    // becomes the front card.
    QImage front(W, H, QImage::Format_RGB32);
    front.fill(Qt::black);
    int32_t nResult;
    {
        QPainter frontPainter(&front);
        frontPainter.setFont(painter.font());
        QRect inner(0, 0, W, H);
        // The overlay is turned off for the front card. The frame is drawn on the picture, so it
        // is scaled with it.
        nResult = first.Draw(frontPainter, inner, nFrameColor, nPackedBox, false, bSelected, THUMB_SLOT_LIST);
        FrameCell(frontPainter, QRect(0, 0, W, H), nFrameColor);
    }

    // Cards behind it, from the rearmost (at the bottom right) forwards.
    const int w = W * 9 / 10;
    const int h = H * 9 / 10;
    const int nRight = cell.left() + W;
    const int nBottom = cell.top() + H;
    auto drawCard = [&](int nLeft, int nTop, int nCardRight, int nCardBottom) {
        const QRect card(QPoint(nLeft, nTop), QPoint(nCardRight - 1, nCardBottom - 1));
        painter.fillRect(card, Qt::black);
        FrameCell(painter, card, nFrameColor);
    };
    drawCard(nRight - w, nBottom - h, nRight, nBottom);
    // Cards are capped at 7. A group of 2 draws only the rear card and the front card, whatever n
    // is.
    const int n = std::min(static_cast<int>(m_members.size()), kMaxCards);
    if (n > 2) {
        // The cards in between are spread evenly between rear and front. With n=4, dx is about
        // 6.67 and dy is 5, so two cards are drawn 6.67,5 and 13.33,10 up-left of the rear card.
        const float dx = static_cast<float>(W - w) / static_cast<float>(n - 1);
        const float dy = static_cast<float>(H - h) / static_cast<float>(n - 1);
        for (int k = 1; k <= n - 2; ++k) {
            const float fx = static_cast<float>(k) * dx;
            const float fy = static_cast<float>(k) * dy;
            drawCard(static_cast<int>(static_cast<float>(nRight - w) - fx),
                static_cast<int>(static_cast<float>(nBottom - h) - fy),
                static_cast<int>(static_cast<float>(nRight) - fx), static_cast<int>(static_cast<float>(nBottom) - fy));
        }
    }
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // The whole-cell picture is scaled down to the front card's size, with smoothing.
    painter.drawImage(QRect(cell.left(), cell.top(), w, h), front);
    painter.restore();
    // The first member's result goes to the caller, so the loader treats the group as its first
    // file.
    return nResult;
}

int32_t CThumbItemGroup::LoadThumbnail(
    uint64_t nPackedBox, int32_t nSlot, CEvent* pStop, bool bQuality, const CColorProfile* pDisplayProfile)
{
    if (m_members.empty())
        return CThumbItemFile::LoadThumbnail(nPackedBox, nSlot, pStop, bQuality, pDisplayProfile);
    // Only the first member is loaded; the others never get a thumbnail here.
    return m_members.front()->LoadThumbnail(nPackedBox, nSlot, pStop, bQuality, pDisplayProfile);
}

void CThumbItemGroup::FreeThumbnail()
{
    if (m_members.empty())
        CThumbItemFile::FreeThumbnail();
    else
        m_members.front()->FreeThumbnail();
}

void CThumbItemGroup::FreePreview()
{
    if (m_members.empty())
        CThumbItemFile::FreePreview();
    else
        m_members.front()->FreePreview();
}

void CThumbItemGroup::FreeFullScreenImage()
{
    if (m_members.empty())
        CThumbItemFile::FreeFullScreenImage();
    else
        m_members.front()->FreeFullScreenImage();
}

bool CThumbItemGroup::IsFailed() const
{
    return m_members.empty() ? CThumbItemFile::IsFailed() : m_members.front()->IsFailed();
}

bool CThumbItemGroup::HasThumbnail() const
{
    return m_members.empty() ? CThumbItemFile::HasThumbnail() : m_members.front()->HasThumbnail();
}

int32_t CThumbItemGroup::Compare(const CThumbItem&, int32_t) const
{
    // Returns 0 for every other item and key.
    return 0;
}

bool CThumbItemGroup::IsPreviewable() const
{
    return m_members.empty() ? CThumbItemFile::IsPreviewable() : m_members.front()->IsPreviewable();
}

bool CThumbItemGroup::ChangeDriveLetter(const std::string& strLetter)
{
    if (m_members.empty())
        return CThumbItemFile::ChangeDriveLetter(strLetter);
    bool bChanged = false;
    for (auto& pMember : m_members)
        bChanged = pMember->ChangeDriveLetter(strLetter) || bChanged;
    if (bChanged)
        UpdateGroupInfo();
    return bChanged;
}

// Renaming is ignored for groups.
void CThumbItemGroup::Rename(const std::string&) { }

std::string CThumbItemGroup::GetFolder() const
{
    return m_members.empty() ? CThumbItemFile::GetFolder() : m_members.front()->GetFolder();
}

void CThumbItemGroup::Serialize(Archive& ar)
{
    if (ar.IsStoring()) {
        SGroupRecord record;
        // An empty group stores its own path and no members. A group with members stores only the
        // members' paths.
        if (m_members.empty())
            record.strPath = GetPath();
        for (const auto& pMember : m_members)
            record.members.push_back(pMember->GetPath());
        WriteGroupRecord(ar, record);
        return;
    }

    // A record that cannot be read leaves the group as it was.
    SGroupRecord record;
    if (!ReadGroupRecord(ar, record))
        return;
    // The record's paths are already settled against the archive's folder.
    IThumbIconList* pIcons = GetIconList();
    m_members.clear();
    if (record.members.empty()) {
        // No members in the record means the group binds itself to the single path, with no
        // fallback folder.
        SetFile(record.strPath, std::string(), pIcons);
        return;
    }
    for (const auto& strMember : record.members) {
        // Each member read back is created as a CThumbItemGroup with no members, so it acts as a
        // plain file item.
        auto pMember = std::make_unique<CThumbItemGroup>();
        pMember->SetFile(strMember, std::string(), pIcons);
        m_members.push_back(std::move(pMember));
    }
    UpdateGroupInfo();
}
