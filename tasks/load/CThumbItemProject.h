#pragma once
// One source image of a project, as the image strip and the processing tasks
// share it: the file (or, for a group, its member files), the exposure
// correction and light-recovery switch the user chose for it, and the images
// the tasks keep for it: the decoded image (written by the load task) and the
// merge caches (aligned or ghost-free work copy, luma and weight maps). The
// item owns its images; copies never carry them.
//
// Archive form: the group record (platform/GroupRecord.h: u32 member count,
// then that many member paths, or the item's own path when the count is 0;
// Windows paths read with '/', moved files looked up in the archive's
// folder), the exposure (i32) and, from schema 58, the light-recovery BOOL
// (older archives: light recovery on). Reading clears m_bAligned and leaves
// the images alone.

#include "image/core/CAImage.h"
#include "image/pixels/CAImageGrayScale16.h"
#include "image/pixels/CAImageRGB16.h"
#include "platform/Archive.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// Exposure correction meaning "automatic".
constexpr int32_t kExposureAuto = -3;
// First archive schema that stores the light-recovery switch.
constexpr uint32_t kLightRecoverySchema = 58;

class CThumbItemProject {
public:
    // Exposure correction -3 (automatic) when the raw automatic exposure is
    // set in the application's settings, else 0.
    CThumbItemProject();
    explicit CThumbItemProject(const std::filesystem::path& path);
    CThumbItemProject(const CThumbItemProject&) = delete;
    CThumbItemProject& operator=(const CThumbItemProject&) = delete;
    virtual ~CThumbItemProject();

    // Copies the group data, exposure, light-recovery flag, path and reload
    // flag; clears m_bAligned; copies no image.
    virtual void CopyFrom(const CThumbItemProject& other);
    // A new item with CopyFrom of this one.
    virtual std::unique_ptr<CThumbItemProject> Clone() const;
    virtual void Serialize(Archive& ar);

    // The item's full file path (a group's first member).
    const std::filesystem::path& GetPath() const { return m_strPath; }
    void SetPath(const std::filesystem::path& path);
    // Member files of a group (empty for a single file).
    const std::vector<std::filesystem::path>& GetMembers() const { return m_members; }
    void SetMembers(std::vector<std::filesystem::path> members);

    // Refreshes the exposure caption after a change of the exposure or of the
    // light-recovery switch, and returns it.
    const std::string& GetExposureText();

    // Same path (compared exactly), exposure and light-recovery switch.
    bool IsSameSource(const CThumbItemProject& other) const;
    // Clears m_bAligned and deletes the work image and both maps.
    void ReleaseMergeData();

    int32_t m_nExposure = 0;
    bool m_bLightRecovery = false;
    bool m_bReload = false;
    std::unique_ptr<CAImageRGB16> m_pImage;
    std::unique_ptr<CAImage> m_pWorkImage;
    bool m_bAligned = false;
    std::unique_ptr<CAImageGrayScale16> m_pLumaMap;
    std::unique_ptr<CAImageGrayScale16> m_pWeightMap;

protected:
    std::filesystem::path m_strPath;
    std::vector<std::filesystem::path> m_members;
    std::string m_strExposureText;
};

// A list of project items; the list owns them.
using CThumbProjectList = std::vector<std::unique_ptr<CThumbItemProject>>;
