/*
 * Tests the splash helpers and how the app asks its window layer for a splash. The GPU text joins
 * at most nCount device names from a fixed table, the fade alpha rises with elapsed milliseconds,
 * and only some platform names take an opacity fade. ShowSplash and OnAppAbout hand an
 * SSplashContent to the app's pfnShowSplash hook. The last test writes a temporary settings file
 * so that the web page comes from the profile, and it releases the profile before deleting the
 * folder.
 */
#include "editor/app/program/CVelantrixApp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// snprintf cuts the text to the fixed-size name field and ends it with a terminator, so a name of
// any length fits.
void Name(SGpuDevice& device, const char* pszName)
{
    std::snprintf(device.props.name, sizeof device.props.name, "%s", pszName);
}

TEST(SplashContent, GpuTextNamesTheDevicesInUse)
{
    SGpuDevice devices[4];
    Name(devices[0], "Emulated device 0");
    Name(devices[1], "Card B");
    Name(devices[2], "Card C");
    Name(devices[3], "Card D");
    const struct {
        int32_t nSwitch, nCount;
        const char* pszText;
    } cases[] = {
        { 0, 2, "" }, // GPU processing off
        { 1, 0, "" }, { 1, -1, "" }, { 1, 1, "Emulated device 0" }, { 1, 2, "1: Emulated device 0    2: Card B" },
        { 1, 4, "1: Emulated device 0    2: Card B    3: Card C    4: Card D" },
        { 1, 9, "1: Emulated device 0    2: Card B    3: Card C    4: Card D" }, // never past the table
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatGpuDeviceNames(c.nSwitch, devices, c.nCount), c.pszText) << c.nSwitch << " " << c.nCount;

    // A name that fills its whole field without a terminator ends at the field.
    std::fill(std::begin(devices[0].props.name), std::end(devices[0].props.name), 'x');
    // The expected string is exactly the field's size, so the formatter has to stop reading at the
    // end of the field when no terminator is present.
    EXPECT_EQ(FormatGpuDeviceNames(1, devices, 1), std::string(sizeof devices[0].props.name, 'x'));
}

TEST(SplashContent, FadeAlphaRisesToOpaque)
{
    const struct {
        int64_t nMs;
        int32_t nAlpha;
    } cases[] = { { -5, 0 }, { 0, 0 }, { 1, 0 }, { 200, 100 }, { 509, 254 }, { 510, 255 }, { 600, 255 } };
    for (const auto& c : cases)
        EXPECT_EQ(SplashFadeAlpha(c.nMs), c.nAlpha) << c.nMs;
}

TEST(SplashContent, OnlyPlatformsWhoseWindowsTakeAnOpacityFade)
{
    const struct {
        const char* pszPlatform;
        bool bFades;
    } cases[] = { { "xcb", true }, { "windows", true }, { "cocoa", true }, { "offscreen", false }, { "minimal", false },
        { "wayland", false }, { "eglfs", false }, { "linuxfb", false }, { "vnc", false }, { "", false } };
    for (const auto& c : cases)
        EXPECT_EQ(PlatformFadesWindows(c.pszPlatform), c.bFades) << c.pszPlatform;
}

TEST(SplashContent, StartUpSplashAndAboutCommandAskTheWindowLayer)
{
    char tmpl[] = "/tmp/vxsplashXXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const fs::path root = tmpl;
    std::ofstream(root / "settings.ini") << "[Settings]\nMakerWebPage=https://example.invalid/\n";

    CVelantrixApp app;
    app.pProfile = CSettingsProfileStore::OpenFile(root / "settings.ini");
    app.version = CProgramVersion(3, 1, 9, 0);
    app.gpuSwitch = 1;
    app.nGpuDeviceCount = 1;
    Name(app.gpuDevices[0], "Emulated device 0");

    EXPECT_EQ(app.ShowSplash(2, true, false), nullptr) << "without a window layer nothing is shown";

    std::vector<SSplashContent> shown;
    // The hook keeps a copy of each content it is asked to show and returns no widget, so the test
    // never creates a window.
    app.pfnShowSplash = [&](const SSplashContent& content) -> QWidget* {
        shown.push_back(content);
        return nullptr;
    };
    app.ShowSplash(2, true, true);
    app.OnAppAbout();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].nTimeLimitSec, 2);
    // The start-up splash has no GPU text even though one device is named and the switch is on,
    // unlike the About window below.
    EXPECT_EQ(shown[0].strGpu, "") << "asked without the accelerator text";
    EXPECT_EQ(shown[1].nTimeLimitSec, 0) << "the About window stays until it is left";
    EXPECT_TRUE(shown[1].bSelfDelete);
    // CProgramVersion(3, 1, 9, 0) is expected to read "3.1.90": the third and fourth parts are
    // written together after the second dot.
    EXPECT_EQ(shown[1].strVersion, "3.1.90");
    EXPECT_EQ(shown[1].strGpu, "Emulated device 0");
    EXPECT_EQ(shown[1].strWebPage, "https://example.invalid/");
    EXPECT_EQ(shown[1].strMailAddress, "") << "no address is made up";

    // The profile is released before the folder is removed, so nothing in the app still refers to
    // the settings file when it is deleted.
    app.pProfile.reset();
    fs::remove_all(root);
}

} // namespace
