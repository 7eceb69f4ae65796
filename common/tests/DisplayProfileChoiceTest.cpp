// The display profile: the screen's published profile first, then the
// profile file of the setting, then sRGB; a source that is not a usable RGB
// profile is passed over.
#include "common/DisplayProfileChoice.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The load is checked with EXPECT, so a failed load is reported and the test continues.
std::vector<uint8_t> BuiltIn(uint32_t nId)
{
    CColorProfile profile;
    EXPECT_TRUE(profile.LoadFromResource(nId));
    return std::vector<uint8_t>(profile.GetData(), profile.GetData() + profile.GetSize());
}

void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // it is read.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

} // namespace

TEST(DisplayProfileChoice, ScreenThenSettingThenSRGB)
{
    char tmpl[] = "/tmp/vxdisplayXXXXXX";
    // mkdtemp replaces the XXXXXX in tmpl in place, so root names the folder it created.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const fs::path root = tmpl;
    const std::vector<uint8_t> wide = BuiltIn(353), adobe = BuiltIn(351), srgb = BuiltIn(350);
    // A profile of another colour space, and bytes that are no profile.
    std::vector<uint8_t> gray = wide;
    // Bytes 16 to 19 of an ICC header hold the colour space signature. Only that field changes,
    // leaving the rest of the profile intact.
    gray[16] = 'G', gray[17] = 'R', gray[18] = 'A', gray[19] = 'Y';
    const std::vector<uint8_t> junk(600, 0x5A);
    // The first 200 bytes of a full profile, shorter than the size its header states.
    std::vector<uint8_t> cut(wide.begin(), wide.begin() + 200);

    WriteFile(root / "adobe.icc", adobe);
    WriteFile(root / "junk.icc", junk);
    struct Case {
        const char* pszName;
        std::vector<uint8_t> screen;
        fs::path setting;
        EDisplayProfileSource source;
        const std::vector<uint8_t>* pExpected;
    };
    // In "junk file" both the screen bytes and the setting's file are junk, so both are passed
    // over and the choice falls through to sRGB.
    const Case cases[] = {
        { "screen wins", wide, root / "adobe.icc", EDisplayProfileSource::Screen, &wide },
        { "no screen profile", {}, root / "adobe.icc", EDisplayProfileSource::Setting, &adobe },
        { "gray screen profile", gray, root / "adobe.icc", EDisplayProfileSource::Setting, &adobe },
        { "junk on the screen", junk, root / "adobe.icc", EDisplayProfileSource::Setting, &adobe },
        { "cut-off screen profile", cut, root / "adobe.icc", EDisplayProfileSource::Setting, &adobe },
        { "nothing", {}, {}, EDisplayProfileSource::SRGB, &srgb },
        { "missing file", {}, root / "missing.icc", EDisplayProfileSource::SRGB, &srgb },
        { "junk file", junk, root / "junk.icc", EDisplayProfileSource::SRGB, &srgb },
    };
    for (const Case& c : cases) {
        CColorProfile profile;
        // Whatever it held before is replaced.
        ASSERT_TRUE(profile.LoadFromResource(352));
        EXPECT_EQ(ChooseDisplayProfile(c.screen, c.setting, profile), c.source) << c.pszName;
        EXPECT_EQ(std::vector<uint8_t>(profile.GetData(), profile.GetData() + profile.GetSize()), *c.pExpected)
            << c.pszName;
    }
    // Removes adobe.icc and junk.icc. missing.icc was never created.
    fs::remove_all(root);
}
