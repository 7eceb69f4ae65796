/*
 * Maps the program's numbered texts to their English wording through a fixed table, and fills one
 * number into the "%d" places that the table's progress texts hold.
 */
#include "common/AppStrings.h"

#include <iterator>

namespace {

struct SAppString {
    uint32_t nId;
    const char* pszText;
};

const SAppString kStrings[] = {
    { IDS_APP_TITLE, "Velantrix" },
    { IDS_SAVING_IMAGE, "Saving Image (%d%%)" },
    { IDS_TESTING_GPU, "Testing (%d%%)" },
    { IDS_AVX_REQUIRED, "Required processor with AVX instruction set." },
    { 738, "Temperature" },
    { 739, "Tint" },
    { 749, "HDR Mode" },
};

} // namespace

bool LoadAppString(uint32_t nId, std::string& strText)
{
    // A linear scan in table order, so if an id were listed twice its first entry would win.
    for (const SAppString& s : kStrings) {
        if (s.nId == nId) {
            strText = s.pszText;
            return true;
        }
    }
    return false;
}

std::string FormatPercentText(const std::string& strFormat, int32_t nValue)
{
    std::string strResult;
    for (size_t i = 0; i < strFormat.size(); ++i) {
        // A '%' that is the last character has nothing after it and is copied as is; "Saving Image
        // (%d%%)" with 42 gives "Saving Image (42%)".
        if (strFormat[i] == '%' && i + 1 < strFormat.size()) {
            if (strFormat[i + 1] == 'd') {
                strResult += std::to_string(nValue);
                ++i;
                continue;
            }
            if (strFormat[i + 1] == '%') {
                strResult += '%';
                ++i;
                continue;
            }
        }
        strResult += strFormat[i];
    }
    return strResult;
}
