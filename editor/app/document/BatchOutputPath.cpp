/*
 * Builds the names a batch writes under and checks where an output may go. Titles and set names
 * come from the text after the last '/', cut at the last '.', and subfolder names are made fit to
 * name a folder. IsPathInsideFolder compares lexically normalised paths, while IsBatchInput asks
 * the file system whether an existing output is an input.
 */
#include "editor/app/document/BatchOutputPath.h"
#include "common/CommonFileName.h"
#include "platform/Utf.h"

#include <algorithm>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The file name of a path as the user sees it: the text after its last '/'.
std::string FileNameOf(const std::string& strPath)
{
    const size_t nSlash = strPath.rfind('/');
    // For "a/b.jpg" nSlash is 1, giving "b.jpg"; a path without '/' is its own name.
    return nSlash == std::string::npos ? strPath : strPath.substr(nSlash + 1);
}

} // namespace

std::string BatchSettingsTitle(const std::string& strSettingsPath)
{
    const std::string strName = FileNameOf(strSettingsPath);
    const size_t nDot = strName.rfind('.');
    // "x/.cube" has its dot at 0, so the title is empty.
    return nDot == std::string::npos ? strName : strName.substr(0, nDot);
}

bool IsBatchLutFile(const std::string& strPath)
{
    const std::string strName = FileNameOf(strPath);
    const size_t nDot = strName.rfind('.');
    if (nDot == std::string::npos)
        return false;
    const std::string strExtension = AsciiLower(strName.substr(nDot + 1));
    return strExtension == "cube" || strExtension == "v3dl";
}

std::string BatchSetName(const std::vector<std::string>& paths)
{
    std::vector<std::string> names;
    names.reserve(paths.size());
    for (const std::string& strPath : paths)
        names.push_back(FileNameOf(strPath));
    if (names.size() == 1) {
        const size_t nDot = names.front().rfind('.');
        return nDot == std::string::npos ? names.front() : names.front().substr(0, nDot);
    }
    return WithoutImageExtension(BuildCommonFileName(names, false));
}

std::string BatchSubfolderName(const std::string& strTitle)
{
    if (strTitle.empty())
        return "_";
    std::string strName = strTitle;
    // Only a whole "." or ".." changes here; "a..b" keeps its dots.
    if (strName == "." || strName == "..")
        std::replace(strName.begin(), strName.end(), '.', '_');
    std::replace(strName.begin(), strName.end(), '/', '_');
    return strName;
}

bool IsPathInsideFolder(const fs::path& path, const fs::path& folder)
{
    const fs::path normalPath = path.lexically_normal();
    fs::path normalFolder = folder.lexically_normal();
    // "/a/b/" is the folder "/a/b".
    if (!normalFolder.has_filename() && normalFolder.has_relative_path())
        normalFolder = normalFolder.parent_path();
    const fs::path relative = normalPath.lexically_relative(normalFolder);
    // An empty result means the paths share no base; "." means the path is the folder itself.
    if (relative.empty() || relative == ".")
        return false;
    // A first part of ".." climbs out: "/a/c" against "/a/b" gives "../c".
    return *relative.begin() != "..";
}

bool IsBatchInput(const fs::path& output, const std::vector<std::string>& inputs)
{
    std::error_code error;
    // An error from exists counts as no file, so nothing is matched.
    if (!fs::exists(output, error))
        return false;
    for (const std::string& strInput : inputs) {
        if (fs::equivalent(output, strInput, error))
            return true;
    }
    return false;
}
