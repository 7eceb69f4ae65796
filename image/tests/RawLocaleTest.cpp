// The white balance multipliers a caller keeps (a bracket's later raws, a
// project, a batch set) go to the raw decoder program as text on its command
// line. The programs run in the user's locale, whose decimal mark may be a
// comma; the multipliers arrive as they were in every locale, and the
// decoder refuses an argument it cannot read to its end rather than decode
// with a part of it.

#include "image/core/CTaskProgress.h"
#include "image/formats/RawDecoderProgram.h"
#include "image/formats/RawReader.h"
#include "image/pixels/CAImageRGB16.h"
#include "image/tests/DngTestFiles.h"
#include "image/tests/ImageTestUtil.h"
#include "image/tests/TempFolder.h"
#include "platform/RegularFile.h"
#include "platform/UniqueFd.h"
#include "platform/tests/CommaLocale.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A shading of the sensor, so that each multiplier moves many pixels.
uint16_t Shading(uint32_t x, uint32_t y)
{
    return static_cast<uint16_t>(6000 + 400 * x + 300 * y);
}

LoadResult LoadRaw(CAImage& image, const fs::path& path, float wb[4])
{
    CTaskProgress task;
    return static_cast<LoadResult>(image.LoadRaw(path, &task, false, 0, 0, false, 0, false, wb));
}

// Takes the decode without keeping it.
class CDiscardSink : public IRawDecodeSink {
public:
    void LockCodec() override { }
    void UnlockCodec() override { }
    bool BeginImage(uint32_t, uint32_t, uint32_t) override { return true; }
    bool Row(uint32_t, const uint8_t*) override { return true; }
};

} // namespace

// A four-colour raw loaded with the multipliers its first load found (as a
// bracket's second picture is) is the same picture as the first, also when
// the loader runs in a comma locale.
TEST(RawLocaleTest, KeptMultipliersReachTheDecoderInACommaLocale)
{
    image_test::CTempFolder folder("vxrawlocale");
    dng_test::SDngSensor sensor;
    sensor.sample = Shading;
    const fs::path path = folder.m_path / "four.dng";
    ASSERT_TRUE(dng_test::WriteFourColourDng(path.string(), sensor));

    CAImageRGB16 first;
    float wb[4] = {};
    ASSERT_EQ(LoadRaw(first, path, wb), LOAD_OK);
    for (const float f : wb)
        ASSERT_GT(f, 0.0f);
    ASSERT_NE(wb[3], wb[1]) << "the fixture has no fourth multiplier of its own";
    const uint64_t nFirst = image_test::HashNominalRows(first);

    CCommaLocale locale;
    ASSERT_TRUE(locale.IsSet()) << kCommaLocale << " is missing: scripts/install-deps.sh generates it";
    CAImageRGB16 second;
    float kept[4] = { wb[0], wb[1], wb[2], wb[3] };
    ASSERT_EQ(LoadRaw(second, path, kept), LOAD_OK);
    EXPECT_EQ(image_test::HashNominalRows(second), nFirst);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(kept[i], wb[i]) << i;
}

// The decoder reads each number of its command line to its end: one with a
// comma for its decimal mark, a sign, a blank or anything after it ends the
// decoder without a picture, however much of it a lenient reader would take.
TEST(RawLocaleTest, TheDecoderRefusesAnArgumentItCannotReadToItsEnd)
{
    image_test::CTempFolder folder("vxrawargs");
    const fs::path path = folder.m_path / "four.dng";
    ASSERT_TRUE(dng_test::WriteFourColourDng(path.string()));
    const std::vector<std::string> sound
        = { "1", "0", "0", "0", "0", "0", "256", "2.5", "1", "1.4285715", "1.1764706" };
    struct SCase {
        size_t nArgument;
        const char* pszText;
    };
    const SCase cases[] = {
        { 7, "2,5" },
        { 9, "0x1,6db6dcp+0" },
        { 9, "0x1.6db6dcp+0" },
        { 10, "1.1764706 " },
        { 10, " 1.1764706" },
        { 8, "+1" },
        { 8, "nan" },
        { 1, "0x" },
        { 6, "256MB" },
    };
    const auto run = [&path](const std::vector<std::string>& args, SRawOutcome& outcome) {
        const CUniqueFd fd(OpenRegularFile(path.string()));
        CDiscardSink sink;
        return RunRawDecoder(
            fd.Get(), kRawModeLoad, args, sink, [] { return false; }, outcome);
    };
    SRawOutcome outcome;
    ASSERT_EQ(run(sound, outcome), ERawRun::Finished);
    EXPECT_EQ(outcome.nResult, LOAD_OK);
    for (const SCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.nArgument) + ": \"" + c.pszText + "\"");
        std::vector<std::string> args = sound;
        args[c.nArgument] = c.pszText;
        EXPECT_EQ(run(args, outcome), ERawRun::Failed);
    }
}
