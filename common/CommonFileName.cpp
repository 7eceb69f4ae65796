/*
 * Derives the names the programs give image sets and saved files: a common name for several
 * images, a name carrying a file type's extension, the replace question, and why a text cannot be
 * part of a name. Image extensions are matched against a fixed list through CompareNoCase, which
 * folds ASCII case only, and BuildCommonFileName sorts with the same comparison.
 * BuildCommonFileName takes and returns UTF-8 but measures and cuts in UTF-16 code units.
 */
#include "common/CommonFileName.h"

#include "platform/Utf.h"

#include <algorithm>

namespace {

// The longest common name; longer names are cut and get "...".
constexpr size_t kMaxCommonName = 80;

// Cuts at the last dot whatever follows it, unlike ImageExtensionStart, which needs a known image
// extension.
std::string WithoutExtension(const std::string& strName)
{
    const size_t nDot = strName.find_last_of('.');
    return nDot == std::string::npos ? strName : strName.substr(0, nDot);
}

// The image types of the programs' open dialogs and folder filters.
constexpr const char* kImageExtensions[]
    = { "jpg", "jpeg", "tif", "tiff", "png", "bmp", "gif", "dng", "cr2", "cr3", "crw", "nef", "nrw", "raw", "dcr",
          "arw", "rw2", "cf2", "erf", "mef", "mrw", "orf", "pef", "raf", "sr2", "x3f", "srw", "fff" };

// Where the name's image extension starts (its dot); npos without one.
size_t ImageExtensionStart(const std::string& strName)
{
    const size_t nDot = strName.find_last_of('.');
    const size_t nSlash = strName.find_last_of('/');
    // A dot before the last slash lies in a folder's name, so "a.b/c" has no extension.
    if (nDot == std::string::npos || (nSlash != std::string::npos && nDot < nSlash))
        return std::string::npos;
    const std::string strExtension = strName.substr(nDot + 1);
    // CompareNoCase folds A-Z, so "PHOTO.JPG" matches "jpg".
    for (const char* pszKnown : kImageExtensions)
        if (CompareNoCase(strExtension, pszKnown) == 0)
            return nDot;
    return std::string::npos;
}

} // namespace

bool HasImageExtension(const std::string& strName)
{
    return ImageExtensionStart(strName) != std::string::npos;
}

std::string WithoutImageExtension(const std::string& strName)
{
    const size_t nDot = ImageExtensionStart(strName);
    return nDot == std::string::npos ? strName : strName.substr(0, nDot);
}

std::string NameWithTypeExtension(const std::string& strName, const std::vector<std::string>& extensions)
{
    const size_t nSep = strName.find_last_of('/');
    const std::string strPart = nSep == std::string::npos ? strName : strName.substr(nSep + 1);
    // A path ending in '/' has an empty last part and is returned unchanged.
    if (extensions.empty() || strPart.empty())
        return strName;
    const std::string strLower = AsciiLower(strPart);
    for (const std::string& strExt : extensions) {
        const std::string strDotted = "." + AsciiLower(strExt);
        // The part must be strictly longer than the dotted extension, so a part that is only
        // ".vxh" gets ".vxh" appended again.
        if (strLower.size() > strDotted.size()
            && strLower.compare(strLower.size() - strDotted.size(), strDotted.size(), strDotted) == 0)
            return strName;
    }
    // The first extension is appended as given, without lowering its case.
    return strName + "." + extensions.front();
}

std::string ReplaceFileQuestion(const std::string& strPath)
{
    const size_t nSep = strPath.find_last_of('/');
    return (nSep == std::string::npos ? strPath : strPath.substr(nSep + 1))
        + " already exists.\nDo you want to replace it?";
}

int32_t CompareNoCase(std::string_view a, std::string_view b)
{
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        unsigned char ca = static_cast<unsigned char>(a[i]);
        unsigned char cb = static_cast<unsigned char>(b[i]);
        // Only A-Z are folded; bytes from 128 up compare as unsigned values, after all ASCII.
        if (ca >= 'A' && ca <= 'Z') {
            ca = static_cast<unsigned char>(ca - 'A' + 'a');
        }
        if (cb >= 'A' && cb <= 'Z') {
            cb = static_cast<unsigned char>(cb - 'A' + 'a');
        }
        if (ca != cb) {
            return ca < cb ? -1 : 1;
        }
    }
    if (a.size() == b.size()) {
        return 0;
    }
    // On an equal prefix the shorter text sorts first: "IMG" before "img_2".
    return a.size() < b.size() ? -1 : 1;
}

std::string BuildCommonFileName(const std::vector<std::string>& names, bool bSingle)
{
    if (names.empty())
        return std::string();
    if (names.size() == 1 && bSingle)
        return names.front();

    std::vector<std::string> stems;
    stems.reserve(names.size());
    for (const auto& strName : names)
        stems.push_back(WithoutExtension(strName));
    // The sort is stable, so names equal apart from case keep their given order.
    std::stable_sort(
        stems.begin(), stems.end(), [](const std::string& a, const std::string& b) { return CompareNoCase(a, b) < 0; });

    // Lengths and cuts count UTF-16 code units, as the names are stored.
    std::vector<std::u16string> sorted;
    sorted.reserve(stems.size());
    for (const auto& strStem : stems)
        sorted.push_back(Utf8ToUtf16(strStem));
    const std::u16string& first = sorted.front();
    size_t w = first.size();
    // w narrows to the prefix shared with each name: "IMG_0001", "IMG_0002" and "IMG_0003" leave
    // "IMG_000", and the loop stops early once w reaches 0.
    for (size_t i = 1; i < sorted.size() && w > 0; ++i) {
        size_t n = 0;
        while (n < w && n < sorted[i].size() && sorted[i][n] == first[n])
            ++n;
        w = n;
    }
    std::u16string result = first.substr(0, w);
    // When the first stem is itself the shared prefix, no remainders are added: "a.jpg" and
    // "a.tif" give "a".
    if (w < first.size()) {
        for (const auto& name : sorted) {
            if (name.size() > w)
                result += name.substr(w);
            result += u'_';
        }
        // Drops the '_' left after the last remainder.
        result.pop_back();
    }
    if (result.size() > kMaxCommonName) {
        // Keeps 80 code units, or 79 when the 80th is a high surrogate, then adds three dots.
        size_t nCut = kMaxCommonName;
        // Never leave half of a surrogate pair.
        if (result[nCut - 1] >= 0xD800 && result[nCut - 1] <= 0xDBFF)
            --nCut;
        result = result.substr(0, nCut) + u"...";
    }
    return Utf16ToUtf8(result);
}

std::string FileNamePartFault(const std::string& strText)
{
    // Only '/' and the null character are refused, the two that a Linux file name cannot hold.
    if (strText.find('/') != std::string::npos)
        return "a name cannot contain \"/\".";
    if (strText.find('\0') != std::string::npos)
        return "a name cannot contain a null character.";
    return std::string();
}
