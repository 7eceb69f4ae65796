/*
 * Converts program versions between four one-digit numbers, a text with fixed positions, and a
 * single value for comparison.
 */
#include "common/CProgramVersion.h"

#include "platform/Utf.h"

std::string CProgramVersion::Format() const
{
    const int64_t r = static_cast<int64_t>(nRelease) * 10 + nBuild;
    std::string strResult = std::to_string(nMajor) + "." + std::to_string(nMinor);
    if (r != 0)
        strResult += "." + std::to_string(r);
    return strResult;
}

void CProgramVersion::Parse(const std::string& strSource)
{
    const std::u16string text = Utf8ToUtf16(strSource);
    auto digitAt = [&text](size_t nPos) -> int32_t {
        if (nPos >= text.size() || text[nPos] < u'0' || text[nPos] > u'9')
            return 0;
        return static_cast<int32_t>(text[nPos] - u'0');
    };
    nMajor = digitAt(0);
    nMinor = digitAt(2);
    nRelease = digitAt(4);
    nBuild = digitAt(6);
    strText = text.size() > 10 ? Utf16ToUtf8(std::u16string_view(text).substr(10)) : std::string();
}

int32_t CProgramVersion::GetValue() const
{
    return nMajor * 1000 + nMinor * 100 + nRelease * 10 + nBuild;
}
