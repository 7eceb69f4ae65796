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

// Without an address Help Topic and Technical Assistance say which setting
// of whose settings to fill and, where the settings file is known, where it
// is.
TEST(HelpLinks, AnEmptyAddressNamesItsSettingAndTheSettingsFile)
{
    const std::filesystem::path file = "/home/u/.config/Quorvalund/Velantrix Diravura.ini";
    EXPECT_EQ(NoHelpAddressText("browser", file),
        "No address for help is set (the setting \"HelpURL\" of the browser's settings, in the section [Settings] of "
        "/home/u/.config/Quorvalund/Velantrix Diravura.ini).");
    EXPECT_EQ(NoSupportAddressText("editor", file),
        "No address for technical assistance is set (the setting \"SupportMail\" of the editor's settings, in the "
        "section [Settings] of /home/u/.config/Quorvalund/Velantrix Diravura.ini).");
    EXPECT_EQ(NoHelpAddressText("editor", {}),
        "No address for help is set (the setting \"HelpURL\" of the editor's settings).");
}

} // namespace
