#include "tasks/load/CThumbItemProject.h"

#include "image/core/AppServices.h"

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
    if (&other == this)
        return;
    m_members = other.m_members;
    m_strPath = other.m_strPath;
    m_nExposure = other.m_nExposure;
    m_bLightRecovery = other.m_bLightRecovery;
    m_bReload = other.m_bReload;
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
    if (!m_members.empty())
        m_strPath = m_members.front();
}

const std::string& CThumbItemProject::GetExposureText()
{
    if (m_nExposure == kExposureAuto) {
        m_strExposureText = "Auto";
    } else {
        char text[32];
        std::snprintf(text, sizeof text, m_nExposure == 0 ? "%d EV" : "%+d EV", m_nExposure);
        m_strExposureText = text;
    }
    return m_strExposureText;
}

bool CThumbItemProject::IsSameSource(const CThumbItemProject& other) const
{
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
        ar << static_cast<uint32_t>(m_members.size());
        if (m_members.empty())
            ar.WriteString(m_strPath.string());
        for (const auto& member : m_members)
            ar.WriteString(member.string());
        ar << m_nExposure;
        ar.WriteBOOL(m_bLightRecovery);
        return;
    }

    uint32_t nMembers = 0;
    if (!ar.Read(nMembers))
        return;
    // Each member path takes at least one byte; the exposure follows them.
    if (!ar.CheckCount(nMembers, 1) || ar.GetRemaining() - nMembers < 4) {
        ar.Fail();
        return;
    }
    std::vector<std::filesystem::path> members;
    std::string strPath;
    if (nMembers == 0) {
        ar.ReadString(strPath);
    } else {
        // The count comes from the file: paths are read one by one while
        // the archive holds them, never reserved up front.
        for (uint32_t i = 0; i < nMembers && ar.IsOk(); ++i) {
            std::string strMember;
            if (ar.ReadString(strMember))
                members.emplace_back(strMember);
        }
    }
    int32_t nExposure = 0;
    ar >> nExposure;
    bool bLightRecovery = true;
    if (ar.GetObjectSchema() >= kLightRecoverySchema)
        ar.ReadBOOL(bLightRecovery);
    if (!ar.IsOk())
        return;
    m_members = std::move(members);
    m_strPath = m_members.empty() ? std::filesystem::path(strPath) : m_members.front();
    m_nExposure = nExposure;
    m_bLightRecovery = bLightRecovery;
    m_bAligned = false;
}
