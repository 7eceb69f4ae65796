/*
 * Finds the leading folders of project paths that can be swapped, lists the mount folders now
 * present, and rewrites item paths by folder prefix or drive letter. LeadingFolder chooses the
 * folder by the Linux mount layout and LeadingFolders gathers the distinct ones. ReplacePathPrefix
 * or ReplaceDriveLetter, wrapped as a PathRewrite, is what RewriteItemPaths applies to each file
 * of an item.
 */
#include "browser/app/ProjectReroot.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <pwd.h>
#include <system_error>
#include <unistd.h>

namespace {

// The path's folder names, without the file name.
std::vector<std::string> FolderParts(const std::string& strPath)
{
    std::vector<std::string> parts;
    // Starting at 1 skips the leading slash of an absolute path. The part after the last slash is
    // never pushed, and the empty parts of "//" are skipped. For example, "/media/u/d/a.jpg" gives
    // media, u and d.
    size_t nStart = 1;
    for (;;) {
        const size_t nSlash = strPath.find('/', nStart);
        if (nSlash == std::string::npos)
            break;
        if (nSlash > nStart)
            parts.push_back(strPath.substr(nStart, nSlash - nStart));
        nStart = nSlash + 1;
    }
    return parts;
}

std::string Join(const std::vector<std::string>& parts, size_t nCount)
{
    std::string strFolder;
    for (size_t i = 0; i < nCount && i < parts.size(); ++i)
        strFolder += "/" + parts[i];
    return strFolder;
}

void AddChildFolders(const std::filesystem::path& folder, std::vector<std::string>& folders)
{
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    // An error opening the folder or stepping through it ends the listing quietly, so a missing
    // folder adds nothing.
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        std::error_code typeError;
        if (it->is_directory(typeError))
            folders.push_back(it->path().string());
    }
}

} // namespace

bool IsDriveLetterPath(const std::string& strPath)
{
    return strPath.size() >= 3 && std::isalpha(static_cast<unsigned char>(strPath[0])) && strPath[1] == ':'
        && (strPath[2] == '/' || strPath[2] == '\\');
}

std::string LeadingFolder(const std::string& strPath, const std::string& strUser)
{
    if (strPath.empty() || strPath.front() != '/')
        return std::string();
    const std::vector<std::string> parts = FolderParts(strPath);
    size_t nCount = 1;
    // With user "ann", "/run/media/ann/D/x.jpg" gives "/run/media/ann/D", "/media/ann/D/x.jpg"
    // gives "/media/ann/D", "/home/ann/x.jpg" gives "/home/ann" and "/data/x.jpg" gives "/data".
    if (parts.size() >= 4 && parts[0] == "run" && parts[1] == "media")
        nCount = 4;
    else if (parts.size() >= 3 && parts[0] == "media" && !strUser.empty() && parts[1] == strUser)
        nCount = 3;
    else if (parts.size() >= 2 && (parts[0] == "media" || parts[0] == "mnt" || parts[0] == "home"))
        nCount = 2;
    if (parts.size() < nCount)
        return std::string();
    return Join(parts, nCount);
}

std::vector<std::string> LeadingFolders(const std::vector<std::string>& paths, const std::string& strUser)
{
    std::vector<std::string> folders;
    for (const std::string& strPath : paths) {
        const std::string strFolder = LeadingFolder(strPath, strUser);
        if (!strFolder.empty() && std::find(folders.begin(), folders.end(), strFolder) == folders.end())
            folders.push_back(strFolder);
    }
    return folders;
}

std::vector<std::string> MountedFolders(const std::string& strUser, const std::string& strRoot)
{
    std::vector<std::string> folders;
    const std::filesystem::path root = strRoot.empty() ? std::filesystem::path("/") : std::filesystem::path(strRoot);
    AddChildFolders(root / "media", folders);
    AddChildFolders(root / "mnt", folders);
    if (!strUser.empty()) {
        // /media/USER is a folder of mounts, not a mount itself.
        const std::string strUserFolder = (root / "media" / strUser).string();
        folders.erase(std::remove(folders.begin(), folders.end(), strUserFolder), folders.end());
        AddChildFolders(root / "media" / strUser, folders);
        AddChildFolders(root / "run" / "media" / strUser, folders);
    }
    std::sort(folders.begin(), folders.end());
    return folders;
}

std::optional<std::string> ReplacePathPrefix(
    const std::string& strPath, const std::string& strOld, const std::string& strNew)
{
    std::string strTo = strNew;
    while (strTo.size() > 1 && strTo.back() == '/')
        strTo.pop_back();
    std::string strFrom = strOld;
    while (strFrom.size() > 1 && strFrom.back() == '/')
        strFrom.pop_back();
    // An empty or "/" side is refused, because "/" would match every path. The new folder must be
    // absolute.
    if (strTo.empty() || strTo.front() != '/' || strFrom.empty() || strFrom == "/" || strTo == "/")
        return std::nullopt;
    // The path must go on past strFrom with a slash and at least one more character. "/media/D1/a"
    // matches "/media/D1", while "/media/D10/a" and "/media/D1/" do not.
    if (strPath.size() <= strFrom.size() + 1 || strPath.compare(0, strFrom.size(), strFrom) != 0
        || strPath[strFrom.size()] != '/')
        return std::nullopt;
    if (strFrom == strTo)
        return std::nullopt;
    // For example, ("/media/D1/a.jpg", "/media/D1", "/mnt/x/") gives "/mnt/x/a.jpg".
    return strTo + strPath.substr(strFrom.size());
}

std::optional<std::string> ReplaceDriveLetter(const std::string& strPath, char cLetter)
{
    if (!IsDriveLetterPath(strPath) || !std::isalpha(static_cast<unsigned char>(cLetter)))
        return std::nullopt;
    // The letter is compared and written in upper case. ("e:/a.jpg", 'f') gives "F:/a.jpg", and
    // 'E' on the same path gives nothing.
    const char cUpper = static_cast<char>(std::toupper(static_cast<unsigned char>(cLetter)));
    if (std::toupper(static_cast<unsigned char>(strPath[0])) == cUpper)
        return std::nullopt;
    return std::string(1, cUpper) + strPath.substr(1);
}

bool RewriteItemPaths(CThumbItemGroup& item, const PathRewrite& rewrite, IThumbIconList* pIcons)
{
    auto rebind = [&](CThumbItemFile& file) {
        const std::optional<std::string> newPath = rewrite(file.GetPath());
        if (!newPath)
            return false;
        file.SetFile(*newPath, std::string(), pIcons);
        file.Reset(); // the picture of the old place goes; the new file is loaded
        return true;
    };
    // A group refreshes its group info only when at least one member changed.
    if (!item.HasMembers())
        return rebind(item);
    bool bChanged = false;
    for (auto& pMember : item.m_members)
        bChanged = rebind(*pMember) || bChanged;
    if (bChanged)
        item.UpdateGroupInfo();
    return bChanged;
}

std::string CurrentUserName()
{
    // The environment's USER is used only when the password entry of the effective user cannot be
    // had.
    if (const passwd* pEntry = ::getpwuid(::geteuid()))
        if (pEntry->pw_name != nullptr)
            return pEntry->pw_name;
    const char* pszUser = std::getenv("USER");
    return pszUser != nullptr ? pszUser : std::string();
}
