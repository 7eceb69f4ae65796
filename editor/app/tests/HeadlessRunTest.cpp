/*
 * Runs a background job over a list of image paths, and these tests check how that job reports its
 * end. CHeadlessRun takes the paths and a completion callback; Wait blocks for up to the given
 * number of milliseconds, and Stop asks the run to end early. Each test works in a fresh temporary
 * directory that TearDown deletes. SOutcome records how often the callback ran, whether it
 * reported success and the text it gave.
 */
#include "editor/app/document/HeadlessRun.h"
#include "samples/BracketGenerator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

namespace {

namespace fs = std::filesystem;

// The callback locks the mutex, so the fields can be written from whichever thread invokes it and
// then be read by the test.
struct SOutcome {
    std::mutex mutex;
    int nCalls = 0;
    bool bSaved = false;
    std::string strText;
    CHeadlessRun::Done Recorder()
    {
        // The lambda captures this, so the SOutcome must outlive the run; each test ends the run
        // in an inner scope before it reads the fields.
        return [this](bool bOk, const std::string& s) {
            std::lock_guard<std::mutex> lock(mutex);
            ++nCalls;
            bSaved = bOk;
            strText = s;
        };
    }
};

class HeadlessRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X characters with a unique suffix and creates the directory; a
        // null result stops the test before m_root is set.
        char tmpl[] = "/tmp/vxrunXXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_root = tmpl;
    }
    void TearDown() override { fs::remove_all(m_root); }
    fs::path m_root;
};

TEST_F(HeadlessRun, AMissingImageIsReportedAndNothingIsSaved)
{
    SOutcome outcome;
    {
        // Neither file exists, so the error text must name the first missing path.
        CHeadlessRun run({ (m_root / "gone_1.jpg").string(), (m_root / "gone_2.jpg").string() }, outcome.Recorder());
        ASSERT_TRUE(run.Wait(60000));
    }
    EXPECT_EQ(outcome.nCalls, 1);
    EXPECT_FALSE(outcome.bSaved);
    EXPECT_NE(outcome.strText.find("gone_1.jpg"), std::string::npos) << outcome.strText;
    // No result file may appear at the path derived from the first input.
    EXPECT_FALSE(fs::exists(CHeadlessRun::ResultPath((m_root / "gone_1.jpg").string())));
}

TEST_F(HeadlessRun, AStopEndsTheRunWithoutWaitingForTheChain)
{
    SBracketSpec spec;
    spec.nWidth = 1600;
    spec.nHeight = 1000;
    const auto bracket = WriteBracket(spec, m_root, EBracketFormat::Jpeg8);
    ASSERT_EQ(bracket.size(), 3u);
    SOutcome outcome;
    const auto t0 = std::chrono::steady_clock::now();
    {
        CHeadlessRun run({ bracket[0].string(), bracket[1].string(), bracket[2].string() }, outcome.Recorder());
        // Stop comes straight after construction, before three 1600 x 1000 images could be
        // processed; the 20-second bound checks that the run ended without finishing them.
        run.Stop();
        EXPECT_TRUE(run.Wait(60000));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
    EXPECT_EQ(outcome.nCalls, 1);
    EXPECT_FALSE(outcome.bSaved);
    EXPECT_EQ(outcome.strText, "Stopped");
    EXPECT_FALSE(fs::exists(CHeadlessRun::ResultPath(bracket[0].string())));
}

} // namespace
