/*
 * Decides what a drop onto the main window does. Each local path is classified, either by the
 * filesystem and the file's content or by an injected classifier. The kinds collected are then
 * reduced, by a fixed priority, to one action or one refusal text. ClassifyDroppedFile opens the
 * file once and hands that one descriptor to the project check or the image check.
 */
#include "editor/app/views/MainFrameDrop.h"

#include "common/DroppedPaths.h"
#include "editor/app/document/CVelantrixDoc.h"
#include "platform/RegularFile.h"

#include <filesystem>
#include <system_error>
#include <unistd.h>

EDroppedFile ClassifyDroppedFile(const std::string& strPath)
{
    std::error_code error;
    if (std::filesystem::is_directory(std::filesystem::status(strPath, error)))
        return EDroppedFile::Folder;
    // Opened once (only a regular file, never blocking): what is judged by
    // its content is judged through this descriptor.
    const int fd = OpenRegularFile(strPath);
    if (fd < 0)
        return EDroppedFile::Other;
    // The project extension alone decides this branch: such a file is never tried as an image, so
    // one that fails the content check is DamagedProject rather than Other.
    if (CVelantrixDoc::HasProjectExtension(strPath)) {
        const bool bProject = CVelantrixDoc::IsProjectFile(fd, strPath);
        ::close(fd);
        return bProject ? EDroppedFile::Project : EDroppedFile::DamagedProject;
    }
    return IsImageFileOn(fd, strPath) ? EDroppedFile::Image : EDroppedFile::Other;
}

SMainFrameDrop CMainFrameDrop::Decide(const QList<QUrl>& urls, const Classify& classify)
{
    std::vector<std::string> images;
    std::vector<std::string> projects;
    bool bFolder = false;
    bool bDamaged = false;
    bool bOther = false;
    bool bRemote = false;
    for (const std::string& strPath : LocalDroppedPaths(urls, bRemote)) {
        switch (classify ? classify(strPath) : ClassifyDroppedFile(strPath)) {
        case EDroppedFile::Image:
            images.push_back(strPath);
            break;
        case EDroppedFile::Project:
            projects.push_back(strPath);
            break;
        case EDroppedFile::Folder:
            bFolder = true;
            break;
        case EDroppedFile::DamagedProject:
            bDamaged = true;
            break;
        case EDroppedFile::Other:
            bOther = true;
            break;
        }
    }

    SMainFrameDrop drop;
    // The first match wins. Any image means the images open, even with projects beside them;
    // exactly one project means it opens. After that the refusals come in order: several projects,
    // damaged, other, folder, remote. For example, a folder plus a text file gives kNothingToOpen,
    // and a drag with no path and nothing remote leaves strText empty.
    if (!images.empty()) {
        drop.action = SMainFrameDrop::EAction::OpenImages;
        drop.paths = std::move(images);
    } else if (projects.size() == 1) {
        drop.action = SMainFrameDrop::EAction::OpenProject;
        drop.paths = std::move(projects);
    } else if (!projects.empty()) {
        drop.strText = kSeveralProjects;
    } else if (bDamaged) {
        drop.strText = kDamagedProject;
    } else if (bOther) {
        drop.strText = kNothingToOpen;
    } else if (bFolder) {
        drop.strText = kOnlyFolders;
    } else if (bRemote) {
        drop.strText = kNotLocal;
    }
    return drop;
}
