/*
 * Decides what a list of images takes from a drop. Each local path is tested in a fixed order:
 * folder first, then the project extension, then the content of a regular file. Decide keeps image
 * paths in drag order, and any image makes the drop taken whatever else came with it. Otherwise
 * one refusal text is chosen by priority.
 */
#include "thumbs/ImageListDrop.h"

#include "common/CommonFileName.h"
#include "common/DroppedPaths.h"
#include "platform/RegularFile.h"

#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace {

bool HasProjectExtension(const std::string& strPath)
{
    const size_t nDot = strPath.rfind('.');
    // A dot before the last slash belongs to a folder name, so "a.vxp/b" has no extension, while
    // "a/B.VXP" matches in any case.
    if (nDot == std::string::npos || strPath.find('/', nDot) != std::string::npos)
        return false;
    const std::string strExtension = strPath.substr(nDot);
    return CompareNoCase(strExtension, ".vxh") == 0 || CompareNoCase(strExtension, ".vxp") == 0;
}

} // namespace

EListDroppedFile ClassifyListDroppedFile(const std::string& strPath)
{
    std::error_code error;
    // With the error_code form, a missing path gives a status that is not a directory and falls
    // through to the later tests rather than throwing.
    if (std::filesystem::is_directory(std::filesystem::status(strPath, error)))
        return EListDroppedFile::Folder;
    if (HasProjectExtension(strPath))
        return EListDroppedFile::Project;
    // One descriptor, only for a regular file: what the raw reader judges is
    // the file that was checked.
    const int fd = OpenRegularFile(strPath);
    // A negative descriptor is taken as Other, and nothing is read.
    if (fd < 0)
        return EListDroppedFile::Other;
    return IsImageFileOn(fd, strPath) ? EListDroppedFile::Image : EListDroppedFile::Other;
}

SImageListDrop CImageListDrop::Decide(const QList<QUrl>& urls, const Classify& classify)
{
    SImageListDrop drop;
    bool bFolder = false;
    bool bProject = false;
    bool bOther = false;
    bool bRemote = false;
    // bRemote comes back from LocalDroppedPaths and only matters if no other reason applies.
    for (const std::string& strPath : LocalDroppedPaths(urls, bRemote)) {
        switch (classify ? classify(strPath) : ClassifyListDroppedFile(strPath)) {
        case EListDroppedFile::Image:
            drop.images.push_back(strPath);
            break;
        case EListDroppedFile::Folder:
            bFolder = true;
            break;
        case EListDroppedFile::Project:
            bProject = true;
            break;
        case EListDroppedFile::Other:
            bOther = true;
            break;
        }
    }
    if (drop.IsTaken())
        return drop;
    // The priority is project, then other, then folder, then non-local; a folder together with a
    // text file gives kNotImages, and with no paths at all strText stays empty.
    if (bProject)
        drop.strText = kProjects;
    else if (bOther)
        drop.strText = kNotImages;
    else if (bFolder)
        drop.strText = kFolders;
    else if (bRemote)
        drop.strText = kNotLocal;
    return drop;
}
