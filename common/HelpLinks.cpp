/*
 * Builds the help address, the support mail link, and the texts shown while either setting is
 * empty.
 */
#include "common/HelpLinks.h"

#include <cstdio>

namespace {

std::string NoAddressText(
    const std::string& strWhat, const char* pszEntry, const std::string& strProgram, const std::filesystem::path& file)
{
    // Example: "help", "HelpURL", "editor" and settings file app.ini give: No address for help is
    // set (the setting "HelpURL" of the editor's settings, in the section [Settings] of app.ini).
    std::string strText = "No address for " + strWhat + " is set (the setting \"" + pszEntry + "\" of the " + strProgram
        + "'s settings";
    if (!file.empty())
        strText += std::string(", in the section [") + kHelpLinksSection + "] of " + file.string();
    return strText + ").";
}

} // namespace

std::string NoHelpAddressText(const std::string& strProgram, const std::filesystem::path& settingsFile)
{
    return NoAddressText("help", kHelpAddressEntry, strProgram, settingsFile);
}

std::string NoSupportAddressText(const std::string& strProgram, const std::filesystem::path& settingsFile)
{
    return NoAddressText("technical assistance", kSupportMailEntry, strProgram, settingsFile);
}

std::string BuildHelpAddress(const std::string& strTemplate, const std::string& strPage)
{
    std::string strAddress = strTemplate;
    // Only the first placeholder is replaced: "docs/{page}.html" with page "ed" gives
    // "docs/ed.html".
    const size_t nAt = strAddress.find(kHelpPagePlaceholder);
    if (nAt != std::string::npos)
        strAddress.replace(nAt, std::char_traits<char>::length(kHelpPagePlaceholder), strPage);
    return strAddress;
}

std::string BuildSupportMailLink(
    const std::string& strAddress, const std::string& strProduct, const std::string& strVersion)
{
    if (strAddress.empty())
        return {};
    // rfind from position 0 only tests whether the address already starts with "mailto:".
    std::string strLink = strAddress.rfind("mailto:", 0) == 0 ? strAddress : "mailto:" + strAddress;
    strLink += "?subject=";
    for (unsigned char c : strProduct + " " + strVersion) {
        const bool bPlain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'
            || c == '.' || c == '_' || c == '~';
        // Letters, digits and -._~ stay as they are; every other byte, taken unsigned, becomes %XX
        // in upper-case hex (the buffer holds '%', two digits and the null). So product "Ab" and
        // version "c d" give the subject Ab%20c%20d.
        if (bPlain) {
            strLink += static_cast<char>(c);
        } else {
            char szHex[4];
            std::snprintf(szHex, sizeof(szHex), "%%%02X", c);
            strLink += szHex;
        }
    }
    return strLink;
}
