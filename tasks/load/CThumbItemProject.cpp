/*
 * Implements a project source item. Its default exposure follows the application's raw
 * automatic-exposure setting, and copies and clones take the files and switches but never the
 * images. The exposure caption is rebuilt on each request. IsSameSource compares the three values
 * that identify a decoded source, and ReleaseMergeData drops the merge caches. Serialize writes
 * the group record, the exposure and the switch; reading commits nothing until every field has
 * been read.
 */
#include "tasks/load/CThumbItemProject.h"

#include "image/core/AppServices.h"
#include "platform/GroupRecord.h"

#include <cstdio>

CThumbItemProject::CThumbItemProject()
    : m_nExposure(g_app.settings.bRawAutoExp ? kExposureAuto : 0)
{
}

CThumbItemProject::CThumbItemProject(const std::filesystem::path& path)
    : CThumbItemProject()
{
    m_strPath = path;
}

CThumbItemProject::~CThumbItemProject() = default;

void CThumbItemProject::CopyFrom(const CThumbItemProject& other)
{
    // Without this guard a self-copy would still clear m_bAligned.
    if (&other == this)
        return;
    m_members = other.m_members;
    m_strPath = other.m_strPath;
    m_nExposure = other.m_nExposure;
    m_bLightRecovery = other.m_bLightRecovery;
    m_bReload = other.m_bReload;
    // A copy carries no work image, so it cannot count as aligned.
    m_bAligned = false;
    m_strExposureText = other.m_strExposureText;
}

std::unique_ptr<CThumbItemProject> CThumbItemProject::Clone() const
{
    auto pItem = std::make_unique<CThumbItemProject>();
    pItem->CopyFrom(*this);
    return pItem;
}

void CThumbItemProject::SetPath(const std::filesystem::path& path)
{
    m_strPath = path;
}

void CThumbItemProject::SetMembers(std::vector<std::filesystem::path> members)
{
    m_members = std::move(members);
    // An empty member list keeps the current path.
    if (!m_members.empty())
        m_strPath = m_members.front();
}

const std::string& CThumbItemProject::GetExposureText()
{
    if (m_nExposure == kExposureAuto) {
        m_strExposureText = "Auto";
    } else {
        char text[32];
        // For example, 0 gives "0 EV", 2 gives "+2 EV" and -1 gives "-1 EV"; -3 never gets here
        // because it means automatic.
        std::snprintf(text, sizeof text, m_nExposure == 0 ? "%d EV" : "%+d EV", m_nExposure);
        m_strExposureText = text;
    }
    return m_strExposureText;
}

bool CThumbItemProject::IsSameSource(const CThumbItemProject& other) const
{
    // Native strings are compared without normalising, so two spellings of one file differ.
    return m_strPath.native() == other.m_strPath.native() && m_nExposure == other.m_nExposure
        && m_bLightRecovery == other.m_bLightRecovery;
}

void CThumbItemProject::ReleaseMergeData()
{
    m_bAligned = false;
    m_pWorkImage.reset();
    m_pLumaMap.reset();
    m_pWeightMap.reset();
}

void CThumbItemProject::Serialize(Archive& ar)
{
    if (ar.IsStoring()) {
        SGroupRecord record;
        // A group stores only its members, and its path is rebuilt from the first one on reading.
        if (m_members.empty())
            record.strPath = m_strPath.string();
        for (const auto& member : m_members)
            record.members.push_back(member.string());
        WriteGroupRecord(ar, record);
        ar << m_nExposure;
        ar.WriteBOOL(m_bLightRecovery);
        return;
    }

    // The exposure, and from the light-recovery schema that switch, follow
    // the group.
    const bool bLightRecoveryStored = ar.GetObjectSchema() >= kLightRecoverySchema;
    SGroupRecord record;
    if (!ReadGroupRecord(ar, record, bLightRecoveryStored ? 8 : 4))
        return;
    int32_t nExposure = 0;
    ar >> nExposure;
    // Archives older than kLightRecoverySchema default to light recovery on.
    bool bLightRecovery = true;
    if (bLightRecoveryStored)
        ar.ReadBOOL(bLightRecovery);
    // A failed read leaves every member as it was.
    if (!ar.IsOk())
        return;
    m_members.assign(record.members.begin(), record.members.end());
    m_strPath = m_members.empty() ? std::filesystem::path(record.strPath) : m_members.front();
    m_nExposure = nExposure;
    m_bLightRecovery = bLightRecovery;
    m_bAligned = false;
}
