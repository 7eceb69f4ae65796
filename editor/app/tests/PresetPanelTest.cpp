/*
 * Tests the presets panel in layers: the pure helpers behind it (thumbnail fitting, sort commands,
 * which folders may be edited, the frame's menu, keys and toolbar), the resolving and seeding of
 * preset and LUT folders, the shipped preset content, and CPresetPreviewRenderer. PresetFolders
 * gives each test a fresh temporary root that TearDown removes. PresetRenderer builds on it in a
 * fixed order: it writes the shipped content, writes a three-shot bracket, creates the renderer
 * and only then syncs the bracket into it. The image helpers turn renderer output into QImage so
 * that previews can be compared by mean difference or by counting pixels.
 */
#include "editor/app/commands/CommandTable.h"
#include "editor/app/document/CVelantrixDoc.h"
#include "editor/app/document/PresetContent.h"
#include "editor/app/document/PresetPreviewRenderer.h"
#include "editor/app/views/PresetPanelLogic.h"
#include "platform/Event.h"
#include "platform/tests/CommaLocale.h"
#include "samples/BracketGenerator.h"
#include "tasks/colour/C3DLut.h"

#include <gtest/gtest.h>

#include <QImage>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <thread>

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- logic

TEST(PresetPanelLogic, FitThumbStepsTakesTheLargestStepThatFits)
{
    // One layout case. Going by the worked comment below, the metrics hold the view's client
    // height, the main window's client height, the scroll bar, and then the caption, menu and icon
    // heights.
    struct SCase {
        int32_t nCount;
        SThumbFitMetrics metrics;
        int32_t nExpected;
    };
    // View height 600, scroll bar 16: 582 left. Two of 25 s + 84 fit while
    // s <= 8 (2 x 284 = 568), one while s <= 19 (559), three while s <= 4,
    // which is below the floor of 5.
    const SCase cases[] = {
        { 1, { 600, 0, 16, 0, 0, 0 }, 19 },
        { 2, { 600, 0, 16, 0, 0, 0 }, 8 },
        { 3, { 600, 0, 16, 0, 0, 0 }, 5 },
        { 1, { 5000, 0, 16, 0, 0, 0 }, 45 },
        { 1, { 10, 0, 16, 0, 0, 0 }, 5 },
        // An empty view measures the main window less caption, menu and icon:
        // 700 - 24 - 20 - 32 = 624, less 2 and 16: 606, two fit at s = 8.
        { 2, { 0, 700, 16, 24, 20, 32 }, 8 },
        { 1, { 0, 700, 16, 24, 20, 32 }, 20 },
    };
    // The result is the largest step at which nCount thumbnails fit. The 5000 case shows a cap of
    // 45 even with room to spare, and the 10 case shows the floor of 5 even when nothing fits.
    for (const SCase& c : cases)
        EXPECT_EQ(FitThumbSteps(c.nCount, c.metrics), c.nExpected)
            << c.nCount << " in " << c.metrics.nViewClientHeight << "/" << c.metrics.nMainClientHeight;
    // 280 = 25 x 8 + 80. That is four less than the 284 each thumbnail takes in the fit above.
    EXPECT_EQ(ThumbEdgeOfStep(8), 280);
}

TEST(PresetPanelLogic, SortCommandsFlipTheDirectionOrSetTheCriterion)
{
    // nKey is signed: its sign is the direction and its magnitude is the criterion. The ascending
    // and sort-button commands flip the sign (4 becomes -4). Criterion commands set the magnitude
    // and keep the sign (-1 with 32780 gives -4). An unrelated command such as 33001 leaves the
    // key unchanged.
    struct SCase {
        int32_t nKey, nId, nExpected;
    };
    const SCase cases[] = {
        { 1, ID_PRESET_ASCENDING, -1 },
        { -5, ID_PRESET_ASCENDING_MENU, 5 },
        { 4, ID_PRESET_SORT_BUTTON, -4 },
        { 1, 32780, 4 },
        { -1, 32780, -4 },
        { 5, 32777, 1 },
        { -4, 32781, -5 },
        { 3, 33001, 3 },
    };
    for (const SCase& c : cases)
        EXPECT_EQ(ApplySortCommand(c.nKey, c.nId), c.nExpected) << c.nKey << " " << c.nId;
    // A criterion command shows as checked whenever the magnitude matches, whatever the direction.
    // Of the direction commands, ascending is checked for a key of 0 and the sort button is
    // unchecked for -1.
    EXPECT_TRUE(IsSortCommandChecked(4, 32780));
    EXPECT_TRUE(IsSortCommandChecked(-4, 32780));
    EXPECT_FALSE(IsSortCommandChecked(4, 32777));
    EXPECT_TRUE(IsSortCommandChecked(0, ID_PRESET_ASCENDING));
    EXPECT_FALSE(IsSortCommandChecked(-1, ID_PRESET_SORT_BUTTON));
}

TEST(PresetPanelLogic, RenameAndDeleteOnlyInTheUsersFolders)
{
    // Slot 3 resolves to the user's Presets/04 and slots 4 to 6 hold LUT sets, as the folder test
    // below shows. Slots 0 to 2 and 7 to 8 stay read-only.
    for (int32_t nSlot = 0; nSlot <= 8; ++nSlot)
        EXPECT_EQ(CanEditPresetFolder(nSlot), nSlot == 3 || (nSlot >= 4 && nSlot <= 6)) << nSlot;
    // The nine folder commands are contiguous, 33017 to 33025 for slots 0 to 8. Anything outside
    // that range gives -1.
    EXPECT_EQ(PresetSlotOfCommand(33017), 0);
    EXPECT_EQ(PresetSlotOfCommand(33025), 8);
    EXPECT_EQ(PresetSlotOfCommand(33026), -1);
    EXPECT_EQ(PresetSlotOfCommand(33016), -1);
}

TEST(PresetPanelLogic, TheFramesMenuKeysAndToolbarAreThePresetCommands)
{
    // Menu 151 holds the two 3D LUT commands of the document.
    std::set<int32_t> menu;
    // Only command entries are collected, so other kinds of menu entry do not affect the counts.
    for (const SMenuEntry& entry : GetMenu(IDR_PRESETS_FRAME))
        if (entry.kind == SMenuEntry::kCommand)
            menu.insert(entry.nId);
    EXPECT_EQ(menu.count(ID_3DLUT_TEST_IMAGE), 1u);
    EXPECT_EQ(menu.count(ID_CREATE_3DLUT_PRESET), 1u);
    EXPECT_EQ(menu.count(ID_EDIT_UNDO), 1u);

    // Keys are compared by position and the sizes must match, so the order counts and so does any
    // extra entry. Ctrl+C and Ctrl+Ins share one command.
    const std::vector<std::pair<std::string, int32_t>> keys
        = { { "Enter", 33001 }, { "F5", 33013 }, { "Del", 32910 }, { "F2", 32911 }, { "Ctrl+C", 57634 },
              { "Ctrl+Ins", 57634 }, { "Ctrl+A", 57642 }, { "Ctrl+Enter", 1611 }, { "F11", 32820 } };
    const auto& table = GetAcceleratorTable(IDR_PRESETS_FRAME);
    ASSERT_EQ(table.size(), keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(table[i].strKey, keys[i].first);
        EXPECT_EQ(table[i].nId, keys[i].second);
    }

    // The nine folder commands come first, in slot order, followed by the rest in toolbar order.
    // Every button must also exist in the command table with a non-empty tooltip.
    const std::vector<int32_t> buttons = { 33017, 33018, 33019, 33020, 33021, 33022, 33023, 33024, 33025, 33008, 166,
        33013, 33012, 33014, 33015, 33016, 32820 };
    EXPECT_EQ(GetToolbarButtons(IDR_PRESETS_TOOLBAR), buttons);
    for (int32_t nId : buttons) {
        const SCommandInfo* pInfo = FindCommand(nId);
        ASSERT_NE(pInfo, nullptr) << nId;
        EXPECT_FALSE(CommandTooltip(*pInfo).empty()) << nId;
    }
}

class PresetFolders : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the XXXXXX in place, so afterwards tmpl holds the created directory's
        // path. A failed ASSERT here ends SetUp and the test body does not run.
        char tmpl[] = "/tmp/vxpresetsXXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_root = tmpl;
    }
    // Removes the whole tree, including everything the test wrote or seeded there.
    void TearDown() override { fs::remove_all(m_root); }
    fs::path m_root;
};

TEST_F(PresetFolders, SetsComeFromTheProgramAndLutFolderOneIsSeededOnce)
{
    const fs::path user = m_root / "user", program = m_root / "program";
    fs::create_directories(program / "Presets" / "01");
    fs::create_directories(program / "3DLUT" / "01");
    std::ofstream(program / "3DLUT" / "01" / "Warm.cube") << "LUT_3D_SIZE 2\n";

    fs::path folder;
    std::string strMask;
    // Slot n resolves to folder number n + 1. A set that ships in the program folder is used from
    // there, with the *.vxh mask.
    ASSERT_TRUE(ResolvePresetFolderIn(0, user, program, folder, strMask));
    EXPECT_EQ(folder, program / "Presets" / "01");
    EXPECT_EQ(strMask, "*.vxh");
    // Set 2 is not shipped here: the user's folder stands in.
    ASSERT_TRUE(ResolvePresetFolderIn(1, user, program, folder, strMask));
    EXPECT_EQ(folder, user / "Presets" / "02");
    // A set that is not shipped resolves to the user's folder, which is created on demand.
    ASSERT_TRUE(ResolvePresetFolderIn(3, user, program, folder, strMask));
    EXPECT_EQ(folder, user / "Presets" / "04");
    EXPECT_TRUE(fs::is_directory(folder));

    // LUT slots resolve to the user's 3DLUT folders with a mask of two patterns. The first one is
    // seeded by copying the shipped LUT into it.
    ASSERT_TRUE(ResolvePresetFolderIn(4, user, program, folder, strMask));
    EXPECT_EQ(folder, user / "3DLUT" / "01");
    EXPECT_EQ(strMask, "*.cube;*.v3dl");
    EXPECT_TRUE(fs::exists(folder / "Warm.cube"));
    // A LUT the user deleted does not come back.
    fs::remove(folder / "Warm.cube");
    // A second resolve does not copy again: seeding happens once per folder, not whenever the file
    // is missing.
    ASSERT_TRUE(ResolvePresetFolderIn(4, user, program, folder, strMask));
    EXPECT_FALSE(fs::exists(folder / "Warm.cube"));
    // Other LUT folders start empty.
    ASSERT_TRUE(ResolvePresetFolderIn(5, user, program, folder, strMask));
    EXPECT_TRUE(fs::is_empty(folder));
    // Slots outside 0 to 8, above or below, are rejected.
    EXPECT_FALSE(ResolvePresetFolderIn(9, user, program, folder, strMask));
    EXPECT_FALSE(ResolvePresetFolderIn(-1, user, program, folder, strMask));
}

TEST(PresetPanelLogic, DownloadDialogOffersLinksOnlyForConfiguredPages)
{
    // With all three pages empty there are no anchors and no link flag. The content still names
    // the folder so the user knows where to put files.
    const SLutDownloadText none = MakeLutDownloadText({ "", "", "" }, "/home/u/3DLUT/01");
    EXPECT_EQ(none.strInstruction, "3D LUT files are required.");
    EXPECT_FALSE(none.bLinks);
    EXPECT_EQ(none.strContent.find("<a"), std::string::npos);
    EXPECT_NE(none.strContent.find("/home/u/3DLUT/01"), std::string::npos);

    // Only the non-empty pages become anchors, each shown as its own URL; the first one follows a
    // line break.
    const SLutDownloadText some = MakeLutDownloadText({ "https://a.example/luts", "", "https://b.example" }, "/x");
    EXPECT_TRUE(some.bLinks);
    EXPECT_NE(some.strContent.find("Click to download for free."), std::string::npos);
    EXPECT_NE(
        some.strContent.find("\n<a href=\"https://a.example/luts\">https://a.example/luts</a>"), std::string::npos);
    EXPECT_NE(some.strContent.find("<a href=\"https://b.example\">https://b.example</a>"), std::string::npos);
}

// The download dialog is offered only while the setting is on and the
// folder holds no LUT for the list to show.
TEST_F(PresetFolders, TheDownloadIsOfferedOnlyForALutFolderWithoutLuts)
{
    // A directory named like a LUT and a text file must both be ignored, so only regular files
    // with a LUT extension count.
    const fs::path folder = m_root / "luts";
    fs::create_directories(folder / "sub.cube"); // a folder, not a LUT
    std::ofstream(folder / "readme.txt") << "x";
    const struct {
        const char* pszCase;
        const char* pszFile; // added before the case
        bool bSetting;
        bool bOffered;
    } cases[] = {
        { "the setting off", nullptr, false, false },
        { "nothing but a text file and a folder", nullptr, true, true },
        { "a .v3dl in upper case", "Film.V3DL", true, false },
        { "a .cube beside it", "Warm.cube", true, false },
    };
    // The cases add up, because each file stays in the folder. So "the setting off" runs first
    // while the folder is empty, and the later cases see earlier files.
    for (const auto& c : cases) {
        if (c.pszFile != nullptr)
            std::ofstream(folder / c.pszFile) << "LUT";
        EXPECT_EQ(ShouldOfferLutDownload(c.bSetting, folder), c.bOffered) << c.pszCase;
    }
    // A folder that cannot be read lists nothing, so the download is offered just as it would be
    // for an empty folder.
    EXPECT_TRUE(ShouldOfferLutDownload(true, m_root / "missing")) << "a folder that cannot be read shows nothing";
}

// ---------------------------------------------------------------- content

TEST_F(PresetFolders, ShippedPresetsAllLoadAndDifferAndTheLutsRead)
{
    std::string strError;
    // Writes Presets/01 to 03 and 3DLUT/01 under the root.
    ASSERT_TRUE(WriteShippedPresetContent(m_root, strError)) << strError;

    // One document is reused for every file. Each load replaces the task settings, and the
    // serialised record goes into a set so that two identical presets collapse into one entry.
    CVelantrixDoc doc;
    ASSERT_TRUE(doc.BuildTaskList());
    std::set<std::vector<uint8_t>> records;
    size_t nFiles = 0;
    for (int nSet = 1; nSet <= 3; ++nSet) {
        const fs::path folder = m_root / "Presets" / ("0" + std::to_string(nSet));
        ASSERT_TRUE(fs::is_directory(folder));
        for (const auto& entry : fs::directory_iterator(folder)) {
            ++nFiles;
            CTask* pFirst = nullptr;
            ASSERT_TRUE(doc.LoadPresetQuiet(entry.path(), &pFirst)) << entry.path();
            // What the file set, as the settings writer stores it.
            CMemFile settings;
            ASSERT_TRUE(doc.StoreTaskSettings(kTaskViewKey, settings));
            records.insert(settings.m_bytes);
        }
    }
    size_t nLooks = 0;
    for (const auto& set : GetShippedPresetSets())
        nLooks += set.size();
    // One file per shipped look, and with the set size below, no two looks store the same bytes.
    EXPECT_EQ(nFiles, nLooks);
    EXPECT_EQ(records.size(), nFiles) << "two shipped presets hold the same settings";

    size_t nLuts = 0;
    for (const auto& entry : fs::directory_iterator(m_root / "3DLUT" / "01")) {
        ++nLuts;
        C3DLut lut;
        EXPECT_EQ(lut.LoadCubeFile(entry.path(), nullptr), LUT_STATUS_LOADED) << entry.path();
        // Each shipped LUT must parse as a cube file of size 17.
        EXPECT_EQ(lut.m_nSize, 17);
    }
    EXPECT_EQ(nLuts, GetShippedLutLooks().size());
}

// ---------------------------------------------------------------- renderer

// Mean absolute difference per sample of two 8-bit images of one size.
double MeanDifference(const QImage& a, const QImage& b)
{
    // A size mismatch returns a huge value so that any threshold comparison fails.
    if (a.size() != b.size())
        return 1e9;
    double fSum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            fSum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    // The sum is divided by three channels times the pixel count, giving a mean on the 0 to 255
    // scale.
    return fSum / (3.0 * a.width() * a.height());
}

QImage ToQImage(const CAImage& image)
{
    // Copies pixel by pixel through GetPixelRGB8, so any image class that offers it becomes an
    // 8-bit RGB QImage.
    const int W = static_cast<int>(image.GetWidth(true)), H = static_cast<int>(image.GetHeight(true));
    QImage out(W, H, QImage::Format_RGB888);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            uint8_t rgb[3];
            image.GetPixelRGB8(rgb, static_cast<uint32_t>(x), static_cast<uint32_t>(y));
            out.setPixel(x, y, qRgb(rgb[0], rgb[1], rgb[2]));
        }
    return out;
}

// Builds a load record with one project item per path, in the given order, each with exposure 0.
// SyncSourceImages compares only this list.
std::unique_ptr<CTaskParamsLoad> LoadRecordOf(const std::vector<fs::path>& paths)
{
    auto record = std::make_unique<CTaskParamsLoad>();
    for (const auto& path : paths) {
        auto pItem = std::make_unique<CThumbItemProject>(path);
        pItem->m_nExposure = 0;
        record->m_items.push_back(std::move(pItem));
    }
    return record;
}

class PresetRenderer : public PresetFolders {
protected:
    void SetUp() override
    {
        // Must run first, since m_root is used for everything below.
        PresetFolders::SetUp();
        std::string strError;
        ASSERT_TRUE(WriteShippedPresetContent(m_root / "content", strError)) << strError;
        SBracketSpec spec;
        spec.nWidth = 360;
        spec.nHeight = 240;
        // A 360 x 240 bracket; the renderer's private document decodes these three JPEGs as its
        // sources.
        m_bracket = WriteBracket(spec, m_root / "bracket", EBracketFormat::Jpeg8);
        ASSERT_EQ(m_bracket.size(), 3u);
        ASSERT_TRUE(m_renderer.Create());
        // The sources must be synced after Create and before any Render.
        m_renderer.SyncSourceImages(*LoadRecordOf(m_bracket));
    }
    fs::path Preset(int nSet, const std::string& strName) const
    {
        return m_root / "content" / "Presets" / ("0" + std::to_string(nSet)) / (strName + ".vxh");
    }
    std::vector<fs::path> m_bracket;
    CPresetPreviewRenderer m_renderer;
    // The stop event passed to every Render. The stop test sets it from another thread and resets
    // it between passes.
    CEventReset m_stop;
};

TEST_F(PresetRenderer, TwoPresetsGiveTwoPreviewsAndACorruptFileFails)
{
    const fs::path corrupt = m_root / "corrupt.vxh";
    // Text that is not a project file, so the render must report failure rather than produce a
    // picture.
    std::ofstream(corrupt) << "VXEE but nothing a project file holds";

    CAImageRGB8 natural, mono, broken;
    CColorProfile profile;
    ASSERT_EQ(m_renderer.Render(Preset(1, "Natural"), PRESET_KIND_SETTINGS, 160, &m_stop, natural, profile),
        PRESET_RENDER_DONE);
    EXPECT_EQ(natural.GetWidth(true), 160u);
    // The aspect ratio is kept: 160 x 240 / 360 = 106.7, so about 107 rows.
    EXPECT_NEAR(natural.GetHeight(true), 107.0, 1.0);
    EXPECT_EQ(m_renderer.Render(corrupt, PRESET_KIND_SETTINGS, 160, &m_stop, broken, profile), PRESET_RENDER_FAILED);
    ASSERT_EQ(m_renderer.Render(Preset(3, "Black and white"), PRESET_KIND_SETTINGS, 160, &m_stop, mono, profile),
        PRESET_RENDER_DONE);

    const QImage a = ToQImage(natural), b = ToQImage(mono);
    // The two looks must differ by more than three levels on average.
    EXPECT_GT(MeanDifference(a, b), 3.0);
    // The black-and-white look has no colour left.
    int nColoured = 0;
    for (int y = 0; y < b.height(); ++y)
        for (int x = 0; x < b.width(); ++x) {
            const QRgb p = b.pixel(x, y);
            // A pixel whose channels spread by more than 3 counts as coloured.
            if (std::abs(qRed(p) - qGreen(p)) > 3 || std::abs(qGreen(p) - qBlue(p)) > 3)
                ++nColoured;
        }
    EXPECT_EQ(nColoured, 0);
    // The natural look keeps the scene's colour patches.
    int nColourful = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            // A red to blue gap of more than 30 marks a clearly coloured pixel; more than 50 such
            // pixels must survive.
            if (std::abs(qRed(p) - qBlue(p)) > 30)
                ++nColourful;
        }
    EXPECT_GT(nColourful, 50);
}

TEST_F(PresetRenderer, ALutFileRendersThroughTheLutTask)
{
    CAImageRGB8 warm, cool;
    CColorProfile profile;
    const fs::path luts = m_root / "content" / "3DLUT" / "01";
    ASSERT_EQ(m_renderer.Render(luts / "Warm.cube", PRESET_KIND_LUT, 120, &m_stop, warm, profile), PRESET_RENDER_DONE);
    ASSERT_EQ(m_renderer.Render(luts / "Cool.cube", PRESET_KIND_LUT, 120, &m_stop, cool, profile), PRESET_RENDER_DONE);
    const QImage a = ToQImage(warm), b = ToQImage(cool);
    double fRedMinusBlue = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            fRedMinusBlue
                += (qRed(a.pixel(x, y)) - qBlue(a.pixel(x, y))) - (qRed(b.pixel(x, y)) - qBlue(b.pixel(x, y)));
    // Warm must exceed cool in red minus blue by more than ten levels per pixel on average.
    EXPECT_GT(fRedMinusBlue / (a.width() * a.height()), 10.0);
    // A missing LUT file fails; the output image passed in is the one the earlier call filled.
    EXPECT_EQ(
        m_renderer.Render(luts / "missing.cube", PRESET_KIND_LUT, 120, &m_stop, warm, profile), PRESET_RENDER_FAILED);
}

// The preview is the project's own image after the preset: the project
// document with the preset applied, processed and scaled to the preview's
// size, differs from the preview by a few levels at most on average.
TEST_F(PresetRenderer, APreviewIsTheProjectsImageWithThePreset)
{
    // For each preset, a fresh project document applies the preset and processes at full size. Its
    // result is smoothly scaled to the preview's size and compared with the preview.
    for (const auto& [nSet, strName] :
        { std::pair<int, std::string> { 2, "Dramatic" }, { 3, "Black and white red filter" } }) {
        CVelantrixDoc project;
        ASSERT_TRUE(project.BuildTaskList());
        project.SetSourceFiles(m_bracket);
        CTask* pFirst = nullptr;
        ASSERT_TRUE(project.ApplyPresetFile(Preset(nSet, strName), &pFirst, 1, false));
        ASSERT_EQ(project.Process(), TASK_RESULT_DONE);
        std::unique_ptr<CAImageRGB16> pResult = project.GetResultImage();
        ASSERT_NE(pResult, nullptr);

        CAImageRGB8 preview;
        CColorProfile profile;
        ASSERT_EQ(m_renderer.Render(Preset(nSet, strName), PRESET_KIND_SETTINGS, 240, &m_stop, preview, profile),
            PRESET_RENDER_DONE);
        const QImage rendered = ToQImage(preview);
        const QImage scaled
            = ToQImage(*pResult).scaled(rendered.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const double fDifference = MeanDifference(rendered, scaled);
        // Logs the measured difference into the test report so drift can be followed over time.
        RecordProperty("mean_difference_" + std::to_string(nSet), std::to_string(fDifference));
        EXPECT_LT(fDifference, 6.0) << strName;
    }
}

TEST_F(PresetRenderer, OnlyADifferentImageListCountsAsAChangeOfSources)
{
    std::unique_ptr<CTaskParamsLoad> same = LoadRecordOf(m_bracket);
    // SetUp already synced this list, so the same list is no change. Neither is a flipped
    // noise-reduction flag, because only the list of images counts.
    EXPECT_FALSE(m_renderer.SyncSourceImages(*same));
    same->m_bNoiseReduction = !same->m_bNoiseReduction;
    EXPECT_FALSE(m_renderer.SyncSourceImages(*same));

    // Fewer images, the full list again, and the same images in a new order each count as a
    // change.
    const std::vector<fs::path> two(m_bracket.begin(), m_bracket.begin() + 2);
    EXPECT_TRUE(m_renderer.SyncSourceImages(*LoadRecordOf(two)));
    EXPECT_TRUE(m_renderer.SyncSourceImages(*LoadRecordOf(m_bracket)));
    std::vector<fs::path> reordered = m_bracket;
    std::swap(reordered[0], reordered[2]);
    EXPECT_TRUE(m_renderer.SyncSourceImages(*LoadRecordOf(reordered)));
}

TEST_F(PresetRenderer, RendersNeverTouchTheProjectDocument)
{
    CVelantrixDoc project;
    ASSERT_TRUE(project.BuildTaskList());
    project.SetSourceFiles(m_bracket);
    // The project's load mutex stays held by this thread for the rest of the test, including while
    // the renderer renders.
    std::lock_guard<std::recursive_mutex> lock(project.m_taskLoad.m_mutex);
    m_renderer.SyncSourceImages(static_cast<const CTaskParamsLoad&>(*project.m_taskLoad.m_pParams));

    CAImageRGB8 preview;
    CColorProfile profile;
    ASSERT_EQ(
        m_renderer.Render(Preset(2, "Soft"), PRESET_KIND_SETTINGS, 100, &m_stop, preview, profile), PRESET_RENDER_DONE);
    // Nothing of the project was decoded, processed, recorded or marked.
    EXPECT_TRUE(project.m_taskLoad.GetLoaded().empty());
    // No project task finished or holds an output image.
    for (CTask* pTask : project.m_tasks.GetTasks()) {
        EXPECT_NE(pTask->m_nState.load(), TASK_STATE_DONE);
        CAImage* pOutput = pTask->GetOutputImage();
        EXPECT_TRUE(pOutput == nullptr || pOutput->IsEmpty());
    }
    // There is no undo entry, no modified flag and no processing thread.
    EXPECT_FALSE(project.CanUndo());
    EXPECT_FALSE(project.IsModified());
    EXPECT_EQ(project.m_tasks.GetProcessingThread(), nullptr);
    const auto& record = static_cast<const CTaskParamsLoad&>(*project.m_taskLoad.m_pParams);
    // No item of the project's load record holds a decoded image.
    for (const auto& pItem : record.m_items)
        EXPECT_EQ(pItem->m_pImage, nullptr);
}

// A stop set while the private pass runs ends the render with a stopped
// pass, and the renderer renders again afterwards.
TEST_F(PresetRenderer, AStopEndsARenderInTheMiddleOfItsPass)
{
    CAImageRGB8 preview;
    CColorProfile profile;
    // Stops at the start of the pass, in the decode of the sources and in
    // the effects after it (the whole pass takes about a second here).
    for (const int nDelayMs : { 0, 100, 300 }) {
        // Each pass starts with undecoded sources and an unset stop, so every delay begins from
        // the same state.
        m_renderer.Release();
        m_stop.ResetEvent();
        // The tasks of the pass that have ended; counted just after the
        // stop, the pass may end at most the one it was running then.
        auto doneTasks = [&] {
            int n = 0;
            for (CTask* pTask : m_renderer.GetDocument().m_tasks.GetTasks())
                n += pTask->m_nState.load() == TASK_STATE_DONE ? 1 : 0;
            return n;
        };
        std::atomic<int> nDoneAtStop { 0 };
        std::thread stopper;
        // Called once the pass starts. The thread it launches sets the stop after the delay and
        // counts the finished tasks at that moment.
        m_renderer.m_pfnOnPassStarted = [&] {
            stopper = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(nDelayMs));
                m_stop.SetEvent();
                nDoneAtStop = doneTasks();
            });
        };
        const int32_t nResult
            = m_renderer.Render(Preset(1, "Landscape"), PRESET_KIND_SETTINGS, 300, &m_stop, preview, profile);
        // Joined before its count is read, so nDoneAtStop is final.
        stopper.join();
        // Only the zero delay must stop. With longer delays a fast machine may finish first, so
        // DONE is accepted too.
        if (nDelayMs == 0) {
            EXPECT_EQ(nResult, PRESET_RENDER_STOPPED);
        }
        if (nResult == PRESET_RENDER_STOPPED) {
            // The pass was stopped, not waited out: no task ended after the
            // one the stop met.
            EXPECT_LE(doneTasks(), nDoneAtStop + 1) << nDelayMs;
            EXPECT_EQ(m_renderer.GetDocument().m_tasks.GetProcessingThread(), nullptr);
        } else {
            EXPECT_EQ(nResult, PRESET_RENDER_DONE) << nDelayMs;
        }
    }

    // The renderer renders again afterwards.
    m_stop.ResetEvent();
    // The hook is cleared so that the final render is not stopped.
    m_renderer.m_pfnOnPassStarted = nullptr;
    EXPECT_EQ(m_renderer.Render(Preset(1, "Landscape"), PRESET_KIND_SETTINGS, 100, &m_stop, preview, profile),
        PRESET_RENDER_DONE);
    EXPECT_EQ(preview.GetWidth(true), 100u);
}

TEST_F(PresetRenderer, ReleaseDropsTheDecodedSourcesAndTheNextRenderLoadsThemAgain)
{
    CAImageRGB8 preview;
    CColorProfile profile;
    ASSERT_EQ(m_renderer.Render(Preset(1, "Natural"), PRESET_KIND_SETTINGS, 100, &m_stop, preview, profile),
        PRESET_RENDER_DONE);
    // A render leaves the decoded sources in the renderer's document.
    EXPECT_FALSE(m_renderer.GetDocument().m_taskLoad.GetLoaded().empty());
    m_renderer.Release();
    EXPECT_TRUE(m_renderer.GetDocument().m_taskLoad.GetLoaded().empty());
    // Release empties the loaded list and resets the load task's state, so the next render must
    // decode again.
    EXPECT_EQ(m_renderer.GetDocument().m_taskLoad.m_nState.load(), TASK_STATE_NOT_PROCESSED);
    ASSERT_EQ(m_renderer.Render(Preset(1, "Natural"), PRESET_KIND_SETTINGS, 140, &m_stop, preview, profile),
        PRESET_RENDER_DONE);
    // The new width shows the second render really ran.
    EXPECT_EQ(preview.GetWidth(true), 140u);
}

} // namespace

// The shipped 3D LUT files are written with a point for the decimal mark in
// every locale (a comma would read as the end of a number): the text is the
// same in a comma locale as in "C".
TEST(PresetContent, TheShippedLutTextIsTheSameInACommaLocale)
{
    // For each look, the text is first built in the current locale and then again inside the comma
    // locale, and the two must be equal.
    for (const SLutLook& look : GetShippedLutLooks()) {
        SCOPED_TRACE(look.strName);
        const std::string strText = MakeCubeText(look, 3);
        EXPECT_EQ(strText.find(','), std::string::npos);
        EXPECT_NE(strText.find("LUT_3D_SIZE 3\n"), std::string::npos);
        CCommaLocale locale;
        // If the comma locale is missing, the test stops here, because the comparison would prove
        // nothing.
        ASSERT_TRUE(locale.IsSet()) << kCommaLocale << " is missing: scripts/install-deps.sh generates it";
        EXPECT_EQ(MakeCubeText(look, 3), strText);
    }
}
