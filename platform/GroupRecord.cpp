/*
 * Writes and reads the group record: a u32 member count, then that many archive strings, or one
 * string holding the single file's path when the count is 0. Writing stores the paths exactly as
 * the record holds them. Reading first checks the count against the bytes left, then fills a
 * temporary record, so the caller's record changes only on success. Each path read goes through
 * ReadStoredPath and then through FindMovedFile with the archive's folder.
 */
#include "platform/GroupRecord.h"

#include <filesystem>
#include <system_error>

namespace {

bool IsDriveLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool IsWindowsPath(const std::string& strPath)
{
    if (strPath.size() >= 3 && IsDriveLetter(strPath[0]) && strPath[1] == ':'
        && (strPath[2] == '\\' || strPath[2] == '/'))
        return true;
    // Two leading backslashes mark a network path. "C:" alone or "C:a" is not a Windows path,
    // because a separator must follow the colon.
    return strPath.size() >= 2 && strPath[0] == '\\' && strPath[1] == '\\';
}

bool PathExists(const std::string& strPath)
{
    if (strPath.empty())
        return false;
    std::error_code ec;
    // The error_code overload does not throw, so a path that cannot be checked counts as missing.
    return std::filesystem::exists(std::filesystem::path(strPath), ec) && !ec;
}

std::string ReadPath(Archive& ar, const std::string& strFolder)
{
    std::string strStored;
    ar.ReadString(strStored);
    return FindMovedFile(ReadStoredPath(strStored), strFolder);
}

} // namespace

void WriteGroupRecord(Archive& ar, const SGroupRecord& record)
{
    ar << static_cast<uint32_t>(record.members.size());
    if (record.members.empty())
        ar.WriteString(record.strPath);
    for (const auto& strMember : record.members)
        ar.WriteString(strMember);
}

bool ReadGroupRecord(Archive& ar, SGroupRecord& record, size_t nFollowingBytes)
{
    uint32_t nMembers = 0;
    if (!ar.Read(nMembers))
        return false;
    // A single file still stores one path.
    const uint64_t nPaths = nMembers == 0 ? 1 : nMembers;
    // Each path takes at least one byte, so nPaths bytes plus the caller's nFollowingBytes must
    // remain. For example, a count of 3 with 10 bytes left and 8 following fails, because 10 - 3 =
    // 7 < 8.
    if (!ar.CheckCount(nPaths, 1) || ar.GetRemaining() - nPaths < nFollowingBytes) {
        ar.Fail();
        return false;
    }
    const std::string strFolder = GetArchiveFolder(ar);
    // Paths go into this temporary, so a failure part way through leaves the caller's record
    // untouched.
    SGroupRecord read;
    if (nMembers == 0) {
        read.strPath = ReadPath(ar, strFolder);
    } else {
        // Paths are read one by one while the archive holds them; nothing
        // is set aside for the count up front.
        for (uint32_t i = 0; i < nMembers && ar.IsOk(); ++i) {
            std::string strMember = ReadPath(ar, strFolder);
            if (ar.IsOk())
                read.members.push_back(std::move(strMember));
        }
    }
    if (!ar.IsOk())
        return false;
    record = std::move(read);
    return true;
}

std::string ReadStoredPath(const std::string& strStored)
{
    if (!IsWindowsPath(strStored))
        return strStored;
    std::string strPath = strStored;
    for (char& c : strPath)
        if (c == '\\')
            c = '/';
    return strPath;
}

std::string GetArchiveFolder(const Archive& ar)
{
    const std::filesystem::path& file = ar.GetFilePath();
    if (file.empty())
        return std::string();
    std::string strFolder = file.parent_path().string();
    // A bare file name has an empty parent path, so the folder becomes "./".
    if (strFolder.empty())
        strFolder = ".";
    if (strFolder.back() != '/')
        strFolder += '/';
    return strFolder;
}

std::string FindMovedFile(const std::string& strPath, const std::string& strFolder)
{
    // An empty folder means the archive has no file, so there is nowhere else to look.
    if (strFolder.empty() || PathExists(strPath))
        return strPath;
    const size_t nSlash = strPath.find_last_of('/');
    const std::string strName = nSlash == std::string::npos ? strPath : strPath.substr(nSlash + 1);
    // A path ending in '/' has no file name to look for.
    if (strName.empty())
        return strPath;
    std::string strMoved = strFolder;
    if (strMoved.back() != '/')
        strMoved += '/';
    strMoved += strName;
    return PathExists(strMoved) ? strMoved : strPath;
}
