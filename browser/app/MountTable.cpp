/*
 * Reads the kernel's mountinfo text into entries of mount number and mount point, and compares two
 * readings to find whether a mount came or went at or above a folder. ParseMountTable keeps the
 * first and fifth fields of each line. ReadMountTable loads the file under a size cap and passes
 * the text on. MountChangedAtOrAbove needs both readings sorted by EntryLess, which is the order
 * the parser returns.
 */
#include "browser/app/MountTable.h"

#include "platform/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <system_error>
#include <tuple>
#include <unistd.h>

namespace {

// More than any system's table: a file that grows past it is not a table.
constexpr size_t kMaxTableBytes = 64u << 20;

// set_symmetric_difference below needs both readings sorted in exactly this order, number first
// and then place.
bool EntryLess(const SMountEntry& a, const SMountEntry& b)
{
    return std::tie(a.nId, a.strPoint) < std::tie(b.nId, b.strPoint);
}

// The kernel writes a blank, a tab, a line break and a backslash of a mount
// point as a backslash and three octal digits.
std::string Unescape(const std::string& strField)
{
    std::string strText;
    strText.reserve(strField.size());
    const auto isOctal = [](char c) { return c >= '0' && c <= '7'; };
    for (size_t i = 0; i < strField.size(); ++i) {
        // The i + 3 check makes sure three digits follow. A backslash without three octal digits
        // after it is kept as it is, so "\040" becomes a blank while "\12x" stays four characters.
        if (strField[i] == '\\' && i + 3 < strField.size() && isOctal(strField[i + 1]) && isOctal(strField[i + 2])
            && isOctal(strField[i + 3])) {
            strText += static_cast<char>(
                ((strField[i + 1] - '0') << 6) | ((strField[i + 2] - '0') << 3) | (strField[i + 3] - '0'));
            i += 3;
            continue;
        }
        strText += strField[i];
    }
    return strText;
}

// "/mnt" is above "/mnt/a" but not above "/mnt2", because the folder's next character must be a
// slash. A relative folder never matches.
bool IsAtOrAbove(const std::string& strPoint, const std::string& strFolder)
{
    if (strFolder.empty() || strFolder.front() != '/')
        return false;
    if (strPoint == "/" || strPoint == strFolder)
        return true;
    return strFolder.size() > strPoint.size() && strFolder.compare(0, strPoint.size(), strPoint) == 0
        && strFolder[strPoint.size()] == '/';
}

} // namespace

std::vector<SMountEntry> ParseMountTable(const std::string& strText)
{
    std::vector<SMountEntry> mounts;
    std::istringstream lines(strText);
    std::string strLine;
    while (std::getline(lines, strLine)) {
        std::istringstream fields(strLine);
        std::string strId, strParent, strDevice, strRoot, strPoint;
        // A line with fewer than five fields is left out.
        if (!(fields >> strId >> strParent >> strDevice >> strRoot >> strPoint))
            continue;
        SMountEntry entry;
        const auto [pEnd, error] = std::from_chars(strId.data(), strId.data() + strId.size(), entry.nId);
        // The whole number field must parse. "12a" or a number too large for an int drops the
        // line.
        if (error != std::errc() || pEnd != strId.data() + strId.size())
            continue;
        entry.strPoint = Unescape(strPoint);
        if (entry.strPoint.empty() || entry.strPoint.front() != '/')
            continue;
        mounts.push_back(std::move(entry));
    }
    std::sort(mounts.begin(), mounts.end(), EntryLess);
    return mounts;
}

bool ReadMountTable(const std::string& strPath, std::vector<SMountEntry>& mounts)
{
    if (strPath.empty())
        return false;
    const CUniqueFd fd(::open(strPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0)
        return false;
    std::string strText;
    char buffer[16384];
    for (;;) {
        const ssize_t nRead = ::read(fd.Get(), buffer, sizeof(buffer));
        if (nRead < 0 && errno == EINTR)
            continue;
        if (nRead < 0)
            return false;
        if (nRead == 0)
            break;
        strText.append(buffer, static_cast<size_t>(nRead));
        if (strText.size() > kMaxTableBytes)
            return false;
    }
    mounts = ParseMountTable(strText);
    return true;
}

bool MountChangedAtOrAbove(
    const std::vector<SMountEntry>& before, const std::vector<SMountEntry>& after, const std::string& strFolder)
{
    // These are the entries that are in only one reading: a mount that came, went, or was mounted
    // again under a new number.
    std::vector<SMountEntry> changed;
    std::set_symmetric_difference(
        before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(changed), EntryLess);
    if (changed.empty())
        return false;
    // The table names folders with their links resolved.
    std::error_code error;
    // On error only the folder as given is compared.
    std::string strResolved = std::filesystem::weakly_canonical(strFolder, error).string();
    if (error)
        strResolved.clear();
    // Trailing slashes left by the resolution would fail the slash test in IsAtOrAbove.
    while (strResolved.size() > 1 && strResolved.back() == '/')
        strResolved.pop_back();
    return std::any_of(changed.begin(), changed.end(), [&](const SMountEntry& entry) {
        return IsAtOrAbove(entry.strPoint, strFolder)
            || (!strResolved.empty() && IsAtOrAbove(entry.strPoint, strResolved));
    });
}
