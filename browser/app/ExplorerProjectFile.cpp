/*
 * Writes and reads the browser's project file, and builds the texts shown when one cannot be
 * opened or saved. A file is a fixed header followed by the group list. Reading checks magic and
 * version and skips the reserved fields. It then scans the item list against the item and file
 * limits before ReadGroupList makes any item, and only a project read whole replaces the caller's.
 * Saving builds the bytes in memory and runs the reader's size and limit checks on them, so a
 * project over those limits is not written.
 */
#include "browser/app/ExplorerProjectFile.h"

#include "image/core/AppServices.h"
#include "platform/RegularFile.h"

#include <cctype>
#include <cerrno>
#include <string>
#include <vector>

namespace {

// Reserved fields after the two texts; writer and reader must agree on these counts, or every item
// record after them is read from the wrong offset.
constexpr int kUnusedTexts = 10;
constexpr int kUnusedValues = 10;

// Whether the item list at the given offset of the bytes stays within the
// limits: its records are walked without making any item, so that a
// hostile count costs no more than reading the file.
bool IsItemListWithinLimits(const std::vector<uint8_t>& bytes, size_t nOffset)
{
    // Reads from its own position over the remaining bytes, so the caller's archive position is
    // left where the item list starts.
    Archive scan(bytes.data() + nOffset, bytes.size() - nOffset);
    SRowCount count;
    uint32_t nItems = 0;
    if (!scan.Read(nItems))
        return false;
    count.nItems = nItems;
    // The item count alone is checked first, so a huge count fails before any record is walked.
    if (!IsWithinProjectLimits(count))
        return false;
    std::string strPath;
    for (uint32_t i = 0; i < nItems; ++i) {
        uint32_t nMembers = 0;
        if (!scan.Read(nMembers))
            return false;
        // A single file still stores its own path.
        const uint64_t nPaths = nMembers == 0 ? 1 : nMembers;
        // Limits are rechecked after every item, so the scan stops at the first item that pushes
        // the file total over. Example: after 299,998 files, an item of 3 members makes 300,001
        // and the scan fails at once.
        count.nFiles += nPaths;
        if (!IsWithinProjectLimits(count))
            return false;
        // Paths are read and discarded only to find where the next record starts. The walk assumes
        // each record is a member count followed by its paths, and any string that cannot be read
        // ends the scan as out of limits.
        for (uint64_t j = 0; j < nPaths; ++j)
            if (!scan.ReadString(strPath))
                return false;
    }
    return true;
}

// Everything before the item list.
void WriteProjectHeader(Archive& ar, const std::string& strPath, const std::string& strBatch)
{
    // The reserved value is written as 1; the reader accepts any value there.
    ar << kExplorerProjectMagic << kExplorerProjectVersion << uint32_t { 1 };
    ar << strPath << strBatch;
    for (int i = 0; i < kUnusedTexts; ++i)
        ar << std::string();
    for (int i = 0; i < kUnusedValues; ++i)
        ar << uint32_t { 0 };
}

} // namespace

// For Unreadable, EINVAL and EFBIG get their own wording, any other nonzero error uses the
// system's text, and 0 gives the bare "cannot be read." sentence. Shifting the byte limit right by
// 20 turns bytes into megabytes, so 256 << 20 shows as 256.
std::string ProjectReadErrorText(EProjectRead eResult, const std::string& strFile, int nError)
{
    const std::string strQuoted = "\"" + strFile + "\"";
    switch (eResult) {
    case EProjectRead::Ok:
        return std::string();
    case EProjectRead::BadSchema:
        return "The file " + strQuoted + " is not a Velantrix Diravura project, or one of a newer version.";
    case EProjectRead::Damaged:
        return "The project file " + strQuoted + " is damaged: it ends early, holds sizes that do not fit, or holds "
            + "more than " + std::to_string(kMaxExplorerProjectItems) + " items or "
            + std::to_string(kMaxExplorerProjectFiles) + " files.";
    case EProjectRead::Unreadable: {
        std::string strReason;
        if (nError == EINVAL)
            strReason = "Not a regular file";
        else if (nError == EFBIG)
            strReason = "Larger than any project (" + std::to_string(kMaxExplorerProjectBytes >> 20) + " MB)";
        else if (nError != 0)
            strReason = FormatSystemError(nError);
        return "The project file " + strQuoted + " cannot be read" + (strReason.empty() ? "" : ": " + strReason) + ".";
    }
    }
    // Reached only for a value outside the enum.
    return std::string();
}

bool IsWithinProjectLimits(const SRowCount& count)
{
    // Both limits are inclusive: exactly kMaxExplorerProjectItems items still pass.
    return count.nItems <= kMaxExplorerProjectItems && count.nFiles <= kMaxExplorerProjectFiles;
}

std::string ProjectLimitText(const SRowCount& wouldBe)
{
    return "Nothing was changed: a project holds at most " + std::to_string(kMaxExplorerProjectItems) + " items and "
        + std::to_string(kMaxExplorerProjectFiles) + " files (a group counts each of its files), and this would make "
        + std::to_string(wouldBe.nItems) + " items and " + std::to_string(wouldBe.nFiles) + " files.";
}

std::string ProjectTooLargeText()
{
    return "the project holds more than " + std::to_string(kMaxExplorerProjectItems) + " items or "
        + std::to_string(kMaxExplorerProjectFiles) + " files, or its file would be larger than "
        + std::to_string(kMaxExplorerProjectBytes >> 20) + " MB, and could not be opened again.";
}

void WriteExplorerProject(Archive& ar, const std::string& strPath, const std::string& strBatch, const GroupRows& items)
{
    WriteProjectHeader(ar, strPath, strBatch);
    WriteGroupList(ar, items);
}

// A header cut short is Damaged. A wrong magic, or a version above the current one, is BadSchema,
// so version 0 still reads. Everything is read into a local project and moved into the caller's
// only on success.
EProjectRead ReadExplorerProject(Archive& ar, SExplorerProject& project, const GroupFactory& create)
{
    uint32_t nMagic = 0;
    uint32_t nVersion = 0;
    uint32_t nReserved = 0;
    ar >> nMagic >> nVersion >> nReserved;
    if (!ar.IsOk())
        return EProjectRead::Damaged;
    if (nMagic != kExplorerProjectMagic || nVersion > kExplorerProjectVersion)
        return EProjectRead::BadSchema;

    SExplorerProject read;
    ar >> read.strPath >> read.strBatch;
    std::string strUnused;
    // These loops stop at the first failed read; the single IsOk check after them reports it.
    for (int i = 0; i < kUnusedTexts && ar.IsOk(); ++i)
        ar >> strUnused;
    uint32_t nUnused = 0;
    for (int i = 0; i < kUnusedValues && ar.IsOk(); ++i)
        ar >> nUnused;
    // The limit scan runs on the archive's byte buffer from the current position before
    // ReadGroupList allocates anything; bytes after the list are never examined.
    if (!ar.IsOk() || !IsItemListWithinLimits(ar.GetBytes(), ar.GetPosition())
        || !ReadGroupList(ar, read.items, create))
        return EProjectRead::Damaged;
    project = std::move(read);
    return EProjectRead::Ok;
}

bool SaveExplorerProject(
    const std::filesystem::path& file, const std::string& strPath, const std::string& strBatch, const GroupRows& items)
{
    Archive ar;
    WriteProjectHeader(ar, strPath, strBatch);
    // Marks where the list starts, so the limit scan sees only item records, as the reader's scan
    // does.
    const size_t nListStart = ar.GetBytes().size();
    WriteGroupList(ar, items);
    // The reader's own checks of size, on the bytes as written.
    if (ar.GetBytes().size() > kMaxExplorerProjectBytes || !IsItemListWithinLimits(ar.GetBytes(), nListStart)) {
        // EFBIG lets the caller tell "too large" from an I/O failure; nothing has been written
        // yet.
        errno = EFBIG;
        return false;
    }
    return ar.SaveToFile(file);
}

EProjectRead LoadExplorerProject(
    const std::filesystem::path& file, SExplorerProject& project, const GroupFactory& create, int* pnError)
{
    // Only a regular file of a sane size is read: a pipe or a device named
    // like a project would never end, and a file far beyond any project's
    // size would only exhaust memory.
    std::vector<uint8_t> bytes;
    // 0 means the whole file was read; any other value is the reason, kept for the caller's
    // message.
    const int nError = ReadRegularFile(file.string(), bytes, kMaxExplorerProjectBytes);
    if (pnError != nullptr)
        *pnError = nError;
    if (nError != 0)
        return EProjectRead::Unreadable;
    Archive ar(std::move(bytes));
    ar.SetFilePath(file);
    return ReadExplorerProject(ar, project, create);
}

// Lower-cases only the path's characters before comparing, which works because the extension
// constant is all lowercase. A path equal to just the extension also matches.
bool IsExplorerProjectPath(const std::string& strPath)
{
    const std::string strExt = kExplorerProjectExtension;
    if (strPath.size() < strExt.size())
        return false;
    for (size_t i = 0; i < strExt.size(); ++i) {
        const char c = strPath[strPath.size() - strExt.size() + i];
        if (std::tolower(static_cast<unsigned char>(c)) != strExt[i])
            return false;
    }
    return true;
}
