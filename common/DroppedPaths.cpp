/*
 * Shared checks for dropped files: which addresses are local paths, and whether an open file is a
 * picture.
 */
#include "common/DroppedPaths.h"

#include "common/CommonFileName.h"
#include "common/PathStrings.h"
#include "image/formats/RawReader.h"

#include <unistd.h>

bool IsImageFileOn(int fd, const std::string& strPath)
{
    // The extension decides alone, and this branch closes fd itself; otherwise fd is handed to
    // IsCameraRawFile.
    if (HasImageExtension(strPath)) {
        ::close(fd);
        return true;
    }
    return IsCameraRawFile(fd);
}

std::vector<std::string> LocalDroppedPaths(const QList<QUrl>& urls, bool& bRemote)
{
    std::vector<std::string> paths;
    bRemote = false;
    for (const QUrl& url : urls) {
        if (!url.isLocalFile()) {
            bRemote = bRemote || url.isValid();
            continue;
        }
        std::string strPath = PathOfUrl(url);
        if (!strPath.empty())
            paths.push_back(std::move(strPath));
    }
    return paths;
}
