// The help and support addresses.
#include "common/HelpLinks.h"

#include <gtest/gtest.h>

namespace {

TEST(HelpLinks, OnlyThePlaceholderOfTheHelpAddressIsReplaced)
{
    struct SCase {
        const char* pszTemplate;
        const char* pszExpected;
    };
    const SCase cases[] = {
        // Zeros of the address stay.
        { "https://help.example:8080/v2.0/{page}.html", "https://help.example:8080/v2.0/velantrix-editor.html" },
        { "https://help.example/{page}/{page}", "https://help.example/velantrix-editor/{page}" },
        { "https://help.example/index0.html", "https://help.example/index0.html" },
        { "", "" },
    };
    for (const SCase& c : cases)
        EXPECT_EQ(BuildHelpAddress(c.pszTemplate, kEditorHelpPage), c.pszExpected) << c.pszTemplate;
}

TEST(HelpLinks, TheSupportMailNamesTheVersionInItsSubject)
{
    EXPECT_EQ(BuildSupportMailLink("help@example.org", kEditorMailProduct, "3.1.9 (64-bit)"),
        "mailto:help@example.org?subject=Zerazir%203.1.9%20%2864-bit%29");
    EXPECT_EQ(BuildSupportMailLink("mailto:help@example.org", kEditorMailProduct, "3"),
        "mailto:help@example.org?subject=Zerazir%203");
    EXPECT_EQ(BuildSupportMailLink("", kEditorMailProduct, "3"), "");
    // The browser's mail names the browser.
    EXPECT_EQ(BuildSupportMailLink("help@example.org", kExplorerMailProduct, "2.2.30"),
        "mailto:help@example.org?subject=Diravura%202.2.30");
}

} // namespace
