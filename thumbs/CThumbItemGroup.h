#pragma once
// The thumbnail item of a set of bracketed files processed together: a file
// item with a list of member items, shown by its first member and drawn as a
// small stack of cards. A group without members stands for one file and
// behaves exactly as a file item.
//
// With members, the inherited fields hold summaries made by
// UpdateGroupInfo: the name is the members' common name, the path the
// members' paths as lines (ten at most, then "..."), the caption
// "files: <count>". Loading, the failed and thumbnail states, previews and
// the folder are the first member's; Reset and Refresh go to every member.
// Groups never sort (Compare is 0) and are never renamed.
//
// Archive form (platform/GroupRecord.h): a u32 member count, then the member
// paths, or the single file's path when the count is 0. Reading binds every
// path with SetFile; paths written on Windows are read with '/' and a file
// missing where it was is looked for in the archive file's folder (the rules
// are in GroupRecord.h), so a project moved with its images still finds
// them. A path found nowhere gives a failed member that keeps its stored
// path and writes it back unchanged.
//
// Members read from an archive are CThumbItemGroup objects without members;
// members copied with CopyFrom are CThumbItemFile objects. Both behave as
// single files. The group owns its members.

#include "common/CommonFileName.h"
#include "thumbs/CThumbItemFile.h"

#include "platform/Archive.h"

#include <memory>
#include <string>
#include <vector>

class CThumbItemGroup : public CThumbItemFile {
public:
    CThumbItemGroup();
    ~CThumbItemGroup() override;

    // The file-icon list that members read from archives are bound with
    // (the program sets it once at start-up; null draws no icons).
    static void SetIconList(IThumbIconList* pIcons);
    static IThumbIconList* GetIconList();

    void Reset() override;
    std::unique_ptr<CThumbItem> CreateInstance() const override;
    // A source without members is copied as a file item (members dropped).
    // Otherwise the members are replaced by CThumbItemFile copies of the
    // source's, and the summaries are built afresh.
    void CopyFrom(const CThumbItem& other) override;
    int32_t Draw(QPainter& painter, QRect& cell, uint32_t nFrameColor, uint64_t nPackedBox, bool bOverlay,
        bool bSelected, int32_t nSlot) override;
    int32_t LoadThumbnail(uint64_t nPackedBox, int32_t nSlot, CEvent* pStop, bool bQuality,
        const CColorProfile* pDisplayProfile) override;
    void FreeThumbnail() override;
    void FreePreview() override;
    void FreeFullScreenImage() override;
    bool IsFailed() const override;
    bool HasThumbnail() const override;
    int32_t Compare(const CThumbItem& other, int32_t nSortKey) const override;
    bool MakeSortKey(int32_t, SThumbSortKey&) const override { return false; }
    bool IsPreviewable() const override;
    bool ChangeDriveLetter(const std::string& strLetter) override;
    void Rename(const std::string& strNewPath) override;
    void Refresh() override;
    std::string GetFolder() const override;

    virtual void Serialize(Archive& ar);

    bool HasMembers() const { return !m_members.empty(); }
    const std::vector<std::unique_ptr<CThumbItemFile>>& GetMembers() const { return m_members; }
    void AddMember(std::unique_ptr<CThumbItemFile> pMember);
    // Hands the members over (the group is left without members; call
    // UpdateGroupInfo or bind it to a file afterwards).
    std::vector<std::unique_ptr<CThumbItemFile>> TakeMembers();
    // The item that shows the group: its first member, or the item itself.
    CThumbItemFile& GetDisplayItem();
    const CThumbItemFile& GetDisplayItem() const;
    // The paths of the files the item stands for: every member's, or its own.
    std::vector<std::string> GetFilePaths() const;

    // Name, path lines and caption from the members.
    void UpdateGroupInfo();

    std::vector<std::unique_ptr<CThumbItemFile>> m_members;
};

// The common name of the items' names (common/CommonFileName.h).
std::string BuildCommonFileName(const std::vector<const CThumbItem*>& items, bool bSingle);
