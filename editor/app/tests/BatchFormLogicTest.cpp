/*
 * Tests the form's rules for a batch job, which are static helpers that read a CBatchJob and typed
 * text. The helpers decide when outputs may take their sources' names, clamp typed numbers, and
 * check a start field by field, reporting a message and a control to focus. They also set which
 * controls are enabled from the boxes and the running state, and give the button and counter
 * texts. The last test checks that CBatchLogQueue takes lines from several threads while another
 * thread drains them.
 */
#include "editor/app/views/BatchFormLogic.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The form warns only when an output can take its source's name: same
// folder, replace existing, and no suffix (the box off, or an empty one).
TEST(BatchFormLogic, WarnsWhenOutputsCanTakeTheirSourcesNames)
{
    // Only the first two rows warn: same folder, replace, and either no suffix box or an empty
    // suffix.
    const struct {
        bool bSameFolder;
        bool bReplace;
        bool bAddSuffix;
        const char* pszSuffix;
        bool bWarns;
    } cases[] = {
        { true, true, false, "_velantrix", true },
        { true, true, true, "", true },
        { true, true, true, "_velantrix", false },
        { true, false, false, "", false },
        { false, true, false, "", false },
        { false, false, false, "", false },
    };
    for (const auto& c : cases) {
        CBatchJob job;
        job.bSameFolder = c.bSameFolder;
        job.bReplaceExisting = c.bReplace;
        job.bAddSuffix = c.bAddSuffix;
        job.strSuffix = c.pszSuffix;
        EXPECT_EQ(CBatchFormLogic::WarnsOfSameNames(job), c.bWarns)
            << c.bSameFolder << c.bReplace << c.bAddSuffix << " '" << c.pszSuffix << "'";
    }
}

TEST(BatchFormLogic, TypedNumbersAreStoredWithinTheirLimits)
{
    // Values under 16, including empty text, are stored as 16, so "5" gives 16. Anything past the
    // int32 range is stored as 2147483647.
    const std::pair<const char*, int32_t> sides[] = {
        { "5", 16 },
        { "16", 16 },
        { "800", 800 },
        { "", 16 },
        { "2147483647", 2147483647 },
        // Longer than 32 bits hold: the largest that fits, never a wrap.
        { "99999999999999999999", 2147483647 },
        { "4294967296", 2147483647 },
    };
    for (const auto& [pszTyped, nStored] : sides)
        EXPECT_EQ(CBatchFormLogic::StoredLongerSide(pszTyped), nStored) << pszTyped;
    // Resolution has a ceiling of 9999, so "12000" and a 20-digit number both store 9999.
    const std::pair<const char*, int32_t> resolutions[] = {
        { "300", 300 },
        { "9999", 9999 },
        { "12000", 9999 },
        { "99999999999999999999", 9999 },
    };
    for (const auto& [pszTyped, nStored] : resolutions)
        EXPECT_EQ(CBatchFormLogic::StoredResolution(pszTyped), nStored) << pszTyped;
}

TEST(BatchFormLogic, StartIsCheckedFieldByField)
{
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array. A null
    // result means no folder was made.
    char tmpl[] = "/tmp/vxbatchformXXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const fs::path root = tmpl;
    // A regular file, so a destination naming a file is refused with the same message as a missing
    // folder.
    std::ofstream(root / "file.txt") << "x";
    const std::vector<std::string> settings = { "/p/look.vxh" };

    struct SCase {
        bool bSameFolder;
        std::string strDestination;
        std::vector<std::string> settings;
        bool bOk;
        const char* pszMessage;
        int32_t nFocus;
    };
    // The destination is checked before the settings list. A path ending in a separator and spaces
    // still passes.
    const SCase cases[] = {
        { false, "", settings, false, vxbatch::kNoDestination, IDC_BATCH_DESTINATION },
        { false, (root / "missing").string(), settings, false, vxbatch::kInvalidDestination, IDC_BATCH_DESTINATION },
        { false, (root / "file.txt").string(), settings, false, vxbatch::kInvalidDestination, IDC_BATCH_DESTINATION },
        { false, root.string() + "/  ", settings, true, "", 0 },
        { false, root.string(), {}, false, vxbatch::kNoSettingsFile, IDC_BATCH_SETTINGS },
        // With the same-folder box on the destination is not looked at.
        { true, "", settings, true, "", 0 },
        { true, "", {}, false, vxbatch::kNoSettingsFile, IDC_BATCH_SETTINGS },
    };
    for (const SCase& c : cases) {
        CBatchJob job;
        job.bSameFolder = c.bSameFolder;
        std::string strMessage;
        int32_t nFocus = 0;
        // On success the message stays empty and the focus stays 0.
        EXPECT_EQ(CBatchFormLogic::CheckStart(job, c.strDestination, c.settings, strMessage, nFocus), c.bOk)
            << c.strDestination;
        EXPECT_EQ(strMessage, c.pszMessage) << c.strDestination;
        EXPECT_EQ(nFocus, c.nFocus) << c.strDestination;
    }
    fs::remove_all(root);
}

TEST(BatchFormLogic, ControlsFollowTheirBoxesAndTheRun)
{
    // With the same-folder box on and TIFF16 chosen, these six controls are disabled even when not
    // running.
    CBatchJob job;
    job.bSameFolder = true;
    job.nFormat = BATCH_FORMAT_TIFF16;
    EXPECT_FALSE(CBatchFormLogic::IsControlEnabled(IDC_BATCH_DESTINATION, job, false));
    EXPECT_FALSE(CBatchFormLogic::IsControlEnabled(IDC_BATCH_SUFFIX, job, false));
    EXPECT_FALSE(CBatchFormLogic::IsControlEnabled(IDC_BATCH_QUALITY, job, false));
    EXPECT_FALSE(CBatchFormLogic::IsControlEnabled(IDC_BATCH_QUALITY_LABEL, job, false));
    EXPECT_FALSE(CBatchFormLogic::IsControlEnabled(IDC_BATCH_LONGER_SIDE, job, false));
    EXPECT_FALSE(CBatchFormLogic::IsControlEnabled(IDC_BATCH_RESOLUTION, job, false));
    job.bSameFolder = false;
    job.bAddSuffix = true;
    job.nFormat = BATCH_FORMAT_JPEG;
    job.bResize = true;
    job.bSetResolution = true;
    const int32_t dependent[] = { IDC_BATCH_DESTINATION, IDC_BATCH_SUFFIX, IDC_BATCH_QUALITY, IDC_BATCH_QUALITY_LABEL,
        IDC_BATCH_QUALITY_VALUE, IDC_BATCH_LONGER_SIDE, IDC_BATCH_RESOLUTION };
    // Once their boxes and a JPEG format are set, each dependent control is enabled when idle and
    // disabled while running.
    for (int32_t nId : dependent) {
        EXPECT_TRUE(CBatchFormLogic::IsControlEnabled(nId, job, false)) << nId;
        EXPECT_FALSE(CBatchFormLogic::IsControlEnabled(nId, job, true)) << nId;
    }
    // While running only the log, the counter and the buttons stay.
    for (const SBatchCheckBox& box : GetBatchCheckBoxes())
        EXPECT_FALSE(CBatchFormLogic::IsControlEnabled(box.nId, job, true)) << box.nId;
    for (int32_t nId : { IDC_BATCH_LOG, IDC_BATCH_COUNTER, IDC_BATCH_PROCESS, IDC_BATCH_EXIT })
        EXPECT_TRUE(CBatchFormLogic::IsControlEnabled(nId, job, true)) << nId;

    // Each box edits a field of its own: all set through the boxes, every
    // field of the job is on.
    CBatchJob all;
    // Each pField is a member pointer into CBatchJob. All are cleared first, then each is checked
    // false before being set. A field shared by two boxes would already read true and fail.
    for (const SBatchCheckBox& box : GetBatchCheckBoxes())
        all.*box.pField = false;
    for (const SBatchCheckBox& box : GetBatchCheckBoxes()) {
        EXPECT_FALSE(all.*box.pField) << box.nId;
        all.*box.pField = true;
    }
    // Seventeen boxes are expected.
    EXPECT_EQ(GetBatchCheckBoxes().size(), 17u);
}

TEST(BatchFormLogic, ButtonAndCounter)
{
    // true gives "Process" and false gives "Abort".
    EXPECT_EQ(CBatchFormLogic::ProcessButtonText(true), "Process");
    EXPECT_EQ(CBatchFormLogic::ProcessButtonText(false), "Abort");
    CBatchJob job;
    EXPECT_FALSE(CBatchFormLogic::IsProcessButtonEnabled(job));
    job.AddSet({ "/a/1.jpg", "/a/2.jpg" });
    EXPECT_TRUE(CBatchFormLogic::IsProcessButtonEnabled(job));
    // The text is the first argument minus the second, over the first: (3, 1) gives "2/3".
    EXPECT_EQ(CBatchFormLogic::CounterText(3, 3), "0/3");
    EXPECT_EQ(CBatchFormLogic::CounterText(3, 1), "2/3");
    EXPECT_EQ(CBatchFormLogic::CounterText(0, 0), "0/0");
}

// Lines pushed from several threads come out whole and, per thread, in
// their order.
TEST(BatchFormLogic, LogQueueKeepsEachThreadsOrder)
{
    // Two producers push 2000 lines each while this thread takes 50 times concurrently. A final
    // Take after both joins drains the rest, so exactly 4000 lines must arrive.
    CBatchLogQueue queue;
    std::vector<std::string> taken;
    std::thread a([&] {
        for (int i = 0; i < 2000; ++i)
            queue.Push("a" + std::to_string(i));
    });
    std::thread b([&] {
        for (int i = 0; i < 2000; ++i)
            queue.Push("b" + std::to_string(i));
    });
    for (int i = 0; i < 50; ++i)
        for (std::string& strLine : queue.Take())
            taken.push_back(std::move(strLine));
    a.join();
    b.join();
    for (std::string& strLine : queue.Take())
        taken.push_back(std::move(strLine));
    ASSERT_EQ(taken.size(), 4000u);
    int nA = 0;
    int nB = 0;
    // Lines are split by their first letter. Each thread's counter must match the next number, so
    // any reordering or torn line within a thread fails.
    for (const std::string& strLine : taken) {
        if (strLine[0] == 'a')
            EXPECT_EQ(strLine, "a" + std::to_string(nA++));
        else
            EXPECT_EQ(strLine, "b" + std::to_string(nB++));
    }
}

} // namespace
