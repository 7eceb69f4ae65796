/*
 * Tests the settings sheet: a CConfiguration built from CAppSettings lays the stored fields out as
 * pages of items, and WriteBack copies the edited items back, reporting the keys it wrote and
 * whether a restart is due. Snapshot turns every stored field into a string map, so a test catches
 * any field that changed, not only the ones it expects. The ConfigurationCommand fixture runs a
 * whole CVelantrixApp inside a private temporary root, with the XDG folders redirected and message
 * boxes recorded. OnConfiguration is then driven through the pfnRunConfiguration hook, which
 * stands in for the dialog. The restart path is observed through the named mutexes, the child
 * process and a link probe.
 */
#include "VxTestPaths.h"
#include "common/ProgramLink.h"
#include "editor/app/program/CVelantrixApp.h"
#include "editor/app/settings/CConfiguration.h"
#include "editor/app/tests/TestQtApp.h"
#include "image/core/AppServices.h"
#include "platform/LinkSocket.h"
#include "platform/NamedMutex.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMainWindow>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <type_traits>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Keys = std::vector<std::string>;
using Values = std::map<std::string, std::string>;

// Every stored field of the settings by its stored name, so that a test sees
// any field that changed, not only those it expects to.
Values Snapshot(const CAppSettings& s)
{
    // Each bool becomes "1" or "0" and each integer its decimal text, so settings of every type
    // compare as one map of strings.
    auto b = [](bool v) { return std::string(v ? "1" : "0"); };
    auto n = [](int32_t v) { return std::to_string(v); };
    return {
        { "ThumbSize", n(s.nThumbSize) },
        { "ThumbSort", n(s.nThumbSort) },
        { "ShowEXIF", b(s.bShowEXIF) },
        { "UseICCProfile", b(s.bUseICCProfile) },
        { "ResetUI", b(s.bResetUI) },
        { "RunExternalEditor", b(s.bRunExternalEditor) },
        { "ExternalEditor", b(s.bExternalEditor) },
        { "ExternalEditorPath", s.strExternalEditorPath },
        { "RAW_AutoExp", b(s.bRAW_AutoExp) },
        { "RAW_NR", b(s.bRAW_NR) },
        { "RAW_Profile", n(s.nRAW_Profile) },
        { "RAW_Demosaic", n(s.nRAW_Demosaic) },
        { "CheckForUpdates", b(s.bCheckForUpdates) },
        { "LastUpdate", s.strLastUpdate },
        { "DefaultProjectSuffix", s.strDefaultProjectSuffix },
        { "UseGPU", b(s.bUseGPU) },
        { "DetectGPU", n(s.nDetectGPU) },
        { "HighQualityDisplay", b(s.bHighQualityDisplay) },
        { "BackgroundColor", n(s.nBackgroundColor) },
        { "PreviewWarning", b(s.bPreviewWarning) },
        { "3DLUTDownload", b(s.b3DLUTDownload) },
        { "AlignPresetImages", b(s.bAlignPresetImages) },
        { "DefaultExplorer", b(s.bDefaultExplorer) },
        { "DefaultDeghosting", b(s.bDefaultDeghosting) },
        { "DefaultNoiseReduction", b(s.bDefaultNoiseReduction) },
        { "DefaultCAReduction", b(s.bDefaultCAReduction) },
        { "DefaultAlignImages", b(s.bDefaultAlignImages) },
        { "DefaultPreset", s.strDefaultPreset },
        { "DefaultHDRMode", n(s.nDefaultHDRMode) },
        { "DefaultPreview1280", n(s.nDefaultPreview1280) },
        { "DefaultDPI", n(s.nDefaultDPI) },
        { "PresetProcess", b(s.bPresetProcess) },
        { "PresetCache", b(s.bPresetCache) },
        { "PresetFolder", n(s.nPresetFolder) },
        { "FileDlgCodec", n(s.nFileDlgCodec) },
        { "FileDlgExif", b(s.bFileDlgExif) },
        { "FileDlgLZW", b(s.bFileDlgLZW) },
        { "Skin", n(s.nSkin) },
    };
}

// Sets every item of the sheet to a value other than the default's, and
// returns what the settings must hold afterwards.
Values ChangeEveryItem(CConfiguration& config, const CAppSettings& before)
{
    // The expectation starts from the whole snapshot, so every field that no item sets must still
    // hold its earlier value after WriteBack.
    Values expected = Snapshot(before);
    // Writes the item member that matches the value's C++ type (bool to bValue, int to nValue,
    // anything else to strValue). It records strStored as the expected stored text, which can
    // differ from the value: -300 is stored as "300", and option 2 of ExternalEditor as "1".
    auto set = [&](const char* pszKey, auto value, const std::string& strStored) {
        SConfigItem* pItem = config.Find(pszKey);
        // An ASSERT inside the lambda returns only from the lambda, so a missing key fails the
        // test while the remaining items are still set.
        ASSERT_NE(pItem, nullptr) << pszKey;
        if constexpr (std::is_same_v<decltype(value), bool>)
            pItem->bValue = value;
        else if constexpr (std::is_same_v<decltype(value), int>)
            pItem->nValue = value;
        else
            pItem->strValue = value;
        expected[pszKey] = strStored;
    };
    set("UseGPU", true, "1");
    // DetectGPU has no item on the sheet; it is expected to become 2 only because UseGPU is
    // switched on.
    expected["DetectGPU"] = "2";
    set("DefaultProjectSuffix", std::string("_x"), "_x");
    set("DefaultDPI", -300, "300");
    set("DefaultPreview1280", 0, "0");
    set("DefaultCAReduction", true, "1");
    set("DefaultNoiseReduction", true, "1");
    set("DefaultAlignImages", true, "1");
    set("DefaultDeghosting", true, "1");
    set("DefaultHDRMode", 1, "1");
    set("DefaultExplorer", true, "1");
    set("DefaultPreset", std::string("/p/a.vxh"), "/p/a.vxh");
    set("HighQualityDisplay", false, "0");
    set("PreviewWarning", false, "0");
    set("UseICCProfile", false, "0");
    set("BackgroundColor", 0x008CEF, std::to_string(0x008CEF));
    set("RAW_NR", false, "0");
    set("RAW_AutoExp", false, "0");
    set("RAW_Profile", 4, "4");
    set("ExternalEditor", 2, "1");
    set("ExternalEditorPath", std::string("/usr/bin/gimp"), "/usr/bin/gimp");
    set("PresetProcess", false, "0");
    set("PresetCache", false, "0");
    set("AlignPresetImages", true, "1");
    return expected;
}

// The order in which WriteBack is expected to report the keys. It is not the page order: DetectGPU
// follows UseGPU, and DefaultPreview1280 and DefaultHDRMode come before DefaultCAReduction.
const Keys kWriteBackOrder { "UseGPU", "DetectGPU", "DefaultPreview1280", "DefaultHDRMode", "DefaultCAReduction",
    "DefaultNoiseReduction", "DefaultAlignImages", "DefaultDeghosting", "DefaultExplorer", "DefaultProjectSuffix",
    "DefaultDPI", "DefaultPreset", "HighQualityDisplay", "PreviewWarning", "UseICCProfile", "BackgroundColor", "RAW_NR",
    "RAW_AutoExp", "RAW_Profile", "ExternalEditor", "ExternalEditorPath", "PresetProcess", "PresetCache",
    "AlignPresetImages" };

TEST(Configuration, PagesAndItemsInOrderStartingFromTheSettings)
{
    // Non-default values are used here, so the checks below show that items start from the
    // settings and not from the defaults.
    CAppSettings settings;
    settings.bExternalEditor = true;
    settings.nDefaultDPI = 240;
    settings.strDefaultPreset = "/p/b.vxh";
    // The folder given here is expected to become the DefaultPreset item's initialFolder.
    const CConfiguration config(settings, "/data/Presets/01/");

    const std::vector<std::pair<std::string, Keys>> expected {
        { "Processing", { "UseGPU" } },
        { "Defaults",
            { "DefaultProjectSuffix", "DefaultDPI", "DefaultPreview1280", "DefaultCAReduction", "DefaultNoiseReduction",
                "DefaultAlignImages", "DefaultDeghosting", "DefaultHDRMode", "DefaultExplorer", "DefaultPreset" } },
        { "Display", { "HighQualityDisplay", "PreviewWarning", "UseICCProfile", "BackgroundColor" } },
        { "RAW", { "RAW_NR", "RAW_AutoExp", "RAW_Profile" } },
        { "External Editor", { "ExternalEditor", "ExternalEditorPath" } },
        { "Presets", { "PresetProcess", "PresetCache", "AlignPresetImages" } },
    };
    // ASSERT rather than EXPECT, so the loop never indexes past the pages that exist.
    ASSERT_EQ(config.pages.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(config.pages[i].strCaption, expected[i].first);
        Keys keys;
        for (const SConfigItem& item : config.pages[i].items)
            keys.push_back(item.strKey);
        EXPECT_EQ(keys, expected[i].second) << expected[i].first;
    }
    EXPECT_EQ(config.Find("ExternalEditor")->nValue, 2) << "a set flag shows the second option";
    EXPECT_EQ(config.Find("DefaultDPI")->nValue, 240);
    EXPECT_EQ(config.Find("DefaultPreset")->strValue, "/p/b.vxh");
    EXPECT_EQ(config.Find("DefaultPreset")->initialFolder, fs::path("/data/Presets/01/"))
        << "the default preset is chosen from the presets, not from the 3D LUTs";
    EXPECT_EQ(config.Find("DefaultPreset")->strFilter, "Settings Files (*.vxh)|*.vxh|");
    EXPECT_TRUE(config.Find("ExternalEditorPath")->initialFolder.empty());
    EXPECT_EQ(config.Find("DefaultHDRMode")->options.size(), 3u);
    EXPECT_EQ(config.Find("RAW_Profile")->options.back().strText, "Camera");
}

TEST(Configuration, AcceptWritesBackExactlyTheItemsInOrder)
{
    CAppSettings settings;
    CConfiguration config(settings, "/data/Presets/01/");
    // The expectation is built from the same default settings before WriteBack changes them.
    const Values expected = ChangeEveryItem(config, settings);
    const CConfiguration::SWriteBack result = config.WriteBack(settings);
    EXPECT_EQ(result.written, kWriteBackOrder);
    // A restart is expected because items such as UseGPU, UseICCProfile and the preset options are
    // among those changed.
    EXPECT_TRUE(result.bRestartDue);
    EXPECT_EQ(Snapshot(settings), expected);
}

TEST(Configuration, WriteBackRules)
{
    const fs::path presetFolder = "/data/Presets/01/";
    // Each case changes the sheet; changes lists only the stored fields expected to differ from
    // the untouched settings, and bRestart is the expected restart flag.
    struct SCase {
        const char* pszName;
        std::function<void(CConfiguration&)> change;
        Values changes; // of the settings, beyond the defaults
        bool bRestart;
    };
    const SCase cases[] = {
        { "nothing changed", [](CConfiguration&) {}, {}, false },
        { "DPI -300 is stored as 300", [](CConfiguration& c) { c.Find("DefaultDPI")->nValue = -300; },
            { { "DefaultDPI", "300" } }, false },
        { "the lowest DPI has no absolute value", [](CConfiguration& c) { c.Find("DefaultDPI")->nValue = INT32_MIN; },
            { { "DefaultDPI", std::to_string(INT32_MAX) } }, false },
        { "background colour alone", [](CConfiguration& c) { c.Find("BackgroundColor")->nValue = 0xFFFFFF; },
            { { "BackgroundColor", std::to_string(0xFFFFFF) } }, false },
        { "GPU on asks for detection", [](CConfiguration& c) { c.Find("UseGPU")->bValue = true; },
            { { "UseGPU", "1" }, { "DetectGPU", "2" } }, true },
        { "colour management off", [](CConfiguration& c) { c.Find("UseICCProfile")->bValue = false; },
            { { "UseICCProfile", "0" } }, true },
        { "one preset option", [](CConfiguration& c) { c.Find("PresetCache")->bValue = false; },
            { { "PresetCache", "0" } }, true },
        { "the preset folder itself keeps the setting",
            [&](CConfiguration& c) { c.Find("DefaultPreset")->strValue = presetFolder.string(); }, {}, false },
        { "the preset folder without its separator",
            [](CConfiguration& c) { c.Find("DefaultPreset")->strValue = "/data/Presets/01"; }, {}, false },
        { "a preset file", [](CConfiguration& c) { c.Find("DefaultPreset")->strValue = "/data/Presets/01/a.vxh"; },
            { { "DefaultPreset", "/data/Presets/01/a.vxh" } }, false },
        { "selected external editor",
            [](CConfiguration& c) {
                c.Find("ExternalEditor")->nValue = 2;
                c.Find("ExternalEditorPath")->strValue = "/bin/ed";
            },
            { { "ExternalEditor", "1" }, { "ExternalEditorPath", "/bin/ed" } }, false },
    };
    // Each case gets fresh settings and a fresh sheet, so no case sees another's changes.
    for (const SCase& c : cases) {
        CAppSettings settings;
        // An empty preset makes the folder cases compare against an empty stored value.
        settings.strDefaultPreset = "";
        CConfiguration config(settings, presetFolder);
        c.change(config);
        // The expectation is taken before WriteBack, from settings still in their starting state,
        // and the case's changes are laid over it.
        Values expected = Snapshot(settings);
        for (const auto& [key, value] : c.changes)
            expected[key] = value;
        const CConfiguration::SWriteBack result = config.WriteBack(settings);
        EXPECT_EQ(Snapshot(settings), expected) << c.pszName;
        EXPECT_EQ(result.bRestartDue, c.bRestart) << c.pszName;
    }

    // Turning the GPU off again clears the detection.
    CAppSettings settings;
    // GPU on with detection 2 at the start, so switching it off is expected to reset DetectGPU to
    // 0 and to need a restart.
    settings.bUseGPU = true;
    settings.nDetectGPU = 2;
    CConfiguration config(settings, presetFolder);
    config.Find("UseGPU")->bValue = false;
    EXPECT_TRUE(config.WriteBack(settings).bRestartDue);
    EXPECT_FALSE(settings.bUseGPU);
    EXPECT_EQ(settings.nDetectGPU, 0);
}

// Records every text and box type it is shown and always returns nAnswer, which defaults to
// IDCANCEL, so no box waits for a user.
class RecordingBoxes : public IMessageBoxes {
public:
    int32_t MessageBox(const std::string& strText, uint32_t nType) override
    {
        texts.push_back(strText);
        types.push_back(nType);
        return nAnswer;
    }
    int32_t nAnswer = IDCANCEL;
    std::vector<std::string> texts;
    std::vector<uint32_t> types;
};

class ConfigurationCommand : public ::testing::Test {
protected:
    // Everything the editor creates lands under one fresh root: mkdtemp fills in the XXXXXX. The
    // runtime folder is set to owner-only permissions, and the environment is changed before
    // InitInstance so the app resolves its paths there.
    void SetUp() override
    {
        char tmpl[] = "/tmp/vxcfgXXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_root = tmpl;
        fs::create_directory(m_root / "run");
        fs::permissions(m_root / "run", fs::perms::owner_all, fs::perm_options::replace);
        ::setenv("XDG_RUNTIME_DIR", (m_root / "run").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (m_root / "cfg").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (m_root / "data").c_str(), 1);
        // A restarted editor is no child of the one that started it; the
        // test takes it in (as the subreaper of what it starts) to see it
        // run and to end it.
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        // The Qt application must exist before the editor starts, and the recorder is installed
        // first so the editor's boxes are answered from the start.
        m_pQt = std::make_unique<CTestQtApp>();
        g_app.pMessageBoxes = &m_boxes;
        // Settings are read from an ini file in the root, so a test can reopen it after
        // ExitInstance to see what was saved.
        m_app.pProfile = CSettingsProfileStore::OpenFile(m_root / "settings.ini");
        ASSERT_TRUE(m_app.InitInstance({}));
    }
    void TearDown() override
    {
        // The editor is shut down before any restarted editor is killed. SIGKILL followed by
        // waitpid ends and reaps every child that was started, so none is left behind as a zombie.
        m_app.ExitInstance();
        for (pid_t pid : m_children) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
        g_app.pMessageBoxes = nullptr;
        m_pQt.reset();
        for (const char* psz : { "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME" })
            ::unsetenv(psz);
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing during teardown.
        fs::remove_all(m_root, ec);
    }

    std::unique_ptr<CTestQtApp> m_pQt;
    RecordingBoxes m_boxes;
    fs::path m_root;
    CVelantrixApp m_app;
    std::vector<pid_t> m_children;
};

// The hook edits every item but returns false, as a dialog closed with Cancel would, so nothing
// may reach the settings and no box may appear.
TEST_F(ConfigurationCommand, CancelChangesNothing)
{
    const Values before = Snapshot(m_app.settings);
    // pfnRunConfiguration replaces the dialog; its return value tells OnConfiguration whether the
    // sheet was accepted.
    m_app.pfnRunConfiguration = [&](CConfiguration& config) {
        ChangeEveryItem(config, m_app.settings);
        return false;
    };
    EXPECT_EQ(m_app.OnConfiguration(), 0);
    EXPECT_EQ(Snapshot(m_app.settings), before);
    EXPECT_TRUE(m_boxes.texts.empty());
}

TEST_F(ConfigurationCommand, TheDefaultPresetIsChosenAmongThePresets)
{
    fs::path seen;
    m_app.pfnRunConfiguration = [&](CConfiguration& config) {
        seen = config.Find("DefaultPreset")->initialFolder;
        config.Find("DefaultDPI")->nValue = -300;
        return true;
    };
    EXPECT_EQ(m_app.OnConfiguration(), 0);
    // Together with the two checks below, the expected folder is
    // <XDG_DATA_HOME>/Quorvalund/Velantrix/Presets/01.
    EXPECT_EQ(seen.filename(), "01");
    EXPECT_EQ(seen.parent_path().filename(), "Presets");
    EXPECT_EQ(seen.parent_path().parent_path(), m_root / "data" / "Quorvalund" / "Velantrix");
    EXPECT_EQ(m_app.settings.nDefaultDPI, 300);
    EXPECT_EQ(g_app.settings.nDefaultDPI, 300) << "takes effect at once";
    EXPECT_TRUE(m_boxes.texts.empty()) << "a DPI change needs no restart";
}

// Restart-needing changes answered with Cancel: the editor's settings take the new values, to be
// saved at exit. g_app keeps the old GPU and colour-management values, while the RAW profile
// applies at once.
TEST_F(ConfigurationCommand, CancelInTheRestartQuestionKeepsTheValuesForTheNextStart)
{
    const bool bIccBefore = g_app.settings.bUseICCProfile;
    m_app.pfnRunConfiguration = [](CConfiguration& config) {
        config.Find("UseGPU")->bValue = true;
        config.Find("UseICCProfile")->bValue = false;
        config.Find("RAW_Profile")->nValue = 2;
        return true;
    };
    m_boxes.nAnswer = IDCANCEL;
    EXPECT_EQ(m_app.OnConfiguration(), 0);
    // Exactly one question is expected, and it must be the restart question.
    ASSERT_EQ(m_boxes.texts, Keys { CConfiguration::kRestartQuestion });
    EXPECT_EQ(m_boxes.types[0], static_cast<uint32_t>(MB_OKCANCEL | MB_ICONQUESTION));
    EXPECT_TRUE(m_app.settings.bUseGPU);
    EXPECT_EQ(m_app.settings.nDetectGPU, 2);
    EXPECT_FALSE(m_app.settings.bUseICCProfile);
    EXPECT_FALSE(g_app.settings.bUseGPU) << "GPU use changes at the next start";
    EXPECT_EQ(g_app.settings.bUseICCProfile, bIccBefore) << "colour management changes at the next start";
    EXPECT_EQ(g_app.settings.nRawProfile, 2);
    // Busy means this editor still holds the single-instance lock.
    CNamedMutex instance(kEditorMutexName);
    EXPECT_EQ(instance.TryLock(), CNamedMutex::EResult::Busy) << "this editor goes on";

    // ExitInstance saves the settings; the ini file is then reopened to read what was stored.
    m_app.ExitInstance();
    auto pStored = CSettingsProfileStore::OpenFile(m_root / "settings.ini");
    EXPECT_EQ(pStored->GetProfileInt("Settings", "UseGPU", -1), 1);
    EXPECT_EQ(pStored->GetProfileInt("Settings", "DetectGPU", -1), 2);
    EXPECT_EQ(pStored->GetProfileInt("Settings", "UseICCProfile", -1), 0);
}

TEST_F(ConfigurationCommand, OkInTheRestartQuestionRestartsTheEditor)
{
    // A real editor binary is needed here, because OK starts a new process.
    m_app.restartProgramFile = VX_VELANTRIX_PATH;
    m_app.pfnRunConfiguration = [](CConfiguration& config) {
        config.Find("PresetProcess")->bValue = false;
        return true;
    };
    m_boxes.nAnswer = IDOK;
    // A positive result is the new editor's process id; it is kept so that TearDown kills and
    // reaps it.
    const int32_t nNew = m_app.OnConfiguration();
    ASSERT_GT(nNew, 0);
    m_children.push_back(nNew);
    EXPECT_EQ(m_boxes.texts.size(), 1u);

    // The main window closes through the event loop; the new editor waits
    // until this one has ended.
    QCoreApplication::processEvents();
    EXPECT_FALSE(m_app.GetMainWindow()->isVisible());
    // This gives the new process time to start and take the restart mutex, which it holds while it
    // waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    CNamedMutex restart(kRestartMutexName);
    EXPECT_EQ(restart.TryLock(), CNamedMutex::EResult::Busy) << "the new editor waits for the old one";
    // With WNOHANG, a result of 0 means the child is still running.
    EXPECT_EQ(::waitpid(nNew, nullptr, WNOHANG), 0);

    // Ending this editor is what lets the new one go on. The saved value is checked right away,
    // because the new editor is meant to read it.
    m_app.ExitInstance();
    auto pStored = CSettingsProfileStore::OpenFile(m_root / "settings.ini");
    EXPECT_EQ(pStored->GetProfileInt("Settings", "PresetProcess", -1), 0) << "saved before the new editor reads it";
    bool bAnswers = false;
    // The editor is polled for up to 30 seconds: each probe waits up to 200 ms, with a 50 ms pause
    // between failed probes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!bAnswers && std::chrono::steady_clock::now() < deadline) {
        bAnswers = LinkProbe(kEditorLinkName, LINK_MSG_EDITOR, 200);
        if (!bAnswers)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(bAnswers) << "the restarted editor runs";
}

TEST_F(ConfigurationCommand, ARestartThatCannotStartLeavesThisEditorTheRunningOne)
{
    // A program path that does not exist, so starting the restart fails.
    m_app.restartProgramFile = m_root / "no-such-program";
    m_app.pfnRunConfiguration = [](CConfiguration& config) {
        // Toggling makes this a restart-needing change whatever the default is.
        config.Find("UseICCProfile")->bValue = !config.Find("UseICCProfile")->bValue;
        return true;
    };
    m_boxes.nAnswer = IDOK;
    EXPECT_EQ(m_app.OnConfiguration(), 0);
    QCoreApplication::processEvents();
    EXPECT_TRUE(m_app.GetMainWindow()->isVisible());
    CNamedMutex instance(kEditorMutexName);
    EXPECT_EQ(instance.TryLock(), CNamedMutex::EResult::Busy) << "a second editor still hands over to this one";
    CNamedMutex restart(kRestartMutexName);
    EXPECT_EQ(restart.TryLock(), CNamedMutex::EResult::Acquired) << "no restart is left pending";
}

} // namespace

namespace {

// Stands for a user who keeps a project at "Save changes?": every close of
// the window is refused.
class CRefuseClose : public QObject {
public:
    // Only Close events are caught: they are ignored, so the window stays open, counted, and
    // consumed by returning true. Every other event passes on.
    bool eventFilter(QObject*, QEvent* pEvent) override
    {
        if (pEvent->type() != QEvent::Close)
            return false;
        pEvent->ignore();
        ++nRefused;
        return true;
    }
    int nRefused = 0;
};

// The window is shown so that the restart's close is a real close, which the filter refuses once.
// OnConfiguration then returns 0 and the editor keeps both its lock and its link.
TEST_F(ConfigurationCommand, ARestartKeptAtSaveChangesLeavesOneEditorWithItsLock)
{
    m_app.restartProgramFile = VX_VELANTRIX_PATH;
    m_app.pfnRunConfiguration = [](CConfiguration& config) {
        config.Find("PresetProcess")->bValue = !config.Find("PresetProcess")->bValue;
        return true;
    };
    m_boxes.nAnswer = IDOK;
    CRefuseClose refuse;
    m_app.GetMainWindow()->installEventFilter(&refuse);
    m_app.GetMainWindow()->show();
    EXPECT_EQ(m_app.OnConfiguration(), 0) << "nothing started";
    EXPECT_EQ(refuse.nRefused, 1);
    QCoreApplication::processEvents();
    EXPECT_TRUE(m_app.GetMainWindow()->isVisible());
    CNamedMutex instance(kEditorMutexName);
    EXPECT_EQ(instance.TryLock(), CNamedMutex::EResult::Busy) << "this editor still holds the single-instance lock";
    CNamedMutex restart(kRestartMutexName);
    EXPECT_EQ(restart.TryLock(), CNamedMutex::EResult::Acquired) << "no restart is left pending";
    EXPECT_TRUE(LinkProbe(kEditorLinkName, LINK_MSG_EDITOR, 1000)) << "and it still answers";
    // The filter is removed before refuse goes out of scope at the end of the test.
    m_app.GetMainWindow()->removeEventFilter(&refuse);
}

} // namespace
